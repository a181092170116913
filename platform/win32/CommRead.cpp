// Serial ports: reading, one read() of the device handed out by many
// ReadFile calls.
#include "CommPort.h"

#include <cerrno>
#include <cstring>

namespace win32 {

BOOL CommPort::Read(void* Buffer, DWORD Count, DWORD* Done, const std::shared_ptr<Event>& Completion) {
    std::lock_guard lock(FReadLock);
    if (Closed()) {
        SetLastError(EBADF);
        return FALSE;
    }
    // The event is reset at the start of the read and set at its end; a read
    // that completes at once only sets it (nobody can tell the difference,
    // and the window reads every byte on its own).
    if (FReadPos == FReadEnd && Count > 0) {
        if (FDrained && FDrainedAt == FArrivals) {
            FDrained = false;  // once: a caller that asks again is told what the driver has
        } else {
            const unsigned arrivals = FArrivals;
            ssize_t n = read(FFd, FReadBuffer.data(), FReadBuffer.size());
            if (n < 0 && errno == EIO && Pseudo()) {  // nobody on the other side: nothing to read
                std::lock_guard lock(FLock);
                PeerHungUp();
                errno = EAGAIN;
            }
            if (n < 0 && errno != EAGAIN) {
                SetLastError(DWORD(errno));
                if (Completion) Completion->Reset();
                return FALSE;
            }
            FReadPos = 0;
            FReadEnd = n < 0 ? 0 : size_t(n);  // 0 also at the end of a hung-up device
            FDrained = n > 0 && size_t(n) < FReadBuffer.size();
            FDrainedAt = arrivals;
        }
    }
    size_t n = std::min<size_t>(Count, FReadEnd - FReadPos);
    std::memcpy(Buffer, FReadBuffer.data() + FReadPos, n);
    FReadPos += n;
    if (Done) *Done = DWORD(n);
    if (Completion) Completion->Set();
    return TRUE;
}

BOOL CommPort::QueueCounts(COMSTAT& Status) {
    std::lock_guard readLock(FReadLock);
    std::lock_guard lock(FLock);
    int in = 0, out = 0;
    if (FClosed) {
        SetLastError(EBADF);
        return FALSE;
    }
    if (ioctl(FFd, FIONREAD, &in) != 0 || ioctl(FFd, TIOCOUTQ, &out) != 0) {
        SetLastError(DWORD(errno));
        return FALSE;
    }
    if (in > 0) ++FArrivals;  // a read now must find them
    Status.cbInQue = DWORD(in) + DWORD(FReadEnd - FReadPos);
    Status.cbOutQue = DWORD(out) + DWORD(FPendingBytes);
    return TRUE;
}

}  // namespace win32
