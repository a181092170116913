#include "monitor/Port.h"

#include "port/CivLine.h"

#include <cerrno>

namespace {

// How long a frame may take to leave; without flow control it goes at once.
constexpr DWORD SendTimeoutMs = 10000;

}  // namespace


TMonitorPort::TMonitorPort(const std::string& Name, uint32_t Speed, bool RaiseLines) : FName(Name) {
    FHandle = OpenCivLine(Name, Speed, RaiseLines);
    FIoEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!FIoEvent) Fail(FName, "cannot set up", GetLastError());
    if (!SetCommMask(FHandle, EV_RXCHAR)) Fail(FName, "cannot set up", GetLastError());
}

TMonitorPort::~TMonitorPort() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseCivLine(FHandle);
    if (FIoEvent) CloseHandle(FIoEvent);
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
