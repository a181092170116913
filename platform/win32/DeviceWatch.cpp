// A watch for the return of a vanished serial device, on inotify: the COM
// link (also while it does not exist), every link it leads through and the
// device node, each seen through the folder that holds it (or the nearest
// folder above that exists).
#include "Devices.h"
#include "Handles.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace win32 {

namespace {

namespace fs = std::filesystem;

// Something new in a folder: a link or node made or moved in, or one whose
// owner or mode changed (a device node is made first and given to its group
// a moment later).
constexpr uint32_t Changes = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

constexpr int MaxLinks = 40;  // as the kernel follows them

// A wait for changes in watched folders, signalled when one that matters came.
class InotifyWatch : public HandleObject {
public:
    InotifyWatch(int Inotify, int Wake) : FInotify(Inotify), FWake(Wake) {}
    ~InotifyWatch() override {
        close(FInotify);
        close(FWake);
    }

    DWORD Wait(DWORD Timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
        for (;;) {
            int wait = -1;
            if (Timeout != INFINITE)
                wait = int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(
                                                    deadline - std::chrono::steady_clock::now())
                                                    .count()));
            pollfd fds[2] = {{FInotify, POLLIN, 0}, {FWake, POLLIN, 0}};
            int n = poll(fds, 2, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN)) {
                SetLastError(n < 0 ? DWORD(errno) : EBADF);  // closed meanwhile
                return WAIT_FAILED;
            }
            if (n == 0) return WAIT_TIMEOUT;
            if (TakeEvents()) {
                Rewatch();
                return WAIT_OBJECT_0;
            }
        }
    }

    BOOL Close() override {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
        return TRUE;
    }

protected:
    // Whether an event concerns what is watched for.
    virtual bool Relevant(const inotify_event& Event) const = 0;
    // After a relevant change: the watches for what may have changed with it.
    virtual void Rewatch() = 0;

    const int FInotify;

private:
    // Reads the events that have come; true when one of them is relevant.
    bool TakeEvents() {
        bool relevant = false;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(FInotify, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_Q_OVERFLOW) || Relevant(*event)) relevant = true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return relevant;
    }

    const int FWake;  // CloseHandle ends a wait in progress
};

class DeviceWatch : public InotifyWatch {
public:
    DeviceWatch(std::vector<std::string> Places, int Inotify, int Wake)
        : InotifyWatch(Inotify, Wake), FPlaces(std::move(Places)) {
        WatchChains();
    }

private:
    // A name on the way to the device. Other names in the same folders
    // (another terminal opened, another device plugged in) are passed over.
    bool Relevant(const inotify_event& Event) const override {
        return Event.len && FNames.count({Event.wd, Event.name});
    }
    // The chains may lead through new links now.
    void Rewatch() override { WatchChains(); }

    // Watches the folder of Path for Path's name, or, while that folder does
    // not exist, the nearest one above it for the name of the folder on the
    // way.
    void Watch(fs::path Path) {
        fs::path name = Path.filename();
        fs::path folder = Path.parent_path();
        for (;;) {
            // /proc makes no inotify events; a link through it (a process's
            // root) comes back only with its process.
            if (folder.empty() || folder == "/proc" || folder.string().starts_with("/proc/")) return;
            int wd = inotify_add_watch(FInotify, folder.c_str(), Changes);
            if (wd >= 0) {
                FNames.emplace(wd, name.string());
                return;
            }
            if (folder == folder.root_path()) return;
            name = folder.filename();
            folder = folder.parent_path();
        }
    }

    void WatchChains() {
        FNames.clear();
        for (const std::string& place : FPlaces) WatchChain(place);
    }

    void WatchChain(fs::path Path) {
        for (int hop = 0; hop < MaxLinks; ++hop) {
            Watch(Path);
            std::error_code ec;
            fs::path target = fs::read_symlink(Path, ec);
            if (ec) return;  // the end of the chain, or a link that is missing
            Path = (target.is_absolute() ? target : Path.parent_path() / target).lexically_normal();
        }
    }

    // Where the device may come back: a COM link (made again, perhaps) and
    // the fallback device.
    const std::vector<std::string> FPlaces;
    // The names on the way to the device, each with the watch of its folder.
    std::set<std::pair<int, std::string>> FNames;
};

// Names made, removed or moved in the device folder and its by-id folder.
class DeviceListWatch : public InotifyWatch {
public:
    DeviceListWatch(fs::path DevRoot, int Inotify, int Wake)
        : InotifyWatch(Inotify, Wake), FByIdParent(DevRoot / "serial") {
        FRoot = inotify_add_watch(FInotify, DevRoot.c_str(), ListChanges);
        WatchById();
    }

private:
    static constexpr uint32_t ListChanges = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR;

    // A serial device that may have come or gone; other devices in the
    // device folder (a disk, a sound card) are passed over.
    bool Relevant(const inotify_event& Event) const override {
        const std::string_view name = Event.len ? Event.name : "";
        return Event.wd != FRoot || name.starts_with("tty") || name == "serial";
    }
    // The folders come with the first USB serial device.
    void Rewatch() override { WatchById(); }

    // Adding a watch again is harmless: inotify gives the same one back.
    void WatchById() {
        inotify_add_watch(FInotify, FByIdParent.c_str(), ListChanges);
        inotify_add_watch(FInotify, (FByIdParent / "by-id").c_str(), ListChanges);
    }

    const fs::path FByIdParent;
    int FRoot = -1;  // the watch of the device folder itself
};

}  // namespace

}  // namespace win32

using namespace win32;

namespace {

// A watch of kind W on its own inotify instance and wake-up event.
template <class W, class Where>
HANDLE MakeWatch(Where&& Place) {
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
    return AddHandle(std::make_shared<W>(std::forward<Where>(Place), inotify, wake));
}

}  // namespace

HANDLE CreateDeviceListWatchA(LPCSTR lpDevRoot) {
    if (!lpDevRoot || !*lpDevRoot) {
        SetLastError(EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    return MakeWatch<DeviceListWatch>(fs::path(lpDevRoot));
}

HANDLE CreateDeviceWatchA(LPCSTR lpFileName) {
    std::vector<std::string> places = lpFileName ? DevicePlaces(lpFileName) : std::vector<std::string>();
    if (places.empty()) {
        SetLastError(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    return MakeWatch<DeviceWatch>(std::move(places));
}
