#include "monitor/Monitor.h"

#include "civ/quarlo_answers.h"
#include "civ/quarlo_bytes.h"
#include "monitor/Signals.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

TMonitor::TMonitor(std::FILE* Out, bool Time, TControllerFrames Controller, uint32_t Speed)
    : FOut(Out), FPipeline(*this, Controller, Speed) {
    FPipeline.SetStamps(Time);
    FPipeline.SetNoteMark("!! ");
}

void TMonitor::Expect(const TCivFrame& Request, TWallTime At) { FPipeline.Sent(Request, At); }

TAnswer TMonitor::Answer() const {
    const std::optional<TAnswered>& Answered = FPipeline.SentAnswered();
    if (!Answered) return TAnswer::None;
    return Answered->Refused ? TAnswer::Ng : TAnswer::Ok;
}

void TMonitor::Arrived(std::span<const uint8_t> Bytes, TWallTime At) {
    FText.clear();
    for (uint8_t Byte : Bytes)
        if (const TCivFrame* Frame = FReceiver.Receive(Byte)) FPipeline.Received({Frame, FReceiver.Collect(), At});
    if (const TRxCounts Rest = FReceiver.Collect(); Rest.Bytes > 0) FPipeline.Received({nullptr, Rest, At});
    Write();
}

void TMonitor::SharedBytes(TSide Side, std::span<const uint8_t> Bytes, TWallTime At) {
    FText.clear();
    FPipeline.SharedBytes(Side, Bytes, At);
    Write();
}

void TMonitor::Expire(TWallTime Now) {
    FText.clear();
    FPipeline.Expire(Now);
    Write();
}

void TMonitor::Flush() {
    FText.clear();
    FPipeline.Flush();
    Write();
}

void TMonitor::End(TWallTime At) {
    FText.clear();
    FPipeline.End(At);
    Write();
}

void TMonitor::Line(const std::string& Text, TLineKind) {
    FText += Text;
    FText += '\n';
}

void TMonitor::Write() {
    if (FText.empty()) return;
    const TOutputWrite Writing;
    if (std::fwrite(FText.data(), 1, FText.size(), FOut) != FText.size() || std::fflush(FOut) != 0)
        throw std::runtime_error("cannot write standard output: " + WriteFailure(errno));
}

namespace {

std::string Count(uint64_t N, const char* One, const char* Many) {
    return std::to_string(N) + " " + (N == 1 ? One : Many);
}

}  // namespace

std::string TMonitor::Summary() const {
    return Count(Frames(), "frame", "frames") + ", " + Count(Bytes(), "byte", "bytes") + ", " +
           Count(Broken(), "broken frame", "broken frames") +
           (FPipeline.Filter().Empty() ? std::string() : ", " + std::to_string(Hidden()) + " hidden");
}
