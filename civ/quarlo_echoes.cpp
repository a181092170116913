#include "civ/quarlo_echoes.h"

#include "civ/quarlo_answers.h"

#include <algorithm>
#include <cstring>

namespace {

// Beyond the frame's own time on the line: a USB adapter's latency and a
// busy machine.
constexpr auto EchoSlack = std::chrono::milliseconds(100);

// Garbled runs remembered while frames wait for their echo.
constexpr std::size_t MaxRuns = 64;

bool SameFrame(const TCivFrame& A, const TCivFrame& B) {
    return A.ToAdr == B.ToAdr && A.FmAdr == B.FmAdr && A.Cmd == B.Cmd && A.Len == B.Len &&
           std::memcmp(A.Data, B.Data, std::size_t(A.Len)) == 0;
}

// FE FE to from command, the data and FD.
int WireBytes(const TCivFrame& Frame) { return 6 + Frame.Len; }

}  // namespace

TShareConversation::TShareConversation(uint32_t Speed, TShow Show)
    : FSpeed(std::max<uint32_t>(Speed, 1)), FShow(std::move(Show)) {}

void TShareConversation::Arrived(TSide Side, std::span<const uint8_t> Bytes, TWallTime At) {
    Expire(At);
    if (Side == TSide::Program) {
        for (uint8_t Byte : Bytes) {
            const TCivFrame* Frame = FProgram.Receive(Byte);
            if (!Frame) continue;
            // Ten bits a byte.
            const auto OnLine = std::chrono::microseconds(int64_t(WireBytes(*Frame)) * 10 * 1000000 / FSpeed);
            // Frames written in one go go out one after the other: the echo
            // of the last comes when all of them have passed.
            FLineFreeAt = std::max(FLineFreeAt, At) + OnLine;
            ++FWaiting;
            Hold({{TSide::Program, TEcho::None, At, *Frame}, FLineFreeAt + EchoSlack, WireBytes(*Frame), true});
        }
    } else {
        for (uint8_t Byte : Bytes) {
            const uint64_t Stray = FBus.Tally().Stray;
            const bool Pending = FBus.Tally().Pending > 0;
            const TCivFrame* Frame = FBus.Receive(Byte);
            if (!Pending) FPendingAt = At;
            if (const uint64_t New = FBus.Tally().Stray - Stray; New > 0 && FWaiting > 0) {
                if (FRunOpen && !FRuns.empty())
                    FRuns.back().Bytes += New;
                else
                    FRuns.push_back({At, New});
                if (FRuns.size() > MaxRuns) FRuns.pop_front();
                FRunOpen = true;
            }
            if (!Frame) continue;
            FRunOpen = false;
            TakeBus(*Frame, At);
        }
    }
    Release();
}

void TShareConversation::TakeBus(const TCivFrame& Frame, TWallTime At) {
    if (FWaiting == 0) return Hold({{TSide::Bus, TEcho::None, At, Frame}, At, WireBytes(Frame), false});
    // Its echo, byte for byte: echoes come back in the order the frames
    // went out, so the frames before it can no longer get theirs.
    for (std::size_t i = 0; i < FQueue.size(); ++i) {
        TEntry& Entry = FQueue[i];
        if (Entry.Waiting && SameFrame(Entry.Frame.Frame, Frame)) {
            FEchoes = true;
            SettleBefore(i);
            Answered(Entry, TEcho::Same);
            return;
        }
    }
    for (std::size_t i = 0; i < FQueue.size(); ++i) {
        TEntry& Entry = FQueue[i];
        if (!Entry.Waiting) continue;
        // A whole frame in its place, from its sender and of its size, that
        // differs: changed on the line. It is shown too.
        if (Entry.Frame.Frame.FmAdr == Frame.FmAdr && Entry.WireBytes == WireBytes(Frame) && At <= Entry.Due) {
            FEchoes = true;
            SettleBefore(i);
            Answered(Entry, TEcho::Changed);
            break;
        }
        // The radio answers after the request has left the line, so its echo
        // would have come before the answer.
        if (Answers(Entry.Frame.Frame, Frame)) {
            SettleBefore(i);
            Settle(Entry);
            break;
        }
    }
    Hold({{TSide::Bus, TEcho::None, At, Frame}, At, WireBytes(Frame), false});
}

void TShareConversation::Hold(TEntry Entry) {
    // Made room for at once, not after the rest of the piece: a piece of
    // 4 KB holds some 680 frames of a kilobyte each.
    if (FQueue.size() >= MaxHeld) {
        Settle(FQueue.front());
        Release();
    }
    FQueue.push_back(std::move(Entry));
}

void TShareConversation::Answered(TEntry& Entry, TEcho Echo) {
    Entry.Waiting = false;
    --FWaiting;
    Entry.Frame.Echo = Echo;
    if (Echo == TEcho::Same || Echo == TEcho::Changed) FEchoes = true;
    if (Echo == TEcho::Changed) ++FChanged;
}

void TShareConversation::Settle(TEntry& Entry) {
    if (!Entry.Waiting) return;
    const auto OnLine = std::chrono::microseconds(int64_t(Entry.WireBytes) * 10 * 1000000 / FSpeed);
    // Of about its size, begun while it was on the line or due.
    const auto Fits = [&](TWallTime At, uint64_t Bytes) {
        return At + OnLine >= Entry.Frame.At && At <= Entry.Due && 2 * Bytes >= uint64_t(Entry.WireBytes);
    };
    const auto Garbled = std::find_if(FRuns.begin(), FRuns.end(), [&](const TRun& Run) { return Fits(Run.At, Run.Bytes); });
    if (Garbled != FRuns.end()) {
        FRuns.erase(FRuns.begin(), Garbled + 1);
        return Answered(Entry, TEcho::Changed);
    }
    // A frame to its radio (the other bytes may be garbled; a radio's own
    // frames go to a controller) still under way on the bus when the echo is
    // overdue: it lost its end.
    const TCivFrame* Under = FBus.Building();
    const bool Its = !Under || FBus.State() < rsFmAdr || Under->ToAdr == Entry.Frame.Frame.ToAdr;
    if (Its && Fits(FPendingAt, FBus.Tally().Pending)) return Answered(Entry, TEcho::Changed);
    Answered(Entry, FEchoes ? TEcho::Missing : TEcho::None);
}

void TShareConversation::SettleBefore(std::size_t Index) {
    for (std::size_t i = 0; i < Index; ++i) Settle(FQueue[i]);
}

void TShareConversation::Release() {
    while (!FQueue.empty() && !FQueue.front().Waiting) {
        FShow(FQueue.front().Frame);
        FQueue.pop_front();
    }
    if (FQueue.empty()) {
        FRuns.clear();
        FRunOpen = false;
    }
}

std::optional<TWallTime> TShareConversation::EchoDue() const {
    if (FWaiting == 0) return std::nullopt;
    // Frames are held in the order they went out, each as long as the same slack.
    for (const TEntry& Entry : FQueue)
        if (Entry.Waiting) return Entry.Due;
    return std::nullopt;
}

void TShareConversation::Expire(TWallTime Now) {
    // Due in the order they went out.
    for (std::size_t i = 0; FWaiting > 0 && i < FQueue.size(); ++i) {
        if (!FQueue[i].Waiting) continue;
        if (FQueue[i].Due > Now) break;
        Settle(FQueue[i]);
    }
    Release();
}

void TShareConversation::Flush() {
    for (TEntry& Entry : FQueue) Settle(Entry);
    Release();
}
