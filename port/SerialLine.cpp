#include "port/SerialLine.h"

#include "platform/win32/Devices.h"
#include "platform/win32/ReadPace.h"
#include "port/CivLine.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// How long a frame may take to leave; without flow control it goes at once.
constexpr DWORD SendTimeoutMs = 10000;

}  // namespace

TSerialPort::TSerialPort(const std::string& Name, uint32_t Speed, bool RaiseLines)
    : FName(Name), FSpeed(Speed), FRaiseLines(RaiseLines) {
    FIoEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!FIoEvent) Fail("cannot set up", GetLastError());
    try {
        Open();
    } catch (...) {
        CloseHandle(FIoEvent);
        throw;
    }
}

TSerialPort::~TSerialPort() {
    Close();
    if (FIoEvent) CloseHandle(FIoEvent);
}

void TSerialPort::Open() {
    HANDLE Handle = OpenCivLine(FName, FSpeed, FRaiseLines);
    if (!SetCommMask(Handle, EV_RXCHAR)) {
        const DWORD Code = GetLastError();
        CloseCivLine(Handle);
        Fail("cannot set up", Code);
    }
    FHandle = Handle;
}

void TSerialPort::Close() {
    if (HANDLE Handle = FHandle.exchange(INVALID_HANDLE_VALUE); Handle != INVALID_HANDLE_VALUE) CloseCivLine(Handle);
}

void TSerialPort::Fail(const std::string& What, DWORD Code) const {
    const std::string Text = FName + ": " + What + ": " + SysErrorMessage(Code);
    if (win32::DeviceGone(Code)) throw TPortGone(Text, Code);
    throw TPortError(Text);
}

void TSerialPort::Send(const std::string& Bytes) {
    OVERLAPPED Io{};
    Io.hEvent = FIoEvent;
    DWORD Done = 0;
    if (WriteFile(FHandle, Bytes.data(), DWORD(Bytes.size()), &Done, &Io)) return;
    if (GetLastError() != ERROR_IO_PENDING) Fail("cannot send", GetLastError());
    // Pending: the layer ends it when all is written.
    switch (WaitForSingleObject(FIoEvent, SendTimeoutMs)) {
    case WAIT_OBJECT_0: return;
    case WAIT_TIMEOUT: throw TPortError(FName + ": cannot send: the port takes no bytes");
    default: Fail("cannot send", GetLastError());
    }
}

std::size_t TSerialPort::Read(std::span<uint8_t> Buffer) {
    OVERLAPPED Io{};
    DWORD Done = 0;
    if (!ReadFile(FHandle, Buffer.data(), DWORD(Buffer.size()), &Done, &Io)) Fail("the port is gone", GetLastError());
    return Done;
}

bool TSerialPort::WaitForBytes() {
    for (;;) {
        if (FStopped) return false;
        DWORD Events = 0;
        if (!WaitCommEvent(FHandle, &Events, nullptr)) {
            if (FStopped) return false;  // the mask went while the wait began
            Fail("the port is gone", GetLastError());
        }
        if (Events & EV_RXCHAR) return true;
        // No events: the mask changed, which Stop does.
    }
}

bool TSerialPort::AwaitReturn() {
    Close();  // its lock and device go, for whatever comes back
    HANDLE Watch = CreateDeviceWatchA(FName.c_str());
    if (Watch == INVALID_HANDLE_VALUE) throw TPortError(FName + ": cannot watch for it: " + SysErrorMessage(GetLastError()));
    FWatch = Watch;
    bool Back = false;
    // Looked at once before the first wait: it may be back already.
    while (!FStopped) {
        try {
            Open();
            Back = true;
            break;
        } catch (const TPortError&) {
            // Not yet: a node made but not yet given to its group, or still missing.
        }
        if (WaitForSingleObject(Watch, INFINITE) != WAIT_OBJECT_0) break;  // Stop closed the watch
    }
    if (HANDLE Mine = FWatch.exchange(INVALID_HANDLE_VALUE); Mine != INVALID_HANDLE_VALUE) CloseHandle(Mine);
    return Back && !FStopped;
}

void TSerialPort::Stop() {
    FStopped = true;
    if (HANDLE Handle = FHandle.load(); Handle != INVALID_HANDLE_VALUE) SetCommMask(Handle, 0);
    if (HANDLE Watch = FWatch.exchange(INVALID_HANDLE_VALUE); Watch != INVALID_HANDLE_VALUE) CloseHandle(Watch);
}

TSerialLine::TSerialLine(TSettings Settings, TBytesSink Sink, TNotice Notice)
    : FSettings(std::move(Settings)),
      FSink(std::move(Sink)),
      FNotice(std::move(Notice)),
      FPort(FSettings.Name, FSettings.Speed, FSettings.RaiseLines),
      FThread([this] { Run(); }) {}

TSerialLine::~TSerialLine() { Stop(); }

void TSerialLine::Stop() {
    FPort.Stop();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TSerialLine::Send(std::span<const uint8_t> Bytes) {
    std::lock_guard Guard(FSendLock);
    try {
        FPort.Send(std::string(Bytes.begin(), Bytes.end()));
        return true;
    } catch (const TPortError& E) {
        FNotice(E.what(), TNoticeKind::Said);
        return false;
    }
}

void TSerialLine::Run() {
    const std::string& Name = FSettings.Name;
    try {
        FNotice("", TNoticeKind::Connected);
        std::array<uint8_t, 4096> Buffer;
        while (!FPort.Stopped()) {
            std::size_t N = 0;
            try {
                N = FPort.Read(Buffer);
                if (N == 0) {
                    if (!FPort.WaitForBytes()) break;
                    // A USB adapter hands bytes on every millisecond, a few at a
                    // time: gathered for a moment, they cost a tenth of the
                    // wake-ups and no byte (the driver keeps them meanwhile).
                    std::this_thread::sleep_for(ReadPace);
                    continue;
                }
            } catch (const TPortGone& E) {
                if (FSettings.GoneEnds) throw;
                FNotice(Name + " is gone: " + SysErrorMessage(E.Code) + "; waiting for it to come back", TNoticeKind::Lost);
                if (!FPort.AwaitReturn()) break;
                FNotice(Name + " is back", TNoticeKind::Back);
                continue;
            }
            FSink(std::span<const uint8_t>(Buffer.data(), N), std::chrono::system_clock::now());
        }
    } catch (const std::exception& E) {
        FNotice(E.what(), TNoticeKind::Fatal);
    }
}
