// The frame receiver: finds CI-V frames in a byte stream, one byte at a
// time, and the line of text that shows a frame. The window and the monitor
// both receive through it. Standard C++ only.
#pragma once

#include "civ/quarlo_bytes.h"
#include "civ/quarlo_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// States of the frame receiver.
enum TRxState : uint8_t { rsIdle, rsSync, rsToAdr, rsFmAdr, rsCmd, rsData };

// What a receiver counted of the bytes it took. Frames from the controller's
// own address (E0) are received as any other: whether they are shown is the
// frame pipeline's to say, after it paired them with their answers.
struct TRxCounts {
    uint64_t Bytes = 0;   // taken
    uint64_t Frames = 0;  // completed
    // Given up after their preamble: a byte that does not fit the pattern (an
    // FE after the addresses began among them), or more data than a record
    // holds. A long run of FE before a frame is no broken frame.
    uint64_t Broken = 0;
    // Bytes that are part of no frame: noise between frames and the bytes of
    // broken frames. What a wrong speed or a collision leaves.
    uint64_t Stray = 0;
    // Runs of the jam code FC outside a frame's data: a radio that noticed
    // a collision sends them.
    uint64_t Jams = 0;

    TRxCounts& operator+=(const TRxCounts& More);
};

// The counts, kept beside the receiver's state with what they need of it.
struct TRxTally : TRxCounts {
    uint64_t Pending = 0;  // bytes of the frame in progress, from its first FE
    bool Jamming = false;  // the last byte was a jam code

    // The counts since the last Collect, which begin again from nought: what
    // a caller hands on with the frames it took.
    TRxCounts Collect() { return std::exchange(static_cast<TRxCounts&>(*this), TRxCounts{}); }
};

// Takes one byte into the receiver whose state the caller keeps: State, and
// in Frame the record under construction (created on the heap at the second
// preamble byte, released when the frame is abandoned). Returns the record
// that this byte completed, which then belongs to the caller, or null. Tally
// counts what the byte made.
TCivFrame* ReceiveCivByte(TRxState& State, TCivFrame*& Frame, uint8_t Byte, TRxTally& Tally);
// The same without counting.
TCivFrame* ReceiveCivByte(TRxState& State, TCivFrame*& Frame, uint8_t Byte);

// A receiver that keeps its own state, for programs without a window.
class TCivReceiver {
public:
    TCivReceiver() = default;
    ~TCivReceiver() { delete FFrame; }
    TCivReceiver(const TCivReceiver&) = delete;
    TCivReceiver& operator=(const TCivReceiver&) = delete;

    // The frame this byte completed, or null; valid until the next call.
    const TCivFrame* Receive(uint8_t Byte);

    TRxState State() const { return FState; }
    // The frame under construction, or null.
    const TCivFrame* Building() const { return FFrame; }
    const TRxTally& Tally() const { return FTally; }
    // The counts since the last Collect (TRxTally::Collect).
    TRxCounts Collect() { return FTally.Collect(); }
    uint64_t Frames() const { return FTally.Frames; }
    uint64_t Broken() const { return FTally.Broken; }

private:
    TRxState FState = rsIdle;
    TCivFrame* FFrame = nullptr;
    std::unique_ptr<TCivFrame> FDone; // the last completed frame
    TRxTally FTally;
};

// The hex text is padded to this width, so that names line up; a frame of
// up to HexDataBytes data bytes fits it.
inline constexpr std::size_t HexWidth = 40;
inline constexpr int HexDataBytes = int(HexWidth / 3) - 3;

// Appends the frame's line as the window shows it: the from-address, the
// to-address, the command and every data byte as two upper-case hex digits
// and a blank each, padded with blanks to 40 characters (a longer hex text
// is not padded), then DeviceName of the sender, ">", DeviceName of the
// receiver (the user's names, the radio table, AddressName), ":",
// RadioCommandName, ":" and the frame's reading. Without a line end. Line
// keeps its buffer from frame to frame.
void AppendFrameLine(std::string& Line, const TCivFrame& Frame, TNumberSeparators Separators);
inline void AppendFrameLine(std::string& Line, const TCivFrame& Frame) {
    AppendFrameLine(Line, Frame, RegionalSeparators());
}
