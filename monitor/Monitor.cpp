#include "monitor/Monitor.h"

#include "civ/quarlo_bytes.h"
#include "monitor/Signals.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

TMonitor::TMonitor(std::FILE* Out, bool Time, TRxEcho Echo, uint32_t Speed)
    : FOut(Out), FTime(Time), FReceiver(Echo), FConversation(Speed), FSeparators(RegionalSeparators()) {}

void TMonitor::Expect(uint8_t To, uint8_t From) {
    FExpecting = true;
    FTo = To;
    FFrom = From;
}

void TMonitor::Take(std::span<const uint8_t> Bytes, TWallTime At) {
    FText.clear();
    for (uint8_t Byte : Bytes) {
        const TCivFrame* Frame = FReceiver.Receive(Byte);
        if (!Frame) continue;
        if (FExpecting) Check(*Frame);
        if (!FFilter.Shows(*Frame)) {
            ++FHidden;
            continue;
        }
        if (FTime) FStamp.Append(FText, At);
        AppendFrameLine(FText, *Frame, FSeparators);
        FText += '\n';
    }
    FBytes += Bytes.size();
    Write();
}

void TMonitor::Take(TSide Side, std::span<const uint8_t> Bytes, TWallTime At) {
    FShared.clear();
    FConversation.Take(Side, Bytes, At, FShared);
    FBytes += Bytes.size();
    Show(FShared);
}

void TMonitor::Expire(TWallTime Now) {
    FShared.clear();
    FConversation.Expire(Now, FShared);
    Show(FShared);
}

void TMonitor::Flush() {
    FShared.clear();
    FConversation.Flush(FShared);
    Show(FShared);
}

void TMonitor::Show(const std::vector<TSharedFrame>& Frames) {
    FText.clear();
    for (const TSharedFrame& Shared : Frames) {
        if (!FFilter.Shows(Shared.Frame)) {
            ++FHidden;
            continue;
        }
        if (FTime) FStamp.Append(FText, Shared.At);
        FText += SideMark(Shared.Side);
        AppendFrameLine(FText, Shared.Frame, FSeparators);
        FText += EchoNote(Shared.Echo);
        FText += '\n';
    }
    Write();
}

void TMonitor::Write() {
    if (FText.empty()) return;
    const TOutputWrite Writing;
    if (std::fwrite(FText.data(), 1, FText.size(), FOut) != FText.size() || std::fflush(FOut) != 0)
        throw std::runtime_error("cannot write standard output: " + WriteFailure(errno));
}

// An answer comes from the device the frame went to (from any device for a
// frame to all) and goes to the sender.
void TMonitor::Check(const TCivFrame& Frame) {
    const bool FromAddressed = FTo == civ::Broadcast ? Frame.FmAdr != FFrom : Frame.FmAdr == FTo;
    if (!FromAddressed || Frame.ToAdr != FFrom) return;
    const TAnswer Answer = Frame.Cmd == civ::Ng ? TAnswer::Ng : TAnswer::Ok;
    if (Answer > FAnswer) FAnswer = Answer;
}

namespace {

std::string Count(uint64_t N, const char* One, const char* Many) {
    return std::to_string(N) + " " + (N == 1 ? One : Many);
}

}  // namespace

std::string TMonitor::Summary() const {
    return Count(Frames(), "frame", "frames") + ", " + Count(Bytes(), "byte", "bytes") + ", " +
           Count(Broken(), "broken frame", "broken frames") +
           (FFilter.Empty() ? std::string() : ", " + std::to_string(Hidden()) + " hidden");
}
