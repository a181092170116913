// Capture files: every received byte with its arrival time, as text.
//
//   # quarlo-monitor capture of COM2 at 9600 baud
//   1765966530.123456 FE FE 00 58 00 00 50 07 14 00 FD
//   1765966530.131873 FE FE E0 58 FB FD
//
// Lines that begin with "#" are comments and blank lines are ignored. Every
// other line holds the time the bytes arrived, in seconds since 1970-01-01
// 00:00 UTC (up to the end of the clock's range, in 2262) with a decimal fraction (six digits when written), then the
// bytes that arrived at that time, each as two hex digits, separated by
// blanks. The bytes of all lines, in order, are the byte stream as it was
// received.
//
// A capture of a shared port marks the side of every line after its time:
//
//   1765966530.123456 >> FE FE 58 E0 03 FD
//   1765966530.135310 << FE FE 58 E0 03 FD FE FE E0 58 03 00 50 07 14 00 FD
//
// ">>" for bytes from the other program, "<<" for bytes from the bus. A line
// without a mark is a line of a capture of the bus alone.
#pragma once

#include "port/Conversation.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes that arrived together.
struct TCaptureChunk {
    TWallTime At;
    std::vector<uint8_t> Bytes;
    std::optional<TSide> Side;  // only in a capture of a shared port
};

// The longest line a reader takes: one read of a port (4096 bytes) makes
// about 12 KB of text.
constexpr std::size_t MaxCaptureLine = 64 * 1024;

// Reads one line of a capture file (without its line end). True with Chunk
// filled for a line of bytes; false for a comment or a blank line. Throws
// std::runtime_error for a line that is neither.
bool ParseCaptureLine(std::string_view Line, TCaptureChunk& Chunk);

// Writes a capture file. Every chunk is flushed as it is written, so that
// the file holds everything received up to the last chunk, whatever
// happens to the program afterwards.
class TCaptureWriter {
public:
    // Replaces the file. Throws std::runtime_error with a message.
    TCaptureWriter(const std::string& Path, const std::string& Comment);
    ~TCaptureWriter();
    TCaptureWriter(const TCaptureWriter&) = delete;
    TCaptureWriter& operator=(const TCaptureWriter&) = delete;

    // Throws std::runtime_error when the file cannot take it.
    void Write(std::span<const uint8_t> Bytes, TWallTime At, std::optional<TSide> Side = std::nullopt);

private:
    std::string FPath;
    std::FILE* FFile = nullptr;
    std::string FLine;
};
