#include "monitor/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

sigset_t StopSet() {
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGHUP);
    return Set;
}

}  // namespace

TStopSignals::TStopSignals() {
    const sigset_t Set = StopSet();
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    FFd = signalfd(-1, &Set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (FFd < 0) throw std::runtime_error(std::string("cannot watch for Ctrl+C: ") + std::strerror(errno));
}

// The signals stay blocked: the program is about to end with its own
// status, which a late signal must not replace.
TStopSignals::~TStopSignals() { close(FFd); }
