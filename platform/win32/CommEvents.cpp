// Serial ports: line events (WaitCommEvent) and the mask and time-outs
// that rule them.
#include "CommPort.h"

#include <sys/epoll.h>

namespace win32 {

namespace {

// While a wait must look at something the kernel does not signal, it looks
// again after these many milliseconds: the driver's output queue, and the
// modem lines of a device that cannot say when they change.
constexpr int TxEmptyRecheck = 10;
constexpr int ModemRecheck = 50;

}  // namespace

BOOL CommPort::SetMask(DWORD Mask) {
    {
        std::lock_guard lock(FLock);
        FMask = Mask;
        ++FMaskChanges;
        ReadModem(FModem);  // changes count from now on
    }
    Signal(FWakeFd);
    return TRUE;
}

BOOL CommPort::SetTimeouts(const COMMTIMEOUTS& Timeouts) {
    // Reads always complete at once with what the receive queue holds; that
    // is the only read time-out this layer offers.
    if (Timeouts.ReadIntervalTimeout != MAXDWORD || Timeouts.ReadTotalTimeoutMultiplier != 0 ||
        Timeouts.ReadTotalTimeoutConstant != 0) {
        SetLastError(EINVAL);
        return FALSE;
    }
    std::lock_guard lock(FLock);
    FTimeouts = Timeouts;
    return TRUE;
}

// The output has all gone out: no write pending here, none in the driver. FLock held.
bool CommPort::OutputDrained() {
    int queued = 0;
    return FPending.empty() && ioctl(FFd, TIOCOUTQ, &queued) == 0 && queued == 0;
}

BOOL CommPort::WaitEvent(DWORD& Events) {
    std::unique_lock lock(FLock);
    if (FClosed) {
        SetLastError(EBADF);
        return FALSE;
    }
    if (FMask == 0) {
        SetLastError(EINVAL);
        return FALSE;
    }
    const unsigned maskChanges = FMaskChanges;
    DWORD found = 0;
    for (;;) {
        if (FClosed) {
            SetLastError(EBADF);
            return FALSE;
        }
        if (FMaskChanges != maskChanges) {
            Events = 0;
            return TRUE;
        }
        if (FHungUp) {
            SetLastError(EIO);
            return FALSE;
        }
        if ((FMask & EV_TXEMPTY) && FTxSinceEmpty && OutputDrained()) {
            FTxSinceEmpty = false;
            found |= EV_TXEMPTY;
        }
        found |= ModemChanges();
        if (found) {
            Events = found;
            return TRUE;
        }

        // The writer thread wakes the wait when a pending write ends; only
        // the driver's own queue has to be looked at again and again.
        int timeout = -1;
        if ((FMask & EV_TXEMPTY) && FTxSinceEmpty && FPending.empty())
            timeout = TxEmptyRecheck;
        else if ((FMask & ModemEvents) && FModemSource != ModemSource::None && !FModemWaits)
            timeout = ModemRecheck;
        lock.unlock();
        epoll_event ready[2];
        int n = epoll_wait(FEpollFd, ready, 2, timeout);
        int error = errno;
        lock.lock();
        if (n < 0 && error != EINTR) {
            SetLastError(DWORD(error));
            return FALSE;
        }
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == FWakeFd)
                Drain(FWakeFd);
            else if ((ready[i].events & (EPOLLHUP | EPOLLERR)) && !Pseudo())
                FHungUp = true;
            else if (ready[i].events & (EPOLLIN | EPOLLHUP)) {  // a pseudo-terminal's hang-up is read as such
                ++FArrivals;
                found |= EV_RXCHAR & FMask;
            }
        }
        // Looked at again from the top: a hang-up also wakes the wait as
        // input. epoll keeps a hang-up that comes between two waits (and one
        // from before the port was added to it) for the next wait, so no
        // look of its own is needed.
    }
}

}  // namespace win32
