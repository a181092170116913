#include "Devices.h"

#include "ConfigDir.h"
#include "SmallFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace win32 {

namespace {

namespace fs = std::filesystem;

constexpr char LockDir[] = "/var/lock";

// "COMn" or "\\.\COMn", n from 1; 0 for any other name.
int ComNumber(std::string_view Name) {
    if (Name.starts_with("\\\\.\\")) Name.remove_prefix(4);
    if (Name.size() < 4) return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(Name[i])) != "COM"[i]) return 0;
    Name.remove_prefix(3);
    if (Name.front() == '0') return 0;
    int number = 0;
    auto [end, error] = std::from_chars(Name.data(), Name.data() + Name.size(), number);
    if (error != std::errc() || end != Name.data() + Name.size() || number < 1) return 0;
    return number;
}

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

// The owner of a lock file: its pid, 0 when the file holds none we can
// read, -1 when there is no such file. Opened without blocking: a FIFO or a
// device planted in the lock folder (every user may write there) is no lock
// anyone can have made, and counts as held.
pid_t LockOwner(const std::string& Path) {
    int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? -1 : 0;
    struct stat st;
    char text[32] = {};
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    // The old binary form: four bytes that are not all ASCII digits (a pid
    // written as text without its line feed may be four bytes long too).
    if (n == sizeof(int32_t) && !std::all_of(text, text + n, [](char c) { return c >= '0' && c <= '9'; })) {
        int32_t pid;
        std::memcpy(&pid, text, sizeof pid);
        return pid > 0 ? pid : 0;
    }
    if (n <= 0) return 0;
    long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid < INT32_MAX ? pid_t(pid) : 0;
}

bool Alive(pid_t Pid) { return kill(Pid, 0) == 0 || errno == EPERM; }

}  // namespace

int MakePeerLink(const std::string& Path, const std::string& Target) {
    struct stat st;
    if (lstat(Path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return EEXIST;
        std::error_code ec;
        const fs::path old = fs::read_symlink(Path, ec);
        struct stat target;
        // A pseudo-terminal that is gone, or the one just made for us (its
        // number came free again); a live one is somebody's.
        const bool gone = !ec && old.string().starts_with("/dev/pts/") && lstat(old.c_str(), &target) != 0 &&
                          errno == ENOENT;
        if (!gone && !(!ec && old == Target)) return EEXIST;
        if (unlink(Path.c_str()) != 0 && errno != ENOENT) return errno;
    } else if (errno != ENOENT) {
        return errno;
    }
    // symlink() makes nothing where something has appeared meanwhile.
    return symlink(Target.c_str(), Path.c_str()) == 0 ? 0 : errno;
}

void RemovePeerLink(const std::string& Path, const std::string& Target) {
    std::error_code ec;
    if (fs::read_symlink(Path, ec) == Target && !ec) unlink(Path.c_str());
}

std::vector<std::string> DevicePlaces(std::string_view Name) {
    if (Name.starts_with("/")) return {std::string(Name)};
    int number = ComNumber(Name);
    if (number == 0) return {};
    std::vector<std::string> places;
    fs::path folder = DosDevicesDir();
    if (!folder.empty()) places.push_back((folder / ("com" + std::to_string(number))).string());
    places.push_back("/dev/ttyS" + std::to_string(number - 1));
    return places;
}

std::string DeviceFromName(std::string_view Name) {
    std::vector<std::string> places = DevicePlaces(Name);
    for (const std::string& place : places) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(place, ec))) return place;
    }
    return places.empty() ? std::string() : places.back();
}

bool OpenElsewhere(dev_t Device) {
    Dir proc(opendir("/proc"));
    if (!proc) return false;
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
                return true;
        }
    }
    return false;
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

std::string TUucpLock::LockPath(const std::string& DevicePath) {
    std::error_code ec;
    fs::path device = fs::canonical(DevicePath, ec);
    if (ec) device = DevicePath;
    return std::string(LockDir) + "/LCK.." + device.filename().string();
}

int TUucpLock::Acquire(const std::string& DevicePath) {
    Release();
    const std::string path = LockPath(DevicePath);
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
    // Written whole under a name of its own, then linked into place: nobody
    // ever reads a half-written lock.
    std::string temp = std::string(LockDir) + "/LTMP.XXXXXX";
    for (int attempt = 0; attempt < 2; ++attempt) {
        pid_t owner = LockOwner(path);
        if (owner == 0 || (owner > 0 && owner != getpid() && Alive(owner))) return EBUSY;
        if (owner > 0) unlink(path.c_str());  // left by a process that is gone, or by us

        int fd = mkstemp(temp.data());
        if (fd < 0) return 0;  // the lock folder is not ours to write
        bool written = fchmod(fd, 0644) == 0 && write(fd, text, 11) == 11;
        close(fd);
        int linked = written ? link(temp.c_str(), path.c_str()) : -1;
        int error = errno;
        unlink(temp.c_str());
        temp = std::string(LockDir) + "/LTMP.XXXXXX";
        if (linked == 0) {
            FPath = path;
            return 0;
        }
        if (!written || error != EEXIST) return 0;
        // Someone locked it just now: look at the owner once more.
    }
    return EBUSY;
}

void TUucpLock::Release() {
    if (FPath.empty()) return;
    // Only while it is still ours.
    if (LockOwner(FPath) == getpid()) unlink(FPath.c_str());
    FPath.clear();
}

}  // namespace win32
