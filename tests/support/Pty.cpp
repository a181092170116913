#include "Pty.h"

#include "platform/win32/ComNames.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

Pty::Pty() {
    FMain = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMain < 0 || grantpt(FMain) != 0 || unlockpt(FMain) != 0) throw std::runtime_error("posix_openpt failed");
    FDevice = ptsname(FMain);
    // Raw on both ends: the bytes of a frame must pass unchanged.
    FKeepOpen = open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FKeepOpen < 0) throw std::runtime_error("cannot open " + FDevice);
    termios t{};
    tcgetattr(FKeepOpen, &t);
    cfmakeraw(&t);
    tcsetattr(FKeepOpen, TCSANOW, &t);
    tcgetattr(FMain, &t);
    cfmakeraw(&t);
    tcsetattr(FMain, TCSANOW, &t);
}

Pty::~Pty() {
    if (FMain >= 0) close(FMain);
    if (FKeepOpen >= 0) close(FKeepOpen);
}

void Pty::LinkAs(int PortNumber) const {
    // Never into the user's own folder: tests work in a TempConfigHome.
    if (!std::getenv("XDG_CONFIG_HOME")) throw std::runtime_error("XDG_CONFIG_HOME is not set");
    const std::filesystem::path link = win32::ComLink(PortNumber);
    std::filesystem::create_directories(link.parent_path());
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(FDevice, link);
}

void Pty::Write(const std::string& Bytes) const {
    size_t done = 0;
    while (done < Bytes.size()) {
        ssize_t n = write(FMain, Bytes.data() + done, Bytes.size() - done);
        if (n < 0) throw std::runtime_error("write to pty failed");
        done += size_t(n);
    }
}

std::string Pty::Read(size_t Count, std::chrono::milliseconds Timeout) const {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (out.size() < Count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{FMain, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = read(FMain, buf, std::min(sizeof buf, Count - out.size()));
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

std::string Pty::ReadUntil(char End, std::chrono::milliseconds Timeout) const {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (out.empty() || out.back() != End) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{FMain, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
        char c;
        if (read(FMain, &c, 1) != 1) break;
        out += c;
    }
    return out;
}

std::string Pty::Drain(std::chrono::milliseconds Quiet) const {
    std::string out;
    for (;;) {
        pollfd p{FMain, POLLIN, 0};
        if (poll(&p, 1, int(Quiet.count())) <= 0) break;
        char buf[256];
        ssize_t n = read(FMain, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

void Pty::CloseMain() {
    if (FMain >= 0) close(FMain);
    FMain = -1;
}

std::string Hex(const std::string& Bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : Bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        if (!out.empty()) out += ' ';
        out += b;
    }
    return out;
}
