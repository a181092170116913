#include "Devices.h"

#include "ComNames.h"
#include "SmallFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace win32 {

namespace {

namespace fs = std::filesystem;

constexpr char LockDir[] = "/var/lock";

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

// "ttyUSB12" for Prefix "ttyUSB": the number, else -1.
int NodeNumber(std::string_view Name, std::string_view Prefix) {
    if (!Name.starts_with(Prefix)) return -1;
    Name.remove_prefix(Prefix.size());
    int number = -1;
    auto [end, error] = std::from_chars(Name.data(), Name.data() + Name.size(), number);
    if (Name.empty() || error != std::errc() || end != Name.data() + Name.size()) return -1;
    return number;
}

// The nodes listed, in this order; ttyS only with a UART behind it.
constexpr std::string_view NodePrefixes[] = {"ttyUSB", "ttyACM", "ttyS"};

// One line of a sysfs attribute, without its line end; empty when missing.
std::string Attribute(const fs::path& Path) {
    TSmallFile file = ReadSmallFile(Path.string(), 4096);
    if (file.Result != TSmallFileResult::Ok) return {};
    std::string text = file.Text.substr(0, file.Text.find('\n'));
    return text;
}

// A serial core port whose type is 0 (unknown) has no UART: the placeholder
// ports every PC lists.
bool HasUart(const fs::path& SysRoot, const std::string& Node) {
    std::string type = Attribute(SysRoot / "class/tty" / Node / "type");
    return !type.empty() && type != "0";
}

// The USB product of a ttyUSB (interface, then device) or ttyACM (device)
// node, when sysfs names one.
std::string UsbProduct(const fs::path& SysRoot, const std::string& Node) {
    const fs::path device = SysRoot / "class/tty" / Node / "device";
    for (const char* up : {"../product", "../../product"}) {
        std::string product = Attribute(device / up);
        if (!product.empty()) return product;
    }
    return {};
}

std::string Spaced(std::string Text) {
    std::replace(Text.begin(), Text.end(), '_', ' ');
    return Text;
}

// The node that a link in Folder leads to, inside Root when it is absolute
// under /dev: "ttyUSB0"; empty when it leads nowhere.
std::string LinkNode(const fs::path& Root, const fs::path& Link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(Link, ec);
    if (ec) return {};
    if (target.is_absolute()) {
        // Inside the tree given, or a /dev path that the tree stands for.
        fs::path rel = target.lexically_relative(Root);
        if (rel.empty() || rel.begin()->string() == "..") rel = target.lexically_relative("/dev");
        if (rel.empty() || rel.begin()->string() == "..") return {};
        target = Root / rel;
    } else {
        target = (Link.parent_path() / target).lexically_normal();
    }
    fs::path rel = target.lexically_relative(Root);
    if (rel.empty() || rel.begin()->string() == ".." || !fs::exists(target, ec)) return {};
    return rel.string();
}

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
    if (fs::path link = ComLink(number); !link.empty()) places.push_back(link.string());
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

std::string DescribeByIdName(std::string_view Name) {
    // usb-<maker>_<product>_<serial>-if<NN>[-port<N>], blanks made underscores.
    if (Name.starts_with("usb-")) Name.remove_prefix(4);
    if (size_t at = Name.rfind("-if"); at != std::string_view::npos) Name = Name.substr(0, at);
    return Spaced(std::string(Name));
}

std::vector<TSerialDevice> ListSerialDevices(const std::string& DevRoot, const std::string& SysRoot) {
    const fs::path dev = DevRoot, sys = SysRoot;
    std::vector<TSerialDevice> devices;
    std::set<std::string> named;  // nodes that have a by-id name
    std::error_code ec;
    std::vector<fs::path> links;
    for (const fs::directory_entry& entry : fs::directory_iterator(dev / fs::path(ByIdFolder).lexically_relative("/dev"), ec))
        links.push_back(entry.path());
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::string node = LinkNode(dev, link);
        if (node.empty()) continue;  // a stale name of a device that is gone
        named.insert(node);
        devices.push_back({link.string(), node, DescribeByIdName(link.filename().string())});
    }

    // The other nodes, each kind in the order of its number.
    std::map<std::pair<size_t, int>, std::string> nodes;
    for (const fs::directory_entry& entry : fs::directory_iterator(dev, ec)) {
        const std::string name = entry.path().filename().string();
        for (size_t kind = 0; kind < std::size(NodePrefixes); ++kind)
            if (int number = NodeNumber(name, NodePrefixes[kind]); number >= 0) nodes[{kind, number}] = name;
    }
    for (const auto& [key, node] : nodes) {
        if (named.count(node)) continue;
        if (NodePrefixes[key.first] == "ttyS") {
            if (HasUart(sys, node)) devices.push_back({(dev / node).string(), node, "serial port"});
            continue;
        }
        std::string product = UsbProduct(sys, node);
        devices.push_back({(dev / node).string(), node, product.empty() ? "USB serial device" : product});
    }
    return devices;
}

std::string ByIdPath(std::string_view Name, const std::string& DevRoot) {
    if (Name.empty() || Name.find('/') != std::string_view::npos || Name == "." || Name == "..") return {};
    const fs::path path = fs::path(DevRoot) / fs::path(ByIdFolder).lexically_relative("/dev") / Name;
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) ? path.string() : std::string();
}

std::string PreferredDevicePath(const std::string& Path, const std::string& DevRoot, const std::string& SysRoot) {
    std::error_code ec;
    const fs::path device = fs::canonical(Path, ec);
    if (ec) return Path;
    for (const TSerialDevice& d : ListSerialDevices(DevRoot, SysRoot)) {
        if (d.Device.empty() || d.Path == Path) continue;
        if (fs::canonical(d.Path, ec) == device && !ec) return d.Path;
    }
    return Path;
}

std::string DeviceNode(std::string_view Name) {
    std::string place = DeviceFromName(Name);
    if (place.empty()) return {};
    std::error_code ec;
    fs::path node = fs::canonical(place, ec);
    if (ec) return {};
    fs::path rel = node.lexically_relative("/dev");
    return rel.empty() || rel.begin()->string() == ".." ? node.string() : rel.string();
}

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

BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath) {
    namespace fs = std::filesystem;
    const int number = lpDeviceName ? win32::ComNumber(lpDeviceName) : 0;
    if (dwFlags != 0 || number == 0 || !lpTargetPath || !*lpTargetPath) {
        SetLastError(EINVAL);
        return FALSE;
    }
    const fs::path link = win32::ComLink(number);
    if (link.empty()) {
        SetLastError(ENOENT);
        return FALSE;
    }
    const fs::path folder = link.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        SetLastError(DWORD(ec.value()));
        return FALSE;
    }
    struct stat st;
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        SetLastError(EEXIST);  // the user's own file or folder
        return FALSE;
    }
    // Made under a name of its own and renamed into place.
    const fs::path temp = folder / ("." + link.filename().string() + "." + std::to_string(getpid()));
    unlink(temp.c_str());
    if (symlink(lpTargetPath, temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        SetLastError(DWORD(error));
        return FALSE;
    }
    return TRUE;
}
