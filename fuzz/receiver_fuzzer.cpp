// Feeds arbitrary byte streams through the frame receiver, with the
// controller's frames hidden (as the window) and shown (as the monitor's
// --echo), and checks that every frame the bytes complete is handed over
// exactly once, with its bytes, and that its line shows them. The receivers
// keep their state from one input to the next, and so do the independent
// counts below.
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_receiver.h"

#include <cstddef>
#include <string>

namespace {

// The checking code below is left out of the coverage instrumentation: its
// branches say nothing about the receiver, and as features they would only
// swell the corpus and slow every run.
#define QUARLO_NOT_COVERED __attribute__((no_sanitize("coverage")))

QUARLO_NOT_COVERED void Require(bool Condition) {
    if (!Condition) __builtin_trap();
}

// The frame pattern, written apart from the receiver's own table.
struct FrameCount {
    enum { Idle, Sync, To, From, Command, Data } State = Idle;
    // from, to, command, data: as the line shows them
    uint8_t Body[3 + sizeof TCivFrame::Data] = {};
    std::size_t Length = 0;
    long Frames = 0;

    // True when b ends a frame. An FE is never part of a frame: a run of
    // them is one preamble, and one after the addresses began drops the
    // frame and may start the next.
    QUARLO_NOT_COVERED bool Take(uint8_t b) {
        if (b == civ::Preamble && State != Idle && State != Sync) {
            State = State == To ? To : Sync;
            return false;
        }
        switch (State) {
        case Idle:
            State = b == civ::Preamble ? Sync : Idle;
            break;
        case Sync:
            State = b == civ::Preamble ? To : Idle;
            break;
        case To:
            State = b <= civ::LastController ? From : Idle;
            Body[1] = b;
            break;
        case From:
            State = b <= civ::LastController ? Command : Idle;
            Body[0] = b;
            break;
        case Command:
            State = b <= civ::Ok ? Data : Idle;  // every code, acknowledgements included; not FC (a jam)
            Body[2] = b;
            Length = 3;
            break;
        case Data:
            if (b == civ::End) {
                ++Frames;
                State = Idle;
                return true;
            }
            if (Length == sizeof Body)
                State = Idle;
            else
                Body[Length++] = b;
            break;
        }
        return false;
    }
};

struct Checked {
    TCivReceiver Receiver;
    FrameCount Expected;
    std::string Line;

    QUARLO_NOT_COVERED void Take(uint8_t b) {
        const TCivFrame* Frame = Receiver.Receive(b);
        const bool Ends = Expected.Take(b);
        Require((Frame != nullptr) == Ends);
        Require(Receiver.Frames() == uint64_t(Expected.Frames));
        if (!Frame) return;
        Require(std::size_t(Frame->Len) == Expected.Length - 3);
        Line.clear();
        AppendFrameLine(Line, *Frame, TNumberSeparators{',', '.'});
        // The hex text of every byte, padded to 40 columns, then the names.
        const std::size_t HexEnd = 3 * Expected.Length;
        Require(Line.size() > HexEnd);
        for (std::size_t i = 0; i < Expected.Length; ++i) {
            const char* At = Line.data() + 3 * i;
            Require(At[0] == HexDigits[Expected.Body[i] >> 4] && At[1] == HexDigits[Expected.Body[i] & 0x0F] && At[2] == ' ');
        }
        const std::size_t Names = HexEnd > 40 ? HexEnd : 40;
        Require(Line.size() > Names && Line[Names] != ' ');
        for (std::size_t i = HexEnd; i < Names; ++i) Require(Line[i] == ' ');
        for (char c : Line) Require(c != '\r' && c != '\n');
    }
};

Checked Receiving;

}  // namespace

// A frame record is allocated at every preamble. With AddressSanitizer's
// default quarantine (256 MB) each one lands on memory not touched for long:
// page faults and fill on every allocation made runs ten times slower. A
// small quarantine still catches a use of any of the last tens of
// thousands of freed records.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    for (size_t i = 0; i < Size; ++i) {
        Receiving.Take(Data[i]);
    }
    return 0;
}
