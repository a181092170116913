#include "monitor/Monitor.h"

#include "civ/quarlo_bytes.h"
#include "monitor/Signals.h"

#include <cerrno>
#include <cstring>
#include <ctime>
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
        if (FTime) AppendTime(At);
        AppendFrameLine(FText, *Frame, FSeparators);
        FText += '\n';
        if (FExpecting) Check(*Frame);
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
        if (FTime) AppendTime(Shared.At);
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

void TMonitor::AppendTime(TWallTime At) {
    using namespace std::chrono;
    const int64_t Millis = duration_cast<milliseconds>(At.time_since_epoch()).count();
    const int64_t Second = Millis / 1000;
    if (Second != FClockSecond) {  // the local clock text changes once a second
        const std::time_t T = std::time_t(Second);
        std::tm Local{};
        localtime_r(&T, &Local);
        std::strftime(FClock, sizeof FClock, "%H:%M:%S", &Local);
        FClockSecond = Second;
    }
    FText.append(FClock, 8);
    const int Ms = int(Millis % 1000);
    const char Fraction[] = {'.', char('0' + Ms / 100), char('0' + Ms / 10 % 10), char('0' + Ms % 10), ' '};
    FText.append(Fraction, sizeof Fraction);
}

namespace {

std::string Count(uint64_t N, const char* One, const char* Many) {
    return std::to_string(N) + " " + (N == 1 ? One : Many);
}

}  // namespace

std::string TMonitor::Summary() const {
    return Count(Frames(), "frame", "frames") + ", " + Count(Bytes(), "byte", "bytes") + ", " +
           Count(Broken(), "broken frame", "broken frames");
}
