#include "civ/quarlo_pipeline.h"

TFramePipeline::TFramePipeline(TLineSink& Sink, TRxEcho Echo, uint32_t Speed)
    : FSink(Sink), FReceiver(Echo), FSpeed(Speed), FSeparators(RegionalSeparators()) {}

void TFramePipeline::Take(std::span<const uint8_t> Bytes, TWallTime At) {
    FBytes += Bytes.size();
    for (uint8_t Byte : Bytes)
        if (const TCivFrame* Frame = FReceiver.Receive(Byte)) Show(*Frame, At, "", "");
}

void TFramePipeline::TakeFrame(const TCivFrame& Frame, TWallTime At) { Show(Frame, At, "", ""); }

void TFramePipeline::Take(TSide Side, std::span<const uint8_t> Bytes, TWallTime At) {
    if (!FConversation) FConversation = std::make_unique<TShareConversation>(FSpeed);
    FBytes += Bytes.size();
    FShared.clear();
    FConversation->Take(Side, Bytes, At, FShared);
    ShowShared();
}

void TFramePipeline::SetSpeed(uint32_t Speed) {
    Flush();
    if (FConversation) FBrokenEnded += FConversation->Broken();
    FConversation.reset();
    FSpeed = Speed;
}

std::optional<TWallTime> TFramePipeline::Due() const {
    return FConversation ? FConversation->EchoDue() : std::nullopt;
}

void TFramePipeline::Expire(TWallTime Now) {
    if (!FConversation) return;
    FShared.clear();
    FConversation->Expire(Now, FShared);
    ShowShared();
}

void TFramePipeline::Flush() {
    if (!FConversation) return;
    FShared.clear();
    FConversation->Flush(FShared);
    ShowShared();
}

uint64_t TFramePipeline::Broken() const {
    return FReceiver.Broken() + FTally.Broken + FBrokenEnded + (FConversation ? FConversation->Broken() : 0) -
           FBrokenBefore;
}

void TFramePipeline::ResetCounts() {
    FFrames = FHidden = FBytes = 0;
    FBrokenBefore += Broken();
}

void TFramePipeline::ShowShared() {
    for (const TSharedFrame& Shared : FShared) Show(Shared.Frame, Shared.At, SideMark(Shared.Side), EchoNote(Shared.Echo));
}

void TFramePipeline::Show(const TCivFrame& Frame, TWallTime At, const char* Mark, const char* Note) {
    ++FFrames;
    if (!FFilter.Shows(Frame)) {
        ++FHidden;
        return;
    }
    FLine.clear();
    if (FStamps) FStamp.Append(FLine, At);
    FLine += Mark;
    AppendFrameLine(FLine, Frame, FSeparators);
    FLine += Note;
    FSink.Line(FLine, TLineKind::Frame);
}
