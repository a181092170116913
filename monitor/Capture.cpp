#include "monitor/Capture.h"

#include "civ/quarlo_hex.h"

#include "monitor/Printable.h"
#include "monitor/Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace {

// The last whole second the clock's time points hold (in 2262).
constexpr int64_t MaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(TWallTime::duration::max()).count() - 1;

std::runtime_error BadLine(std::string_view Line, const char* Why) {
    constexpr std::size_t Shown = 40;
    std::string Text(Line.substr(0, Shown));
    if (Line.size() > Shown) Text += "...";
    return std::runtime_error(std::string(Why) + ": '" + Printable(Text) + "'");
}

// A preamble of FE that goes on and on is written in pieces of this many bytes.
constexpr std::size_t MaxPending = 4096;

}  // namespace

namespace {

// Seconds since 1970, then up to nine digits of fraction, at the start of
// Line; At is left after them.
TWallTime ParseTime(std::string_view Line, const char*& At) {
    const char* End = Line.data() + Line.size();
    int64_t Seconds = 0;
    auto [AfterSeconds, Error] = std::from_chars(At, End, Seconds);
    if (Error == std::errc::result_out_of_range || Seconds > MaxSeconds)
        throw BadLine(Line, "a time beyond the end of the clock");
    if (Error != std::errc() || Seconds < 0) throw BadLine(Line, "no time at the start of the line");
    At = AfterSeconds;
    int64_t Micros = 0;
    if (At < End && *At == '.') {
        ++At;
        int64_t Scale = 100000;
        int Digits = 0;
        for (; At < End && *At >= '0' && *At <= '9'; ++At, ++Digits) {
            if (Digits == 9) throw BadLine(Line, "a time with more than nine decimals");
            Micros += (*At - '0') * Scale;
            Scale /= 10;
        }
    }
    return TWallTime(std::chrono::duration_cast<TWallTime::duration>(std::chrono::seconds(Seconds) +
                                                                    std::chrono::microseconds(Micros)));
}

// "1765966530.123456"
void AppendTime(std::string& Text, TWallTime At) {
    const auto Micros = std::chrono::duration_cast<std::chrono::microseconds>(At.time_since_epoch()).count();
    char Time[32];
    const int Length = std::snprintf(Time, sizeof Time, "%lld.%06lld", static_cast<long long>(Micros / 1000000),
                                     static_cast<long long>(Micros % 1000000));
    Text.append(Time, std::size_t(Length));
}

constexpr std::string_view EndMark = "# ended at ";

}  // namespace

bool ParseCaptureEnd(std::string_view Line, TWallTime& At) {
    if (!Line.starts_with(EndMark)) return false;
    Line.remove_prefix(EndMark.size());
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    try {
        const char* After = Line.data();
        At = ParseTime(Line, After);
        return After == Line.data() + Line.size();
    } catch (const std::runtime_error&) {
        return false;  // then it is a comment like any other
    }
}

bool ParseCaptureLine(std::string_view Line, TCaptureChunk& Chunk) {
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);  // written on another system
    const std::size_t First = Line.find_first_not_of(" \t");
    if (First == std::string_view::npos || Line[First] == '#') return false;
    Line.remove_prefix(First);

    const char* At = Line.data();
    const char* End = Line.data() + Line.size();
    Chunk.At = ParseTime(Line, At);

    Chunk.Bytes.clear();
    Chunk.Side.reset();
    const char* Mark = At;
    while (Mark < End && (*Mark == ' ' || *Mark == '\t')) ++Mark;
    if (Mark != At && End - Mark >= 2 && (End - Mark == 2 || Mark[2] == ' ' || Mark[2] == '\t')) {
        const std::string_view Text(Mark, 2);
        if (Text == ">>" || Text == "<<") {
            Chunk.Side = Text == ">>" ? TSide::Program : TSide::Bus;
            At = Mark + 2;
        }
    }
    while (At < End) {
        if (*At != ' ' && *At != '\t') throw BadLine(Line, "bytes must be separated by blanks");
        while (At < End && (*At == ' ' || *At == '\t')) ++At;
        if (At == End) break;
        const int High = HexDigit(At[0]);
        const int Low = End - At >= 2 ? HexDigit(At[1]) : -1;
        if (High < 0 || Low < 0 || (End - At > 2 && At[2] != ' ' && At[2] != '\t'))
            throw BadLine(Line, "a byte that is not two hex digits");
        Chunk.Bytes.push_back(uint8_t(High << 4 | Low));
        At += 2;
    }
    if (Chunk.Bytes.empty()) throw BadLine(Line, "a time without bytes");
    return true;
}

TCaptureWriter::TCaptureWriter(const std::string& Path, const std::string& Comment) : FPath(Path) {
    // Without blocking: a FIFO that nobody reads would hold the port, its
    // lock and the program, deaf to Ctrl+C. One that is read works as a pipe.
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (Fd < 0 && errno == ENXIO) throw std::runtime_error("cannot write " + Path + ": no program reads this FIFO");
    if (Fd < 0) throw std::runtime_error("cannot write " + Path + ": " + std::strerror(errno));
    // Every byte is kept, however slowly a pipe is read.
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    FFile = fdopen(Fd, "w");
    if (!FFile) {
        const int Error = errno;
        close(Fd);
        throw std::runtime_error("cannot write " + Path + ": " + std::strerror(Error));
    }
    std::fprintf(FFile, "# %s\n", Comment.c_str());
    std::fputs("# time (seconds since 1970-01-01 00:00 UTC) and the bytes that arrived then, in hex\n", FFile);
    if (std::fflush(FFile) != 0) throw std::runtime_error("cannot write " + Path + ": " + std::strerror(errno));
}

TCaptureWriter::~TCaptureWriter() {
    // The frames still under way, as far as they came.
    for (int i = 0; i < 3; ++i) {
        TStream& Stream = FStreams[i];
        delete Stream.Frame;
        if (Stream.Pending.empty() || !FFile) continue;
        try {
            WriteLine(Stream, i == 0 ? std::nullopt : std::optional<TSide>(TSide(i - 1)));
        } catch (const std::runtime_error&) {
            // Closing: nobody is left to tell.
        }
    }
    if (!FFile) return;
    // Until when the bus was listened to: a replay lets the requests wait
    // up to here, as the live run did.
    std::string End(EndMark);
    AppendTime(End, std::chrono::system_clock::now());
    End += '\n';
    const TOutputWrite Writing;
    std::fwrite(End.data(), 1, End.size(), FFile);
    std::fclose(FFile);
}

void TCaptureWriter::Write(std::span<const uint8_t> Bytes, TWallTime At, std::optional<TSide> Side) {
    TStream& Stream = FStreams[Side ? 1 + int(*Side) : 0];
    Stream.At = At;
    for (uint8_t Byte : Bytes) {
        const TRxState Before = Stream.State;
        delete ReceiveCivByte(Stream.State, Stream.Frame, Byte);
        // An FE that begins a frame: the bytes before it are no part of it.
        if (Stream.State == rsSync && !Stream.Pending.empty()) {
            WriteLine(Stream, Side);
            Stream.Pending.clear();
        }
        Stream.Pending.push_back(Byte);
        // A frame that ended, whole or cut short; a preamble without end.
        if ((Stream.State == rsIdle && Before != rsIdle) || Stream.Pending.size() >= MaxPending) {
            WriteLine(Stream, Side);
            Stream.Pending.clear();
        }
    }
    // Bytes between frames go as they came.
    if (Stream.State == rsIdle && !Stream.Pending.empty()) {
        WriteLine(Stream, Side);
        Stream.Pending.clear();
    }
}

void TCaptureWriter::WriteLine(const TStream& Stream, std::optional<TSide> Side) {
    FLine.clear();
    AppendTime(FLine, Stream.At);
    if (Side) FLine += *Side == TSide::Program ? " >>" : " <<";
    for (uint8_t Byte : Stream.Pending) {
        const char Text[3] = {' ', HexDigits[Byte >> 4], HexDigits[Byte & 0x0F]};
        FLine.append(Text, 3);
    }
    FLine += '\n';
    const TOutputWrite Writing;
    if (std::fwrite(FLine.data(), 1, FLine.size(), FFile) != FLine.size() || std::fflush(FFile) != 0)
        throw std::runtime_error("cannot write " + FPath + ": " + WriteFailure(errno));
}
