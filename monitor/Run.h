// What the monitor's modes share: its messages, waiting beside the stop
// signals, and what it says of the line it opens. Each mode has a file of
// its own: LiveMode (a line's bytes as they come), ShareMode (a line shared
// with another program), ReplayMode (a capture played again), FindMode (a
// radio searched for, the serial devices listed); LineMode picks the line.
#pragma once

#include "civ/quarlo_timestamp.h"
#include "monitor/Options.h"
#include "monitor/Signals.h"
#include "port/LineFactory.h"
#include "port/RadioLine.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

using Clock = std::chrono::steady_clock;

// A message on standard error, after the program's name.
void Say(std::string_view Text);

// The statistics, a table on standard error after the messages.
void SayStatistics(const std::vector<std::string>& Lines);

// When Due (on the wall clock) comes on the steady clock.
Clock::time_point SteadyDue(TWallTime Due);

// Owns a file descriptor.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd > STDERR_FILENO) close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// Waits until Fd is readable (true), a stop signal came or the deadline
// passed (false).
bool WaitFor(int Fd, const TStopSignals& Stop, Clock::time_point Deadline = Clock::time_point::max());

// Wakes the main thread from the threads that receive: an eventfd.
class TWakeUp {
public:
    TWakeUp();  // throws std::runtime_error with a message
    void Signal() const;
    // As WaitFor; a wake-up is taken.
    bool Wait(const TStopSignals& Stop, Clock::time_point Deadline = Clock::time_point::max()) const;

private:
    TFd FFd;
};

// DTR and RTS low: as given, or as the window last kept them.
bool LinesLowOf(const TMonitorOptions& O);

// Whether the line is lost now, from its notices.
void NoteLineState(bool& Down, TRadioLine::TNoticeKind Kind);

// What the monitor says of the line it opens.
struct TLineWords {
    std::string Name;              // as messages name the line
    std::string Shown;             // the line with its speed where it has one: "COM3 at 9600 baud"
    std::string Opening;           // said once the line is made, when not shared
    bool OpeningFirst = false;     // said before: the line connects on its own thread and may speak first
    std::string CaptureTitle;      // when not shared
    std::string StoppedWhileLost;  // a stop while the line is lost fails with this; empty: no failure
};

// The modes; each returns the exit status.
// The line the options name, live or shared.
int RunPort(const TMonitorOptions& O, const TStopSignals& Stop);
int RunLive(const TMonitorOptions& O, const TStopSignals& Stop, const TLineChoice& Choice, const TLineWords& Words);
int RunShare(const TMonitorOptions& O, const TStopSignals& Stop, const TLineChoice& Choice, const TLineWords& Words);
int RunReplay(const TMonitorOptions& O, const TStopSignals& Stop);
int RunFind(const TMonitorOptions& O, const TStopSignals& Stop);
int RunList();
