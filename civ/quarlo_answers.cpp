#include "civ/quarlo_answers.h"

#include "civ/quarlo_bytes.h"

#include <algorithm>
#include <cstring>

namespace {

// How many leading data bytes name what a request asks, so that its answer
// repeats them: a sub-command, and after 1A 05 the menu item's two BCD
// bytes. The first row that fits applies; commands without a row take none
// (a read of 03, 04, 11 or 0F is answered with the value at once). A
// rig-control library reads the reply as command, sub-command and data, and
// takes a reply with another command as refused.
struct TAnswerKey {
    uint8_t Cmd;
    int Sub;  // the row's sub-command, or -1 for any
    int Bytes;
};

constexpr TAnswerKey Keys[] = {
    {civ::CmdExtended, civ::ExtMenu, 3},
    {civ::CmdSelectVfo, -1, 1},
    {civ::CmdScan, -1, 1},
    {civ::CmdAnnounce, -1, 1},
    {civ::CmdLevel, -1, 1},
    {civ::CmdMeter, -1, 1},
    {civ::CmdSwitch, -1, 1},
    {civ::CmdPower, -1, 1},
    {civ::CmdRigId, -1, 1},
    {civ::CmdExtended, -1, 1},
    {civ::CmdTone, -1, 1},
    {civ::CmdTransmit, -1, 1},
    {civ::CmdEdges, -1, 1},
    {civ::CmdRit, -1, 1},
    {civ::CmdRxFreq, -1, 1},
    {civ::CmdRxMode, -1, 1},
    {civ::CmdScope, -1, 1},
};

// The bytes that name what Data (of a frame with command Cmd) asks.
int KeyBytes(uint8_t Cmd, const uint8_t* Data, int Len) {
    if (Cmd == civ::CmdMainSub)  // the receiver, then a whole command of its own
        return Len < 2 ? Len : 2 + KeyBytes(Data[1], Data + 2, Len - 2);
    for (const TAnswerKey& Key : Keys)
        if (Key.Cmd == Cmd && (Key.Sub < 0 || (Len > 0 && Data[0] == Key.Sub))) return std::min(Key.Bytes, Len);
    return 0;
}

bool IsController(uint8_t Address) { return Address >= civ::Controller && Address <= civ::LastController; }

// The sub-command of a request whose command has one, else -1.
int SubCommand(const TCivFrame& Frame) {
    return Frame.Len > 0 && KeyBytes(Frame.Cmd, Frame.Data, Frame.Len) > 0 ? Frame.Data[0] : -1;
}

// Requests that wait at most: a controller that asks far faster than the
// radio answers cannot make the pairing grow without bound.
constexpr std::size_t MaxWaiting = 1024;

// From Then to Now: never less than nothing, where the clock went back
// between them (a capture pieced together, the wall clock set back).
TWallTime::duration Since(TWallTime Then, TWallTime Now) { return Now > Then ? Now - Then : TWallTime::duration::zero(); }

}  // namespace

bool IsRequest(const TCivFrame& Frame) {
    return IsController(Frame.FmAdr) && Frame.ToAdr != civ::Broadcast && !IsController(Frame.ToAdr) &&
           Frame.Cmd != civ::Ok && Frame.Cmd != civ::Ng;
}

namespace {

// Answers for a request given by its parts.
bool AnswersRequest(uint8_t ToAdr, uint8_t FmAdr, uint8_t Cmd, const uint8_t* Data, int Len, const TCivFrame& Reply) {
    const bool FromAsked = ToAdr == civ::Broadcast ? Reply.FmAdr != FmAdr : Reply.FmAdr == ToAdr;
    if (!FromAsked || Reply.ToAdr != FmAdr) return false;
    if (Reply.Cmd == civ::Ok || Reply.Cmd == civ::Ng) return true;
    if (Reply.Cmd != Cmd) return false;
    const int Key = KeyBytes(Cmd, Data, Len);
    return Reply.Len >= Key && std::memcmp(Reply.Data, Data, std::size_t(Key)) == 0;
}

}  // namespace

bool Answers(const TCivFrame& Request, const TCivFrame& Reply) {
    return AnswersRequest(Request.ToAdr, Request.FmAdr, Request.Cmd, Request.Data, Request.Len, Reply);
}

TPaired TRequestPairing::Sent(const TCivFrame& Frame, TWallTime At) {
    const bool ToAll = IsController(Frame.FmAdr) && Frame.ToAdr == civ::Broadcast;
    if (!IsRequest(Frame) && !ToAll) return Seen(Frame, At);
    TPaired Paired = Ask(Frame, At);
    if (Paired.Request) FWaiting.back().EchoDue = FWaiting.back().Sent = true;
    return Paired;
}

TPaired TRequestPairing::Ask(const TCivFrame& Frame, TWallTime At) {
    TRequest Request{{Frame.ToAdr, Frame.FmAdr, Frame.Cmd, SubCommand(Frame)}, Frame.Len, {}, At, false, false};
    std::copy_n(Frame.Data, std::min<int>(Frame.Len, int(Request.Data.size())), Request.Data.begin());
    // The echo of what was sent, given back by a one-wire bus.
    for (TRequest& Other : FWaiting)
        if (Other.EchoDue && Other.Asked.Radio == Frame.ToAdr && Other.Asked.Controller == Frame.FmAdr &&
            Other.Asked.Cmd == Frame.Cmd && Other.Len == Request.Len && Other.Data == Request.Data) {
            Other.EchoDue = false;
            return {};
        }
    if (FWaiting.size() == MaxWaiting) {
        const TRequest& Oldest = FWaiting.front();
        FGivenUp.push_back({Oldest.Asked, At, std::chrono::duration_cast<std::chrono::milliseconds>(Since(Oldest.At, At))});
        FWaiting.pop_front();
    }
    FWaiting.push_back(Request);
    return {Request.Asked, std::nullopt};
}

TPaired TRequestPairing::Seen(const TCivFrame& Frame, TWallTime At) {
    if (IsRequest(Frame)) return Ask(Frame, At);
    for (auto It = FWaiting.begin(); It != FWaiting.end(); ++It) {
        // The bytes that name what was asked are at most five (29 rr 1A 05 nn nn).
        const TAsked& Asked = It->Asked;
        if (!AnswersRequest(Asked.Radio, Asked.Controller, Asked.Cmd, It->Data.data(), std::min<int>(It->Len, int(It->Data.size())),
                            Frame))
            continue;
        const TAnswered Answered{It->Asked, std::chrono::duration_cast<std::chrono::microseconds>(Since(It->At, At)),
                                 Frame.Cmd == civ::Ng, It->Sent};
        FWaiting.erase(It);
        return {std::nullopt, Answered};
    }
    return {};
}

void TRequestPairing::End(TWallTime End, std::vector<TUnanswered>& Out) {
    Expire(End, Out);
    for (const TRequest& Request : FWaiting) {
        const TWallTime Until = std::max(End, Request.At);
        Out.push_back({Request.Asked, Until, std::chrono::duration_cast<std::chrono::milliseconds>(Until - Request.At)});
    }
    FWaiting.clear();
}

std::optional<TWallTime> TRequestPairing::Due() const {
    if (!FGivenUp.empty()) return FGivenUp.front().At;
    if (FWaiting.empty()) return std::nullopt;
    return FWaiting.front().At + FWait;
}

void TRequestPairing::Expire(TWallTime Now, std::vector<TUnanswered>& Out) {
    Out.insert(Out.end(), FGivenUp.begin(), FGivenUp.end());
    FGivenUp.clear();
    while (!FWaiting.empty() && FWaiting.front().At + FWait <= Now) {
        Out.push_back({FWaiting.front().Asked, FWaiting.front().At + FWait, FWait});
        FWaiting.pop_front();
    }
}
