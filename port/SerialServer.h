// A radio behind a serial server (ser2net and its kind): its serial line
// served over TCP, raw (tcp:HOST:PORT) or as telnet with RFC 2217's COM
// port option (rfc2217:HOST:PORT), which also sets the line's speed, 8N1,
// no flow control, and DTR and RTS. A peer on the network cannot be watched
// as a device node can: a lost connection is tried again every RetryPause.
#pragma once

#include "net/HostPort.h"
#include "net/Lookup.h"
#include "port/RadioLine.h"
#include "port/Telnet.h"

#include "platform/win32/Winsock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TSerialServerAddress {
    enum class TMode : uint8_t { Raw, Rfc2217 };
    TMode Mode = TMode::Raw;
    net::THostPort At;
};

// "tcp:HOST:PORT" or "rfc2217:HOST:PORT" (HOST a name, an IPv4 address or
// [IPv6]); nullopt for any other text (a device's path). Throws
// std::invalid_argument with a message for the user when the text is one of
// these but the host or port is wrong.
std::optional<TSerialServerAddress> ParseSerialServer(const std::string& Text);
// As the user writes it.
std::string ShowSerialServer(const TSerialServerAddress& Address);

class TSerialServerLine : public TRadioLine {
public:
    struct TSettings {
        TSerialServerAddress Address;
        uint32_t Speed = 19200;      // RFC 2217 only
        bool RaiseDtrRts = true;     // RFC 2217 only: false keeps both low (some radios key on them)
    };
    static constexpr std::chrono::seconds RetryPause{2};
    // A connect that has not ended by then is given up and tried again.
    static constexpr std::chrono::seconds ConnectLimit{5};
    // Bytes given to Send that wait for the thread, at most.
    static constexpr size_t SendQueueLimit = 1 << 16;

    // Starts connecting on a thread of its own; every outcome comes as a
    // notice. A host name that cannot be found at the start is Fatal.
    TSerialServerLine(TSettings Settings, TBytesSink Sink, TNotice Notice);
    ~TSerialServerLine() override;
    TSerialServerLine(const TSerialServerLine&) = delete;
    TSerialServerLine& operator=(const TSerialServerLine&) = delete;

    void Stop() override;
    bool Send(std::span<const uint8_t> Bytes) override;
    uint32_t Speed() const override;
    bool SetSpeed(uint32_t Baud) override;

private:
    void Run();
    // One connection, from connecting to its end; whether it was open.
    bool RunConnection(const std::vector<net::TSocketAddress>& Addresses, std::string& Why);
    bool Connect(const std::vector<net::TSocketAddress>& Addresses, std::string& Why);
    // Until the connection ends (false, and why) or Stop (true).
    bool Serve(std::string& Why);
    bool Receive(std::string& Why);
    bool Write(std::string& Why);
    void LineSettings(bool SpeedOnly);
    bool Wait(DWORD Timeout);
    void Pause(std::chrono::milliseconds Wait);
    void Say(const std::string& Text, TNoticeKind Kind);
    void CloseSocket();
    std::string Ended(int Error) const;
    bool Telnet() const { return FSettings.Address.Mode == TSerialServerAddress::TMode::Rfc2217; }
    std::string Where() const { return ShowSerialServer(FSettings.Address); }

    const TSettings FSettings;
    const TBytesSink FSink;
    const TNotice FNotice;

    WSAEVENT FEvent = WSA_INVALID_EVENT;  // the socket, Send, SetSpeed and Stop
    SOCKET FSocket = INVALID_SOCKET;      // the thread's
    telnet::TReader FReader;              // the thread's
    std::vector<uint8_t> FOut;            // the thread's: on the wire, not yet written
    bool FSaidComPort = false;            // the thread's
    bool FEverOpen = false;               // the thread's

    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock;  // guards these
    std::vector<uint8_t> FToRadio;
    bool FOpen = false;
    uint32_t FSpeed;
    bool FSpeedChanged = false;

    std::thread FThread;  // last: it starts once all above are ready
};
