// The console as a character terminal for input: the key buffer, reading
// keys and edited lines while the application keeps running, and serving
// as the device of the process's standard text input and output.
#include "Console.h"
#include "TextStream.h"

#include "platform/vcl/Forms.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

bool ReadActive = false;

namespace {

constexpr char chBS = 8, chCR = 13, chLF = 10, chCtrlC = 3, chCtrlZ = 26;

}  // namespace

// ---------------------------------------------------------------------------
// Typed characters wait in the key buffer until they are read.

void TConsole::KeyPress(char& Key) {
    TCustomControl::KeyPress(Key);
    if (Key == 0) return;
    // Ctrl+C is queued all the same.
    if (FOptions.Contains(coCheckBreak) && Key == chCtrlC) DoBreak();
    // A full buffer drops what comes more.
    if (FKeyCount < int(FKeyBuffer.size())) FKeyBuffer[size_t(FKeyCount++)] = Key;
}

bool TConsole::KeyPressed() {
    if (FKeyCount > 0) return true;
    if (Application) Application->ProcessMessages();
    return FKeyCount > 0;
}

char TConsole::ReadKey() {
    ScrollToCursor();
    if (!KeyPressed()) {
        SetFocus();
        if (FReading || ReadActive) throw EInvalidOperation("Read already active");
        if (!Application) throw EInvalidOperation("TConsole.ReadKey: there is no application to wait in");
        FReading = true;
        ReadActive = true;
        // However the wait ends, by a key, by quitting or by an exception
        // from a handler that ran during it.
        struct EndOfWait {
            TConsole& Console;
            ~EndOfWait() {
                if (Console.FFocused && !Console.FOptions.Contains(coFulltimeCursor)) Console.HideCursor();
                Console.FReading = false;
                ReadActive = false;
            }
        } endOfWait{*this};
        if (FFocused) ShowCursor();
        do
            Application->HandleMessage();
        while (!Application->Terminated() && FKeyCount == 0);
        if (Application->Terminated()) throw Exception("WM_Quit received during ReadKey");
    }
    char ch = FKeyBuffer[0];
    --FKeyCount;
    std::memmove(FKeyBuffer.data(), FKeyBuffer.data() + 1, size_t(FKeyCount));
    return ch;
}

uint32_t TConsole::ReadBuf(char* Buffer, uint32_t Count) {
    // Room for the line end: CR and LF.
    if (Count < 3) throw EInvalidOperation("TConsole.ReadBuf: a line needs room for at least 3 characters");
    uint32_t i = 0;
    char ch;
    do {
        ch = ReadKey();
        if (ch == chBS) {
            // The echo erases the last character; nothing to erase at the start.
            if (i > 0) {
                --i;
                WriteChar(chBS);
            }
        } else if (uint8_t(ch) >= 32 && i < Count - 2) {
            Buffer[i++] = ch;
            WriteChar(ch);
        }
        // Other control characters, and characters beyond the room, are
        // neither stored nor echoed.
    } while (ch != 0 && ch != chCR && !(FOptions.Contains(coCheckEOF) && ch == chCtrlZ));
    Buffer[i++] = ch;
    if (ch == chCR) {
        Buffer[i++] = chLF;
        // The line end echoes as such, whatever ProcessControlCodes does.
        const char lineEnd[] = {chCR, chLF};
        DefaultProcessControlCodes(lineEnd, 2);
    }
    ScrollToCursor();
    if (FFocused && FOptions.Contains(coFulltimeCursor)) ShowCursor();
    return i;
}

// ---------------------------------------------------------------------------
// The console as the device of a standard text stream.

namespace {

int ConsoleWrite(TTextStream& Stream, char* Data, size_t& Count) {
    // Through ProcessControlCodes like any other text.
    for (size_t done = 0; done < Count;) {
        uint32_t n = uint32_t(std::min<size_t>(Count - done, UINT32_MAX));
        Stream.Console->WriteBuf(Data + done, n);
        done += n;
    }
    return 0;
}

int ConsoleRead(TTextStream& Stream, char* Data, size_t& Count) {
    // One whole line per refill, at most as long as the stream's buffer.
    Count = Stream.Console->ReadBuf(Data, uint32_t(std::min(Count, Stream.Buffer.size())));
    return 0;
}

int ConsoleClose(TTextStream&) { return 0; }

int ConsoleOpen(TTextStream& Stream) {
    if (Stream.Mode != TTextMode::Input) Stream.Mode = TTextMode::Output;
    Stream.InOutFunc = Stream.Mode == TTextMode::Input ? &ConsoleRead : &ConsoleWrite;
    Stream.CloseFunc = &ConsoleClose;
    return 0;
}

}  // namespace

void TConsole::AssignTextStream(TTextStream& Stream) {
    Stream.Handle = -1;
    Stream.Mode = TTextMode::Closed;
    Stream.OpenFunc = &ConsoleOpen;
    Stream.InOutFunc = nullptr;
    Stream.CloseFunc = nullptr;
    Stream.Console = this;
    Stream.Name.clear();
}

// coStdInput and coStdOutput attach the process's standard input and output
// to this console (see TextStream.h for how).
//
// A standard stream counts as already open while a console serves it: this
// one or another. The process's own streams do not count (on this platform
// they are always open, to a terminal, a file, a pipe or /dev/null, and
// might be streams the program redirected itself): attaching takes their
// place and detaching puts them back exactly as they were, so later output
// goes where it went before.
//
// Detaching puts the streams back even when the final flush fails; the
// option is then cleared as well, since the console no longer serves that
// stream, and the failure is raised.
void TConsole::SetOptions(TConsoleOptions Value) {
    // Lazy writing leaves repaints to the message loop: the window paints
    // what the writes marked together, not once per write.
    struct Coalesce {
        TConsole& Console;
        ~Coalesce() { Console.SetCoalescedPaints(Console.FOptions.Contains(coLazyWrite)); }
    } coalesce{*this};
    if (Designing()) {
        FOptions = Value;
        return;
    }
    struct StdStream {
        TConsoleOption Option;
        TTextStream& Stream;
        const char* AlreadyOpen;
    };
    const StdStream streams[] = {
        {coStdInput, StdInput(), "TConsole.SetOptions: Standard Input is already open"},
        {coStdOutput, StdOutput(), "TConsole.SetOptions: Standard Output is already open"},
    };
    for (const StdStream& s : streams) {
        bool wanted = Value.Contains(s.Option), attached = FOptions.Contains(s.Option);
        if (wanted && !attached) {
            if (s.Stream.IsOpen()) throw Exception(s.AlreadyOpen);
            AssignTextStream(s.Stream);
            s.Stream.Open();
            FOptions = FOptions + s.Option;
        } else if (!wanted && attached) {
            // Only a stream that this console still serves.
            bool served = s.Stream.IsOpen() && s.Stream.Console == this;
            FOptions = FOptions - s.Option;
            if (served) s.Stream.Close();
        }
    }
    FOptions = Value;
}
