#include "port/CivLine.h"

#include "platform/win32/ComNames.h"
#include "platform/win32/Devices.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

// Programs that a Linux desktop starts by itself and that take USB serial
// ports, and what keeps them away from the radio's.
struct TKnownHolder {
    const char* Name;  // as /proc/PID/comm has it
    const char* Advice;
};
constexpr TKnownHolder KnownHolders[] = {
    {"ModemManager",
     "ModemManager tries every new serial port as a modem; a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" "
     "for the radio's USB device keeps it away"},
    {"brltty",
     "brltty takes USB serial adapters for braille displays; \"sudo systemctl mask brltty-udev.service\" "
     "(or removing the package brltty) keeps it away"},
};

// What a failed opening means, in the user's words.
std::string OpenHint(const std::string& Name, DWORD Code) {
    switch (Code) {
    case EBUSY: {
        const std::string Holder = PortHolder(Name);
        return " (" + (Holder.empty() ? std::string("another program holds it") : Holder) + ")";
    }
    case EACCES: return " (no permission; is the user in the dialout group?)";
    case ENOENT: {
        const int Number = win32::ComNumber(Name);
        const std::filesystem::path Link = Number ? win32::ComLink(Number) : std::filesystem::path();
        return Link.empty() ? "" : " (link its device as " + Link.string() + ")";
    }
    default: return "";
    }
}

}  // namespace

std::string PortHolder(const std::string& Name) {
    const std::string Device = win32::DeviceFromName(Name);
    struct stat St;
    const pid_t Pid =
        !Device.empty() && stat(Device.c_str(), &St) == 0 && S_ISCHR(St.st_mode) ? win32::ProcessHolding(St.st_rdev) : 0;
    const std::string Program = Pid ? win32::ProcessName(Pid) : "";
    if (Program.empty()) return "";
    std::string Text = Program + ", process " + std::to_string(Pid) + ", holds it";
    for (const TKnownHolder& Known : KnownHolders)
        if (Program == Known.Name) Text += ": " + std::string(Known.Advice);
    return Text;
}

DCB CivLineDcb(DWORD Speed) {
    DCB Dcb{};
    Dcb.DCBlength = sizeof(DCB);
    Dcb.BaudRate = Speed;
    Dcb.fBinary = 1;  // the only mode Win32 has
    Dcb.ByteSize = 8;
    Dcb.Parity = NOPARITY;
    Dcb.StopBits = ONESTOPBIT;
    return Dcb;
}

bool SetCivLine(HANDLE Port, DWORD Speed, bool RaiseLines) {
    const DCB Dcb = CivLineDcb(Speed);
    COMMTIMEOUTS ReadAtOnce{MAXDWORD, 0, 0, 0, 0};
    if (!SetupComm(Port, CivQueueSize, CivQueueSize) || !SetCommState(Port, &Dcb) ||
        !SetCommTimeouts(Port, &ReadAtOnce))
        return false;
    // A device without modem lines (a pseudo-terminal) refuses: no matter.
    EscapeCommFunction(Port, RaiseLines ? SETDTR : CLRDTR);
    EscapeCommFunction(Port, RaiseLines ? SETRTS : CLRRTS);
    return true;
}

HANDLE OpenCivLine(const std::string& Name, DWORD Speed, bool RaiseLines) {
    HANDLE Port = CreateFileA(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (Port == INVALID_HANDLE_VALUE) {
        const DWORD Code = GetLastError();
        throw TPortError("cannot open " + Name + ": " + SysErrorMessage(Code) + OpenHint(Name, Code));
    }
    // At once, before the slow line settings: open() raised them.
    if (!RaiseLines) {
        EscapeCommFunction(Port, CLRDTR);
        EscapeCommFunction(Port, CLRRTS);
    }
    if (!SetCivLine(Port, Speed, RaiseLines)) {
        const DWORD Code = GetLastError();
        CloseHandle(Port);
        throw TPortError(Name + ": cannot run at " + std::to_string(Speed) + " baud: " + SysErrorMessage(Code));
    }
    return Port;
}

void CloseCivLine(HANDLE Port) {
    PurgeComm(Port, PURGE_TXABORT | PURGE_RXABORT);
    EscapeCommFunction(Port, CLRDTR);
    EscapeCommFunction(Port, CLRRTS);
    CloseHandle(Port);
}
