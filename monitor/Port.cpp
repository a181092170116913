#include "monitor/Port.h"

#include "platform/win32/ConfigDir.h"
#include "port/CivLine.h"

#include <cerrno>

namespace {

// How long a frame may take to leave; without flow control it goes at once.
constexpr DWORD SendTimeoutMs = 10000;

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

TMonitorPort::TMonitorPort(const std::string& Name, uint32_t Speed) : FName(Name) {
    FHandle = OpenLine(Name, Speed);
    FIoEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!FIoEvent) Fail(FName, "cannot set up", GetLastError());
    if (!SetCommMask(FHandle, EV_RXCHAR)) Fail(FName, "cannot set up", GetLastError());
}

TMonitorPort::~TMonitorPort() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseLine(FHandle);
    if (FIoEvent) CloseHandle(FIoEvent);
}

HANDLE TMonitorPort::OpenLine(const std::string& Name, uint32_t Speed) {
    HANDLE Handle = CreateFileA(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        const DWORD Code = GetLastError();
        throw TPortError("cannot open " + Name + ": " + SysErrorMessage(Code) + OpenHint(Name, Code));
    }
    const auto SetUpFails = [&](const std::string& What) {
        const DWORD Code = GetLastError();
        CloseHandle(Handle);
        Fail(Name, What, Code);
    };
    if (!SetCivLine(Handle, Speed)) SetUpFails("cannot run at " + std::to_string(Speed) + " baud");
    return Handle;
}

void TMonitorPort::CloseLine(HANDLE Handle) {
    PurgeComm(Handle, PURGE_TXABORT | PURGE_RXABORT);
    EscapeCommFunction(Handle, CLRDTR);
    EscapeCommFunction(Handle, CLRRTS);
    CloseHandle(Handle);
}

void TMonitorPort::Fail(const std::string& Name, const std::string& What, DWORD Code) {
    throw TPortError(Name + ": " + What + ": " + SysErrorMessage(Code));
}

void TMonitorPort::Send(const std::string& Bytes) {
    OVERLAPPED Io{};
    Io.hEvent = FIoEvent;
    DWORD Done = 0;
    if (WriteFile(FHandle, Bytes.data(), DWORD(Bytes.size()), &Done, &Io)) return;
    if (GetLastError() != ERROR_IO_PENDING) Fail(FName, "cannot send", GetLastError());
    // Pending: the layer ends it when all is written.
    switch (WaitForSingleObject(FIoEvent, SendTimeoutMs)) {
    case WAIT_OBJECT_0: return;
    case WAIT_TIMEOUT: throw TPortError(FName + ": cannot send: the port takes no bytes");
    default: Fail(FName, "cannot send", GetLastError());
    }
}

std::size_t TMonitorPort::Read(std::span<uint8_t> Buffer) {
    OVERLAPPED Io{};
    DWORD Done = 0;
    if (!ReadFile(FHandle, Buffer.data(), DWORD(Buffer.size()), &Done, &Io)) Fail(FName, "the port is gone", GetLastError());
    return Done;
}

bool TMonitorPort::WaitForBytes() {
    for (;;) {
        if (FStopped) return false;
        DWORD Events = 0;
        if (!WaitCommEvent(FHandle, &Events, nullptr)) {
            if (FStopped) return false;  // the mask went while the wait began
            Fail(FName, "the port is gone", GetLastError());
        }
        if (Events & EV_RXCHAR) return true;
        // No events: the mask changed, which Stop does.
    }
}

void TMonitorPort::Stop() {
    FStopped = true;
    SetCommMask(FHandle, 0);
}
