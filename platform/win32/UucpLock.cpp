// UUCP-style lock files in /var/lock, as other Linux serial programs make
// them.
#include "Devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace win32 {

namespace {

namespace fs = std::filesystem;

constexpr char LockDir[] = "/var/lock";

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

}  // namespace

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
        if (owner == 0 || (owner > 0 && owner != getpid() && ProcessAlive(owner))) return EBUSY;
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
