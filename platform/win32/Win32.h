// The serial communications, synchronisation and registry calls of Win32,
// with their names and shapes, on POSIX. Only what Quarlo's programs use is
// here.
//
// Serial devices: "COMn" (or "\\.\COMn") is the device that
// ConfigDir()/dosdevices/comN links to, else /dev/ttyS<n-1>; an absolute
// path names a device directly. A device is always opened exclusively and
// for overlapped I/O: a device that another program has open, locks (flock)
// or marks with a UUCP lock file (/var/lock/LCK..name) is refused with
// EBUSY, and a lock file of our own marks it while it is open here. It
// opens with an empty receive queue, and closing gives it back with the line
// settings it had.
//
// Error codes are the platform's errno values, except ERROR_IO_PENDING and
// WAIT_TIMEOUT, which keep their Win32 values. The last error is kept per
// thread.
#pragma once

#include <cstdint>
#include <string>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int;
using HANDLE = void*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD MAXDWORD = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t(-1));

// Only ever passed as a null pointer.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Error codes with Win32 values; all others are errno values.
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// CreateFileA
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// The device control block: the line settings of a serial port.
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE TWOSTOPBITS = 2;

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    // One 32-bit flags word, lowest bit first.
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28);

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

// Queue counts of a port, filled by ClearCommError.
struct COMSTAT {
    DWORD cbInQue;
    DWORD cbOutQue;
};

// The completion record of an overlapped read or write: the event in hEvent
// is reset when the operation starts and set when it completes. Results are
// given only for an operation that completes at once (through the byte
// count argument); nothing is written into the record later.
struct OVERLAPPED {
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// Line events (SetCommMask, WaitCommEvent)
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_CTS = 0x0008;
constexpr DWORD EV_DSR = 0x0010;
constexpr DWORD EV_RLSD = 0x0020;
constexpr DWORD EV_BREAK = 0x0040;
constexpr DWORD EV_RING = 0x0100;

// Modem input lines (GetCommModemStatus)
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// PurgeComm
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// EscapeCommFunction
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL SetCommState(HANDLE hFile, const DCB* lpDCB);
BOOL SetCommTimeouts(HANDLE hFile, const COMMTIMEOUTS* lpCommTimeouts);
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
// Blocks until an event of the mask occurs (TRUE, the events in
// *lpEvtMask), the mask is changed (TRUE, no events) or the port is closed
// or hung up (FALSE). Only the blocking form: lpOverlapped must be null.
BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, OVERLAPPED* lpOverlapped);
BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat);
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* lpOverlapped);

// Not a Win32 call (a Win32 program learns of a returning device from
// WM_DEVICECHANGE): a handle that WaitForSingleObject finds signalled when
// the device of a port name (as for CreateFileA) may have come back, that is
// when its COM link, a link it leads through or the device node was made,
// moved in or changed since the watch was made or last waited for. Found by
// inotify, never by looking again and again. CloseHandle from another thread
// ends a wait in progress with WAIT_FAILED.
HANDLE CreateDeviceWatchA(LPCSTR lpFileName);

// Not a Win32 call: a handle that WaitForSingleObject finds signalled when a
// serial device may have come or gone since the watch was made or last
// waited for: a name made, removed or moved in lpDevRoot (/dev) or in its
// serial/by-id folder. By inotify; CloseHandle from another thread ends a
// wait in progress with WAIT_FAILED.
HANDLE CreateDeviceListWatchA(LPCSTR lpDevRoot);

// Makes the port name lpDeviceName ("COMn") lead to lpTargetPath: as Wine
// keeps its DOS devices, a symbolic link DosDevicesDir()/comN, made or
// replaced at once (never missing in between). A file or folder in its place
// is never replaced: EEXIST. dwFlags must be 0.
BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath);

// Not a Win32 call (on Win32 a pair of virtual ports comes from a driver):
// a port whose other end another program opens as its serial device, a
// pseudo-terminal linked at lpLinkName. The handle takes the port calls
// above (ReadFile, WriteFile, SetCommMask, WaitCommEvent, PurgeComm,
// CloseHandle), as a null-modem line to that program would: what it writes
// is read here, what is written here it reads, and while no program holds
// the other end (also before the first one came), bytes written here go
// nowhere and reading finds none. A program that leaves does not leave
// unread bytes to the next one, and writes still pending for it end at
// once. GetCommModemStatus shows DSR and RLSD on while a program holds the
// other end (its DTR, as a null-modem line carries it); there are no other
// modem lines. The other end is raw, and readable and writable by this user
// only; it carries no speed. lpLinkName is never followed: where
// anything other than a link to a pseudo-terminal that is gone stands there,
// the call fails with EEXIST. CloseHandle removes the link.
HANDLE CreatePseudoPortA(LPCSTR lpLinkName);

// Events are unnamed: a name is refused.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// Leaves the last error as it was unless the wait fails.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL CloseHandle(HANDLE hObject);

// The registry: HKEY_CURRENT_USER only, kept in one text file in the
// registry export format, ConfigDir()/HKCU.reg. Reading never creates
// anything. Every write replaces the file atomically and keeps every other
// key and value in it; a file that cannot be parsed reads as empty and is
// kept aside as HKCU.reg.bad (HKCU.reg.bad.N when that is taken) before a
// new one is written. Key and value names compare without regard to case.
// Results are error codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_MORE_DATA, or the errno value of a failed write.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LONG = int32_t;
using REGSAM = DWORD;
using LPSTR = char*;
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001));

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
// Value types. Values of other kinds (hex:...) are kept in the file as they
// stand and read as REG_NONE without data.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

// A key exists when it is listed in the file or one of its subkeys is.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Opens the key or makes it; a new key reaches the file with its first value.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
// "" or null names the key's default value. REG_SZ data ends with a zero
// byte, counted in *lpcbData.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, BYTE* lpData,
                      LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// ERROR_FILE_NOT_FOUND when there is no such value.
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LONG RegCloseKey(HKEY hKey);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
void Sleep(DWORD dwMilliseconds);

// The system's message text for an error code.
std::string SysErrorMessage(DWORD ErrorCode);
