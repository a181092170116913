// A capture played again: what the live run showed, from its file or from
// standard input, at once or at the pace it was captured.
#include "monitor/Run.h"

#include "monitor/Capture.h"
#include "monitor/Monitor.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

int RunReplay(const TMonitorOptions& O, const TStopSignals& Stop) {
    const bool FromStdin = O.Replay == "-";
    const std::string Shown = FromStdin ? "standard input" : O.Replay;
    // Without blocking: a FIFO opens at once and is waited for, like the rest, beside Ctrl+C.
    TFd In(FromStdin ? STDIN_FILENO : open(O.Replay.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (In.Get() < 0) {
        Say("cannot read " + O.Replay + ": " + std::strerror(errno));
        return exTrouble;
    }
    TMonitor Monitor(stdout, O.Time, O.Echo ? TControllerFrames::Show : TControllerFrames::Hide, 0);  // the speed is not known
    Monitor.SetAnswerWait(O.AnswerWait);
    Monitor.SetFilter(O.Filter);
    TCaptureChunk Chunk;
    std::string Pending;  // read, not yet a whole line
    std::size_t LineNumber = 0;
    bool Paced = false;
    TWallTime FirstAt;
    Clock::time_point FirstPlayed;
    std::string Failure;
    const std::string LongLine = "a line longer than " + std::to_string(MaxCaptureLine / 1024) + " KB";
    // The latest time of the capture so far; captures pieced together may
    // go back in time, which is said once.
    std::optional<TWallTime> Latest;
    bool WentBack = false;
    bool EndLast = false;  // the last line of bytes or end is the end line
    auto Note = [&](TWallTime At) {
        if (Latest && At < *Latest && !WentBack) {
            WentBack = true;
            char By[32];
            std::snprintf(By, sizeof By, "%.3f s", std::chrono::duration<double>(*Latest - At).count());
            Say(Shown + ":" + std::to_string(LineNumber) + ": the capture's times go back here, by " + By +
                ": an answer before its request counts 0 ms");
        }
        if (!Latest || At > *Latest) Latest = At;
    };

    // One line of the file; false when a stop signal ended the pacing.
    auto Play = [&](std::string_view Line) {
        ++LineNumber;
        if (Line.size() > MaxCaptureLine) throw std::runtime_error(Shown + ":" + std::to_string(LineNumber) + ": " + LongLine);
        if (TWallTime Ended; ParseCaptureEnd(Line, Ended)) {
            Note(Ended);
            EndLast = true;
            Monitor.Expire(Ended);
            return true;
        }
        try {
            if (!ParseCaptureLine(Line, Chunk)) return true;
        } catch (const std::runtime_error& E) {
            throw std::runtime_error(Shown + ":" + std::to_string(LineNumber) + ": " + E.what());
        }
        Note(Chunk.At);
        EndLast = false;
        if (O.Realtime) {
            if (!Paced) {
                Paced = true;
                FirstAt = Chunk.At;
                FirstPlayed = Clock::now();
            } else if (Chunk.At > FirstAt) {
                // A gap of centuries waits for Ctrl+C instead of running past the clock's end.
                const auto Gap = std::chrono::duration_cast<Clock::duration>(Chunk.At - FirstAt);
                const auto Due = Gap < Clock::time_point::max() - FirstPlayed ? FirstPlayed + Gap : Clock::time_point::max();
                if (Due > Clock::now() && !WaitFor(-1, Stop, Due) && Clock::now() < Due) return false;
            }
        }
        if (Chunk.Side)
            Monitor.SharedBytes(*Chunk.Side, Chunk.Bytes, Chunk.At);
        else
            Monitor.Arrived(Chunk.Bytes, Chunk.At);
        return true;
    };

    bool Whole = false;  // read to its end
    try {
        std::array<char, 65536> Buffer;
        bool Stopped = false;
        while (!Stopped) {
            if (!WaitFor(In.Get(), Stop)) break;
            const ssize_t N = read(In.Get(), Buffer.data(), Buffer.size());
            if (N < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw std::runtime_error("cannot read " + Shown + ": " + std::strerror(errno));
            }
            if (N == 0) {  // the end: a last line without its line end counts too
                if (!Pending.empty()) Play(Pending);
                Whole = true;
                break;
            }
            // Only the new bytes are searched for line ends: the cost stays linear in the input.
            std::size_t Searched = Pending.size();
            Pending.append(Buffer.data(), std::size_t(N));
            std::size_t Start = 0;
            for (std::size_t End; !Stopped && (End = Pending.find('\n', Searched)) != std::string::npos;
                 Start = Searched = End + 1)
                Stopped = !Play(std::string_view(Pending).substr(Start, End - Start));
            Pending.erase(0, Start);
            if (Pending.size() > MaxCaptureLine)
                throw std::runtime_error(Shown + ":" + std::to_string(LineNumber + 1) + ": " + LongLine);
        }
    } catch (const std::exception& E) {
        Failure = E.what();
    }
    try {
        // A capture that ends with its end line left waiting what the live
        // run left waiting. Without it (cut short, or bytes after it) the
        // file holds no answer to what still waits: every request counts.
        if (Whole && !EndLast && Latest)
            Monitor.End(*Latest);
        else
            Monitor.Flush();
    } catch (const std::exception& E) {
        if (Failure.empty()) Failure = E.what();
    }
    if (!Failure.empty()) Say(Failure);
    Say(Monitor.Summary());
    SayStatistics(Monitor.Statistics());
    return Failure.empty() ? exOk : exTrouble;
}
