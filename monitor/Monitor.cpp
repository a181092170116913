#include "monitor/Monitor.h"

#include "civ/quarlo_answers.h"
#include "civ/quarlo_bytes.h"
#include "monitor/Signals.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

TMonitor::TMonitor(std::FILE* Out, bool Time, TRxEcho Echo, uint32_t Speed) : FOut(Out), FPipeline(*this, Echo, Speed) {
    FPipeline.SetStamps(Time);
    FPipeline.SetNoteMark("!! ");
}

void TMonitor::Expect(const TCivFrame& Request, TWallTime At) {
    FRequest = Request;
    FPipeline.Sent(Request, At);
}

void TMonitor::Take(std::span<const uint8_t> Bytes, TWallTime At) {
    FText.clear();
    if (FRequest) Check(Bytes);
    FPipeline.Take(Bytes, At);
    Write();
}

void TMonitor::Take(TSide Side, std::span<const uint8_t> Bytes, TWallTime At) {
    FText.clear();
    FPipeline.Take(Side, Bytes, At);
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

// Only a frame that answers the request counts: a scope sweep or a
// transceive broadcast between them does not.
void TMonitor::Check(std::span<const uint8_t> Bytes) {
    for (uint8_t Byte : Bytes) {
        const TCivFrame* Frame = FAnswers.Receive(Byte);
        if (!Frame || !Answers(*FRequest, *Frame)) continue;
        const TAnswer Answer = Frame->Cmd == civ::Ng ? TAnswer::Ng : TAnswer::Ok;
        if (Answer > FAnswer) FAnswer = Answer;
    }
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
