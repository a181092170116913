// The frame receiver: finds CI-V frames in a byte stream, one byte at a
// time, and the line of text that shows a frame. The window and the monitor
// both receive through it. Standard C++ only.
#pragma once

#include "civ/quarlo_bytes.h"
#include "civ/quarlo_support.h"

#include <cstdint>
#include <memory>
#include <string>

// States of the frame receiver.
enum TRxState : uint8_t { rsIdle, rsSync, rsToAdr, rsFmAdr, rsCmd, rsData };

// Whether frames from the controller's own address (E0) are taken. The
// window hides them, so that the echo of what it sends on the one-wire bus
// stays off the screen.
enum class TRxEcho : uint8_t { Hide, Show };

// What a receiver made of the bytes it took, kept beside its state.
struct TRxTally {
    uint64_t Frames = 0;  // completed
    // Given up after their preamble: a byte that does not fit the pattern (an
    // FE after the addresses began among them), or more data than a record
    // holds. A hidden frame of the controller is no broken frame, nor is a
    // long run of FE before a frame.
    uint64_t Broken = 0;
    // Bytes that are part of no frame: noise between frames and the bytes of
    // broken frames. What a wrong speed or a collision leaves.
    uint64_t Stray = 0;
    // Runs of the jam code FC outside a frame's data: a radio that noticed
    // a collision sends them.
    uint64_t Jams = 0;
    uint64_t Pending = 0;  // bytes of the frame in progress, from its first FE
    bool Hiding = false;   // in a hidden frame of the controller, up to its end
    bool Jamming = false;  // the last byte was a jam code
};

// Takes one byte into the receiver whose state the caller keeps: State, and
// in Frame the record under construction (created on the heap at the second
// preamble byte, released when the frame is abandoned). Returns the record
// that this byte completed, which then belongs to the caller, or null. Tally
// counts what the byte made.
TCivFrame* ReceiveCivByte(TRxState& State, TCivFrame*& Frame, uint8_t Byte, TRxEcho Echo, TRxTally& Tally);
// The same without counting.
TCivFrame* ReceiveCivByte(TRxState& State, TCivFrame*& Frame, uint8_t Byte, TRxEcho Echo = TRxEcho::Hide);

// A receiver that keeps its own state, for programs without a window.
class TCivReceiver {
public:
    explicit TCivReceiver(TRxEcho Echo = TRxEcho::Hide) : FEcho(Echo) {}
    ~TCivReceiver() { delete FFrame; }
    TCivReceiver(const TCivReceiver&) = delete;
    TCivReceiver& operator=(const TCivReceiver&) = delete;

    // The frame this byte completed, or null; valid until the next call.
    const TCivFrame* Receive(uint8_t Byte);

    TRxState State() const { return FState; }
    // The frame under construction, or null.
    const TCivFrame* Building() const { return FFrame; }
    const TRxTally& Tally() const { return FTally; }
    uint64_t Frames() const { return FTally.Frames; }
    uint64_t Broken() const { return FTally.Broken; }

private:
    TRxEcho FEcho;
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
