#include "Handles.h"

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace win32 {

namespace {

struct HandleTable {
    std::mutex Lock;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> Objects;
    // Numbers are never used twice, so a stale handle cannot reach a newer
    // object. They start high and step by 4 so they look like no small
    // integer or -1.
    uintptr_t Next = 0x1000;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

thread_local DWORD LastError = 0;

// Counts the handles taken out of the table. A look-up remembered while it
// stood still holds: handle numbers are never used twice.
std::atomic<uint64_t> Removals{0};

// The last look-ups of this thread. Reading a port byte by byte looks up
// the port and the event of its completion record for every byte.
struct Remembered {
    uintptr_t Number = 0;
    uint64_t Removals = 0;
    std::weak_ptr<HandleObject> Object;  // never keeps a closed object alive
};
thread_local std::array<Remembered, 2> LastFound;
thread_local size_t NextRemembered = 0;

}  // namespace

HANDLE AddHandle(std::shared_ptr<HandleObject> Object) {
    HandleTable& t = Table();
    std::lock_guard lock(t.Lock);
    uintptr_t number = t.Next;
    t.Next += 4;
    t.Objects.emplace(number, std::move(Object));
    return reinterpret_cast<HANDLE>(number);
}

std::shared_ptr<HandleObject> FindAnyHandle(HANDLE Handle) {
    const uintptr_t number = reinterpret_cast<uintptr_t>(Handle);
    // Read before the look-up: a removal after it makes the look-up stale.
    const uint64_t removals = Removals.load(std::memory_order_acquire);
    for (const Remembered& r : LastFound)
        if (r.Number == number && r.Removals == removals)
            if (auto object = r.Object.lock()) return object;
    std::shared_ptr<HandleObject> found;
    {
        HandleTable& t = Table();
        std::lock_guard lock(t.Lock);
        auto it = t.Objects.find(number);
        if (it == t.Objects.end()) return nullptr;
        found = it->second;
    }
    LastFound[NextRemembered++ % LastFound.size()] = {number, removals, found};
    return found;
}

void Event::Set() {
    std::lock_guard lock(FLock);
    FSignalled = true;
    if (FManualReset)
        FChanged.notify_all();
    else
        FChanged.notify_one();
}

void Event::Reset() {
    std::lock_guard lock(FLock);
    FSignalled = false;
}

DWORD Event::Wait(DWORD Timeout) {
    std::unique_lock lock(FLock);
    auto signalled = [this] { return FSignalled; };
    if (Timeout == INFINITE)
        FChanged.wait(lock, signalled);
    else if (!FChanged.wait_for(lock, std::chrono::milliseconds(Timeout), signalled))
        return WAIT_TIMEOUT;
    if (!FManualReset) FSignalled = false;
    return WAIT_OBJECT_0;
}

}  // namespace win32

using namespace win32;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    // Named events are shared between processes on Win32; nothing here
    // needs that, so a name is refused rather than silently ignored.
    if (lpName) {
        SetLastError(EINVAL);
        return nullptr;
    }
    return AddHandle(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL SetEvent(HANDLE hEvent) {
    auto event = FindHandle<Event>(hEvent);
    if (!event) return FALSE;
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    auto event = FindHandle<Event>(hEvent);
    if (!event) return FALSE;
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto object = FindAnyHandle(hHandle);
    if (!object) {
        SetLastError(EBADF);
        return WAIT_FAILED;
    }
    return object->Wait(dwMilliseconds);
}

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<HandleObject> object;
    {
        HandleTable& t = Table();
        std::lock_guard lock(t.Lock);
        auto it = t.Objects.find(reinterpret_cast<uintptr_t>(hObject));
        if (it == t.Objects.end()) {
            SetLastError(EBADF);
            return FALSE;
        }
        object = std::move(it->second);
        t.Objects.erase(it);
        Removals.fetch_add(1, std::memory_order_release);
    }
    return object->Close();
}

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD dwErrCode) { LastError = dwErrCode; }

void Sleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }

std::string SysErrorMessage(DWORD ErrorCode) {
    switch (ErrorCode) {
    case ERROR_IO_PENDING:
        return "Overlapped I/O operation is in progress.";
    case WAIT_TIMEOUT:
        return "The wait operation timed out.";
    }
    char buffer[256];
    return strerror_r(int(ErrorCode), buffer, sizeof buffer);  // the GNU form: returns the text
}
