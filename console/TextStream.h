// The process's standard text input and output as text streams with a
// device behind them. A device (a console) fills in the stream record and
// supplies its open, transfer and close functions; opening the stream then
// puts it in place of the process's own stream of that direction, for C
// stdio (stdin, stdout) and the C++ standard streams (std::cin, std::cout)
// alike, and closing puts the process's own streams back.
#pragma once

#include "platform/vcl/Classes.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <memory>

class TConsole;

// A stream failed to open or close; ErrorCode is an errno value.
class EInOutError : public Exception {
public:
    EInOutError(int Code, const AnsiString& Message) : Exception(Message), ErrorCode(Code) {}
    int ErrorCode;
};

enum class TTextMode : uint8_t { Closed, Input, Output };

class TTextStream;
// Device functions return 0 for success or an errno value.
using TTextFunc = int (*)(TTextStream& Stream);
// Writes Count bytes from Data; or reads at most Count bytes into Data and
// sets Count to the number read.
using TTextInOutFunc = int (*)(TTextStream& Stream, char* Data, size_t& Count);

class TTextStream {
public:
    enum TDirection : uint8_t { StandardInput, StandardOutput };
    explicit TTextStream(TDirection Direction);
    ~TTextStream();
    TTextStream(const TTextStream&) = delete;
    TTextStream& operator=(const TTextStream&) = delete;

    // The device's part of the record.
    int Handle = -1;  // no file behind it
    TTextMode Mode = TTextMode::Closed;
    // The transfer buffer: the C stream buffers in it, line by line.
    std::array<char, 128> Buffer{};
    TConsole* Console = nullptr;  // the device
    AnsiString Name;
    TTextFunc OpenFunc = nullptr;
    TTextInOutFunc InOutFunc = nullptr;
    TTextFunc CloseFunc = nullptr;

    bool IsOpen() const { return Mode != TTextMode::Closed; }
    // Opens the stream in its direction (output new and empty) through the
    // device's open function and puts it in place of the process's own
    // stream. Raises EInOutError when that fails; the stream stays closed.
    void Open();
    // Flushes pending output to the device, puts the process's own streams
    // back exactly as they were and closes. Raises what the device raised
    // during the final flush, or EInOutError; closed all the same.
    void Close();

private:
    struct State;
    // stdin or stdout, std::cin or std::cout.
    FILE*& ProcessFile() const;
    std::ios& ProcessStream() const;
    void Detach();

    TDirection FDirection;
    std::unique_ptr<State> FState;
};

// The records of the process's standard input and output.
TTextStream& StdInput();
TTextStream& StdOutput();
