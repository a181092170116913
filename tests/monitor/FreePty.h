#pragma once

// A pseudo-terminal whose device side this test process leaves alone, so
// that another program (the monitor) may open it: a device that another
// process holds open is refused. The test drives the main side.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class FreePty {
public:
    FreePty() {
        FMain = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMain < 0 || grantpt(FMain) != 0 || unlockpt(FMain) != 0) throw std::runtime_error("posix_openpt failed");
        FDevice = ptsname(FMain);
    }
    ~FreePty() { CloseMain(); }
    FreePty(const FreePty&) = delete;
    FreePty& operator=(const FreePty&) = delete;

    const std::string& DevicePath() const { return FDevice; }
    int MainFd() const { return FMain; }

    // Links the device as COMn in the configuration folder of XDG_CONFIG_HOME.
    void LinkAs(int Number) const {
        const std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "quarlo" / "dosdevices";
        std::filesystem::create_directories(dir);
        std::filesystem::create_symlink(FDevice, dir / ("com" + std::to_string(Number)));
    }

    void Write(const std::string& Bytes) const {
        std::size_t done = 0;
        while (done < Bytes.size()) {
            const ssize_t n = write(FMain, Bytes.data() + done, Bytes.size() - done);
            if (n <= 0) throw std::runtime_error("write to pty failed");
            done += std::size_t(n);
        }
    }

    // Whatever the device side writes, until nothing more comes for Quiet milliseconds.
    std::string Drain(int QuietMs = 200) const {
        std::string out;
        for (;;) {
            pollfd p{FMain, POLLIN, 0};
            if (poll(&p, 1, QuietMs) <= 0 || !(p.revents & POLLIN)) break;
            char buf[256];
            const ssize_t n = read(FMain, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }

    // The device hangs up and goes away, as an unplugged adapter does.
    void CloseMain() {
        if (FMain >= 0) close(FMain);
        FMain = -1;
    }

private:
    int FMain = -1;
    std::string FDevice;
};
