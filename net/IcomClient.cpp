#include "net/IcomClient.h"

#include "civ/quarlo_bytes.h"

#include <algorithm>

namespace net {

namespace {

// The radio's direction byte in the packets it sends on the control stream.
constexpr uint8_t FromRadioInfo = 0x03;  // connection info
constexpr uint8_t Requesting = 0x01;
constexpr uint8_t StreamRequest = 0x03;  // the kind of a request for the streams
constexpr uint32_t InUse = 1;            // the busy field of a radio that a client holds

// The audio we ask for: the radio wants an audio stream with the CI-V one;
// the cheapest that both open clients offer is µ-law, one channel, 8 kHz.
// We never transmit audio, but a server may set up its transmit path from
// the format named here whether we turn it on or not (wfserver does, and
// fails on a rate of 0), so the format is named for both directions.
constexpr uint8_t MuLawMono = 0x01;
constexpr uint32_t AudioRate = 8000;
constexpr uint32_t TxBufferMs = 100;

}  // namespace

TIcomClient::TIcomClient(TClientSettings Settings)
    : FSettings(std::move(Settings)), FRandom(FSettings.Seed ? FSettings.Seed : 1),
      FControl(TLink::TRole::Client, TStreamKind::Control,
               MakeId(FSettings.LocalAddress, FSettings.LocalControlPort)) {}

void TIcomClient::Start(TTime Now) {
    FStarted = Now;
    TLink::TOut Out;
    FControl.Start(Now, Out);
    Send(TStreamKind::Control, Out);
}

TLink* TIcomClient::LinkOf(TStreamKind On) {
    switch (On) {
    case TStreamKind::Control: return &FControl;
    case TStreamKind::Civ: return FCiv ? &*FCiv : nullptr;
    case TStreamKind::Audio: return FAudio ? &*FAudio : nullptr;
    }
    return nullptr;
}

void TIcomClient::Send(TStreamKind On, TLink::TOut& Out) {
    const TEndpoint To = On == TStreamKind::Control ? FSettings.Radio : On == TStreamKind::Civ ? FCivPeer : FAudioPeer;
    for (TBytes& B : Out) FOut.push_back({On, To, std::move(B)});
    Out.clear();
}

void TIcomClient::Receive(TStreamKind On, const TEndpoint& From, TByteView Datagram, TTime Now) {
    if (Ended()) return;
    TLink* Link = LinkOf(On);
    const TEndpoint Expected = On == TStreamKind::Control ? FSettings.Radio : On == TStreamKind::Civ ? FCivPeer : FAudioPeer;
    if (!Link || From != Expected) {
        ++FForeign;
        return;
    }
    const TPacket P = ParsePacket(On, Datagram);
    if (P.Kind == TKind::Invalid) {
        ++FInvalid;
        return;
    }
    FHeardRadio = true;
    TLink::TOut Out;
    Link->Receive(P, Datagram, Now, Out);
    Send(On, Out);
    if (Link->PeerSaidDisconnect()) return End(TClientState::Lost, Now);
    Drain(On, Now);
    Progress(Now);
}

void TIcomClient::Drain(TStreamKind On, TTime Now) {
    TLink* Link = LinkOf(On);
    while (Link && !Ended()) {
        std::optional<TBytes> D = Link->TakeInOrder();
        if (!D) break;
        const TPacket P = ParsePacket(On, *D);
        if (On == TStreamKind::Control)
            OnControl(P, Now);
        else if (On == TStreamKind::Civ)
            OnCiv(P, Now);
        Link = LinkOf(On);  // a packet may have ended the session
    }
}

// What the hellos that came allow next.
void TIcomClient::Progress(TTime Now) {
    if (Ended()) return;
    if (FControl.Ready() && !FLoginSent) {
        FLoginSent = true;
        FControl.KeepAlive(Now, true);
        FTokenRequest = uint16_t(FRandom());
        SendLogin(Now);
        FState = TClientState::LoggingIn;
    }
    if (FState == TClientState::Opening && FCiv && FCiv->Ready()) {
        FCiv->KeepAlive(Now, true);
        TLink::TOut Out;
        FCiv->SendTracked(MakeOpenClose({true, FCivSeq++}, FCiv->MyId(), FCiv->PeerId()), Now, Out);
        Send(TStreamKind::Civ, Out);
        FLastCiv = Now;
        FState = TClientState::Open;
    }
    if (FAudio && FAudio->Ready() && !FAudioAlive) {
        FAudioAlive = true;
        FAudio->KeepAlive(Now, false);
    }
}

void TIcomClient::SendLogin(TTime Now) {
    TLogin L;
    L.Auth = Request(0x00);
    L.User = EncodeCredential(FSettings.User);
    L.Password = EncodeCredential(FSettings.Password);
    L.ClientName = FSettings.ClientName;
    TLink::TOut Out;
    FControl.SendTracked(MakeLogin(L, FControl.MyId(), FControl.PeerId()), Now, Out);
    Send(TStreamKind::Control, Out);
    FLoginAt = Now;
}

TAuthFields TIcomClient::Request(uint8_t Kind) {
    return {Requesting, Kind, FInnerSeq++, FTokenRequest, FToken};
}

void TIcomClient::SendToken(TTokenKind Kind, TTime Now) {
    TLink::TOut Out;
    FControl.SendTracked(MakeToken({Request(Kind), false}, FChosen.value_or(TGuid{}), FControl.MyId(), FControl.PeerId()),
                         Now, Out);
    Send(TStreamKind::Control, Out);
}

void TIcomClient::OnControl(const TPacket& P, TTime Now) {
    switch (P.Kind) {
    case TKind::LoginReply: {
        const TLoginReply& R = std::get<TLoginReply>(P.Body);
        if (FState != TClientState::LoggingIn) return;  // an answer to a log-in sent again
        if (R.Refused) return End(TClientState::Refused, Now);
        if (R.Auth.TokenRequest != FTokenRequest) return;  // not the answer to ours
        FToken = R.Auth.Token;
        FState = TClientState::Connecting;
        SendToken(tkConfirm, Now);
        FNextRenewal = Now + TokenRenewal;
        return;
    }
    case TKind::Capabilities: {
        const TCapabilities& C = std::get<TCapabilities>(P.Body);
        if (C.Radios.empty() || FChosen) return;
        FRadios = C.Radios;
        const TRadioEntry& First = FRadios.front();
        FChosen = First.Guid;
        FRadioInfo = {First.Name, First.CivAddress, First.Baud};
        return;
    }
    case TKind::ConnInfo: {
        const TConnInfo& C = std::get<TConnInfo>(P.Body);
        if (C.Auth.Direction == FromRadioInfo) OnConnInfo(C, Now);
        return;
    }
    case TKind::Status: OnStatus(std::get<TStatus>(P.Body), Now); return;
    default: return;
    }
}

void TIcomClient::OnConnInfo(const TConnInfo& C, TTime Now) {
    if (FState != TClientState::Connecting || FStreamRequested) return;
    if (FRadios.size() > 1 && FChosen && C.Guid != *FChosen) return;  // about another radio
    if (!FChosen) FChosen = C.Guid;
    if (FRadioInfo.Name.empty()) FRadioInfo.Name = C.Name;
    // 1: a client holds it. (A PC server says 2 while its radio is not
    // ready: the request is made all the same, and its answer tells.)
    if (C.Busy == InUse) {
        FSawBusy = true;
        FHolder = {C.Computer, C.Address};
        // Our own earlier session still holding it may be taken over.
        if (!HeldByUs()) return End(TClientState::Busy, Now);
    }
    FStreamRequested = true;
    TConnInfo R;
    R.Auth = Request(StreamRequest);
    R.Guid = *FChosen;
    R.Name = FRadioInfo.Name;
    R.User = EncodeCredential(FSettings.User);
    R.RxAudio = 1;
    R.RxCodec = MuLawMono;
    R.RxRate = AudioRate;
    R.TxCodec = MuLawMono;
    R.TxRate = AudioRate;
    R.CivPort = FSettings.LocalCivPort;
    R.AudioPort = FSettings.LocalAudioPort;
    R.TxBufferMs = TxBufferMs;
    TLink::TOut Out;
    FControl.SendTracked(MakeConnInfo(R, false, FControl.MyId(), FControl.PeerId()), Now, Out);
    Send(TStreamKind::Control, Out);
}

bool TIcomClient::HeldByUs() const {
    return !FHolder.Computer.empty() && FHolder.Computer == FSettings.ClientName.substr(0, 15) &&
           (!FHolder.Address || FHolder.Address == FSettings.LocalAddress);
}

void TIcomClient::OnStatus(const TStatus& S, TTime Now) {
    if (S.Disconnected) return End(TClientState::Lost, Now);
    if (FState != TClientState::Connecting || !FStreamRequested) return;
    if (S.Failed || S.CivPort == 0) return End(FSawBusy ? TClientState::Busy : TClientState::Failed, Now);
    FCivPeer = {FSettings.Radio.Address, S.CivPort};
    FAudioPeer = {FSettings.Radio.Address, S.AudioPort};
    FCiv.emplace(TLink::TRole::Client, TStreamKind::Civ, MakeId(FSettings.LocalAddress, FSettings.LocalCivPort));
    FAudio.emplace(TLink::TRole::Client, TStreamKind::Audio, MakeId(FSettings.LocalAddress, FSettings.LocalAudioPort));
    TLink::TOut Out;
    FCiv->Start(Now, Out);
    Send(TStreamKind::Civ, Out);
    if (S.AudioPort) {
        FAudio->Start(Now, Out);
        Send(TStreamKind::Audio, Out);
    } else
        FAudio.reset();
    FState = TClientState::Opening;
}

void TIcomClient::OnCiv(const TPacket& P, TTime Now) {
    if (P.Kind != TKind::CivData) return;
    TByteView Bytes = std::get<TCivData>(P.Body).Bytes;
    FLastCiv = Now;
    if (FCiv->Lost() != FCivLostSeen) {
        // Datagrams before this one were given up: the frame begun before
        // them, and the end of one begun within them, are no frames.
        FCivLostSeen = FCiv->Lost();
        FCivCutBytes += FCivPartial.size();
        FCivPartial.clear();
        FCivCut = true;
    }
    if (FCivCut && !Bytes.empty()) {
        FCivCut = false;
        if (Bytes[0] != civ::Preamble) {
            const auto End = std::find(Bytes.begin(), Bytes.end(), civ::End);
            const size_t Cut = End == Bytes.end() ? Bytes.size() : size_t(End - Bytes.begin()) + 1;
            FCivCutBytes += Cut;
            FCivCut = End == Bytes.end();  // the cut frame goes on in the next datagram
            Bytes = Bytes.subspan(Cut);
        }
    }
    FCivPartial.insert(FCivPartial.end(), Bytes.begin(), Bytes.end());
    // Whole frames go on; the beginning of one waits for its end.
    const auto LastEnd = std::find(FCivPartial.rbegin(), FCivPartial.rend(), civ::End);
    size_t Whole = size_t(FCivPartial.rend() - LastEnd);
    if (FCivPartial.size() - Whole > MaxHeldFrame) Whole = FCivPartial.size();
    const size_t Room = CivBacklog - std::min(CivBacklog, FCivIn.size());
    const size_t Take = std::min(Room, Whole);
    FCivIn.insert(FCivIn.end(), FCivPartial.begin(), FCivPartial.begin() + Take);
    FCivDropped += Whole - Take;
    FCivPartial.erase(FCivPartial.begin(), FCivPartial.begin() + Whole);
}

void TIcomClient::Tick(TTime Now) {
    if (Ended()) return;
    for (TStreamKind On : {TStreamKind::Control, TStreamKind::Civ, TStreamKind::Audio}) {
        if (TLink* Link = LinkOf(On)) {
            TLink::TOut Out;
            Link->Tick(Now, Out);
            Send(On, Out);
            Drain(On, Now);
            if (Ended()) return;
        }
    }
    Progress(Now);
    if (!FHeardRadio) {
        if (Now - FStarted >= NoAnswerLimit) End(TClientState::NoAnswer, Now);
        return;
    }
    if (FState < TClientState::Open && Now - FStarted >= NoAnswerLimit) return End(TClientState::Failed, Now);
    // A radio that still keeps an earlier session of ours on these ports
    // took the log-in for an old packet: it goes again, newly numbered.
    if (FState == TClientState::LoggingIn && Now - FLoginAt >= LoginAgainAfter) SendLogin(Now);
    if (Now - LastHeard() >= SilenceLimit) return End(TClientState::Lost, Now);
    // Pings on the other streams keep the radio heard; a CI-V stream whose
    // numbering cannot be followed is lost all the same (each socket is
    // watched on its own: Hamlib, rigs/icom/ICOM.md section 7).
    if (FState == TClientState::Open && Now - FCiv->LastFollowed() >= SilenceLimit) return End(TClientState::Lost, Now);
    if (FNextRenewal <= Now) {
        SendToken(tkRenew, Now);
        FNextRenewal = Now + TokenRenewal;
    }
    if (FState == TClientState::Open && Now - FLastCiv >= ReopenAfter) {
        TLink::TOut Out;
        FCiv->SendTracked(MakeOpenClose({true, FCivSeq++}, FCiv->MyId(), FCiv->PeerId()), Now, Out);
        Send(TStreamKind::Civ, Out);
        FLastCiv = Now;
    }
}

TTime TIcomClient::LastHeard() const {
    TTime Last = FControl.LastHeard();
    if (FCiv) Last = std::max(Last, FCiv->LastHeard());
    if (FAudio) Last = std::max(Last, FAudio->LastHeard());
    return Last;
}

TTime TIcomClient::NextWake() const {
    if (Ended()) return TTime::max();
    TTime Next = FControl.NextWake();
    if (FCiv) Next = std::min(Next, FCiv->NextWake());
    if (FAudio) Next = std::min(Next, FAudio->NextWake());
    if (FState < TClientState::Open) Next = std::min(Next, FStarted + NoAnswerLimit);
    if (FState == TClientState::LoggingIn) Next = std::min(Next, FLoginAt + LoginAgainAfter);
    if (FHeardRadio) Next = std::min(Next, LastHeard() + SilenceLimit);
    Next = std::min(Next, FNextRenewal);
    if (FState == TClientState::Open) Next = std::min({Next, FLastCiv + ReopenAfter, FCiv->LastFollowed() + SilenceLimit});
    return Next;
}

std::vector<TOutgoing> TIcomClient::TakeOutgoing() { return std::exchange(FOut, {}); }

bool TIcomClient::SendCiv(TByteView Bytes, TTime Now) {
    if (FState != TClientState::Open) return false;
    TLink::TOut Out;
    while (!Bytes.empty()) {
        const size_t N = std::min(Bytes.size(), MaxCivPayload);
        FCiv->SendTracked(MakeCivData(FCivSeq++, Bytes.first(N), FCiv->MyId(), FCiv->PeerId()), Now, Out);
        Bytes = Bytes.subspan(N);
    }
    Send(TStreamKind::Civ, Out);
    return true;
}

TBytes TIcomClient::TakeCiv() { return std::exchange(FCivIn, {}); }

void TIcomClient::Close(TTime Now) {
    if (Ended()) return;
    Leave(Now);
    FState = TClientState::Closed;
}

// Says goodbye on every stream: the radio is free for the next program at once.
void TIcomClient::Leave(TTime Now) {
    TLink::TOut Out;
    if (FCiv && FCiv->Ready()) {
        FCiv->SendTracked(MakeOpenClose({false, FCivSeq++}, FCiv->MyId(), FCiv->PeerId()), Now, Out);
        FCiv->SendDisconnect(Out);
        Send(TStreamKind::Civ, Out);
    }
    if (FAudio && FAudio->Ready()) {
        FAudio->SendDisconnect(Out);
        Send(TStreamKind::Audio, Out);
    }
    if (FControl.Ready()) {
        if (FState >= TClientState::Connecting) SendToken(tkRemove, Now);
        FControl.SendDisconnect(Out);
        Send(TStreamKind::Control, Out);
    }
}

void TIcomClient::End(TClientState State, TTime Now) {
    // A radio that refused us, or that others hold, hears that we leave.
    if (State == TClientState::Refused || State == TClientState::Busy || State == TClientState::Failed) Leave(Now);
    FState = State;
}

}  // namespace net
