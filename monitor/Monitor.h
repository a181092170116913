// The monitor's core: received bytes in, one line per frame out, counted.
#pragma once

#include "civ/quarlo_pipeline.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What came back to a frame the monitor sent.
enum class TAnswer : uint8_t { None, Ng, Ok };

class TMonitor : private TLineSink {
public:
    // Lines go to Out; with Time each begins with the local time of its
    // frame's end byte, "HH:MM:SS.mmm ". Speed: the bus's, for the bytes of
    // a shared port.
    TMonitor(std::FILE* Out, bool Time, TControllerFrames Controller, uint32_t Speed = 9600);

    // Frames the filter does not show are counted, not printed.
    void SetFilter(TFrameFilter Filter) { FPipeline.SetFilter(std::move(Filter)); }
    // How long a request on the bus waits for its answer; then a line of
    // its own, marked "!! ", says that none came.
    void SetAnswerWait(std::chrono::milliseconds Wait) { FPipeline.SetAnswerWait(Wait); }
    void SetOverNetwork(bool Value) { FPipeline.SetOverNetwork(Value); }

    // The monitor sent Request at At: it waits for its answer as any
    // request on the bus does.
    void Expect(const TCivFrame& Request, TWallTime At);

    // Bytes of a port of the bus alone that arrived at At, received as the
    // window receives them: prints what was due by At and the line of every
    // frame they end, and flushes the output, so that a pipe or a file sees
    // each line at once. Throws std::runtime_error when the output cannot
    // take them.
    void Arrived(std::span<const uint8_t> Bytes, TWallTime At);
    // Bytes of one side of a shared port: each frame's line is marked ">> "
    // (the program) or "<< " (the bus) before its hex, and a frame of the
    // program ends with what came back of it from the bus. Frames from E0
    // are shown.
    void SharedBytes(TSide Side, std::span<const uint8_t> Bytes, TWallTime At);
    // When a frame of the program stops waiting for its echo, or a request
    // for its answer; Expire then shows what is due.
    std::optional<TWallTime> Due() const { return FPipeline.Due(); }
    void Expire(TWallTime Now);
    // Shows what still waits (at the end).
    void Flush();
    // The bytes are over at At: as Flush, and every request still waiting
    // is said unanswered.
    void End(TWallTime At);

    uint64_t Frames() const { return FPipeline.Frames(); }
    uint64_t Bytes() const { return FPipeline.Bytes(); }
    uint64_t Broken() const { return FPipeline.Broken(); }
    uint64_t Hidden() const { return FPipeline.Hidden(); }
    // What the request sent got, as the pairing of requests and answers
    // says: a reply, FA, or nothing within the answer wait.
    TAnswer Answer() const;

    // "12 frames, 140 bytes, 0 broken frames", and with a filter
    // ", 3 hidden".
    std::string Summary() const;
    // The statistics of requests, answers and the bus, as lines of text.
    std::vector<std::string> Statistics() { return FPipeline.Statistics(); }
    // Whether the bytes that form no frame outnumber those that do.
    bool MostlyNoise() { return FPipeline.MostlyNoise(); }

private:
    void Line(const std::string& Text, TLineKind Kind) override;
    void Write();

    std::FILE* FOut;
    TCivReceiver FReceiver;
    TFramePipeline FPipeline;
    std::string FText;  // the lines of one chunk; keeps its buffer
};
