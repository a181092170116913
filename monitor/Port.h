// The serial port, opened the way the window opens it: through the Win32
// layer, exclusively, on the CI-V line (port/CivLine.h), with DTR and RTS
// raised or kept low.
#pragma once

#include "platform/win32/Win32.h"
#include "port/CivLine.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

class TMonitorPort {
public:
    // Name: "COMn" or the path of a device; RaiseLines: DTR and RTS high
    // (else kept low). Throws TPortError.
    TMonitorPort(const std::string& Name, uint32_t Speed, bool RaiseLines = true);
    ~TMonitorPort();
    TMonitorPort(const TMonitorPort&) = delete;
    TMonitorPort& operator=(const TMonitorPort&) = delete;

    const std::string& Name() const { return FName; }

    // Writes the bytes; throws TPortError when they cannot be sent.
    void Send(const std::string& Bytes);

    // Reads what has arrived into Buffer: the count, 0 when nothing is
    // there. Throws TPortError when the port has failed.
    std::size_t Read(std::span<uint8_t> Buffer);

    // Blocks until bytes arrive (true) or Stop is called (false). Throws
    // TPortError when the port fails or goes away.
    bool WaitForBytes();

    // From another thread: ends a WaitForBytes that blocks, and every later one.
    void Stop();
    bool Stopped() const { return FStopped; }

private:
    [[noreturn]] static void Fail(const std::string& Name, const std::string& What, DWORD Code);

    std::string FName;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    HANDLE FIoEvent = nullptr;
    std::atomic<bool> FStopped{false};
};
