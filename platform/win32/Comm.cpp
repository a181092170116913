// Serial ports: the Win32 communications calls on a Linux terminal device.
#include "CommPort.h"

#include <termios.h>

namespace win32 {

namespace {

std::shared_ptr<CommPort> FindPort(HANDLE Handle) { return FindHandle<CommPort>(Handle); }

// The event of a completion record, or null when it names none. False when
// it names one that does not exist.
bool CompletionEvent(const OVERLAPPED* Record, std::shared_ptr<Event>& Completion) {
    if (!Record) {
        SetLastError(EINVAL);  // only overlapped I/O is offered
        return false;
    }
    if (!Record->hEvent) return true;
    Completion = FindHandle<Event>(Record->hEvent);
    return Completion != nullptr;
}

}  // namespace

}  // namespace win32

using namespace win32;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    // Serial devices only, opened as Win32 requires them to be: existing,
    // exclusive (whatever the share mode asks) and here always overlapped.
    if (dwCreationDisposition != OPEN_EXISTING || !(dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED)) {
        SetLastError(EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = lpFileName ? DeviceFromName(lpFileName) : std::string();
    if (path.empty()) {
        SetLastError(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    auto port = CommPort::Open(path);
    if (!port) return INVALID_HANDLE_VALUE;
    return AddHandle(std::move(port));
}

HANDLE CreatePseudoPortA(LPCSTR lpLinkName) {
    if (!lpLinkName || !*lpLinkName) {
        SetLastError(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    auto port = CommPort::OpenPseudo(lpLinkName);
    if (!port) return INVALID_HANDLE_VALUE;
    return AddHandle(std::move(port));
}

BOOL SetupComm(HANDLE hFile, DWORD, DWORD) {
    // The kernel's queues have sizes of their own.
    return FindPort(hFile) ? TRUE : FALSE;
}

BOOL SetCommState(HANDLE hFile, const DCB* lpDCB) {
    auto port = FindPort(hFile);
    if (!port) return FALSE;
    return ApplyDcb(port->Fd(), *lpDCB) ? TRUE : FALSE;
}

BOOL SetCommTimeouts(HANDLE hFile, const COMMTIMEOUTS* lpCommTimeouts) {
    auto port = FindPort(hFile);
    return port ? port->SetTimeouts(*lpCommTimeouts) : FALSE;
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
    auto port = FindPort(hFile);
    return port ? port->SetMask(dwEvtMask) : FALSE;
}

BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, OVERLAPPED* lpOverlapped) {
    if (lpOverlapped) {
        SetLastError(EINVAL);
        return FALSE;
    }
    auto port = FindPort(hFile);
    return port ? port->WaitEvent(*lpEvtMask) : FALSE;
}

BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat) {
    auto port = FindPort(hFile);
    return port ? port->ModemStatus(*lpModemStat) : FALSE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat) {
    auto port = FindPort(hFile);
    if (!port) return FALSE;
    COMSTAT status{};
    if (!port->QueueCounts(status)) return FALSE;
    // Line errors (framing, overrun, parity) are not reported.
    if (lpErrors) *lpErrors = 0;
    if (lpStat) *lpStat = status;
    return TRUE;
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    auto port = FindPort(hFile);
    return port ? port->Purge(dwFlags) : FALSE;
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
    struct LineRequest {
        DWORD Function;
        unsigned long Request;
        int Line;
    };
    static constexpr LineRequest Requests[] = {
        {SETRTS, TIOCMBIS, TIOCM_RTS},
        {CLRRTS, TIOCMBIC, TIOCM_RTS},
        {SETDTR, TIOCMBIS, TIOCM_DTR},
        {CLRDTR, TIOCMBIC, TIOCM_DTR},
    };
    auto port = FindPort(hFile);
    if (!port) return FALSE;
    for (const LineRequest& r : Requests) {
        if (r.Function != dwFunc) continue;
        // A pseudo-terminal has no modem lines and refuses: ENOTTY.
        if (ioctl(port->Fd(), r.Request, &r.Line) != 0) {
            SetLastError(DWORD(errno));
            return FALSE;
        }
        return TRUE;
    }
    SetLastError(EINVAL);
    return FALSE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    std::shared_ptr<Event> completion;
    if (!CompletionEvent(lpOverlapped, completion)) return FALSE;
    auto port = FindPort(hFile);
    return port ? port->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, completion) : FALSE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    std::shared_ptr<Event> completion;
    if (!CompletionEvent(lpOverlapped, completion)) return FALSE;
    auto port = FindPort(hFile);
    return port ? port->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, completion) : FALSE;
}
