// Winsock's event objects for sockets, on poll: an event is an eventfd
// (readable while set) and the sockets tied to it.
#include "Winsock.h"

#include "Handles.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace win32 {

namespace {

class SocketEvent : public HandleObject {
public:
    explicit SocketEvent(int Fd) : FFd(Fd) {}
    ~SocketEvent() override { close(FFd); }

    void Set() {
        const uint64_t One = 1;
        [[maybe_unused]] ssize_t n = write(FFd, &One, sizeof One);
    }
    void Reset() {
        uint64_t Count;
        [[maybe_unused]] ssize_t n = read(FFd, &Count, sizeof Count);
    }
    void Tie(SOCKET s, short Events) {
        std::lock_guard lock(FLock);
        Untie(s, lock);
        FSockets.push_back({s, Events});
    }
    void Untie(SOCKET s) {
        std::lock_guard lock(FLock);
        Untie(s, lock);
    }
    // What a wait looks at: the event itself, then its sockets.
    void AddTo(std::vector<pollfd>& Fds) {
        Fds.push_back({FFd, POLLIN, 0});
        std::lock_guard lock(FLock);
        for (const auto& [s, events] : FSockets) Fds.push_back({s, events, 0});
    }
    DWORD Wait(DWORD Timeout) override;

private:
    void Untie(SOCKET s, const std::lock_guard<std::mutex>&) {
        std::erase_if(FSockets, [s](const auto& Tied) { return Tied.first == s; });
    }

    const int FFd;
    std::mutex FLock;
    std::vector<std::pair<SOCKET, short>> FSockets;  // and what poll waits for on each
};

// Which event each socket is tied to, so that closing the socket unties it
// before its number can stand for another file.
struct Ties {
    std::mutex Lock;
    std::map<SOCKET, std::weak_ptr<SocketEvent>> Of;
};

Ties& AllTies() {
    static Ties ties;
    return ties;
}

void Untie(SOCKET s) {
    Ties& t = AllTies();
    std::lock_guard lock(t.Lock);
    auto it = t.Of.find(s);
    if (it == t.Of.end()) return;
    if (auto event = it->second.lock()) event->Untie(s);
    t.Of.erase(it);
}

DWORD WaitForAny(const std::vector<SocketEvent*>& Events, DWORD Timeout) {
    std::vector<pollfd> fds;
    std::vector<size_t> ends;  // where each event's descriptors end
    for (SocketEvent* e : Events) {
        e->AddTo(fds);
        ends.push_back(fds.size());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
    for (;;) {
        int wait = -1;
        if (Timeout != WSA_INFINITE) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = int(std::max<long long>(0, left.count()));
        }
        const int n = poll(fds.data(), fds.size(), wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(DWORD(errno));  // errno stays as WSAGetLastError's
            return WSA_WAIT_FAILED;
        }
        if (n == 0) return WSA_WAIT_TIMEOUT;
        size_t from = 0;
        for (size_t i = 0; i < Events.size(); from = ends[i++])
            for (size_t k = from; k < ends[i]; ++k)
                if (fds[k].revents) return WSA_WAIT_EVENT_0 + DWORD(i);
    }
}

DWORD SocketEvent::Wait(DWORD Timeout) { return WaitForAny({this}, Timeout); }

// The event behind a handle, or null with the error EBADF for both
// GetLastError and WSAGetLastError.
std::shared_ptr<SocketEvent> FindEvent(WSAEVENT Handle) {
    auto event = FindHandle<SocketEvent>(Handle);
    if (!event) errno = EBADF;
    return event;
}

}  // namespace

}  // namespace win32

using namespace win32;

int closesocket(SOCKET s) {
    Untie(s);
    return close(s);
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    int on = *argp != 0;
    return ioctl(s, static_cast<unsigned long>(cmd), &on);
}

int WSAGetLastError() { return errno; }

WSAEVENT WSACreateEvent() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return WSA_INVALID_EVENT;
    return AddHandle(std::make_shared<SocketEvent>(fd));
}

BOOL WSACloseEvent(WSAEVENT hEvent) { return CloseHandle(hEvent); }

BOOL WSASetEvent(WSAEVENT hEvent) {
    auto event = FindEvent(hEvent);
    if (!event) return FALSE;
    event->Set();
    return TRUE;
}

BOOL WSAResetEvent(WSAEVENT hEvent) {
    auto event = FindEvent(hEvent);
    if (!event) return FALSE;
    event->Reset();
    return TRUE;
}

int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, long lNetworkEvents) {
    Untie(s);
    if (lNetworkEvents == 0) return 0;
    auto event = FindEvent(hEventObject);
    if (!event) return SOCKET_ERROR;
    if ((lNetworkEvents & ~(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE)) != 0) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    // Something to read, or the end (EOF), shows as POLLIN; a connect that
    // ended and room to write as POLLOUT; poll adds errors and hang-ups.
    short events = 0;
    if (lNetworkEvents & (FD_READ | FD_CLOSE)) events |= POLLIN;
    if (lNetworkEvents & (FD_WRITE | FD_CONNECT)) events |= POLLOUT;
    Ties& t = AllTies();
    std::lock_guard lock(t.Lock);
    event->Tie(s, events);
    t.Of[s] = event;
    return 0;
}

DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout, BOOL fAlertable) {
    if (cEvents == 0 || cEvents > WSA_MAXIMUM_WAIT_EVENTS || fWaitAll || fAlertable) {
        errno = EINVAL;
        SetLastError(EINVAL);
        return WSA_WAIT_FAILED;
    }
    // Held for the wait: an event closed meanwhile lives until it ends.
    std::vector<std::shared_ptr<SocketEvent>> held;
    std::vector<SocketEvent*> events;
    for (DWORD i = 0; i < cEvents; ++i) {
        auto event = FindEvent(lphEvents[i]);
        if (!event) return WSA_WAIT_FAILED;
        events.push_back(event.get());
        held.push_back(std::move(event));
    }
    return WaitForAny(events, dwTimeout);
}
