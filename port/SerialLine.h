// The serial port as a radio's line (port/RadioLine.h), opened the way the
// window opens it: through the Win32 layer, exclusively, on the CI-V line
// (port/CivLine.h), with DTR and RTS raised or kept low. When its device
// goes away it waits for it to come back (CreateDeviceWatchA), as the
// window and the share do.
#pragma once

#include "platform/win32/Win32.h"
#include "port/CivLine.h"
#include "port/RadioLine.h"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

// The port's device went away (hung up, unplugged, switched off): it may
// come back.
struct TPortGone : TPortError {
    TPortGone(const std::string& Text, DWORD Code) : TPortError(Text), Code(Code) {}
    DWORD Code;
};

// The port itself, for the line's thread: read, wait, wait for the device.
class TSerialPort {
public:
    // Name: "COMn" or the path of a device; RaiseLines: DTR and RTS high
    // (else kept low). Throws TPortError.
    TSerialPort(const std::string& Name, uint32_t Speed, bool RaiseLines = true);
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    const std::string& Name() const { return FName; }

    // Writes the bytes; throws TPortError when they cannot be sent.
    void Send(const std::string& Bytes);

    // Reads what has arrived into Buffer: the count, 0 when nothing is
    // there. Throws TPortGone when the device has gone, TPortError when the
    // port has failed otherwise.
    std::size_t Read(std::span<uint8_t> Buffer);

    // Blocks until bytes arrive (true) or Stop is called (false). Throws as
    // Read.
    bool WaitForBytes();

    // After TPortGone: gives the port up and waits, without looking again
    // and again, until its device opens again as before (true) or Stop is
    // called (false). Throws TPortError when it cannot be watched for.
    bool AwaitReturn();

    // From another thread: ends a WaitForBytes or AwaitReturn that blocks,
    // and every later one.
    void Stop();
    bool Stopped() const { return FStopped; }

private:
    void Open();
    void Close();
    [[noreturn]] void Fail(const std::string& What, DWORD Code) const;

    const std::string FName;
    const uint32_t FSpeed;
    const bool FRaiseLines;
    std::atomic<HANDLE> FHandle{INVALID_HANDLE_VALUE};  // invalid while the device is gone
    HANDLE FIoEvent = nullptr;
    std::atomic<HANDLE> FWatch{INVALID_HANDLE_VALUE};  // while the device is gone
    std::atomic<bool> FStopped{false};
};

class TSerialLine : public TRadioLine {
public:
    struct TSettings {
        std::string Name;  // "COMn" or the path of a device
        uint32_t Speed = 0;
        bool RaiseLines = true;  // DTR and RTS high, else kept low
        // A device that goes away ends the line (Fatal) instead of being
        // waited for: for what asks once and must not wait.
        bool GoneEnds = false;
    };
    // Opens the port (throws TPortError as OpenCivLine) and reads it on a
    // thread of its own, each read ReadPace after bytes were first there.
    // The line is open at once: Connected, with no text, comes first.
    TSerialLine(TSettings Settings, TBytesSink Sink, TNotice Notice);
    ~TSerialLine() override;

    void Stop() override;
    // A port that cannot take the bytes says why (Said) and drops them.
    bool Send(std::span<const uint8_t> Bytes) override;
    uint32_t Speed() const override { return FSettings.Speed; }
    bool SetSpeed(uint32_t) override { return false; }  // opened at one speed: another is another line

private:
    void Run();

    const TSettings FSettings;
    const TBytesSink FSink;
    const TNotice FNotice;
    TSerialPort FPort;
    std::mutex FSendLock;  // one write at a time, from any thread
    std::thread FThread;   // last: it starts once all above are ready
};
