// Serial ports: opening a device as Win32 opens a port (exclusive, with
// empty queues) and giving it back as it was found.
#include "CommPort.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

namespace win32 {

namespace {

// A failed open closes what it had made and says why, as Win32 does.
std::nullptr_t Refuse(int code, std::initializer_list<int> fds) {
    for (int f : fds)
        if (f >= 0) close(f);
    SetLastError(DWORD(code));
    return nullptr;
}

} // namespace

std::shared_ptr<CommPort> CommPort::Open(const std::string& Path) {
    int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(DWORD(errno));
        return nullptr;
    }
    if (!isatty(fd)) return Refuse(ENOTTY, {fd});
    // No sharing. The lock keeps out every program that locks too (root
    // included); it comes first, so that a port in use is left as its user
    // set it. Programs that hold the device without locking it are found
    // among the open files of the processes, and those that mark it with a
    // lock file in the lock folder by that file. TIOCEXCL keeps out any later
    // open of the device but root's.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Refuse(errno == EWOULDBLOCK ? EBUSY : errno, {fd});
    struct stat st;
    if (fstat(fd, &st) != 0) return Refuse(errno, {fd});
    if (OpenElsewhere(st.st_rdev) || ControllingTerminal(fd)) return Refuse(EBUSY, {fd});
    auto lock = std::make_unique<TUucpLock>();
    if (int error = lock->Acquire(Path)) return Refuse(error, {fd});
    if (ioctl(fd, TIOCEXCL) != 0) return Refuse(errno, {fd});
    TSavedLine found;
    found.Save(fd);
    // A port opens with empty queues: bytes that waited from before are not
    // news to this program.
    ioctl(fd, TCFLSH, TCIFLUSH);
    return Start(fd, std::move(lock), found);
}

std::shared_ptr<CommPort> CommPort::Start(int fd, std::unique_ptr<TUucpLock> lock, const TSavedLine& found,
                                          std::string Peer, std::string Link) {
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int writerWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd < 0 || wakeFd < 0 || writerWakeFd < 0) return Refuse(errno, {epollFd, wakeFd, writerWakeFd, fd});
    // Edge-triggered: a wait is woken by bytes that arrive, not by bytes
    // that are merely still queued.
    epoll_event device{};
    device.events = EPOLLIN | EPOLLET;
    device.data.fd = fd;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeFd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &device) != 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0)
        return Refuse(errno, {epollFd, wakeFd, writerWakeFd, fd});
    return std::make_shared<CommPort>(fd, epollFd, wakeFd, writerWakeFd, std::move(lock), found, std::move(Peer),
                                      std::move(Link));
}

CommPort::CommPort(int Fd, int EpollFd, int WakeFd, int WriterWakeFd, std::unique_ptr<TUucpLock> Lock,
                   const TSavedLine& Line, std::string Peer, std::string Link)
    : FFd(Fd), FEpollFd(EpollFd), FWakeFd(WakeFd), FWriterWakeFd(WriterWakeFd), FUucpLock(std::move(Lock)),
      FFoundLine(Line), FPeer(std::move(Peer)), FLink(std::move(Link)) {
    StartModemWaiter();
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

}  // namespace win32
