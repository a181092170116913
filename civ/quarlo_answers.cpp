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

}  // namespace

bool IsRequest(const TCivFrame& Frame) {
    return IsController(Frame.FmAdr) && Frame.ToAdr != civ::Broadcast && !IsController(Frame.ToAdr) &&
           Frame.Cmd != civ::Ok && Frame.Cmd != civ::Ng;
}

bool Answers(const TCivFrame& Request, const TCivFrame& Reply) {
    const bool FromAsked = Request.ToAdr == civ::Broadcast ? Reply.FmAdr != Request.FmAdr : Reply.FmAdr == Request.ToAdr;
    if (!FromAsked || Reply.ToAdr != Request.FmAdr) return false;
    if (Reply.Cmd == civ::Ok || Reply.Cmd == civ::Ng) return true;
    if (Reply.Cmd != Request.Cmd) return false;
    const int Key = KeyBytes(Request.Cmd, Request.Data, Request.Len);
    return Reply.Len >= Key && std::memcmp(Reply.Data, Request.Data, std::size_t(Key)) == 0;
}
