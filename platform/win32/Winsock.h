// Winsock's calls for UDP and TCP (winsock2.h, ws2tcpip.h), as the
// network radio and the serial server's line use them, on POSIX sockets.
//
// The socket calls themselves have the same names and shapes in both and
// are the system's: socket, bind, getsockname, connect, sendto, recvfrom,
// getaddrinfo, freeaddrinfo, gai_strerror, gethostname, send, recv,
// getsockopt, htons, ntohs, htonl, ntohl. Here are those that differ: closing a socket, its non-blocking
// mode, the error of the last call, and the event objects on which one
// thread waits for its sockets and for a wake-up from another thread at once.
#pragma once

#include "Win32.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// WSAGetLastError's codes are errno values; under Winsock's names, those
// that callers test.
inline constexpr int WSAEWOULDBLOCK = EWOULDBLOCK;
inline constexpr int WSAEINTR = EINTR;
// A non-blocking connect under way: Winsock says WSAEWOULDBLOCK, POSIX this.
inline constexpr int WSAEINPROGRESS = EINPROGRESS;

int closesocket(SOCKET s);
// FIONBIO with a non-zero *argp makes calls on the socket return at once
// (WSAEWOULDBLOCK) instead of waiting.
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
int WSAGetLastError();

// Event objects for sockets: manual-reset events that WSAEventSelect ties
// to sockets. WSAWaitForMultipleEvents takes these only, not the events of
// CreateEventA.
using WSAEVENT = HANDLE;
inline const WSAEVENT WSA_INVALID_EVENT = nullptr;
inline constexpr DWORD WSA_MAXIMUM_WAIT_EVENTS = 64;
inline constexpr DWORD WSA_WAIT_EVENT_0 = WAIT_OBJECT_0;
inline constexpr DWORD WSA_WAIT_TIMEOUT = WAIT_TIMEOUT;
inline constexpr DWORD WSA_WAIT_FAILED = WAIT_FAILED;
inline constexpr DWORD WSA_INFINITE = INFINITE;
// The network events a socket can be tied for: something to read, room to
// write, a connect that ended (either way), the peer's end of the stream.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT hEvent);
BOOL WSASetEvent(WSAEVENT hEvent);
BOOL WSAResetEvent(WSAEVENT hEvent);
// Ties the socket to the event for the network events (0 unties it; so does
// closesocket): the event counts as signalled while one of them holds on
// the socket (a datagram or bytes wait, the stream ended, a connect ended,
// there is room to write), besides WSASetEvent. Unlike Winsock's, these are
// states, not records: a reader reads until WSAEWOULDBLOCK, and a socket
// tied for FD_WRITE while it can write wakes every wait. 0 or SOCKET_ERROR.
int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, long lNetworkEvents);
// Waits until one of the events is signalled: WSA_WAIT_EVENT_0 plus the
// lowest index of those that are; WSA_WAIT_TIMEOUT after dwTimeout ms
// (WSA_INFINITE: no limit); WSA_WAIT_FAILED with the last error set. Only
// the form that waits for any one event, without alerts.
DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout,
                               BOOL fAlertable);
