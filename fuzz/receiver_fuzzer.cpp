// Feeds arbitrary byte streams through the main window's frame receiver
// into its colour console, and checks that every frame the bytes complete
// is printed exactly once. The receiver keeps its state from one input to
// the next, and so does the independent count below.
#include "app/quarlounit1.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>

namespace {

void Require(bool Condition) {
    if (!Condition) __builtin_trap();
}

// Counts the lines the window writes: each printed frame ends in one CR,
// and nothing else it prints holds one.
struct LineCounter {
    TConsole* Console = nullptr;
    long Lines = 0;
    void Write(TObject*, const char* Buffer, uint32_t Count) {
        for (uint32_t i = 0; i < Count; ++i) Lines += Buffer[i] == '\r';
        Console->DefaultProcessControlCodes(Buffer, Count);
    }
};

// The frame pattern, written apart from the window's own table.
struct FrameCount {
    enum { Idle, Sync, To, From, Command, Data } State = Idle;
    int Length = 0;
    long Frames = 0;

    void Take(uint8_t b) {
        switch (State) {
        case Idle:
            State = b == 0xFE ? Sync : Idle;
            break;
        case Sync:
            State = b == 0xFE ? To : Idle;
            Length = 0;
            break;
        case To:
            State = b <= 0xEF ? From : Idle;
            break;
        case From:
            State = b <= 0xDF || (b >= 0xE1 && b <= 0xEF) ? Command : Idle;
            break;
        case Command:
            State = b <= 0x1F || b == 0xFA || b == 0xFB ? Data : Idle;
            break;
        case Data:
            if (b == 0xFD) {
                ++Frames;
                State = Idle;
            } else if (Length == 256) {
                State = Idle;
            } else {
                ++Length;
            }
            break;
        }
    }
};

Tquarlof1* Window;
LineCounter Counter;
FrameCount Expected;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Settings and devices of the user stay out of it.
    std::string home = (std::filesystem::temp_directory_path() / "quarlo-fuzz-XXXXXX").string();
    if (mkdtemp(home.data())) setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    new QApplication(*argc, *argv);
    new TApplication;
    Application->CreateForm(Window);
    Counter.Console = Window->ColorConsole1;
    Window->ColorConsole1->SetProcessControlCodes(Method<&LineCounter::Write>(&Counter));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    for (size_t i = 0; i < Size; ++i) {
        Window->ReceiveByte(Data[i]);
        Expected.Take(Data[i]);
    }
    QCoreApplication::processEvents();
    Require(Counter.Lines == Expected.Frames);
    return 0;
}
