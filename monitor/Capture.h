// Capture files: every received byte with its arrival time, as text.
//
//   # quarlo-monitor capture of COM2 at 9600 baud
//   1765966530.123456 FE FE 00 58 00 00 50 07 14 00 FD
//   1765966530.131873 FE FE E0 58 FB FD
//
// Lines that begin with "#" are comments and blank lines are ignored. Every
// other line holds a time, in seconds since 1970-01-01 00:00 UTC (up to the
// end of the clock's range, in 2262) with a decimal fraction (six digits
// when written), then bytes, each as two hex digits, separated by blanks.
// The bytes of all lines, in order, are the byte stream as it was received.
// The writer puts each frame on a line of its own with the time its end
// byte arrived (a frame cut short: the time of the byte that cut it), and
// bytes between frames with the time they arrived. Its last line says until
// when the bus was listened to, "# ended at 1765966540.000000", so that a
// replay lets the requests wait as long as they did.
//
// A capture of a shared port marks the side of every line after its time:
//
//   1765966530.123456 >> FE FE 58 E0 03 FD
//   1765966530.135310 << FE FE 58 E0 03 FD FE FE E0 58 03 00 50 07 14 00 FD
//
// ">>" for bytes from the other program, "<<" for bytes from the bus. A line
// without a mark is a line of a capture of the bus alone.
#pragma once

#include "civ/quarlo_echoes.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes of one line.
struct TCaptureChunk {
    TWallTime At;
    std::vector<uint8_t> Bytes;
    std::optional<TSide> Side;  // only in a capture of a shared port
};

// The longest line a reader takes: the bytes between frames of one read of
// a port (4096 bytes) make about 12 KB of text.
constexpr std::size_t MaxCaptureLine = 64 * 1024;

// Reads one line of a capture file (without its line end). True with Chunk
// filled for a line of bytes; false for a comment or a blank line. Throws
// std::runtime_error for a line that is neither.
bool ParseCaptureLine(std::string_view Line, TCaptureChunk& Chunk);

// The time of a capture's last line, "# ended at TIME"; false for any other
// line (for a reader, that one is a comment too).
bool ParseCaptureEnd(std::string_view Line, TWallTime& At);

// Writes a capture file. Every line is flushed as it is written, so that
// the file holds everything received up to the last whole frame, whatever
// happens to the program afterwards; the frame under way is written when it
// ends, or when the writer is closed.
class TCaptureWriter {
public:
    // Replaces the file. Throws std::runtime_error with a message.
    TCaptureWriter(const std::string& Path, const std::string& Comment);
    ~TCaptureWriter();
    TCaptureWriter(const TCaptureWriter&) = delete;
    TCaptureWriter& operator=(const TCaptureWriter&) = delete;

    // Bytes that arrived at At, of the bus alone or of one side of a shared
    // port. Throws std::runtime_error when the file cannot take them.
    void Write(std::span<const uint8_t> Bytes, TWallTime At, std::optional<TSide> Side = std::nullopt);

private:
    // The bytes of one stream not yet written: a frame under way, or bytes
    // between frames of the read being written.
    struct TStream {
        TRxState State = rsIdle;
        TCivFrame* Frame = nullptr;
        std::vector<uint8_t> Pending;
        TWallTime At;  // of the last byte taken
    };
    void WriteLine(const TStream& Stream, std::optional<TSide> Side);

    std::string FPath;
    std::FILE* FFile = nullptr;
    std::string FLine;
    TStream FStreams[3];  // the bus alone, the program, the bus of a shared port
};
