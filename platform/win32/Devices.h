// Inside the Win32 layer: which device a port name stands for, and the other
// programs that may be using it.
#pragma once

#include "Win32.h"

#include <sys/types.h>

#include <cerrno>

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

// Where udev names serial devices by maker, product and serial number.
inline constexpr char ByIdFolder[] = "/dev/serial/by-id";

// A serial device to pick from.
struct TSerialDevice {
    std::string Path;    // what to open or link: a /dev/serial/by-id name, else the node
    std::string Device;  // the node it leads to, "ttyUSB0"
    // What the system says of it: the words of its /dev/serial/by-id name
    // ("Silicon Labs CP2102 USB to UART Bridge Controller IC-7300 03001234"),
    // else its USB product, else "USB serial device".
    std::string Description;
};

// The serial devices of the machine, DevRoot and SysRoot standing for /dev
// and /sys (a test gives a fake tree): every /dev/serial/by-id name that
// leads to a device, then the ttyUSB and ttyACM devices without such a
// name, then the ttyS devices with a UART behind them. A call of our own:
// a Win32 program asks the SetupAPI.
std::vector<TSerialDevice> ListSerialDevices(const std::string& DevRoot = "/dev",
                                             const std::string& SysRoot = "/sys");

// The words of a /dev/serial/by-id name, its maker, product and serial:
// "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_IC-7300_03001234-if00-port0"
// gives "Silicon Labs CP2102 USB to UART Bridge Controller IC-7300 03001234".
std::string DescribeByIdName(std::string_view Name);

// The path of a /dev/serial/by-id name ("usb-...-if00-port0") when there is
// such a name, whether its device is there or not; else empty.
std::string ByIdPath(std::string_view Name, const std::string& DevRoot = "/dev");

// What to link for a device the user names by Path: the /dev/serial/by-id
// name that leads to the same device, so that the link survives a re-plug;
// else Path itself.
std::string PreferredDevicePath(const std::string& Path, const std::string& DevRoot = "/dev",
                                const std::string& SysRoot = "/sys");

// Where a port name leads at the end of its links: "ttyUSB0", "pts/3";
// empty when it leads nowhere.
std::string DeviceNode(std::string_view Name);

// The link through which another program opens a pseudo-terminal of ours.
// Made only where nothing is, or where a link to a pseudo-terminal that is
// gone stands (left by a program that ended without removing it), or one to
// Target itself (its number came free and back to us); a file, a
// folder or any other link at Path is refused with EEXIST, and Path itself
// is never followed. 0 or an errno value.
int MakePeerLink(const std::string& Path, const std::string& Target);
// Removes the link if it still leads to Target.
void RemovePeerLink(const std::string& Path, const std::string& Target);

// Failures that mean the device itself has gone: it was hung up, unplugged
// or switched off.
inline bool DeviceGone(DWORD Code) { return Code == EIO || Code == ENODEV || Code == ENXIO; }

// Whether a process runs (one of another user's counts).
bool ProcessAlive(pid_t Pid);

// Another process that has the device open, found as fuser finds it:
// through /proc/PID/fd; 0 when none is seen. Only processes this user may
// look into are seen (all of them for root).
pid_t ProcessHolding(dev_t Device);
inline bool OpenElsewhere(dev_t Device) { return ProcessHolding(Device) != 0; }
// The name a process runs under (/proc/PID/comm); empty when it is gone.
std::string ProcessName(pid_t Pid);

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
