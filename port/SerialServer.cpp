#include "port/SerialServer.h"


#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

using namespace std::chrono_literals;

struct TScheme {
    const char* Prefix;
    TSerialServerAddress::TMode Mode;
};
constexpr TScheme Schemes[] = {
    {"tcp:", TSerialServerAddress::TMode::Raw},
    {"rfc2217:", TSerialServerAddress::TMode::Rfc2217},
};

constexpr int ReadsPerTurn = 64;

std::string SystemText(int Error) { return std::strerror(Error); }

}  // namespace

std::optional<TSerialServerAddress> ParseSerialServer(const std::string& Text) {
    for (const TScheme& Scheme : Schemes) {
        if (!Text.starts_with(Scheme.Prefix)) continue;
        try {
            return TSerialServerAddress{Scheme.Mode, net::ParseHostPort(std::string_view(Text).substr(std::strlen(Scheme.Prefix)), 0)};
        } catch (const std::invalid_argument& E) {
            throw std::invalid_argument(std::string(Scheme.Prefix) + "HOST:PORT: " + E.what());
        }
    }
    return std::nullopt;
}

std::string ShowSerialServer(const TSerialServerAddress& Address) {
    for (const TScheme& Scheme : Schemes)
        if (Scheme.Mode == Address.Mode) return Scheme.Prefix + net::ShowHostPort(Address.At);
    return net::ShowHostPort(Address.At);
}

TSerialServerLine::TSerialServerLine(TSettings Settings, TBytesSink Sink, TNotice Notice)
    : FSettings(std::move(Settings)), FSink(std::move(Sink)), FNotice(std::move(Notice)), FSpeed(FSettings.Speed) {
    FEvent = WSACreateEvent();
    if (FEvent == WSA_INVALID_EVENT) throw std::runtime_error("cannot start: " + SystemText(WSAGetLastError()));
    FThread = std::thread([this] { Run(); });
}

TSerialServerLine::~TSerialServerLine() {
    Stop();
    CloseSocket();
    WSACloseEvent(FEvent);
}

void TSerialServerLine::Stop() {
    FStopping = true;
    WSASetEvent(FEvent);
    if (FThread.joinable()) FThread.join();
}

void TSerialServerLine::Say(const std::string& Text, TNoticeKind Kind) {
    if (!FStopping) FNotice(Text, Kind);
}

bool TSerialServerLine::Send(std::span<const uint8_t> Bytes) {
    bool WasEmpty;
    {
        std::lock_guard Guard(FLock);
        if (!FOpen || FToRadio.size() + Bytes.size() > SendQueueLimit) return false;
        WasEmpty = FToRadio.empty();
        FToRadio.insert(FToRadio.end(), Bytes.begin(), Bytes.end());
    }
    if (WasEmpty) WSASetEvent(FEvent);
    return true;
}

uint32_t TSerialServerLine::Speed() const {
    if (!Telnet()) return 0;
    std::lock_guard Guard(FLock);
    return FSpeed;
}

bool TSerialServerLine::SetSpeed(uint32_t Baud) {
    if (!Telnet() || Baud == 0) return false;
    {
        std::lock_guard Guard(FLock);
        FSpeed = Baud;
        FSpeedChanged = true;
    }
    WSASetEvent(FEvent);
    return true;
}

// A connection that was open and failed: reset, or anything the system says.
std::string TSerialServerLine::Ended(int Error) const {
    return "the serial server at " + Where() + " ended the connection: " + SystemText(Error);
}

void TSerialServerLine::CloseSocket() {
    if (FSocket != INVALID_SOCKET) closesocket(std::exchange(FSocket, INVALID_SOCKET));
}

void TSerialServerLine::Run() {
    std::vector<net::TSocketAddress> Addresses;
    try {
        Addresses = net::ResolveStream(FSettings.Address.At.Host, FSettings.Address.At.Port);
    } catch (const std::runtime_error& E) {
        // A name that is not found at the start is a mistake, not an outage.
        return Say(E.what(), TNoticeKind::Fatal);
    }
    if (!Telnet())
        Say("the serial server at " + Where() +
                " is reached as raw TCP: its line's speed and DTR/RTS cannot be set from here (rfc2217: can)",
            TNoticeKind::Said);
    bool SaidLost = false;
    while (!FStopping) {
        std::string Why;
        const bool WasOpen = RunConnection(Addresses, Why);
        if (FStopping) break;
        if (WasOpen) SaidLost = false;
        if (!std::exchange(SaidLost, true))
            Say(Why + "; trying again every " + std::to_string(RetryPause.count()) + " s", TNoticeKind::Lost);
        Pause(RetryPause);
        if (FStopping) break;
        // Found again under another address (a server that moved): the
        // old ones stay when the name cannot be found now.
        try {
            Addresses = net::ResolveStream(FSettings.Address.At.Host, FSettings.Address.At.Port);
        } catch (const std::runtime_error&) {
        }
    }
    CloseSocket();
}

bool TSerialServerLine::RunConnection(const std::vector<net::TSocketAddress>& Addresses, std::string& Why) {
    if (!Connect(Addresses, Why)) return false;
    FOut.clear();
    FSaidComPort = false;
    if (Telnet()) {
        FReader.Open(FOut);
        LineSettings(false);
    }
    {
        std::lock_guard Guard(FLock);
        FOpen = true;
        FSpeedChanged = false;
    }
    Say("connected to the serial server at " + Where(), FEverOpen ? TNoticeKind::Back : TNoticeKind::Connected);
    FEverOpen = true;
    Serve(Why);
    {
        std::lock_guard Guard(FLock);
        FOpen = false;
        FToRadio.clear();
    }
    CloseSocket();
    return true;
}

bool TSerialServerLine::Connect(const std::vector<net::TSocketAddress>& Addresses, std::string& Why) {
    Why = "cannot reach the serial server at " + Where();
    for (const net::TSocketAddress& At : Addresses) {
        CloseSocket();
        FSocket = socket(At.Address.ss_family, SOCK_STREAM, 0);
        u_long NonBlocking = 1;
        if (FSocket == INVALID_SOCKET || ioctlsocket(FSocket, FIONBIO, &NonBlocking) != 0 ||
            WSAEventSelect(FSocket, FEvent, FD_CONNECT) != 0) {
            Why += ": " + SystemText(WSAGetLastError());
            continue;
        }
        // CI-V frames are short and answered at once: no waiting to fill a segment.
        const int One = 1;
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
        int Error = 0;
        if (connect(FSocket, reinterpret_cast<const sockaddr*>(&At.Address), At.Size) != 0) {
            Error = WSAGetLastError();
            if (Error == WSAEINPROGRESS || Error == WSAEWOULDBLOCK) {
                const auto Until = std::chrono::steady_clock::now() + ConnectLimit;
                Error = ETIMEDOUT;
                while (!FStopping) {
                    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now()).count();
                    if (Left <= 0) break;
                    WSAResetEvent(FEvent);
                    if (!Wait(DWORD(Left))) continue;
                    socklen_t Size = sizeof Error;
                    if (getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &Error, &Size) != 0) Error = WSAGetLastError();
                    // Woken by Send or SetSpeed while still connecting: on.
                    if (Error == 0) {
                        sockaddr_storage Peer{};
                        socklen_t PeerSize = sizeof Peer;
                        if (getpeername(FSocket, reinterpret_cast<sockaddr*>(&Peer), &PeerSize) != 0) {
                            Error = ETIMEDOUT;
                            continue;
                        }
                    }
                    break;
                }
            }
        }
        if (FStopping) return false;
        if (Error == 0 && WSAEventSelect(FSocket, FEvent, FD_READ | FD_CLOSE) == 0) return true;
        Why += ": " + SystemText(Error ? Error : WSAGetLastError());
    }
    CloseSocket();
    return false;
}

// 8N1 and no flow control, the speed, DTR and RTS (RFC 2217, "Com Port
// Configuration Commands" and SET-CONTROL); only the speed when it changed.
void TSerialServerLine::LineSettings(bool SpeedOnly) {
    uint32_t Baud;
    {
        std::lock_guard Guard(FLock);
        Baud = FSpeed;
        FSpeedChanged = false;
    }
    telnet::SetBaud(Baud, FOut);
    if (SpeedOnly) return;
    const uint8_t DataSize[] = {8}, Parity[] = {telnet::ParityNone}, StopSize[] = {telnet::OneStopBit};
    telnet::ComPortCommand(telnet::SetDataSize, DataSize, FOut);
    telnet::ComPortCommand(telnet::SetParity, Parity, FOut);
    telnet::ComPortCommand(telnet::SetStopSize, StopSize, FOut);
    const bool Up = FSettings.RaiseDtrRts;
    for (uint8_t Control : {telnet::NoFlowControl, Up ? telnet::DtrOn : telnet::DtrOff, Up ? telnet::RtsOn : telnet::RtsOff}) {
        const uint8_t Value[] = {Control};
        telnet::ComPortCommand(telnet::SetControl, Value, FOut);
    }
}

bool TSerialServerLine::Wait(DWORD Timeout) {
    const DWORD Woke = WSAWaitForMultipleEvents(1, &FEvent, FALSE, Timeout, FALSE);
    if (Woke == WSA_WAIT_FAILED) {  // cannot happen with a live event; never spin on it
        std::this_thread::sleep_for(10ms);
        return false;
    }
    return Woke == WSA_WAIT_EVENT_0;
}

bool TSerialServerLine::Serve(std::string& Why) {
    while (!FStopping) {
        if (!Write(Why)) return false;
        // Room to write is waited for only while something waits to go.
        if (WSAEventSelect(FSocket, FEvent, FD_READ | FD_CLOSE | (FOut.empty() ? 0 : FD_WRITE)) != 0) {
            Why = Ended(WSAGetLastError());
            return false;
        }
        Wait(WSA_INFINITE);
        if (FStopping) break;
        WSAResetEvent(FEvent);  // before reading: what comes meanwhile sets it again
        if (!Receive(Why)) return false;
        if (Telnet() && !FSaidComPort && FReader.ComPortState() == telnet::TReader::TComPort::Refused) {
            FSaidComPort = true;
            Say("the serial server at " + Where() +
                    " does not take RFC 2217's line settings: its line's speed and DTR/RTS stay as it set them",
                TNoticeKind::Said);
        }
    }
    return true;
}

bool TSerialServerLine::Receive(std::string& Why) {
    uint8_t Buffer[4096];
    std::vector<uint8_t> Data;
    // A server that floods has its turn and then lets ours go out (the
    // socket keeps the event set while more waits).
    for (int Reads = 0; Reads < ReadsPerTurn; ++Reads) {
        const ssize_t Got = recv(FSocket, Buffer, sizeof Buffer, 0);
        if (Got == 0) {
            Why = "the serial server at " + Where() + " ended the connection";
            return false;
        }
        if (Got < 0) {
            const int Error = WSAGetLastError();
            if (Error == WSAEWOULDBLOCK || Error == EAGAIN) return true;
            if (Error == WSAEINTR) continue;
            Why = Ended(Error);
            return false;
        }
        const TWallTime At = std::chrono::system_clock::now();
        const std::span<const uint8_t> Bytes(Buffer, size_t(Got));
        if (Telnet()) {
            Data.clear();
            FReader.Read(Bytes, Data, FOut);
            if (!Data.empty() && !FStopping) FSink(Data, At);
        } else if (!FStopping)
            FSink(Bytes, At);
        // Answers the reader owes go at once, also to a server that floods.
        if (!FOut.empty() && !Write(Why)) return false;
        if (FStopping) return true;
    }
    return true;
}

// Takes what Send gave, and writes what the socket takes now.
bool TSerialServerLine::Write(std::string& Why) {
    std::vector<uint8_t> Bytes;
    bool SpeedChanged;
    {
        std::lock_guard Guard(FLock);
        Bytes.swap(FToRadio);
        SpeedChanged = FSpeedChanged;
    }
    if (SpeedChanged && Telnet()) LineSettings(true);
    if (Telnet())
        telnet::Escape(Bytes, FOut);
    else
        FOut.insert(FOut.end(), Bytes.begin(), Bytes.end());
    size_t Done = 0;
    while (Done < FOut.size()) {
        const ssize_t Put = send(FSocket, FOut.data() + Done, FOut.size() - Done, MSG_NOSIGNAL);
        if (Put < 0) {
            const int Error = WSAGetLastError();
            if (Error == WSAEINTR) continue;
            if (Error == WSAEWOULDBLOCK || Error == EAGAIN) break;
            Why = Ended(Error);
            return false;
        }
        Done += size_t(Put);
    }
    FOut.erase(FOut.begin(), FOut.begin() + ptrdiff_t(Done));
    return true;
}

void TSerialServerLine::Pause(std::chrono::milliseconds Wait) {
    const auto Until = std::chrono::steady_clock::now() + Wait;
    while (!FStopping) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now()).count();
        if (Left <= 0) return;
        WSAResetEvent(FEvent);
        this->Wait(DWORD(Left));
        std::lock_guard Guard(FLock);
        FToRadio.clear();  // nothing is open to take them
    }
}
