// The way of a received frame after its end byte, the same in the window
// and the monitor: paired with its request or its answer, counted,
// filtered, stamped with the time its end byte arrived, on a shared port
// paired with its echo, and made into its line. What a receiver made of the
// bytes of a port goes in (a shared port's two sides as bytes); lines come
// out to a sink. Standard C++ only.
#pragma once

#include "civ/quarlo_answers.h"
#include "civ/quarlo_echoes.h"
#include "civ/quarlo_filter.h"
#include "civ/quarlo_receiver.h"
#include "civ/quarlo_stats.h"
#include "civ/quarlo_timestamp.h"
#include "civ/quarlo_usernames.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What a line shows: a frame, or a note about the conversation (a request
// that got no answer).
enum class TLineKind : uint8_t { Frame, Note };

// Whether the frames of the controller's own address (E0) are shown on a
// port of the bus alone: hidden, the echo of what the window sends on the
// one-wire bus stays off the screen, though it is still paired with its answer.
enum class TControllerFrames : uint8_t { Hide, Show };

// What one receiver made of a run of bytes of a port of the bus alone: the
// frame that the run's last byte completed (or none), what the receiver
// counted of the run (TRxTally::Collect) and when its last byte arrived.
// The window and the monitor hand their bytes on alike: a run at each frame
// and one for the bytes after the last frame of a read.
struct TReceived {
    const TCivFrame* Frame = nullptr;
    TRxCounts Counts;
    TWallTime At;
};

// Where the lines go: the window's console, the monitor's output.
class TLineSink {
public:
    // A whole line, without its line end.
    virtual void Line(const std::string& Text, TLineKind Kind) = 0;

protected:
    ~TLineSink() = default;
};

// The longest line of a frame whose hex fits its field (HexDataBytes data
// bytes at most), with its time stamp, its side's mark on a shared port,
// its echo note, the time of an answer within MaxAnswerWait and the
// refusal's note: the window's console is as wide, so that no such line
// wraps. A frame with more data makes a longer hex text, which may wrap.
constexpr std::size_t MaxFrameLine() {
    std::size_t WaitDigits = 1;
    for (auto Ms = MaxAnswerWait.count(); Ms >= 10; Ms /= 10) ++WaitDigits;
    const std::size_t Names = MaxDeviceName + 1 + MaxDeviceName + 1 + MaxCommandName + 1;
    const std::size_t AnswerTime = std::char_traits<char>::length(" (+ ms)") + WaitDigits;
    const std::size_t Refusal = std::char_traits<char>::length(" [refused: ]") + MaxCommandName;
    return TTimeStamp::Width + SideMarkWidth + HexWidth + Names + MaxFrameReading + MaxEchoNote + AnswerTime + Refusal;
}

class TFramePipeline {
public:
    // Speed: the bus's, for a shared port's echoes and the line's load; 0
    // when not known.
    TFramePipeline(TLineSink& Sink, TControllerFrames Controller, uint32_t Speed = 9600);
    // Stays where it is made: its shared port's conversation shows through it.
    TFramePipeline(const TFramePipeline&) = delete;
    TFramePipeline& operator=(const TFramePipeline&) = delete;

    // Each line begins with the local time of its frame's end byte,
    // "HH:MM:SS.mmm ".
    void SetStamps(bool Stamps) { FStamps = Stamps; }
    bool Stamps() const { return FStamps; }
    // Frames the filter does not show are counted, not shown.
    void SetFilter(TFrameFilter Filter) { FFilter = std::move(Filter); }
    const TFrameFilter& Filter() const { return FFilter; }
    // How long a request waits for its answer.
    void SetAnswerWait(std::chrono::milliseconds Wait) { FPairing.SetWait(Wait); }
    // The bytes come from a radio on the network: no line with a speed that
    // could be wrong or busy.
    void SetOverNetwork(bool Value) { FOverNetwork = Value; }
    // What a note line begins with (after its time stamp): the monitor marks
    // them, the window gives them a colour.
    void SetNoteMark(const char* Mark) { FNoteMark = Mark; }

    // The one way in of a port of the bus alone.
    void Received(const TReceived& Run);
    // A frame the caller sent at At: a request waits for its answer even
    // where no echo comes back.
    void Sent(const TCivFrame& Frame, TWallTime At);
    // The answer that the last request the caller sent got, once it came.
    const std::optional<TAnswered>& SentAnswered() const { return FSentAnswered; }

    // Bytes of one side of a shared port that arrived at At: each frame's
    // line is marked ">> " (the program) or "<< " (the bus) before its hex,
    // and a frame of the program ends with what came back of it (EchoNote).
    // Frames from E0 are shown. The bus's speed is the one given last.
    void SharedBytes(TSide Side, std::span<const uint8_t> Bytes, TWallTime At);
    void SetSpeed(uint32_t Speed);
    // When a held frame or a waiting request is due; Expire then shows what is.
    std::optional<TWallTime> Due() const;
    void Expire(TWallTime Now);
    // Shows what still waits for its echo (at the end, or when a share ends).
    void Flush();
    // The bytes are over at At (a replay's input ended): as Flush, and every
    // request still waiting is said unanswered (TRequestPairing::End).
    void End(TWallTime At);

    // Since the start or the last ResetCounts: frames shown or hidden,
    // frames hidden, frames given up after their preamble, bytes taken,
    // bytes that belong to no frame.
    uint64_t Frames() const { return FFrames; }
    uint64_t Hidden() const { return FHidden; }
    uint64_t Broken() const;
    uint64_t Bytes() const { return FBytes; }
    uint64_t Stray() const;
    void ResetCounts();

    // The statistics since the start or the last ResetCounts, as lines of
    // text; whether the bytes that form no frame outnumber those that do.
    std::vector<std::string> Statistics();
    bool MostlyNoise();

private:
    // What the receivers counted since the start.
    TRxCounts Tallies() const;
    uint64_t Collisions() const;
    void Show(const TCivFrame& Frame, TWallTime At, const char* Mark, TEcho Echo);
    void ShowShared(const TSharedFrame& Shared);
    void ShowUnanswered();

    TLineSink& FSink;
    const TControllerFrames FController;
    TRxCounts FCounts;  // of the runs received
    uint32_t FSpeed;
    bool FOverNetwork = false;
    std::unique_ptr<TShareConversation> FConversation;  // once a shared port's bytes came
    TRequestPairing FPairing;
    std::optional<TAnswered> FSentAnswered;
    std::vector<TUnanswered> FUnanswered;  // keeps its buffer
    TBusStatistics FStatistics;
    TNumberSeparators FSeparators;
    bool FStamps = false;
    TTimeStamp FStamp;
    TFrameFilter FFilter;
    const char* FNoteMark = "";
    std::string FLine;  // keeps its buffer from line to line
    uint64_t FFrames = 0, FHidden = 0, FBytes = 0;
    TRxCounts FSharesEnded;  // what the receivers of shares that ended counted
    uint64_t FEchoesChangedOfSharesEnded = 0;
    uint64_t FBrokenBefore = 0, FStrayBefore = 0, FCollisionsBefore = 0;  // before the counts were reset
};
