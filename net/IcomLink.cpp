#include "net/IcomLink.h"

#include <algorithm>

namespace net {

namespace {

// A request for one packet comes twice from one implementation, and the
// other names each number twice: one answer serves them all.
constexpr TTime ResendHoldoff = std::chrono::milliseconds(20);

// Tracked packets count from 1 (network.md, "sequence number"): a first
// one seen within the window of 1 begins the order at 1, whichever of the
// first ones came first, and those before it are waited for (or asked for).
constexpr uint16_t FirstSeq = 1;

}  // namespace

TLink::TLink(TRole Role, TStreamKind Stream, uint32_t MyId)
    : FRole(Role), FStream(Stream), FMyId(MyId), FSent(SendWindow), FSlots(ReceiveWindow) {}

void TLink::Start(TTime Now, TOut& Out) {
    Out.push_back(MakeControl(ptAreYouThere, 0, FMyId, 0));
    FNextHello = Now + AreYouTherePeriod;
}

void TLink::KeepAlive(TTime Now, bool Idle) {
    FPing = true;
    FNextPing = Now;
    FIdle = Idle;
}

void TLink::SendTracked(TBytes Packet, TTime Now, TOut& Out) {
    const uint16_t Seq = FNextSeq++;
    SetSeq(Packet, Seq);
    TSent& S = FSent[Seq % SendWindow];
    S.Valid = true;
    S.Seq = Seq;
    S.LastSent = Now;
    S.Datagram = Packet;
    Out.push_back(std::move(Packet));
    FLastTracked = Now;
    ++FSentCount;
}

void TLink::SendDisconnect(TOut& Out) const {
    for (int i = 0; i < 2; ++i) Out.push_back(MakeControl(ptDisconnect, 0, FMyId, FPeerId));
}

void TLink::Receive(const TPacket& P, TByteView Datagram, TTime Now, TOut& Out) {
    FLastHeard = Now;
    const THeader& H = P.Header;
    switch (P.Kind) {
    case TKind::AreYouThere:
        if (FRole == TRole::Radio) {
            FPeerId = H.SenderId;
            Out.push_back(MakeControl(ptIAmHere, H.Seq, FMyId, FPeerId));
        }
        return;
    case TKind::IAmHere:
        if (FRole == TRole::Client && !FHeard) {
            FHeard = true;
            FPeerId = H.SenderId;
            Out.push_back(MakeControl(ptAreYouReady, 1, FMyId, FPeerId));
            FNextHello = Now + AreYouTherePeriod;
        }
        return;
    case TKind::AreYouReady:
        if (FRole == TRole::Radio) {
            FPeerId = H.SenderId;
            Out.push_back(MakeControl(ptAreYouReady, H.Seq, FMyId, FPeerId));
            FReady = true;
            FLastFollowed = Now;
        } else if (FHeard && !FReady) {
            FReady = true;
            FLastFollowed = Now;
            FNextHello = TTime::max();
        }
        return;
    case TKind::Disconnect:
        FPeerDisconnected = true;
        return;
    case TKind::Ping: {
        const TPing& Ping = std::get<TPing>(P.Body);
        if (!Ping.Reply)
            Out.push_back(MakePing(H.Seq, FMyId, FPeerId, {true, Ping.Stamp}));
        else if (H.Seq == FPingSeq)
            ++FPingSeq;  // the next ping counts on
        return;
    }
    case TKind::Retransmit:
        Answer(std::get<TRetransmit>(P.Body), Now, Out);
        return;
    case TKind::Invalid:
        return;
    default:
        // Audio is played as it comes, or not at all: never asked for again.
        if (FStream != TStreamKind::Audio && P.Tracked()) Accept(H.Seq, P.Kind != TKind::Idle, Datagram, Now);
        return;
    }
}

void TLink::Accept(uint16_t Seq, bool Payload, TByteView Datagram, TTime Now) {
    if (!FReceiving) {
        FReceiving = true;
        FNext = uint16_t(Seq - FirstSeq) < ReceiveWindow ? FirstSeq : Seq;
        FAhead = 0;
    }
    const uint16_t Distance = uint16_t(Seq - FNext);
    if (Distance >= ReceiveWindow) {
        if (uint16_t(FNext - Seq) <= ReceiveWindow) {  // behind: given on already, or given up
            ++FDuplicates;
            return;
        }
        return Stray(Seq, Payload, Datagram, Now);
    }
    while (FAhead <= Distance) {
        TSlot& New = Slot(uint16_t(FNext + FAhead));
        New.Filled = false;
        New.Payload = false;
        New.Seq = uint16_t(FNext + FAhead);
        New.Requests = 0;
        New.Datagram.clear();
        ++FAhead;
        ++FMissing;
    }
    TSlot& S = Slot(Seq);
    if (S.Filled) {
        if (S.Payload || !Payload) {
            ++FDuplicates;
            return;
        }
        // An idle stood in for it: the packet itself came after all.
    } else {
        S.Filled = true;
        FLastFollowed = Now;
        FStray.reset();  // the window goes on: a stray before is forgotten
        if (--FMissing == 0) FNextRequest = TTime::max();
    }
    S.Payload = Payload;
    if (Payload) S.Datagram.assign(Datagram.begin(), Datagram.end());
    if (FMissing > 0 && FNextRequest == TTime::max()) FNextRequest = Now + RetransmitPeriod;
}

void TLink::Stray(uint16_t Seq, bool Payload, TByteView Datagram, TTime Now) {
    ++FOutOfWindow;
    if (!FStray || (uint16_t(Seq - FStray->Seq) >= ReceiveWindow && uint16_t(FStray->Seq - Seq) >= ReceiveWindow)) {
        FStray = TStray{Seq, Payload, TBytes(Datagram.begin(), Datagram.end())};
        return;
    }
    // Two that agree: the peer's numbering went on there (a long outage, or
    // this side stopped a while). The earlier of the two begins the window.
    TStray First = *std::exchange(FStray, std::nullopt);
    StartAt(uint16_t(Seq - First.Seq) < ReceiveWindow ? First.Seq : Seq);
    Accept(First.Seq, First.Payload, First.Datagram, Now);
    Accept(Seq, Payload, Datagram, Now);
}

void TLink::StartAt(uint16_t Seq) {
    const uint16_t Skipped = uint16_t(Seq - FNext);
    // Numbers skipped ahead are counted; for a peer that counts anew
    // (far behind) only what the window waited for is known.
    FLost += Skipped < 0x8000 ? Skipped : FAhead;
    FNext = Seq;
    FAhead = 0;
    FMissing = 0;
    FNextRequest = TTime::max();
}

std::optional<TBytes> TLink::TakeInOrder() {
    while (FAhead > 0) {
        TSlot& S = Slot(FNext);
        if (!S.Filled) return std::nullopt;
        S.Filled = false;
        ++FNext;
        --FAhead;
        if (S.Payload) return std::move(S.Datagram);
    }
    return std::nullopt;
}

void TLink::Answer(const TRetransmit& Request, TTime Now, TOut& Out) {
    if (Now - FBudgetSince >= RetransmitPeriod) {
        FBudget = AnswerBudget;
        FBudgetSince = Now;
    }
    for (auto [First, Last] : Request.Ranges) {
        const size_t Count = size_t(uint16_t(Last - First)) + 1;
        if (Count > SendWindow) continue;  // more than was ever kept: nonsense
        for (size_t i = 0; i < Count; ++i) {
            if (FBudget <= 0) return;
            const uint16_t Seq = uint16_t(First + i);
            TSent& S = FSent[Seq % SendWindow];
            if (S.Valid && S.Seq == Seq) {
                if (Now - S.LastSent < ResendHoldoff) continue;
                Out.push_back(S.Datagram);
                S.LastSent = Now;
                ++FResent;
                --FBudget;
            } else if (uint16_t(FNextSeq - 1 - Seq) < std::min<uint64_t>(FSentCount, 0x8000)) {
                // Sent, but no longer kept: an idle in its place, so that
                // the peer stops waiting for it.
                Out.push_back(MakeControl(ptData, Seq, FMyId, FPeerId));
                --FBudget;
            }
        }
    }
}

void TLink::RequestMissing(TTime Now, TOut& Out) {
    // A missing packet at the front that was asked for often enough is given up.
    while (FAhead > 0) {
        TSlot& Front = Slot(FNext);
        if (Front.Filled || Front.Requests < MaxRequests) break;
        ++FNext;
        --FAhead;
        --FMissing;
        ++FLost;
    }
    std::vector<uint16_t> Ask;
    const auto Request = [&] {
        if (Ask.empty()) return;
        Out.push_back(MakeRetransmitRequest(Ask, FMyId, FPeerId));
        FRequested += Ask.size();
        Ask.clear();
    };
    for (uint16_t k = 0; k < FAhead; ++k) {
        TSlot& S = Slot(uint16_t(FNext + k));
        if (!S.Filled && S.Requests < MaxRequests) {
            Ask.push_back(S.Seq);
            ++S.Requests;
            if (Ask.size() == MaxNumbersPerRequest) Request();
        }
    }
    Request();
    FNextRequest = FMissing > 0 ? Now + RetransmitPeriod : TTime::max();
}

void TLink::Tick(TTime Now, TOut& Out) {
    if (FNextHello <= Now) {
        if (!FHeard)
            Out.push_back(MakeControl(ptAreYouThere, 0, FMyId, 0));
        else
            Out.push_back(MakeControl(ptAreYouReady, 1, FMyId, FPeerId));
        FNextHello = Now + AreYouTherePeriod;
    }
    if (FIdle && Now - FLastTracked >= IdlePeriod) SendTracked(MakeIdle(FMyId, FPeerId), Now, Out);
    if (FPing && FNextPing <= Now) {
        const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now).count();
        Out.push_back(MakePing(FPingSeq, FMyId, FPeerId, {false, uint32_t(Ms)}, FRole == TRole::Radio));
        FNextPing = Now + PingPeriod;
    }
    if (FNextRequest <= Now) RequestMissing(Now, Out);
}

TTime TLink::NextWake() const {
    TTime Next = FNextHello;
    if (FIdle) Next = std::min(Next, FLastTracked + IdlePeriod);
    if (FPing) Next = std::min(Next, FNextPing);
    if (FMissing > 0) Next = std::min(Next, FNextRequest);
    return Next;
}

size_t TLink::Waiting() const { return size_t(FAhead) - FMissing; }

}  // namespace net
