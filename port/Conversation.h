// The conversation on a shared port: the frames of both sides, each once,
// in the order to show them. On a one-wire bus every frame that the other
// program sends comes back from the bus as its echo; that echo is matched
// to the frame and noted on it instead of being a frame of its own.
#pragma once

#include "civ/quarlo_receiver.h"
#include "civ/quarlo_timestamp.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

// Where bytes on a shared port came from: the other program (shown ">>")
// or the radio's port, the bus ("<<").
enum class TSide : uint8_t { Program, Bus };

// What came back from the bus of a frame the program sent.
enum class TEcho : uint8_t {
    None,     // nothing (a line without echo), or not shown to have come back
    Same,     // its echo, byte for byte
    Changed,  // a frame from the same sender that differs: a collision
};

// A shared frame's line: the mark of its side before the hex, and what came
// back of it after the line.
constexpr const char* SideMark(TSide Side) { return Side == TSide::Program ? ">> " : "<< "; }
constexpr const char* EchoNote(TEcho Echo) {
    constexpr const char* Notes[] = {"", " [echo ok]", " [echo changed]"};
    return Notes[int(Echo)];
}

struct TSharedFrame {
    TSide Side;
    TEcho Echo;
    TWallTime At;  // when its end byte arrived
    TCivFrame Frame;
};

class TShareConversation {
public:
    // Speed: the bus's, which decides how long an echo may take.
    explicit TShareConversation(uint32_t Speed);

    // Bytes from one side that arrived at At. Frames ready to be shown are
    // appended to Out. A frame of the program is held until the next frame
    // from the bus, or until its echo is due (Expire).
    void Take(TSide Side, std::span<const uint8_t> Bytes, TWallTime At, std::vector<TSharedFrame>& Out);
    // When the first held frame is given up waiting for its echo.
    std::optional<TWallTime> EchoDue() const;
    // Shows the held frames whose echo was due by Now, without one.
    void Expire(TWallTime Now, std::vector<TSharedFrame>& Out);
    // Shows every held frame (at the end).
    void Flush(std::vector<TSharedFrame>& Out);

    // Frames shown or held (an echo is no frame of its own).
    uint64_t Frames() const { return FFrames; }
    uint64_t Broken() const { return FProgram.Broken() + FBus.Broken(); }

private:
    void TakeBus(const TCivFrame& Frame, TWallTime At, std::vector<TSharedFrame>& Out);

    struct THeld {
        TSharedFrame Frame;
        TWallTime Due;
    };
    const uint32_t FSpeed;
    // Frames from E0 are shown: they are the program's, not an echo of ours.
    TCivReceiver FProgram{TRxEcho::Show};
    TCivReceiver FBus{TRxEcho::Show};
    std::deque<THeld> FHeld;
    uint64_t FFrames = 0;
};
