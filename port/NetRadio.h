// A radio on the network as a CI-V port: Icom's remote protocol
// (net/IcomClient.h) kept by a thread of its own on three UDP sockets and
// the real clock. The radio's CI-V bytes are handed over in order as they
// come, ours go out as they are given, and when the radio falls silent the
// port connects again by itself as soon as it answers. Plain C++ on net/
// and the Win32 layer's sockets.
#pragma once

#include "civ/quarlo_timestamp.h"
#include "net/HostPort.h"
#include "port/RadioLine.h"
#include "net/IcomClient.h"

#include "platform/win32/Winsock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Where a radio is: a host name or IPv4 address, and its control port.
using TNetAddress = net::THostPort;

// "HOST" or "HOST:PORT" (net::ParseHostPort), the radio's 50001 when no
// port is given. Throws std::invalid_argument with a message for the user.
inline TNetAddress ParseNetAddress(const std::string& Text) { return net::ParseHostPort(Text, net::DefaultControlPort); }
// "HOST:PORT".
inline std::string ShowNetAddress(const TNetAddress& Address) { return net::ShowHostPort(Address); }

// Its notices: Lost when the radio stopped answering (the port connects
// again by itself), Gap for datagrams of its CI-V stream that were lost.
class TNetRadio : public TRadioLine {
public:
    struct TSettings {
        TNetAddress Address;
        std::string User, Password;  // never shown: no message holds the password
        std::string ClientName;      // what the radio tells others of us; empty: this computer's name
    };

    // Bytes given to Send that wait for the thread, at most; beyond it they
    // are dropped, as a line that is not read drops them.
    static constexpr size_t SendQueueLimit = 1 << 16;
    // A radio that others hold is asked again after this long.
    static constexpr std::chrono::seconds RetryPause{3};
    // A radio still held by an earlier session of this computer (a program
    // killed without saying goodbye) is waited for this long at the start:
    // the radio keeps a session that ended unannounced about 20 s (Hamlib,
    // rigs/icom/ICOM.md, "A failed connect leaves the radio busy for its own
    // timeout ... Wait ~20 s"; a server drops a silent client after 15 s:
    // network.md).
    static constexpr std::chrono::seconds OwnSessionWait{30};
    // Lost datagrams are told at most this often, summed.
    static constexpr std::chrono::seconds GapNoticePause{1};

    // Starts connecting on a thread of its own; every outcome comes as a notice.
    TNetRadio(TSettings Settings, TBytesSink Sink, TNotice Notice);
    ~TNetRadio() override;
    TNetRadio(const TNetRadio&) = delete;
    TNetRadio& operator=(const TNetRadio&) = delete;

    // Ends the session properly (the radio is free for the next program at
    // once) and the thread; no call of the sink or the notice follows.
    void Stop() override;

    // From any thread: the bytes go to the radio. They are dropped (false)
    // while the radio is not connected, and when the queue is full.
    bool Send(std::span<const uint8_t> Bytes) override;
    // No line speed over the network.
    uint32_t Speed() const override { return 0; }
    bool SetSpeed(uint32_t) override { return false; }

    // What the radio told of itself, once connected.
    net::TIcomClient::TRadioInfo Radio() const;
    // Our ports for the three streams (control, CI-V, audio); 0 until bound.
    std::array<uint16_t, 3> LocalPorts() const;

    // Counts over every session, for tests and benchmarks.
    struct TCounts {
        uint64_t Datagrams = 0;  // received
        uint64_t Foreign = 0;    // from anyone but the radio, ignored
        uint64_t Invalid = 0;    // from the radio but no packet, ignored
        uint64_t Dropped = 0;    // bytes for the radio that were not sent
        uint64_t Sessions = 0;   // sessions begun
    };
    TCounts Counts() const;

private:
    void Run();
    void OpenSockets();
    // Runs one session until it ends or the port stops; whether it was open.
    // Again: an earlier one was.
    bool RunSession(bool Again);
    void Serve(net::TTime Until);
    void Receive(net::TTime Now);
    void Flush(TWallTime At);
    void TellGaps(net::TTime Now);
    void SendQueued(net::TTime Now);
    void Pause(std::chrono::milliseconds Wait);
    void Say(const std::string& Text, TNoticeKind Kind);
    std::string Where() const;
    std::string Failure(net::TClientState State) const;

    const TSettings FSettings;
    const TBytesSink FSink;
    const TNotice FNotice;
    std::string FClientName;

    WSAEVENT FEvent = WSA_INVALID_EVENT;  // the sockets, Send and Stop
    SOCKET FSockets[3] = {INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET};  // control, CI-V, audio
    net::TEndpoint FRadioAt;
    uint32_t FLocalAddress = 0;
    std::array<uint16_t, 3> FLocalPorts{};  // written under FLock
    std::unique_ptr<net::TIcomClient> FSession;  // the thread's
    uint64_t FGapsTold = 0;      // of the session's CivLost
    net::TTime FGapToldAt{};

    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock;  // guards these and FLocalPorts
    std::vector<uint8_t> FToRadio;
    bool FOpen = false;
    net::TIcomClient::TRadioInfo FRadio;

    std::atomic<uint64_t> FDatagrams{0}, FForeign{0}, FInvalid{0}, FDropped{0}, FSessions{0};
    std::thread FThread;  // last: it starts once all above are ready
};
