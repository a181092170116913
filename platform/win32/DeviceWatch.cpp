// A watch for the return of a vanished serial device, on inotify: the COM
// link, every link it leads through and the device node, each seen through
// the folder that holds it (or the nearest folder above that exists).
#include "Devices.h"
#include "Handles.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace win32 {

namespace {

namespace fs = std::filesystem;

// Something new in a folder: a link or node made or moved in, or one whose
// owner or mode changed (a device node is made first and given to its group
// a moment later).
constexpr uint32_t Changes = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

constexpr int MaxLinks = 40;  // as the kernel follows them

class DeviceWatch : public HandleObject {
public:
    DeviceWatch(std::string Path, int Inotify, int Wake) : FPath(std::move(Path)), FInotify(Inotify), FWake(Wake) {
        WatchChain();
    }
    ~DeviceWatch() override {
        close(FInotify);
        close(FWake);
    }

    DWORD Wait(DWORD Timeout) override {
        pollfd fds[2] = {{FInotify, POLLIN, 0}, {FWake, POLLIN, 0}};
        int n;
        do n = poll(fds, 2, Timeout == INFINITE ? -1 : int(Timeout));
        while (n < 0 && errno == EINTR);
        if (n < 0 || (fds[1].revents & POLLIN)) {
            SetLastError(n < 0 ? DWORD(errno) : EBADF);  // closed meanwhile
            return WAIT_FAILED;
        }
        if (n == 0) return WAIT_TIMEOUT;
        alignas(inotify_event) char events[4096];
        while (read(FInotify, events, sizeof events) > 0) {
        }
        // The chain may lead through new links now.
        WatchChain();
        return WAIT_OBJECT_0;
    }

    BOOL Close() override {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
        return TRUE;
    }

private:
    void WatchFolder(fs::path Folder) {
        for (;;) {
            // /proc makes no inotify events; a link through it (a process's
            // root) comes back only with its process.
            if (Folder == "/proc" || Folder.string().starts_with("/proc/")) return;
            if (inotify_add_watch(FInotify, Folder.c_str(), Changes) >= 0 || Folder == Folder.root_path() ||
                Folder.empty())
                return;
            Folder = Folder.parent_path();
        }
    }

    void WatchChain() {
        fs::path path = FPath;
        for (int hop = 0; hop < MaxLinks; ++hop) {
            fs::path folder = path.parent_path();
            WatchFolder(folder);
            std::error_code ec;
            fs::path target = fs::read_symlink(path, ec);
            if (ec) return;  // the end of the chain, or a link that is missing
            path = target.is_absolute() ? target : folder / target;
        }
    }

    const std::string FPath;
    const int FInotify;
    const int FWake;  // CloseHandle ends a wait in progress
};

}  // namespace

}  // namespace win32

using namespace win32;

HANDLE CreateDeviceWatchA(LPCSTR lpFileName) {
    std::string path = lpFileName ? DeviceFromName(lpFileName) : std::string();
    if (path.empty()) {
        SetLastError(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) {
        SetLastError(DWORD(errno));
        return INVALID_HANDLE_VALUE;
    }
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        SetLastError(DWORD(errno));
        close(inotify);
        return INVALID_HANDLE_VALUE;
    }
    return AddHandle(std::make_shared<DeviceWatch>(std::move(path), inotify, wake));
}
