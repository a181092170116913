// Ctrl+C (SIGINT), SIGTERM and SIGHUP end the monitor cleanly: they are
// blocked in every thread and read from a descriptor instead, which a poll
// can wait for beside the monitor's own work.
#pragma once

#include <string>
#include <thread>

class TStopSignals {
public:
    // Call before any thread starts, so that all inherit the blocking.
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // Readable once a stop signal has arrived.
    int Fd() const { return FFd; }

private:
    void BreakStalledWrites();

    int FFd = -1;
    int FQuit = -1;  // ends the thread below
    std::thread FBreaker;
};

// Marks, while it lives, a write to output that a reader may stop taking (a
// pipe, a FIFO). Once a stop signal has come, such a write is interrupted
// and fails with EINTR: a reader that stopped reading must not keep Ctrl+C
// waiting, nor the port and its lock held.
class TOutputWrite {
public:
    TOutputWrite();
    ~TOutputWrite();
    TOutputWrite(const TOutputWrite&) = delete;
    TOutputWrite& operator=(const TOutputWrite&) = delete;
};

// Why a write failed, in words: an interrupted one is output nobody read.
std::string WriteFailure(int Error);
