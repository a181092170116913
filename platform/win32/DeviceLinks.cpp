// The links we make: a COM name's link to its device (DefineDosDeviceA),
// and the one through which another program opens a pseudo-port of ours.
#include "Devices.h"

#include "ComNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace win32 {

namespace fs = std::filesystem;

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
