#include "monitor/Signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

sigset_t StopSet() {
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGHUP);
    return Set;
}

// Reaches a thread blocked in a write; its handler does nothing, and without
// SA_RESTART the write returns.
int BreakSignal() {
    static const int Number = [] {
        const int N = SIGRTMIN + 5;
        struct sigaction Action{};
        Action.sa_handler = [](int) {};
        sigemptyset(&Action.sa_mask);
        sigaction(N, &Action, nullptr);
        return N;
    }();
    return Number;
}

// How often a stalled write is interrupted again: the signal may come just
// before the thread enters the write.
constexpr int BreakInterval = 50;  // ms

std::mutex WritersLock;
std::vector<pthread_t> Writers;  // the threads inside a TOutputWrite

}  // namespace

TStopSignals::TStopSignals() {
    const sigset_t Set = StopSet();
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    FFd = signalfd(-1, &Set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (FFd < 0) throw std::runtime_error(std::string("cannot watch for Ctrl+C: ") + std::strerror(errno));
    FQuit = eventfd(0, EFD_CLOEXEC);
    if (FQuit < 0) {
        close(FFd);
        throw std::runtime_error(std::string("cannot watch for Ctrl+C: ") + std::strerror(errno));
    }
    BreakSignal();
    FBreaker = std::thread([this] { BreakStalledWrites(); });
}

// The signals stay blocked: the program is about to end with its own
// status, which a late signal must not replace.
TStopSignals::~TStopSignals() {
    const uint64_t One = 1;
    [[maybe_unused]] ssize_t N = write(FQuit, &One, sizeof One);
    FBreaker.join();
    close(FQuit);
    close(FFd);
}

// Sleeps until a stop signal; from then on interrupts the writes in progress
// until the program ends.
void TStopSignals::BreakStalledWrites() {
    bool Stopping = false;
    for (;;) {
        pollfd Fds[2] = {{FQuit, POLLIN, 0}, {FFd, POLLIN, 0}};
        const int N = poll(Fds, Stopping ? 1 : 2, Stopping ? BreakInterval : -1);
        if (N < 0 && errno != EINTR) return;
        if (Fds[0].revents) return;
        if (N > 0 && Fds[1].revents) Stopping = true;
        if (!Stopping) continue;
        std::lock_guard Guard(WritersLock);
        for (pthread_t Writer : Writers) pthread_kill(Writer, BreakSignal());
    }
}

TOutputWrite::TOutputWrite() {
    std::lock_guard Guard(WritersLock);
    Writers.push_back(pthread_self());
}

TOutputWrite::~TOutputWrite() {
    std::lock_guard Guard(WritersLock);
    Writers.erase(std::find_if(Writers.begin(), Writers.end(), [](pthread_t T) { return pthread_equal(T, pthread_self()); }));
}

std::string WriteFailure(int Error) {
    return Error == EINTR ? "nobody read it when the monitor was stopped" : std::strerror(Error);
}
