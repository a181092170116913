// Ctrl+C (SIGINT), SIGTERM and SIGHUP end the monitor cleanly: they are
// blocked in every thread and read from a descriptor instead, which a poll
// can wait for beside the monitor's own work.
#pragma once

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
    int FFd = -1;
};
