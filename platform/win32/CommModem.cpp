// Serial ports: the modem lines and breaks, and the thread that waits for
// them to change where the device can say when they do.
#include "CommPort.h"

#include <pthread.h>
#include <signal.h>

namespace win32 {

namespace {

constexpr int ModemInputLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG;

// Ends a modem-line wait (TIOCMIWAIT) in progress: the call returns EINTR
// when this signal reaches its thread, whose handler does nothing.
int InterruptSignal() {
    static const int signal = [] {
        const int number = SIGRTMIN + 4;
        struct sigaction action{};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait must end
        sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

}  // namespace

// Where the device can say so, a thread waits for its modem lines.
void CommPort::StartModemWaiter() {
    serial_icounter_struct counts{};
    int lines = 0;
    if (ioctl(FFd, TIOCGICOUNT, &counts) == 0)
        FModemSource = ModemSource::Counters;
    else if (ioctl(FFd, TIOCMGET, &lines) == 0)
        FModemSource = ModemSource::Lines;
    ReadModem(FModem);
    if (FModemSource != ModemSource::None) {
        InterruptSignal();  // the handler is in place before the thread may need it
        FModemWaits = true;
        FModemWaiter = std::thread([this] { RunModemWaiter(); });
    }
}

void CommPort::RunModemWaiter() {
    while (!FStopModemWaiter) {
        if (ioctl(FFd, TIOCMIWAIT, ModemInputLines) == 0) {
            Signal(FWakeFd);
        } else if (errno != EINTR) {
            // The device cannot wait for its lines (or has gone): WaitEvent
            // looks at them itself from now on.
            FModemWaits = false;
            Signal(FWakeFd);
            break;
        }
    }
    FModemWaiterDone = true;
}

void CommPort::StopModemWaiter() {
    if (!FModemWaiter.joinable()) return;
    FStopModemWaiter = true;
    // Again and again: the signal may come just before the thread enters its
    // wait, which would then not end.
    while (!FModemWaiterDone) {
        pthread_kill(FModemWaiter.native_handle(), InterruptSignal());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FModemWaiter.join();
}

bool CommPort::ReadModem(ModemSnapshot& Now) const {
    switch (FModemSource) {
    case ModemSource::Counters:
        return ioctl(FFd, TIOCGICOUNT, &Now.Counts) == 0;
    case ModemSource::Lines:
        return ioctl(FFd, TIOCMGET, &Now.Lines) == 0;
    case ModemSource::None:
        break;
    }
    return false;
}

// The modem events since the last look. FLock held.
DWORD CommPort::ModemChanges() {
    ModemSnapshot now;
    if (!(FMask & ModemEvents) || !ReadModem(now)) return 0;
    DWORD events = 0;
    if (FModemSource == ModemSource::Counters) {
        const serial_icounter_struct &a = FModem.Counts, &b = now.Counts;
        if (a.cts != b.cts) events |= EV_CTS;
        if (a.dsr != b.dsr) events |= EV_DSR;
        if (a.dcd != b.dcd) events |= EV_RLSD;
        if (a.rng != b.rng) events |= EV_RING;
        if (a.brk != b.brk) events |= EV_BREAK;
    } else {
        int changed = FModem.Lines ^ now.Lines;
        if (changed & TIOCM_CTS) events |= EV_CTS;
        if (changed & TIOCM_DSR) events |= EV_DSR;
        if (changed & TIOCM_CD) events |= EV_RLSD;
        if (changed & now.Lines & TIOCM_RI) events |= EV_RING;  // breaks cannot be seen this way
    }
    FModem = now;
    return events & FMask;
}

// The input lines now. A pseudo-terminal's other end is a program, joined
// as by a null-modem line: while one holds it, its DTR shows here as DSR
// and RLSD.
BOOL CommPort::ModemStatus(DWORD& Status) const {
    if (Pseudo()) {
        Status = PeerAway() ? 0 : MS_DSR_ON | MS_RLSD_ON;
        return TRUE;
    }
    int lines = 0;
    if (ioctl(FFd, TIOCMGET, &lines) != 0) {
        SetLastError(DWORD(errno));
        return FALSE;
    }
    Status = ((lines & TIOCM_CTS) ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) ? MS_DSR_ON : 0) |
             ((lines & TIOCM_RI) ? MS_RING_ON : 0) | ((lines & TIOCM_CD) ? MS_RLSD_ON : 0);
    return TRUE;
}

}  // namespace win32
