#include "monitor/Password.h"

#include "net/Password.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// A line typed by the user: longer ones are no password of a radio anyway.
constexpr std::size_t MaxTyped = 256;

// The terminal of the user, without echo while it lives.
class TQuietTerminal {
public:
    TQuietTerminal() : FFd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (FFd < 0 || tcgetattr(FFd, &FSaved) != 0) return;
        termios Quiet = FSaved;
        Quiet.c_lflag &= ~tcflag_t(ECHO);
        Quiet.c_lflag |= ICANON;  // the line is edited by the terminal, and read whole
        FQuiet = tcsetattr(FFd, TCSAFLUSH, &Quiet) == 0;
    }
    ~TQuietTerminal() {
        if (FQuiet) tcsetattr(FFd, TCSAFLUSH, &FSaved);
        if (FFd >= 0) close(FFd);
    }
    TQuietTerminal(const TQuietTerminal&) = delete;
    TQuietTerminal& operator=(const TQuietTerminal&) = delete;

    bool Usable() const { return FQuiet; }
    int Fd() const { return FFd; }
    void Say(const std::string& Text) const { [[maybe_unused]] ssize_t n = write(FFd, Text.data(), Text.size()); }

private:
    int FFd;
    termios FSaved{};
    bool FQuiet = false;
};

std::string Typed(const TMonitorOptions& O, int StopFd) {
    TQuietTerminal Terminal;
    if (!Terminal.Usable())
        throw TUsageError(std::string("--net needs a password: --password-file FILE, the environment variable ") +
                          net::PasswordVariable + ", or a terminal to type it on");
    Terminal.Say("Password of " + O.User + " at " + ShowNetAddress(*O.Net) + ": ");
    std::string Line;
    for (;;) {
        pollfd Fds[2] = {{StopFd, POLLIN, 0}, {Terminal.Fd(), POLLIN, 0}};
        if (poll(Fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("cannot ask for the password: ") + std::strerror(errno));
        }
        if (Fds[0].revents) {
            Terminal.Say("\n");
            throw TStoppedAsking();
        }
        char Buffer[MaxTyped];
        const ssize_t N = read(Terminal.Fd(), Buffer, sizeof Buffer);
        if (N < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (N <= 0) break;  // the end of input: what came is the line
        Line.append(Buffer, std::size_t(N));
        if (Line.find('\n') != std::string::npos || Line.size() > MaxTyped) break;
    }
    Terminal.Say("\n");
    return net::PasswordFromFile(Line);  // the first line, without its end
}

}  // namespace

std::string MonitorPassword(const TMonitorOptions& O, int StopFd) {
    std::string Password;
    if (!O.PasswordFile.empty())
        Password = net::ReadPasswordFile(O.PasswordFile);
    else if (const char* Value = std::getenv(net::PasswordVariable); Value && *Value)
        Password = Value;
    else {
        Password = Typed(O, StopFd);
        if (Password.empty()) throw TUsageError("no password was typed");
    }
    if (const auto Fault = net::PasswordFault(Password)) throw TUsageError(*Fault);
    return Password;
}
