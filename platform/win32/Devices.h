// Inside the Win32 layer: which device a port name stands for, and the other
// programs that may be using it.
#pragma once

#include "Win32.h"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// "COMn" or "\\.\COMn" (n from 1): the device that DosDevicesDir()/comN
// links to, or /dev/ttyS<n-1> without such a link. A link that exists is
// used even when it points nowhere: its device is then missing, and another
// port must not be opened in its place. An absolute path names a device
// directly. Empty for any other name.
std::string DeviceFromName(std::string_view Name);

// Every path through which a port name may lead to a device, whether it
// exists now or not: for COMn its link and /dev/ttyS<n-1>.
std::vector<std::string> DevicePlaces(std::string_view Name);

// The link through which another program opens a pseudo-terminal of ours.
// Made only where nothing is, or where a link to a pseudo-terminal that is
// gone stands (left by a program that ended without removing it), or one to
// Target itself (its number came free and back to us); a file, a
// folder or any other link at Path is refused with EEXIST, and Path itself
// is never followed. 0 or an errno value.
int MakePeerLink(const std::string& Path, const std::string& Target);
// Removes the link if it still leads to Target.
void RemovePeerLink(const std::string& Path, const std::string& Target);

// Whether another process has the device open, found as fuser finds it:
// through /proc/PID/fd. Only processes this user may look into are seen
// (all of them for root).
bool OpenElsewhere(dev_t Device);

// Whether the terminal open as Fd is the controlling terminal of a session
// (any process's, as /proc/PID/stat shows it; /dev/tty counts as the
// terminal it stands for): a user's own terminal is never a port.
bool ControllingTerminal(int Fd);

// A UUCP-style lock file, as other Linux serial programs make them:
// /var/lock/LCK..<device name>, holding the owner's process id as ten ASCII
// digits and a line feed.
class TUucpLock {
public:
    TUucpLock() = default;
    ~TUucpLock() { Release(); }
    TUucpLock(const TUucpLock&) = delete;
    TUucpLock& operator=(const TUucpLock&) = delete;

    // 0 when the device is ours to use, EBUSY when a live process holds its
    // lock (a lock file that cannot be read counts as held). A lock left by
    // a process that is gone is removed. Where the lock folder cannot be
    // written, the device is used without a lock of ours.
    int Acquire(const std::string& DevicePath);
    // Removes our lock file, if we made one.
    void Release();

    // Where the lock of a device lives.
    static std::string LockPath(const std::string& DevicePath);

private:
    std::string FPath;  // our lock file; empty while we hold none
};

}  // namespace win32
