// Serial ports: the Win32 communications calls on a Linux terminal device.
#include "CommState.h"
#include "Devices.h"
#include "Handles.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

namespace win32 {

namespace {

constexpr DWORD ModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK;

// While a wait must look at something the kernel does not signal, it looks
// again after these many milliseconds: the driver's output queue, and the
// modem lines of a device that cannot say when they change.
constexpr int TxEmptyRecheck = 10;
constexpr int ModemRecheck = 50;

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

void Signal(int EventFd) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(EventFd, &one, sizeof one);
}

void Drain(int EventFd) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(EventFd, &count, sizeof count);
}

struct PendingWrite {
    std::string Data;
    size_t Done = 0;
    std::shared_ptr<Event> Completion;  // null once a later operation took the event over
    std::chrono::steady_clock::time_point Deadline;
    bool HasDeadline = false;
};

// Where modem line changes and breaks can be read: interrupt counters
// (TIOCGICOUNT, which also count breaks and short pulses), the line levels
// (TIOCMGET), or nowhere (a pseudo-terminal).
enum class ModemSource { None, Counters, Lines };

struct ModemSnapshot {
    serial_icounter_struct Counts{};
    int Lines = 0;
};

}  // namespace

class CommPort : public HandleObject {
public:
    static std::shared_ptr<CommPort> Open(const std::string& Path);
    static std::shared_ptr<CommPort> OpenPseudo(const std::string& Link);
    CommPort(int Fd, int EpollFd, int WakeFd, int WriterWakeFd, std::unique_ptr<TUucpLock> Lock,
             const TSavedLine& Line, std::string Peer, std::string Link);
    ~CommPort() override;

    BOOL Close() override;
    BOOL SetMask(DWORD Mask);
    BOOL SetTimeouts(const COMMTIMEOUTS& Timeouts);
    BOOL WaitEvent(DWORD& Events);
    BOOL Read(void* Buffer, DWORD Count, DWORD* Done, const std::shared_ptr<Event>& Completion);
    BOOL Write(const void* Buffer, DWORD Count, DWORD* Done, const std::shared_ptr<Event>& Completion);
    BOOL Purge(DWORD Flags);
    BOOL QueueCounts(COMSTAT& Status);
    int Fd() const { return FFd; }
    bool Closed();

private:
    // The rest of opening, common to a device and a pseudo-terminal.
    static std::shared_ptr<CommPort> Start(int Fd, std::unique_ptr<TUucpLock> Lock, const TSavedLine& Line,
                                           std::string Peer = {}, std::string Link = {});
    bool Pseudo() const { return !FPeer.empty(); }
    bool PeerAway() const;
    void PeerHungUp();
    bool ReadModem(ModemSnapshot& Now) const;
    DWORD ModemChanges();
    bool OutputDrained();
    void RunWriter();
    void RunModemWaiter();
    void StopModemWaiter();
    void CompletePending();

    const int FFd;
    const int FEpollFd;       // the device (edge-triggered input) and FWakeFd
    const int FWakeFd;        // wakes a waiting WaitCommEvent
    const int FWriterWakeFd;  // wakes the writer
    ModemSource FModemSource = ModemSource::None;
    // Where the device says when its modem lines change, a thread of the
    // port's own waits for that and wakes WaitEvent, which then looks at
    // them; elsewhere WaitEvent looks at them now and then.
    std::thread FModemWaiter;
    std::atomic<bool> FModemWaits{false};
    std::atomic<bool> FStopModemWaiter{false};
    std::atomic<bool> FModemWaiterDone{false};
    const std::unique_ptr<TUucpLock> FUucpLock;
    const TSavedLine FFoundLine;  // given back at close
    // A pseudo-terminal: the device that the other program opens, and our
    // link to it. Both empty for a device.
    const std::string FPeer;
    const std::string FLink;
    // Nothing of ours waits in the other side's input since its program left.
    std::atomic<bool> FPeerClean{true};

    // Received bytes taken from the device by one read() and handed out by
    // many ReadFile calls, as a driver hands them out of its queue.
    std::mutex FReadLock;  // guards the buffer; taken before FLock
    std::array<char, 4096> FReadBuffer;
    size_t FReadPos = 0;
    size_t FReadEnd = 0;
    // A read() that took less than the buffer holds emptied the driver's
    // queue. Until bytes are seen to arrive after it (a wait woken by input,
    // a queue count that finds bytes), the next read that finds the buffer
    // empty answers "none" without asking the driver again: reading byte by
    // byte until there is none, as the window does, then costs one read()
    // per batch, not two.
    std::atomic<unsigned> FArrivals{0};
    bool FDrained = false;
    unsigned FDrainedAt = 0;  // FArrivals when that read() began

    std::mutex FLock;  // guards everything below
    std::atomic<bool> FClosed{false};  // also read without the lock
    bool FHungUp = false;
    DWORD FMask = 0;
    unsigned FMaskChanges = 0;
    bool FTxSinceEmpty = false;  // written to since EV_TXEMPTY was last given
    ModemSnapshot FModem;
    COMMTIMEOUTS FTimeouts{};
    // Writes that could not be done at once, in order; the writer thread
    // finishes them.
    std::deque<PendingWrite> FPending;
    size_t FPendingBytes = 0;
    bool FStopWriter = false;
    std::condition_variable FWriterChanged;
    std::thread FWriter;
};

std::shared_ptr<CommPort> CommPort::Open(const std::string& Path) {
    int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(DWORD(errno));
        return nullptr;
    }
    auto fail = [&](int code, std::initializer_list<int> fds) {
        for (int f : fds)
            if (f >= 0) close(f);
        close(fd);
        SetLastError(DWORD(code));
        return nullptr;
    };
    if (!isatty(fd)) return fail(ENOTTY, {});
    // No sharing. The lock keeps out every program that locks too (root
    // included); it comes first, so that a port in use is left as its user
    // set it. Programs that hold the device without locking it are found
    // among the open files of the processes, and those that mark it with a
    // lock file in the lock folder by that file. TIOCEXCL keeps out any later
    // open of the device but root's.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno, {});
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(errno, {});
    if (OpenElsewhere(st.st_rdev) || ControllingTerminal(fd)) return fail(EBUSY, {});
    auto lock = std::make_unique<TUucpLock>();
    if (int error = lock->Acquire(Path)) return fail(error, {});
    if (ioctl(fd, TIOCEXCL) != 0) return fail(errno, {});
    TSavedLine found;
    found.Save(fd);
    // A port opens with empty queues: bytes that waited from before are not
    // news to this program.
    ioctl(fd, TCFLSH, TCIFLUSH);
    return Start(fd, std::move(lock), found);
}

std::shared_ptr<CommPort> CommPort::OpenPseudo(const std::string& Link) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(DWORD(errno));
        return nullptr;
    }
    auto fail = [&](int code) {
        close(fd);
        SetLastError(DWORD(code));
        return nullptr;
    };
    char peer[64];
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, peer, sizeof peer) != 0) return fail(errno);
    // For this user only: grantpt leaves it writable by the terminal group.
    if (chmod(peer, 0600) != 0) return fail(errno);
    // Raw from the start (set through this side, which sets the other's):
    // a program that opens it without setting it up gets the radio's bytes
    // unchanged, and nothing is echoed back towards the radio.
    termios raw;
    if (tcgetattr(fd, &raw) != 0) return fail(errno);
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return fail(errno);
    if (int error = MakePeerLink(Link, peer)) return fail(error);
    auto port = Start(fd, std::make_unique<TUucpLock>(), TSavedLine(), peer, Link);
    if (!port) RemovePeerLink(Link, peer);
    return port;
}

std::shared_ptr<CommPort> CommPort::Start(int fd, std::unique_ptr<TUucpLock> lock, const TSavedLine& found,
                                          std::string Peer, std::string Link) {
    auto fail = [&](int code, std::initializer_list<int> fds) {
        for (int f : fds)
            if (f >= 0) close(f);
        close(fd);
        SetLastError(DWORD(code));
        return nullptr;
    };
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int writerWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd < 0 || wakeFd < 0 || writerWakeFd < 0) return fail(errno, {epollFd, wakeFd, writerWakeFd});
    // Edge-triggered: a wait is woken by bytes that arrive, not by bytes
    // that are merely still queued.
    epoll_event device{};
    device.events = EPOLLIN | EPOLLET;
    device.data.fd = fd;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeFd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &device) != 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0)
        return fail(errno, {epollFd, wakeFd, writerWakeFd});
    return std::make_shared<CommPort>(fd, epollFd, wakeFd, writerWakeFd, std::move(lock), found, std::move(Peer),
                                      std::move(Link));
}

CommPort::CommPort(int Fd, int EpollFd, int WakeFd, int WriterWakeFd, std::unique_ptr<TUucpLock> Lock,
                   const TSavedLine& Line, std::string Peer, std::string Link)
    : FFd(Fd), FEpollFd(EpollFd), FWakeFd(WakeFd), FWriterWakeFd(WriterWakeFd), FUucpLock(std::move(Lock)),
      FFoundLine(Line), FPeer(std::move(Peer)), FLink(std::move(Link)) {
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

CommPort::~CommPort() {
    Close();
    close(FEpollFd);
    close(FWakeFd);
    close(FWriterWakeFd);
    close(FFd);
}

bool CommPort::Closed() { return FClosed; }

BOOL CommPort::Close() {
    {
        std::lock_guard lock(FLock);
        if (FClosed) return TRUE;
        FClosed = true;
        FStopWriter = true;
        CompletePending();
    }
    Signal(FWakeFd);
    Signal(FWriterWakeFd);
    FWriterChanged.notify_all();
    if (FWriter.joinable()) FWriter.join();
    StopModemWaiter();
    // Give the device back as it was found, and free for the next open, also
    // while a call that is still running keeps this object (and its
    // descriptor) a moment longer. A hung-up device refuses all of this;
    // nobody can open it again anyway.
    FFoundLine.Restore(FFd);
    ioctl(FFd, TIOCNXCL);
    FUucpLock->Release();
    flock(FFd, LOCK_UN);
    if (Pseudo()) RemovePeerLink(FLink, FPeer);
    return TRUE;
}

// No program holds the other side of the pseudo-terminal: it hangs up, and
// unlike a device's hang-up that lasts only until a program opens it again.
bool CommPort::PeerAway() const {
    pollfd p{FFd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// The program on the other side left: what it did not read is not kept for
// the next one. Emptied once (the open and close here hang up once more).
void CommPort::PeerHungUp() {
    if (FPeerClean.exchange(true)) return;
    int peer = open(FPeer.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peer < 0) return;
    tcflush(peer, TCIFLUSH);
    close(peer);
}

// Completes every pending write (its event is set) and forgets it. FLock held.
void CommPort::CompletePending() {
    for (PendingWrite& w : FPending)
        if (w.Completion) w.Completion->Set();
    FPending.clear();
    FPendingBytes = 0;
}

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
            PeerHungUp();  // also here: the reader may not have seen it leave yet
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
    if (written == Count) {
        if (Done) *Done = Count;
        if (Completion) Completion->Set();
        lock.unlock();
        Signal(FWakeFd);  // a waiting WaitCommEvent looks for EV_TXEMPTY
        return TRUE;
    }

    // Pending. An earlier write that still waits gives its event up to this
    // one: the caller has reset it and waits for this write now.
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
    Signal(FWakeFd);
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
            Signal(FWakeFd);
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

namespace {

std::shared_ptr<CommPort> FindPort(HANDLE Handle) { return FindHandle<CommPort>(Handle); }

// The event of a completion record, or null when it names none. False when
// it names one that does not exist.
bool CompletionEvent(const OVERLAPPED* Record, std::shared_ptr<Event>& Completion) {
    if (!Record) {
        SetLastError(EINVAL);  // only overlapped I/O is offered
        return false;
    }
    if (!Record->hEvent) return true;
    Completion = FindHandle<Event>(Record->hEvent);
    return Completion != nullptr;
}

}  // namespace

}  // namespace win32

using namespace win32;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    // Serial devices only, opened as Win32 requires them to be: existing,
    // exclusive (whatever the share mode asks) and here always overlapped.
    if (dwCreationDisposition != OPEN_EXISTING || !(dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED)) {
        SetLastError(EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = lpFileName ? DeviceFromName(lpFileName) : std::string();
    if (path.empty()) {
        SetLastError(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    auto port = CommPort::Open(path);
    if (!port) return INVALID_HANDLE_VALUE;
    return AddHandle(std::move(port));
}

HANDLE CreatePseudoPortA(LPCSTR lpLinkName) {
    if (!lpLinkName || !*lpLinkName) {
        SetLastError(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    auto port = CommPort::OpenPseudo(lpLinkName);
    if (!port) return INVALID_HANDLE_VALUE;
    return AddHandle(std::move(port));
}

BOOL SetupComm(HANDLE hFile, DWORD, DWORD) {
    // The kernel's queues have sizes of their own.
    return FindPort(hFile) ? TRUE : FALSE;
}

BOOL SetCommState(HANDLE hFile, const DCB* lpDCB) {
    auto port = FindPort(hFile);
    if (!port) return FALSE;
    return ApplyDcb(port->Fd(), *lpDCB) ? TRUE : FALSE;
}

BOOL SetCommTimeouts(HANDLE hFile, const COMMTIMEOUTS* lpCommTimeouts) {
    auto port = FindPort(hFile);
    return port ? port->SetTimeouts(*lpCommTimeouts) : FALSE;
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
    auto port = FindPort(hFile);
    return port ? port->SetMask(dwEvtMask) : FALSE;
}

BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, OVERLAPPED* lpOverlapped) {
    if (lpOverlapped) {
        SetLastError(EINVAL);
        return FALSE;
    }
    auto port = FindPort(hFile);
    return port ? port->WaitEvent(*lpEvtMask) : FALSE;
}

BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat) {
    auto port = FindPort(hFile);
    if (!port) return FALSE;
    int lines = 0;
    if (ioctl(port->Fd(), TIOCMGET, &lines) != 0) {
        SetLastError(DWORD(errno));
        return FALSE;
    }
    *lpModemStat = ((lines & TIOCM_CTS) ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) ? MS_DSR_ON : 0) |
                   ((lines & TIOCM_RI) ? MS_RING_ON : 0) | ((lines & TIOCM_CD) ? MS_RLSD_ON : 0);
    return TRUE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat) {
    auto port = FindPort(hFile);
    if (!port) return FALSE;
    COMSTAT status{};
    if (!port->QueueCounts(status)) return FALSE;
    // Line errors (framing, overrun, parity) are not reported.
    if (lpErrors) *lpErrors = 0;
    if (lpStat) *lpStat = status;
    return TRUE;
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    auto port = FindPort(hFile);
    return port ? port->Purge(dwFlags) : FALSE;
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
    struct LineRequest {
        DWORD Function;
        unsigned long Request;
        int Line;
    };
    static constexpr LineRequest Requests[] = {
        {SETRTS, TIOCMBIS, TIOCM_RTS},
        {CLRRTS, TIOCMBIC, TIOCM_RTS},
        {SETDTR, TIOCMBIS, TIOCM_DTR},
        {CLRDTR, TIOCMBIC, TIOCM_DTR},
    };
    auto port = FindPort(hFile);
    if (!port) return FALSE;
    for (const LineRequest& r : Requests) {
        if (r.Function != dwFunc) continue;
        // A pseudo-terminal has no modem lines and refuses: ENOTTY.
        if (ioctl(port->Fd(), r.Request, &r.Line) != 0) {
            SetLastError(DWORD(errno));
            return FALSE;
        }
        return TRUE;
    }
    SetLastError(EINVAL);
    return FALSE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    std::shared_ptr<Event> completion;
    if (!CompletionEvent(lpOverlapped, completion)) return FALSE;
    auto port = FindPort(hFile);
    return port ? port->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, completion) : FALSE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    std::shared_ptr<Event> completion;
    if (!CompletionEvent(lpOverlapped, completion)) return FALSE;
    auto port = FindPort(hFile);
    return port ? port->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, completion) : FALSE;
}
