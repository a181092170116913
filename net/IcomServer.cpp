/*
 * Turns datagrams from the control, CI-V and audio ports into per-client state and queues the
 * answers for the owner to send. Receive finds the client by stream and sender, lets that stream's
 * TLink process the packet, and Drain passes what the link releases in order to the control or
 * CI-V handlers. Timed work, such as links, waiting logins, silence and dropping quiet clients,
 * happens in Tick. FHolders and each client's Radio mirror each other and must change together, as
 * OnStreamRequest and Release do. Replies pass through Send into FOut, where they stay until
 * TakeOutgoing.
 */
#include "net/IcomServer.h"

#include <algorithm>

namespace net {

namespace {

constexpr uint8_t ReplyDirection = 0x02;
constexpr uint8_t RadioInfoDirection = 0x03;  // the radio's connection info
constexpr uint8_t StreamRequest = 0x03;       // the kind of a request for the streams, and of its status
constexpr uint8_t LoginKind = 0x00;
constexpr uint8_t CapabilitiesKind = 0x02;
constexpr char Connection[] = "FTTH";         // what a radio calls its connection
constexpr char AudioName[] = "ICOM_VAUDIO";
constexpr size_t SilenceBytes = 556;  // the smaller of the audio packets one client takes

// Encoded names compare up to the first NUL: a packet sent again may hold
// stale bytes behind it.
bool SameCredential(const TCredential& A, const TCredential& B) {
    // Without a NUL, all CredentialSize bytes must agree. With one, "ab", NUL, "x" equals "ab",
    // NUL, "y".
    for (size_t i = 0; i < CredentialSize; ++i) {
        if (A[i] != B[i]) return false;
        if (A[i] == 0) return true;
    }
    return true;
}

}  // namespace

// State of one control endpoint. While Radio is set, FHolders at that index points back here, so
// the client must go through Release before it is destroyed. CivLink and AudioLink exist only
// while it holds a radio.
struct TIcomServer::TClient {
    TClient(const TEndpoint& From, uint32_t ControlId) : Control(From), ControlLink(TLink::TRole::Radio, TStreamKind::Control, ControlId) {}

    TEndpoint Control;
    TLink ControlLink;
    bool LoggedIn = false;
    uint16_t InnerSeq = 0;      // the client's last, echoed
    uint16_t TokenRequest = 0;  // the client's, echoed
    // Stays 0 until the first accepted login; a login after tkRemove draws a new one.
    uint32_t Token = 0;
    std::string Name;           // the client's computer
    std::optional<size_t> Radio;  // the radio it holds
    TEndpoint Civ, Audio;         // where its streams come from, as it said
    std::optional<TLink> CivLink, AudioLink;
    bool CivOpen = false;
    bool WantsAudio = false;
    // Counters inside the CI-V and audio payload packets. They run on when a link is replaced.
    uint16_t CivSeq = 0, AudioSeq = 0;
    // The maximum means that no silence is due.
    TTime NextSilence = TTime::max();
    // Indexed by the value of TStreamKind, which must therefore stay within 0 to 2. The times
    // outlive the CI-V and audio links.
    std::optional<TTime> LastHello[3];  // by stream
    std::optional<TLogin> WaitingLogin;  // from an address that guessed wrong too often, until its wait is over
};

// Members are initialised in the order the class declares them, so FSettings is filled before the
// seed and the radio count are read from it. FHolders and FCivIn keep one entry per radio, so one
// index serves both.
TIcomServer::TIcomServer(TServerSettings Settings)
    : FSettings(std::move(Settings)), FRandom(FSettings.Seed ? FSettings.Seed : 1),
      FHolders(FSettings.Radios.size(), nullptr), FCivIn(FSettings.Radios.size()) {}

// Defined here because destroying the unique_ptrs needs the complete TClient.
TIcomServer::~TIcomServer() = default;

// The CI-V and audio endpoints count only while a radio is held: Release leaves the old addresses
// in place, and without the Radio test they would still match.
TIcomServer::TClient* TIcomServer::Find(TStreamKind On, const TEndpoint& From) {
    for (const auto& C : FClients) {
        switch (On) {
        case TStreamKind::Control:
            if (C->Control == From) return C.get();
            break;
        case TStreamKind::Civ:
            if (C->Radio && C->Civ == From) return C.get();
            break;
        case TStreamKind::Audio:
            if (C->Radio && C->Audio == From) return C.get();
            break;
        }
    }
    return nullptr;
}

TIcomServer::TClient* TIcomServer::Admit(const TEndpoint& From, TTime Now) {
    if (FClients.size() >= MaxClients) {
        // Room is made by the longest silent one that holds no radio: a
        // stranger, or one that logged in and said nothing since.
        auto Oldest = FClients.end();
        for (auto It = FClients.begin(); It != FClients.end(); ++It)
            if (!(*It)->Radio && (Oldest == FClients.end() || (*It)->ControlLink.LastHeard() < (*Oldest)->ControlLink.LastHeard()))
                Oldest = It;
        // Everyone holds a radio, so the newcomer is turned away and Receive counts its hello as
        // ignored.
        if (Oldest == FClients.end()) return nullptr;
        Drop(**Oldest, Now);
    }
    FClients.push_back(std::make_unique<TClient>(From, MakeId(FSettings.Address, FSettings.ControlPort)));
    return FClients.back().get();
}

// Release comes first, or FHolders would keep a pointer to a destroyed client. The reference C is
// dead on return, so callers must not touch it afterwards.
void TIcomServer::Drop(TClient& C, TTime Now) {
    Release(C, Now);
    std::erase_if(FClients, [&](const auto& P) { return P.get() == &C; });
}

// The endpoint is copied into each queued datagram, so answers still go out after the client is
// dropped. Out comes back empty and can be used again.
void TIcomServer::Send(TClient& C, TStreamKind On, TLink::TOut& Out) {
    const TEndpoint To = On == TStreamKind::Control ? C.Control : On == TStreamKind::Civ ? C.Civ : C.Audio;
    for (TBytes& B : Out) FOut.push_back({On, To, std::move(B)});
    Out.clear();
}

void TIcomServer::Receive(TStreamKind On, const TEndpoint& From, TByteView Datagram, TTime Now) {
    const TPacket P = ParsePacket(On, Datagram);
    // An invalid packet gets no client, so it ends up among the ignored ones.
    TClient* C = P.Kind == TKind::Invalid ? nullptr : Find(On, From);
    // A hello on a stream that has one begins it anew (a client that started
    // again on the same ports), unless it is the same hello again: clients
    // say it twice, or again until answered, and the network repeats and
    // delays datagrams.
    const size_t Stream = size_t(On);
    const bool Anew = P.Kind == TKind::AreYouThere && (!C || !C->LastHello[Stream] || Now - *C->LastHello[Stream] >= RestartAfter);
    if (On == TStreamKind::Control && Anew) {
        // Dropping first frees the place and the radio; the restarted client begins without a
        // login.
        if (C) Drop(*C, Now);
        C = Admit(From, Now);
    }
    if (!C) {
        ++FIgnored;
        return;
    }
    // Each hello moves the time on, so hellos repeated every 300 ms never restart a stream, while
    // one after a pause of 1 s does.
    if (P.Kind == TKind::AreYouThere) C->LastHello[Stream] = Now;
    TLink* Link = &C->ControlLink;
    if (On == TStreamKind::Civ) {
        // The second case covers a link that was closed less than RestartAfter after its last
        // hello: that hello is not anew, yet without a link the stream could not come back.
        if (Anew || (P.Kind == TKind::AreYouThere && !C->CivLink)) {
            C->CivLink.emplace(TLink::TRole::Radio, TStreamKind::Civ, MakeId(FSettings.Address, FSettings.CivPort));
            C->CivOpen = false;
        }
        Link = C->CivLink ? &*C->CivLink : nullptr;
    } else if (On == TStreamKind::Audio) {
        if (Anew || (P.Kind == TKind::AreYouThere && !C->AudioLink))
            C->AudioLink.emplace(TLink::TRole::Radio, TStreamKind::Audio, MakeId(FSettings.Address, FSettings.AudioPort));
        Link = C->AudioLink ? &*C->AudioLink : nullptr;
    }
    // The endpoint is known, but no hello has opened this stream yet.
    if (!Link) {
        ++FIgnored;
        return;
    }
    TLink::TOut Out;
    Link->Receive(P, Datagram, Now, Out);
    // Queued before the goodbye is handled, since that may destroy the client or its link.
    Send(*C, On, Out);
    if (Link->PeerSaidDisconnect()) {
        if (On == TStreamKind::Control)
            Drop(*C, Now);
        else if (On == TStreamKind::Civ) {
            C->CivLink.reset();
            C->CivOpen = false;
        } else
            C->AudioLink.reset();
        return;
    }
    if (Link->Ready() && !Link->Alive()) {
        // The control stream idles only from the log-in on: a client counts
        // the answer to its log-in as the radio's first numbered packet.
        Link->KeepAlive(Now, On == TStreamKind::Civ);
        // Makes the first silent packet due at once; the next Tick sends it.
        if (On == TStreamKind::Audio && C->WantsAudio) C->NextSilence = Now;
    }
    Drain(*C, On, Now);
}

// Hands on packets until the link has no further one in order. An audio stream leaves Link null,
// so nothing is taken from it. The control handlers may release the radio but must not drop C,
// because the loop goes back to its link.
void TIcomServer::Drain(TClient& C, TStreamKind On, TTime Now) {
    TLink* Link = On == TStreamKind::Control ? &C.ControlLink : On == TStreamKind::Civ && C.CivLink ? &*C.CivLink : nullptr;
    while (Link) {
        std::optional<TBytes> D = Link->TakeInOrder();
        if (!D) return;
        const TPacket P = ParsePacket(On, *D);
        if (On == TStreamKind::Control)
            OnControl(C, P, Now);
        else
            OnCiv(C, P);
        // Link points into CivLink and must not be used once that is empty.
        if (On == TStreamKind::Civ && !C.CivLink) return;
    }
}

// Echoes the client's stored numbers, so a handler has to store InnerSeq from the request before
// it builds an answer.
TAuthFields TIcomServer::Reply(const TClient& C, uint8_t Direction, uint8_t Kind) const {
    return {Direction, Kind, C.InnerSeq, C.TokenRequest, C.Token};
}

void TIcomServer::OnControl(TClient& C, const TPacket& P, TTime Now) {
    switch (P.Kind) {
    case TKind::Login: OnLogin(C, std::get<TLogin>(P.Body), Now); return;
    case TKind::Token:
        if (C.LoggedIn) OnToken(C, std::get<TToken>(P.Body), Now);
        return;
    case TKind::ConnInfo: {
        const TConnInfo& R = std::get<TConnInfo>(P.Body);
        // Connection info marked with the radio's own direction is not taken for a request.
        if (C.LoggedIn && R.Auth.Kind == StreamRequest && R.Auth.Direction != RadioInfoDirection)
            OnStreamRequest(C, R, Now);
        return;
    }
    default: return;
    }
}

void TIcomServer::OnLogin(TClient& C, const TLogin& L, TTime Now) {
    // From an address that guessed wrong too often, the login (the latest
    // the client sent) waits until Tick checks it.
    if (FThrottle.NotBefore(C.Control.Address) > Now) {
        // No answer goes out meanwhile, and a later login replaces this one, so a burst of guesses
        // costs a single check per wait.
        C.WaitingLogin = L;
        return;
    }
    C.WaitingLogin.reset();
    C.InnerSeq = L.Auth.InnerSeq;
    C.TokenRequest = L.Auth.TokenRequest;
    C.Name = L.ClientName;
    // With no user name configured, every login is refused.
    const bool Ok = !FSettings.User.empty() && SameCredential(L.User, EncodeCredential(FSettings.User))
                    && SameCredential(L.Password, EncodeCredential(FSettings.Password));
    if (Ok)
        FThrottle.Accepted(C.Control.Address);
    else {
        // At 64 entries the oldest refusal makes room.
        if (FRefused.size() >= MaxRefusalsKept) FRefused.erase(FRefused.begin());
        FRefused.push_back({C.Control, DecodeCredential(L.User), FThrottle.Refused(C.Control.Address, Now)});
    }
    // A login repeated while logged in keeps its token, so requests that carry it stay valid.
    if (Ok && !C.LoggedIn) {
        C.LoggedIn = true;
        // One draw of minstd_rand has fewer than 32 bits, so a second one, shifted by 16, fills
        // the upper half. Zero is drawn again because it is the value before any login.
        do C.Token = uint32_t(FRandom()) ^ uint32_t(FRandom()) << 16;
        while (C.Token == 0);
    }
    TLink::TOut Out;
    C.ControlLink.SendTracked(MakeLoginReply({Reply(C, ReplyDirection, LoginKind), !Ok, Ok ? Connection : ""},
                                             C.ControlLink.MyId(), C.ControlLink.PeerId()),
                              Now, Out);
    Send(C, TStreamKind::Control, Out);
    if (Ok) C.ControlLink.KeepAlive(Now, true);
}

// A wrong token is refused without changing the radio or the login. Otherwise the kind decides,
// and kinds without a case of their own are simply granted as renewals.
void TIcomServer::OnToken(TClient& C, const TToken& T, TTime Now) {
    C.InnerSeq = T.Auth.InnerSeq;
    // Read before any Release, so the answer still names the radio being given back.
    const TGuid Guid = C.Radio ? FSettings.Radios[*C.Radio].Guid : TGuid{};
    TLink::TOut Out;
    auto Answer = [&](bool Refused) {
        C.ControlLink.SendTracked(MakeToken({Reply(C, ReplyDirection, T.Auth.Kind), Refused}, Guid, C.ControlLink.MyId(),
                                            C.ControlLink.PeerId()),
                                  Now, Out);
    };
    if (T.Auth.Token != C.Token) {
        Answer(true);
        Send(C, TStreamKind::Control, Out);
        return;
    }
    switch (T.Auth.Kind) {
    case tkConfirm: {
        TCapabilities Caps{Reply(C, ReplyDirection, CapabilitiesKind), {}};
        for (const TServedRadio& R : FSettings.Radios)
            Caps.Radios.push_back({R.Guid, R.Name, AudioName, 0x073f, R.CivAddress, R.Baud});
        C.ControlLink.SendTracked(MakeCapabilities(Caps, C.ControlLink.MyId(), C.ControlLink.PeerId()), Now, Out);
        // Queued before the loop, because SendConnInfo queues its own packets and they would
        // otherwise overtake this one with its earlier place in the link.
        Send(C, TStreamKind::Control, Out);
        for (size_t r = 0; r < FSettings.Radios.size(); ++r) SendConnInfo(C, r, Now);
        return;
    }
    case tkRemove:
        Answer(false);
        Send(C, TStreamKind::Control, Out);
        Release(C, Now);
        // The control link stays, but further tokens and stream requests are ignored until a new
        // login.
        C.LoggedIn = false;
        return;
    case tkStop:
        Answer(false);
        Send(C, TStreamKind::Control, Out);
        // The login survives, so the client can ask for a radio again with the same token.
        Release(C, Now);
        return;
    default:  // renewal
        Answer(false);
        Send(C, TStreamKind::Control, Out);
        return;
    }
}

void TIcomServer::OnStreamRequest(TClient& C, const TConnInfo& R, TTime Now) {
    C.InnerSeq = R.Auth.InnerSeq;
    std::optional<size_t> Radio;
    // A single radio is chosen whatever Guid the client names; with several, the Guid must match.
    for (size_t r = 0; r < FSettings.Radios.size(); ++r)
        if (FSettings.Radios.size() == 1 || FSettings.Radios[r].Guid == R.Guid) Radio = r;
    // Starts as a refusal with both ports 0; only the granted path below turns it into a success.
    TStatus S{Reply(C, ReplyDirection, StreamRequest), R.Guid, true, false, 0, 0};
    // Checked before the casts to 16 bits, where 65537 would turn into 1. Audio port 0 is allowed
    // and means no audio, but CI-V port 0 is refused.
    const bool PortsOk = R.CivPort > 0 && R.CivPort <= 0xffff && R.AudioPort <= 0xffff;
    TLink::TOut Out;
    if (!Radio || !PortsOk || (FHolders[*Radio] && FHolders[*Radio] != &C)) {
        if (Radio) SendConnInfo(C, *Radio, Now);  // says who has it
        C.ControlLink.SendTracked(MakeStatus(S, C.ControlLink.MyId(), C.ControlLink.PeerId()), Now, Out);
        Send(C, TStreamKind::Control, Out);
        return;
    }
    // A client holds one radio at a time. Asking again for the same one keeps its links.
    if (C.Radio && *C.Radio != *Radio) Release(C, Now);
    FHolders[*Radio] = &C;
    C.Radio = Radio;
    C.Civ = {C.Control.Address, uint16_t(R.CivPort)};
    C.Audio = {C.Control.Address, uint16_t(R.AudioPort)};
    C.WantsAudio = R.RxAudio != 0 && R.AudioPort != 0;
    S.Guid = FSettings.Radios[*Radio].Guid;
    S.Failed = false;
    S.CivPort = FSettings.CivPort;
    S.AudioPort = FSettings.AudioPort;
    C.ControlLink.SendTracked(MakeStatus(S, C.ControlLink.MyId(), C.ControlLink.PeerId()), Now, Out);
    Send(C, TStreamKind::Control, Out);
    // Includes the new holder, which gets this after its status.
    for (const auto& Other : FClients)
        if (Other->LoggedIn) SendConnInfo(*Other, *Radio, Now);
}

// Reports the radio as FHolders has it now, so callers update FHolders first. The holder itself is
// also told the radio is busy.
void TIcomServer::SendConnInfo(TClient& To, size_t Radio, TTime Now) {
    const TServedRadio& R = FSettings.Radios[Radio];
    TConnInfo I;
    I.Auth = Reply(To, RadioInfoDirection, 0x00);
    I.Guid = R.Guid;
    I.Name = R.Name;
    if (const TClient* Holder = FHolders[Radio]) {
        I.Busy = 1;
        I.Computer = Holder->Name;
        I.Address = Holder->Control.Address;
    }
    TLink::TOut Out;
    To.ControlLink.SendTracked(MakeConnInfo(I, true, To.ControlLink.MyId(), To.ControlLink.PeerId()), Now, Out);
    Send(To, TStreamKind::Control, Out);
}

// Does nothing without a radio. The holder is cleared before the loop, so the others hear that the
// radio is free. C itself is not told, and CI-V bytes already in FCivIn stay for TakeCiv.
void TIcomServer::Release(TClient& C, TTime Now) {
    if (!C.Radio) return;
    const size_t Radio = *C.Radio;
    FHolders[Radio] = nullptr;
    C.Radio.reset();
    C.CivLink.reset();
    C.AudioLink.reset();
    C.CivOpen = false;
    C.NextSilence = TTime::max();
    for (const auto& Other : FClients)
        if (Other.get() != &C && Other->LoggedIn) SendConnInfo(*Other, Radio, Now);
}

void TIcomServer::OnCiv(TClient& C, const TPacket& P) {
    if (P.Kind == TKind::OpenClose) {
        C.CivOpen = std::get<TOpenClose>(P.Body).Open;
        return;
    }
    if (P.Kind != TKind::CivData || !C.Radio) return;
    TByteView Bytes = std::get<TCivData>(P.Body).Bytes;
    TBytes& In = FCivIn[*C.Radio];
    // The inner min keeps the subtraction from wrapping. With 65530 bytes waiting and 10 arriving,
    // 6 are kept and the last 4 are counted as dropped.
    const size_t Take = std::min(Bytes.size(), CivBacklog - std::min(CivBacklog, In.size()));
    In.insert(In.end(), Bytes.begin(), Bytes.begin() + Take);
    FCivDropped += Bytes.size() - Take;
}

// Needs an open AudioLink. The next packet is timed from Now, so a late Tick shifts the rhythm
// instead of sending a burst to catch up.
void TIcomServer::Silence(TClient& C, TTime Now) {
    static const TBytes Zeros(SilenceBytes, 0);
    TLink::TOut Out;
    C.AudioLink->SendTracked(MakeAudio(C.AudioSeq++, Zeros, C.AudioLink->MyId(), C.AudioLink->PeerId()), Now, Out);
    Send(C, TStreamKind::Audio, Out);
    C.NextSilence = Now + SilencePeriod;
}

void TIcomServer::Tick(TTime Now) {
    // A copy: a client dropped here leaves the list.
    std::vector<TClient*> All;
    for (const auto& C : FClients) All.push_back(C.get());
    for (TClient* C : All) {
        // Only the control stream counts here: traffic on CI-V or audio does not keep a client.
        if (Now - C->ControlLink.LastHeard() >= SilenceLimit) {
            Drop(*C, Now);
            continue;
        }
        if (C->WaitingLogin && FThrottle.NotBefore(C->Control.Address) <= Now) {
            // Moved out first, because OnLogin resets WaitingLogin and would otherwise read
            // through a reference to a destroyed value.
            const TLogin L = *std::exchange(C->WaitingLogin, std::nullopt);
            OnLogin(*C, L, Now);
        }
        TLink::TOut Out;
        C->ControlLink.Tick(Now, Out);
        Send(*C, TStreamKind::Control, Out);
        Drain(*C, TStreamKind::Control, Now);
        // Tested after the control stream is drained, since a token handled there may have
        // released the radio and its links.
        if (C->CivLink) {
            if (Now - C->CivLink->LastHeard() >= SilenceLimit) {
                C->CivLink.reset();
                C->CivOpen = false;
            } else {
                C->CivLink->Tick(Now, Out);
                Send(*C, TStreamKind::Civ, Out);
                Drain(*C, TStreamKind::Civ, Now);
            }
        }
        if (C->AudioLink) {
            if (Now - C->AudioLink->LastHeard() >= SilenceLimit) {
                C->AudioLink.reset();
                C->NextSilence = TTime::max();
            } else {
                C->AudioLink->Tick(Now, Out);
                Send(*C, TStreamKind::Audio, Out);
                if (C->NextSilence <= Now) Silence(*C, Now);
            }
        }
    }
}

// The earliest deadline that Tick acts on, or the maximum without clients. It may already lie in
// the past, which means Tick is due now.
TTime TIcomServer::NextWake() const {
    TTime Next = TTime::max();
    for (const auto& C : FClients) {
        Next = std::min({Next, C->ControlLink.LastHeard() + SilenceLimit, C->ControlLink.NextWake()});
        if (C->WaitingLogin) Next = std::min(Next, FThrottle.NotBefore(C->Control.Address));
        if (C->CivLink) Next = std::min({Next, C->CivLink->LastHeard() + SilenceLimit, C->CivLink->NextWake()});
        if (C->AudioLink)
            Next = std::min({Next, C->AudioLink->LastHeard() + SilenceLimit, C->AudioLink->NextWake(), C->NextSilence});
    }
    return Next;
}

std::vector<TOutgoing> TIcomServer::TakeOutgoing() { return std::exchange(FOut, {}); }

// Splits long input into packets of at most MaxCivPayload bytes, each with the next CivSeq, which
// wraps from 65535 to 0. Empty input sends nothing but still returns true if the client is
// listening.
bool TIcomServer::SendCiv(size_t Radio, TByteView Bytes, TTime Now) {
    TClient* C = Radio < FHolders.size() ? FHolders[Radio] : nullptr;
    if (!C || !C->CivLink || !C->CivOpen) return false;
    TLink::TOut Out;
    while (!Bytes.empty()) {
        const size_t N = std::min(Bytes.size(), MaxCivPayload);
        C->CivLink->SendTracked(MakeCivData(C->CivSeq++, Bytes.first(N), C->CivLink->MyId(), C->CivLink->PeerId()), Now, Out);
        Bytes = Bytes.subspan(N);
    }
    Send(*C, TStreamKind::Civ, Out);
    return true;
}

// Empties the backlog, which makes room for the client again. An unknown radio gives no bytes.
TBytes TIcomServer::TakeCiv(size_t Radio) { return Radio < FCivIn.size() ? std::exchange(FCivIn[Radio], {}) : TBytes{}; }

bool TIcomServer::Held(size_t Radio) const { return Radio < FHolders.size() && FHolders[Radio]; }

// The same test as in SendCiv, so true means that bytes sent now would be queued.
bool TIcomServer::Listening(size_t Radio) const {
    const TClient* C = Radio < FHolders.size() ? FHolders[Radio] : nullptr;
    return C && C->CivLink && C->CivOpen;
}

}  // namespace net
