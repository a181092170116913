#include "Port.h"

#include "platform/win32/ComNames.h"

// termios2 (any rate, as Quarlo sets it with BOTHER) lives in the kernel's
// headers, which cannot be mixed with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace civsim {

namespace fs = std::filesystem;

namespace {

std::runtime_error SystemError(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

// Raw 8-bit line at 9600 until the user sets its own: the bytes of a frame
// must pass unchanged, and an echoing terminal would feed the bus back to itself.
void MakeRaw(int fd) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) throw SystemError("cannot read the terminal settings");
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CBAUD);
    t.c_cflag |= CS8 | CREAD | CLOCAL | B9600;
    t.c_ispeed = t.c_ospeed = 9600;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &t) != 0) throw SystemError("cannot set the terminal settings");
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (FFd >= 0) close(FFd);
}

Port::Port(Bus& bus, int com) : Port(bus, bus, com) {}

Port::Port(Duplex& link, int com) : Port(link.FromRadios(), link.ToRadios(), com) {}

Port::Port(Bus& hears, Bus& sends, int com)
    : FCom(com), FMain(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)), FLink(win32::ComLink(com)) {
    if (FLink.empty()) throw std::runtime_error("there is no home folder for the COM links (HOME is not set)");
    if (FMain.Get() < 0) throw SystemError("cannot create a pseudo-terminal");
    char name[128];
    if (grantpt(FMain.Get()) != 0 || unlockpt(FMain.Get()) != 0 || ptsname_r(FMain.Get(), name, sizeof name) != 0)
        throw SystemError("cannot unlock the pseudo-terminal");
    FDevice = name;
    {
        // Open the device once to set it up. Closing it again leaves the main
        // side hung up, which is how we tell later that nobody has it open.
        UniqueFd sub(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (sub.Get() < 0) throw SystemError("cannot open " + FDevice);
        MakeRaw(sub.Get());
    }

    // The link leads to the device through this process's own /proc entry,
    // so that it leads nowhere once the simulator has gone, however it
    // ended: the pty number is soon given to another program, a terminal
    // perhaps, which must never be opened in its place.
    FLinkTarget = "/proc/" + std::to_string(getpid()) + "/root" + FDevice;
    std::error_code ec;
    fs::create_directories(FLink.parent_path(), ec);
    if (symlink(FLinkTarget.c_str(), FLink.c_str()) != 0) {
        int err = errno;
        // A link to nothing was left by a simulator that could not clean up; anything else is someone's.
        if (err == EEXIST && fs::is_symlink(fs::symlink_status(FLink, ec)) && !fs::exists(FLink, ec)) {
            fs::remove(FLink, ec);
            err = symlink(FLinkTarget.c_str(), FLink.c_str()) == 0 ? 0 : errno;
        }
        if (err != 0) {
            if (err == EEXIST)
                throw std::runtime_error(win32::ComName(com) + " is taken: " + FLink.string()
                                         + " already exists; remove it or choose another port");
            throw std::runtime_error("cannot link " + FLink.string() + ": " + std::strerror(err));
        }
    }
    FTap.emplace(hears, sends, this, Rate(), false);
}

Port::~Port() {
    FTap.reset();
    // Remove the link only while it is still ours.
    std::error_code ec;
    if (fs::read_symlink(FLink, ec) == fs::path(FLinkTarget)) fs::remove(FLink, ec);
}

bool Port::InUse() const {
    pollfd p{FMain.Get(), 0, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

unsigned Port::Rate() const {
    termios2 t{};
    // On the main side these calls read the settings of the device side.
    if (ioctl(FMain.Get(), TCGETS2, &t) != 0) return 9600;
    return t.c_ospeed;
}

void Port::Hear(std::uint8_t byte, Time) {
    if (!InUse()) return;
    ssize_t n = write(FMain.Get(), &byte, 1);
    (void)n;  // a full input queue loses the byte, as an overrun UART does
}

bool Port::FifoFull() const { return FTap->Backlog() >= kFifo; }

bool Port::Pump(Time now) {
    if (FifoFull()) return false;
    char buf[kFifo];
    // Nothing (EAGAIN), or the user closed it (EIO): nothing taken.
    ssize_t n = read(FMain.Get(), buf, kFifo - FTap->Backlog());
    if (n <= 0) return false;
    FTap->SetRate(Rate());
    FTap->Send(std::string_view(buf, std::size_t(n)), now);
    return true;
}

}  // namespace civsim
