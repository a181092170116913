#include "monitor/Run.h"

#include "monitor/Printable.h"
#include "port/SavedPort.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

void Say(std::string_view Text) {
    const std::string Line = "quarlo-monitor: " + Printable(Text) + "\n";
    std::fwrite(Line.data(), 1, Line.size(), stderr);
}

// The statistics, a table on standard error after the messages.
void SayStatistics(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines) Text += Printable(Line) + "\n";
    std::fwrite(Text.data(), 1, Text.size(), stderr);
}

// When Due (on the wall clock) comes on the steady clock.
Clock::time_point SteadyDue(TWallTime Due) {
    return Clock::now() + std::chrono::ceil<std::chrono::milliseconds>(Due - std::chrono::system_clock::now());
}

// Waits until Fd is readable (true), a stop signal came or the deadline
// passed (false).
bool WaitFor(int Fd, const TStopSignals& Stop, Clock::time_point Deadline) {
    for (;;) {
        int Timeout = -1;
        if (Deadline != Clock::time_point::max()) {
            auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
            Timeout = int(std::clamp<long long>(Left, 0, 24 * 3600 * 1000));
        }
        pollfd Fds[2] = {{Stop.Fd(), POLLIN, 0}, {Fd, POLLIN, 0}};
        const int N = poll(Fds, Fd >= 0 ? 2 : 1, Timeout);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0 || Fds[0].revents) return false;
        if (Fds[1].revents) return true;
    }
}

TWakeUp::TWakeUp() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FFd.Get() < 0) throw std::runtime_error(std::string("cannot start: ") + std::strerror(errno));
}

void TWakeUp::Signal() const {
    const uint64_t One = 1;
    [[maybe_unused]] ssize_t N = write(FFd.Get(), &One, sizeof One);
}

bool TWakeUp::Wait(const TStopSignals& Stop, Clock::time_point Deadline) const {
    if (!WaitFor(FFd.Get(), Stop, Deadline)) return false;
    uint64_t Count;
    [[maybe_unused]] ssize_t N = read(FFd.Get(), &Count, sizeof Count);
    return true;
}

// DTR and RTS low: as given, or as the window last kept them.
bool LinesLowOf(const TMonitorOptions& O) { return O.LinesLow.value_or(LoadSavedLinesLow()); }

// Whether the line is lost now, from its notices.
void NoteLineState(bool& Down, TRadioLine::TNoticeKind Kind) {
    if (Kind == TRadioLine::TNoticeKind::Lost) Down = true;
    if (Kind == TRadioLine::TNoticeKind::Connected || Kind == TRadioLine::TNoticeKind::Back) Down = false;
}
