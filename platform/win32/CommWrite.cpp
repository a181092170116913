// Serial ports: writing, at once where the device takes the bytes, else
// pending and finished by the port's writer thread.
#include "CommPort.h"

#include <poll.h>
#include <termios.h>

namespace win32 {

// Completes every pending write (its event is set) and forgets it. FLock held.
void CommPort::CompletePending() {
    for (PendingWrite& w : FPending)
        if (w.Completion) w.Completion->Set();
    FPending.clear();
    FPendingBytes = 0;
}

BOOL CommPort::Write(const void* Buffer, DWORD Count, DWORD* Done, const std::shared_ptr<Event>& Completion) {
    std::unique_lock lock(FLock);
    if (FClosed) {
        SetLastError(EBADF);
        return FALSE;
    }
    if (Completion) Completion->Reset();
    if (Pseudo()) {
        // As on a line with nobody at the other end, the bytes go nowhere.
        if (PeerAway()) {
            PeerHungUp();      // also here: the reader may not have seen it leave yet
            CompletePending();  // and the writer may not have dropped what waited
            if (Done) *Done = Count;
            if (Completion) Completion->Set();
            return TRUE;
        }
        if (Count) FPeerClean = false;
    }
    const char* bytes = static_cast<const char*>(Buffer);
    size_t written = 0;
    if (FPending.empty()) {  // else this write queues behind the others, in order
        ssize_t n = Count ? write(FFd, bytes, Count) : 0;
        if (n < 0 && errno != EAGAIN) {
            SetLastError(DWORD(errno));
            return FALSE;
        }
        written = n < 0 ? 0 : size_t(n);
    }
    if (Count) FTxSinceEmpty = true;
    // Only a wait for EV_TXEMPTY looks at what was written: any other wait
    // sleeps on.
    const bool wake = FMask & EV_TXEMPTY;
    if (written == Count) {
        if (Done) *Done = Count;
        if (Completion) Completion->Set();
        lock.unlock();
        if (wake) Signal(FWakeFd);
        return TRUE;
    }

    // Pending. An earlier write that still waits gives its event up to this
    // one: the caller has reset it and waits for this write now.
    if (Completion)
        for (PendingWrite& w : FPending)
            if (w.Completion == Completion) w.Completion = nullptr;
    PendingWrite pending;
    pending.Data.assign(bytes + written, Count - written);
    pending.Completion = Completion;
    DWORD limit = FTimeouts.WriteTotalTimeoutMultiplier * Count + FTimeouts.WriteTotalTimeoutConstant;
    if (limit) {
        pending.HasDeadline = true;
        pending.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    }
    FPendingBytes += pending.Data.size();
    FPending.push_back(std::move(pending));
    if (!FWriter.joinable()) FWriter = std::thread([this] { RunWriter(); });
    lock.unlock();
    FWriterChanged.notify_all();
    if (wake) Signal(FWakeFd);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// The writer thread: finishes the pending writes as the device takes the
// bytes, each write within its time-out.
void CommPort::RunWriter() {
    std::unique_lock lock(FLock);
    for (;;) {
        FWriterChanged.wait(lock, [this] { return FStopWriter || !FPending.empty(); });
        if (FStopWriter) return;

        PendingWrite& w = FPending.front();
        int timeout = -1;
        if (w.HasDeadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(w.Deadline - std::chrono::steady_clock::now());
            timeout = int(std::max<int64_t>(0, left.count()));
        }
        lock.unlock();
        pollfd fds[2] = {{FFd, POLLOUT, 0}, {FWriterWakeFd, POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        lock.lock();
        if (fds[1].revents & POLLIN) Drain(FWriterWakeFd);
        if (FStopWriter) return;
        if (FPending.empty() || &FPending.front() != &w) continue;  // purged meanwhile

        if (n > 0 && Pseudo() && (fds[0].revents & POLLHUP)) {
            // The program left: what waited for it goes now, at once, not
            // write by write against a terminal that takes nothing more.
            PeerHungUp();
            CompletePending();
            if (FMask & EV_TXEMPTY) Signal(FWakeFd);
            continue;
        }
        bool finished = false;
        if (n > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t done = write(FFd, w.Data.data() + w.Done, w.Data.size() - w.Done);
            if (done > 0) {
                w.Done += size_t(done);
                FPendingBytes -= size_t(done);
                finished = w.Done == w.Data.size();
            } else if (done < 0 && errno != EAGAIN) {
                finished = true;  // the device failed (a hang-up): the write ends unfinished
            }
        }
        if (!finished && w.HasDeadline && std::chrono::steady_clock::now() >= w.Deadline)
            finished = true;  // time-out: the rest is not sent
        if (finished) {
            FPendingBytes -= w.Data.size() - w.Done;
            if (w.Completion) w.Completion->Set();
            FPending.pop_front();
            if (FMask & EV_TXEMPTY) Signal(FWakeFd);
        }
    }
}

BOOL CommPort::Purge(DWORD Flags) {
    if (Flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        SetLastError(EINVAL);
        return FALSE;
    }
    std::lock_guard readLock(FReadLock);
    std::lock_guard lock(FLock);
    if (FClosed) {
        SetLastError(EBADF);
        return FALSE;
    }
    // Reads never wait here, so there is no read to abort; writes that wait
    // end now, their bytes unsent.
    if (Flags & (PURGE_TXABORT | PURGE_TXCLEAR)) CompletePending();
    if (Flags & PURGE_TXCLEAR) ioctl(FFd, TCFLSH, TCOFLUSH);
    if (Flags & PURGE_RXCLEAR) {
        FReadPos = FReadEnd = 0;
        FDrained = false;
        ioctl(FFd, TCFLSH, TCIFLUSH);
    }
    Signal(FWriterWakeFd);
    return TRUE;
}

}  // namespace win32
