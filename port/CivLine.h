// The CI-V line as both programs run it: 8 data bits, no parity, one stop
// bit, no flow control, with DTR and RTS raised while the port is open
// (interface cables take their power from them).
#pragma once

#include "platform/win32/Win32.h"

#include <stdexcept>
#include <string>

// The receive and transmit queue sizes asked of the driver.
inline constexpr WORD CivQueueSize = 1024;

// The device control block of the line at Speed. Flow control is off, so
// DTR and RTS stay where EscapeCommFunction puts them.
DCB CivLineDcb(DWORD Speed);

// Sets an open port up for the line at Speed: its queues, the line, reads
// that return at once with what has arrived, DTR and RTS raised (or, without
// RaiseLines, lowered: for a radio that transmits while one is high). False,
// with the code in GetLastError, when the port refuses the line.
bool SetCivLine(HANDLE Port, DWORD Speed, bool RaiseLines = true);

// A port that cannot be opened or set up, or has gone: a message for the user.
struct TPortError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Name: "COMn" or the path of a device, opened exclusively for overlapped
// use and set up with SetCivLine. Throws TPortError with what the failure
// means to the user. CloseCivLine gives it back with the lines low.
HANDLE OpenCivLine(const std::string& Name, DWORD Speed, bool RaiseLines = true);

// Name: as for OpenCivLine. Who holds its device: "ModemManager, process
// 812, holds it", with what keeps it away when it is a program that a
// desktop starts by itself; empty when none is seen.
std::string PortHolder(const std::string& Name);
void CloseCivLine(HANDLE Port);
