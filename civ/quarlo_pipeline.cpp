#include "civ/quarlo_pipeline.h"

#include "civ/quarlo_bytes.h"
#include "civ/quarlo_radios.h"
#include "civ/quarlo_usernames.h"

namespace {

// "(+18 ms)": the time an answer took.
void AppendAfter(std::string& Line, std::chrono::microseconds After) {
    Line += " (+";
    Line += Milliseconds(After);
    Line += ')';
}

}  // namespace

TFramePipeline::TFramePipeline(TLineSink& Sink, TControllerFrames Controller, uint32_t Speed)
    : FSink(Sink), FController(Controller), FSpeed(Speed), FSeparators(RegionalSeparators()) {}

void TFramePipeline::Received(const TReceived& Run) {
    Expire(Run.At);
    FCounts += Run.Counts;
    FBytes += Run.Counts.Bytes;
    if (Run.Counts.Bytes > 0) FStatistics.Bytes(Run.Counts.Bytes, Run.At);
    if (Run.Frame) Show(*Run.Frame, Run.At, "", TEcho::None);
}

void TFramePipeline::Sent(const TCivFrame& Frame, TWallTime At) {
    FSentAnswered.reset();
    if (const TPaired Paired = FPairing.Sent(Frame, At); Paired.Request) FStatistics.Request(*Paired.Request);
}

void TFramePipeline::SharedBytes(TSide Side, std::span<const uint8_t> Bytes, TWallTime At) {
    Expire(At);
    // A speed not known (a replay) counts as the usual 9600 for the echoes.
    if (!FConversation)
        FConversation = std::make_unique<TShareConversation>(FSpeed > 0 ? FSpeed : 9600,
                                                             [this](const TSharedFrame& Shared) { ShowShared(Shared); });
    FBytes += Bytes.size();
    // The line's load is what the bus carries: the program's bytes are on it
    // as their echo, or on the other wire of a USB port.
    if (Side == TSide::Bus) FStatistics.Bytes(Bytes.size(), At);
    FConversation->Arrived(Side, Bytes, At);
}

void TFramePipeline::SetSpeed(uint32_t Speed) {
    Flush();
    if (FConversation) {
        FSharesEnded += FConversation->ProgramTally();
        FSharesEnded += FConversation->BusTally();
        FEchoesChangedOfSharesEnded += FConversation->Changed();
    }
    FConversation.reset();
    FSpeed = Speed;
}

std::optional<TWallTime> TFramePipeline::Due() const {
    std::optional<TWallTime> Due = FPairing.Due();
    if (FConversation) {
        // A silence after a frame that is held waits for it (below); the
        // frame is shown by the time its echo is due.
        if (const std::optional<TWallTime> Held = FConversation->HeldSince(); Held && Due && *Held < *Due) Due.reset();
        if (const std::optional<TWallTime> Echo = FConversation->EchoDue(); Echo && (!Due || *Echo < *Due)) Due = Echo;
    }
    return Due;
}

void TFramePipeline::Expire(TWallTime Now) {
    if (FConversation) FConversation->Expire(Now);
    // Lines in the order of time: a silence is not said before a frame
    // that came earlier and is still held for its echo.
    TWallTime Until = Now;
    if (FConversation)
        if (const std::optional<TWallTime> Held = FConversation->HeldSince(); Held && *Held < Until) Until = *Held;
    FUnanswered.clear();
    FPairing.Expire(Until, FUnanswered);
    ShowUnanswered();
}

void TFramePipeline::Flush() {
    if (FConversation) FConversation->Flush();
}

void TFramePipeline::End(TWallTime At) {
    Flush();
    FUnanswered.clear();
    FPairing.End(At, FUnanswered);
    ShowUnanswered();
}

TRxCounts TFramePipeline::Tallies() const {
    TRxCounts Sum = FSharesEnded;
    Sum += FCounts;
    if (FConversation) {
        Sum += FConversation->ProgramTally();
        Sum += FConversation->BusTally();
    }
    return Sum;
}

uint64_t TFramePipeline::Broken() const { return Tallies().Broken - FBrokenBefore; }

uint64_t TFramePipeline::Stray() const { return Tallies().Stray - FStrayBefore; }

uint64_t TFramePipeline::Collisions() const {
    return Tallies().Jams + FEchoesChangedOfSharesEnded + (FConversation ? FConversation->Changed() : 0);
}

void TFramePipeline::ResetCounts() {
    FFrames = FHidden = FBytes = 0;
    const TRxCounts Sum = Tallies();
    FBrokenBefore = Sum.Broken;
    FStrayBefore = Sum.Stray;
    FCollisionsBefore = Collisions();
    FStatistics = {};
}

std::vector<std::string> TFramePipeline::Statistics() {
    FStatistics.SetDamage(Broken(), Stray(), Collisions() - FCollisionsBefore);
    return FStatistics.Report(FOverNetwork ? 0 : FSpeed, FOverNetwork);
}

bool TFramePipeline::MostlyNoise() {
    FStatistics.SetDamage(Broken(), Stray(), Collisions() - FCollisionsBefore);
    return !FOverNetwork && FStatistics.MostlyNoise();
}

void TFramePipeline::ShowShared(const TSharedFrame& Shared) {
    // The silences that were due before the frame came, in their place.
    FUnanswered.clear();
    FPairing.Expire(Shared.At, FUnanswered);
    ShowUnanswered();
    Show(Shared.Frame, Shared.At, SideMark(Shared.Side), Shared.Echo);
}

void TFramePipeline::Show(const TCivFrame& Frame, TWallTime At, const char* Mark, TEcho Echo) {
    const TPaired Paired = FPairing.Seen(Frame, At);
    if (Paired.Answer && Paired.Answer->Sent) FSentAnswered = Paired.Answer;
    FStatistics.Frame(Frame, Paired, At);
    // The one rule for E0, after the pairing: the echo of what a controller
    // at E0 sends stays off the screen of a port of the bus alone.
    if (FController == TControllerFrames::Hide && Frame.FmAdr == civ::Controller && !FConversation) return;
    ++FFrames;
    if (!FFilter.Shows(Frame)) {
        ++FHidden;
        return;
    }
    FLine.clear();
    if (FStamps) FStamp.Append(FLine, At);
    FLine += Mark;
    AppendFrameLine(FLine, Frame, FSeparators);
    FLine += EchoNote(Echo);
    if (const std::optional<TAnswered>& Answer = Paired.Answer) {
        AppendAfter(FLine, Answer->After);
        if (Answer->Refused) {
            FLine += " [refused: ";
            FLine += RadioCommandName(Answer->Asked.Cmd);
            FLine += ']';
        }
    }
    FSink.Line(FLine, TLineKind::Frame);
}

void TFramePipeline::ShowUnanswered() {
    for (const TUnanswered& Request : FUnanswered) {
        FStatistics.Unanswered(Request);
        // Said where its request is shown by the filters.
        TCivFrame Asked;
        Asked.ToAdr = Request.Asked.Radio;
        Asked.FmAdr = Request.Asked.Controller;
        Asked.Cmd = Request.Asked.Cmd;
        if (Request.Asked.Sub >= 0) {
            Asked.Data[0] = uint8_t(Request.Asked.Sub);
            Asked.Len = 1;
        }
        if (!FFilter.Shows(Asked)) continue;
        FLine.clear();
        if (FStamps) FStamp.Append(FLine, Request.At);
        FLine += FNoteMark;
        FLine += "no answer from ";
        FLine += DeviceName(Request.Asked.Radio);
        FLine += " to ";
        FLine += RadioCommandName(Request.Asked.Cmd);
        FLine += " after " + std::to_string(Request.Waited.count()) + " ms";
        FSink.Line(FLine, TLineKind::Note);
    }
}
