// Serial ports: a pseudo-terminal of ours that another program opens as its
// serial device, through a link; and what its other side does.
#include "CommPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>

namespace win32 {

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
    // Hung up from the start, as after a program left: until the first
    // program comes, what is written here goes nowhere instead of waiting
    // in the terminal for it.
    int other = open(peer, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) return fail(errno);
    close(other);
    if (int error = MakePeerLink(Link, peer)) return fail(error);
    auto port = Start(fd, std::make_unique<TUucpLock>(), TSavedLine(), peer, Link);
    if (!port) RemovePeerLink(Link, peer);
    return port;
}

// No program holds the other side of the pseudo-terminal: it hangs up, and
// unlike a device's hang-up that lasts only until a program opens it again.
bool CommPort::PeerAway() const {
    pollfd p{FFd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// The program on the other side left: what it did not read is not kept for
// the next one. Emptied once (the open and close here hang up once more).
// What still waited here to be written goes nowhere, as the caller sees to.
// FLock held, by every caller: while the other side is open here it does
// not look hung up, so a write must not pass meanwhile, and nobody may take
// it as emptied before it is. The caller saw the hang-up before it took the
// lock: a program may have come since, and what was written for it stays.
void CommPort::PeerHungUp() {
    if (FPeerClean || !PeerAway()) return;
    int peer = open(FPeer.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peer < 0) return;
    tcflush(peer, TCIFLUSH);
    close(peer);
    FPeerClean = true;
}

}  // namespace win32
