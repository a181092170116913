// The conversation on a shared port: the frames of both sides, each once,
// in the order they were sent. On a one-wire bus every frame that the other
// program sends comes back from the bus as its echo; the echo is matched to
// its frame and noted on it instead of being a frame of its own. Standard
// C++ only.
#pragma once

#include "civ/quarlo_receiver.h"
#include "civ/quarlo_timestamp.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Where bytes on a shared port came from: the other program (shown ">>")
// or the radio's port, the bus ("<<").
enum class TSide : uint8_t { Program, Bus };

// What came back from the bus of a frame the program sent.
enum class TEcho : uint8_t {
    None,     // not looked for, or a line that gives nothing back (a USB port)
    Same,     // its echo, byte for byte
    Changed,  // what came back in its place was garbled: a collision
    Missing,  // nothing came back, on a line that gave echoes before
};

// A shared frame's line: the mark of its side before the hex, and what came
// back of it after the line.
constexpr const char* SideMark(TSide Side) { return Side == TSide::Program ? ">> " : "<< "; }
constexpr const char* EchoNote(TEcho Echo) {
    constexpr const char* Notes[] = {"", " [echo ok]", " [echo changed]", " [no echo]"};
    return Notes[int(Echo)];
}

inline constexpr std::size_t SideMarkWidth = 3;
inline constexpr std::size_t MaxEchoNote = 15;  // " [echo changed]"
static_assert([] {
    for (TEcho Echo : {TEcho::None, TEcho::Same, TEcho::Changed, TEcho::Missing})
        if (std::char_traits<char>::length(EchoNote(Echo)) > MaxEchoNote) return false;
    for (TSide Side : {TSide::Program, TSide::Bus})
        if (std::char_traits<char>::length(SideMark(Side)) != SideMarkWidth) return false;
    return true;
}());

struct TSharedFrame {
    TSide Side;
    TEcho Echo;
    TWallTime At;  // when its end byte arrived
    TCivFrame Frame;
};

class TShareConversation {
public:
    // Given each frame that is ready to be shown, in the order of the line,
    // from within Arrived, Expire and Flush.
    using TShow = std::function<void(const TSharedFrame&)>;
    // Speed: the bus's, which decides how long an echo may take.
    TShareConversation(uint32_t Speed, TShow Show);

    // Bytes from one side that arrived at At; the frames ready are shown. A
    // frame of the program is held until its echo came back, could no
    // longer come (the echo of a later frame, or the radio's answer, came
    // first) or is overdue (Expire); frames of the bus that arrive meanwhile
    // wait behind it, so that the order stays that of the line.
    void Arrived(TSide Side, std::span<const uint8_t> Bytes, TWallTime At);
    // When the first held frame is given up waiting for its echo.
    std::optional<TWallTime> EchoDue() const;
    // When the first frame held arrived.
    std::optional<TWallTime> HeldSince() const {
        return FQueue.empty() ? std::nullopt : std::optional<TWallTime>(FQueue.front().Frame.At);
    }
    // Shows the held frames whose echo was due by Now.
    void Expire(TWallTime Now);
    // Shows every held frame (at the end).
    void Flush();

    // Frames held at most, however many come at once: a program that writes
    // far faster than the line cannot make the conversation grow without
    // bound. Beyond it the oldest is shown without waiting for its echo any
    // longer.
    static constexpr std::size_t MaxHeld = 256;
    // Frames held now, the program's and those of the bus behind them.
    std::size_t Held() const { return FQueue.size(); }

    const TRxTally& ProgramTally() const { return FProgram.Tally(); }
    const TRxTally& BusTally() const { return FBus.Tally(); }
    uint64_t Broken() const { return FProgram.Broken() + FBus.Broken(); }
    // Echoes that came back changed: collisions on the line.
    uint64_t Changed() const { return FChanged; }

private:
    struct TEntry {
        TSharedFrame Frame;
        TWallTime Due;     // a program's frame: when its echo is overdue
        int WireBytes;     // FE FE to from command data FD
        bool Waiting;      // for its echo
    };
    // Bytes of the bus that formed no frame, from the first one's arrival.
    struct TRun {
        TWallTime At;
        uint64_t Bytes;
    };
    void TakeBus(const TCivFrame& Frame, TWallTime At);
    void Answered(TEntry& Entry, TEcho Echo);
    // The entry's echo can no longer come: it came garbled if a garbled run
    // of about its size arrived while it was due.
    void Settle(TEntry& Entry);
    // Settles the waiting entries before Index.
    void SettleBefore(std::size_t Index);
    // Holds the entry; at MaxHeld the oldest is settled and shown first.
    void Hold(TEntry Entry);
    void Release();

    const uint32_t FSpeed;
    const TShow FShow;
    // Frames from E0 are shown: they are the program's, not an echo of ours.
    TCivReceiver FProgram;
    TCivReceiver FBus;
    std::deque<TEntry> FQueue;  // in the order of the line
    std::deque<TRun> FRuns;     // while frames wait
    std::size_t FWaiting = 0;   // entries waiting for their echo
    bool FRunOpen = false;      // the last bus byte belonged to no frame
    TWallTime FPendingAt;       // when the bus's frame under way began
    TWallTime FLineFreeAt;      // when the program's frames written so far have passed on the line
    bool FEchoes = false;       // the line has given echoes back
    uint64_t FChanged = 0;
};
