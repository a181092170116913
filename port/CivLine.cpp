#include "port/CivLine.h"

#include "platform/win32/ConfigDir.h"

#include <cerrno>

namespace {

bool IsComName(const std::string& Name) { return !Name.empty() && Name.front() != '/'; }

// What a failed opening means, in the user's words.
std::string OpenHint(const std::string& Name, DWORD Code) {
    switch (Code) {
    case EBUSY: return " (another program holds it)";
    case EACCES: return " (no permission; is the user in the dialout group?)";
    case ENOENT: {
        if (!IsComName(Name)) return "";
        std::string Number = Name.substr(Name.find_first_of("0123456789"));
        return " (link its device as " + (DosDevicesDir() / ("com" + Number)).string() + ")";
    }
    default: return "";
    }
}

}  // namespace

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
