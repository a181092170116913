// The other processes that may be using a device: one that holds it open,
// one whose session it is the terminal of.
#include "Devices.h"

#include "SmallFile.h"

#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace win32 {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

pid_t ProcessHolding(dev_t Device) {
    Dir proc(opendir("/proc"));
    if (!proc) return 0;
    const std::string self = std::to_string(getpid());
    while (dirent* p = readdir(proc.get())) {
        if (!AllDigits(p->d_name) || p->d_name == self) continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        Dir fds(opendir(fdDir.c_str()));
        if (!fds) continue;  // gone meanwhile, or not ours to look into
        while (dirent* f = readdir(fds.get())) {
            if (!AllDigits(f->d_name)) continue;
            struct stat st;
            if (stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == Device)
                return pid_t(std::strtol(p->d_name, nullptr, 10));
        }
    }
    return 0;
}

bool ProcessAlive(pid_t Pid) { return kill(Pid, 0) == 0 || errno == EPERM; }

std::string ProcessName(pid_t Pid) {
    const TSmallFile comm = ReadSmallFile("/proc/" + std::to_string(Pid) + "/comm", 64);
    std::string name = comm.Text;
    if (const std::size_t end = name.find('\n'); end != std::string::npos) name.resize(end);
    return name;
}

bool ControllingTerminal(int Fd) {
    // The device number in the kernel's encoding, as /proc/PID/stat gives it.
    unsigned int device = 0;
    if (ioctl(Fd, TIOCGDEV, &device) != 0) return false;
    Dir proc(opendir("/proc"));
    if (!proc) return false;
    while (dirent* p = readdir(proc.get())) {
        if (!AllDigits(p->d_name)) continue;
        const TSmallFile stat = ReadSmallFile(std::string("/proc/") + p->d_name + "/stat", 4096);
        // "pid (comm) state ppid pgrp session tty_nr ...": comm may hold anything but its last ')'.
        const std::size_t afterName = stat.Text.rfind(')');
        if (afterName == std::string::npos) continue;
        unsigned long long field[4] = {};  // ppid, pgrp, session, tty_nr
        if (std::sscanf(stat.Text.c_str() + afterName + 1, " %*c %llu %llu %llu %llu", &field[0], &field[1], &field[2],
                        &field[3]) == 4 &&
            field[3] != 0 && field[3] == device)
            return true;
    }
    return false;
}

}  // namespace win32
