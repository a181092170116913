// Feeds arbitrary byte streams through the frame receiver, with the
// controller's frames hidden (as the window) and shown (as the monitor's
// --echo), and checks that every frame the bytes complete is handed over
// exactly once, with its bytes, and that its line shows them. The receivers
// keep their state from one input to the next, and so do the independent
// counts below.
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_receiver.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Require(bool Condition) {
    if (!Condition) __builtin_trap();
}

// The frame pattern, written apart from the receiver's own table.
struct FrameCount {
    explicit FrameCount(bool showController) : ShowController(showController) {}
    bool ShowController;
    enum { Idle, Sync, To, From, Command, Data } State = Idle;
    std::string Body;  // from, to, command, data: as the line shows them
    long Frames = 0;

    // True when b ends a frame.
    bool Take(uint8_t b) {
        // FE after the preamble: a longer preamble, or the end of a frame
        // that the next preamble may follow.
        if (b == civ::Preamble && State >= To) {
            if (State != To) State = Sync;
            return false;
        }
        switch (State) {
        case Idle:
            State = b == civ::Preamble ? Sync : Idle;
            break;
        case Sync:
            State = b == civ::Preamble ? To : Idle;
            Body.clear();
            break;
        case To:
            State = b <= civ::LastController ? From : Idle;
            Body = std::string(1, char(b));
            break;
        case From:
            State = b <= civ::LastController && (ShowController || b != civ::Controller) ? Command : Idle;
            Body.insert(Body.begin(), char(b));
            break;
        case Command:
            State = b != civ::Jam && b != civ::End && b != 0xFF ? Data : Idle;
            Body += char(b);
            break;
        case Data:
            if (b == civ::End) {
                ++Frames;
                State = Idle;
                return true;
            }
            if (Body.size() == 3 + 256)
                State = Idle;
            else
                Body += char(b);
            break;
        }
        return false;
    }
};

struct Checked {
    explicit Checked(TRxEcho Echo) : Receiver(Echo), Expected(Echo == TRxEcho::Show) {}
    TCivReceiver Receiver;
    FrameCount Expected;
    std::string Line;

    void Take(uint8_t b) {
        const TCivFrame* Frame = Receiver.Receive(b);
        const bool Ends = Expected.Take(b);
        Require((Frame != nullptr) == Ends);
        Require(Receiver.Frames() == uint64_t(Expected.Frames));
        if (!Frame) return;
        Require(Frame->Len == int(Expected.Body.size()) - 3);
        Line.clear();
        AppendFrameLine(Line, *Frame, TNumberSeparators{',', '.'});
        // The hex text of every byte, padded to 40 columns, then the names.
        char Hex[4];
        for (std::size_t i = 0; i < Expected.Body.size(); ++i) {
            std::snprintf(Hex, sizeof Hex, "%02X ", uint8_t(Expected.Body[i]));
            Require(Line.compare(3 * i, 3, Hex) == 0);
        }
        const std::size_t Names = std::max<std::size_t>(3 * Expected.Body.size(), 40);
        Require(Line.size() > Names && Line.find_first_not_of(' ', 3 * Expected.Body.size()) == Names);
        Require(Line.find_first_of("\r\n") == std::string::npos);
    }
};

Checked Hidden(TRxEcho::Hide);
Checked Shown(TRxEcho::Show);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    for (size_t i = 0; i < Size; ++i) {
        Hidden.Take(Data[i]);
        Shown.Take(Data[i]);
    }
    return 0;
}
