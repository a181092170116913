// Inside the Win32 layer: the objects behind handles.
//
// A handle is a number in a table, never a pointer to the object: a handle
// that was closed is simply not found (EBADF), even while another thread
// still uses the object it stood for. Each call holds its own reference to
// the object for as long as it runs.
#pragma once

#include "Win32.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace win32 {

class HandleObject {
public:
    virtual ~HandleObject() = default;
    // CloseHandle: the handle is already out of the table. Wakes whoever
    // waits on the object; the object itself lives on until its last user
    // lets go.
    virtual BOOL Close() { return TRUE; }
    // WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with
    // the last error set. Objects that cannot be waited for refuse.
    virtual DWORD Wait(DWORD) {
        SetLastError(EINVAL);
        return WAIT_FAILED;
    }
};

HANDLE AddHandle(std::shared_ptr<HandleObject> Object);

// The object behind a handle, or null with the last error EBADF.
template <class T>
std::shared_ptr<T> FindHandle(HANDLE Handle);

std::shared_ptr<HandleObject> FindAnyHandle(HANDLE Handle);

template <class T>
std::shared_ptr<T> FindHandle(HANDLE Handle) {
    auto found = std::dynamic_pointer_cast<T>(FindAnyHandle(Handle));
    if (!found) SetLastError(EBADF);
    return found;
}

// An event object: signalled or not; an auto-reset event lets one waiter
// through and resets itself.
class Event : public HandleObject {
public:
    Event(bool ManualReset, bool InitialState) : FManualReset(ManualReset), FSignalled(InitialState) {}

    void Set();
    void Reset();
    // Signalled within Timeout (INFINITE: no limit)?
    DWORD Wait(DWORD Timeout) override;

private:
    const bool FManualReset;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FSignalled;
};

}  // namespace win32
