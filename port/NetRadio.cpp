#include "port/NetRadio.h"

#include "civ/quarlo_hex.h"
#include "net/Lookup.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

constexpr net::TStreamKind Streams[] = {net::TStreamKind::Control, net::TStreamKind::Civ, net::TStreamKind::Audio};
// Datagrams read from one socket before the others and the clock get their
// turn: a flood on one stream must not starve the session.
constexpr int ReadsPerTurn = 64;

net::TTime Now() {
    return std::chrono::duration_cast<net::TTime>(std::chrono::steady_clock::now().time_since_epoch());
}

std::string Seconds(net::TTime Time) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Time).count()) + " s";
}

sockaddr_in SocketAddress(uint32_t Address, uint16_t Port) {
    sockaddr_in At{};
    At.sin_family = AF_INET;
    At.sin_addr.s_addr = htonl(Address);
    At.sin_port = htons(Port);
    return At;
}

// Our address on the way to the radio, as the radio sees it (for the ids
// the protocol makes of it); 0 when there is no way there now.
uint32_t LocalAddressTowards(uint32_t Radio, uint16_t Port) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return 0;
    sockaddr_in To = SocketAddress(Radio, Port);
    sockaddr_in Mine{};
    socklen_t Size = sizeof Mine;
    uint32_t Address = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&To), sizeof To) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&Mine), &Size) == 0)
        Address = ntohl(Mine.sin_addr.s_addr);
    closesocket(s);
    return Address;
}

std::string ComputerName() {
    char Name[256] = {};
    if (gethostname(Name, sizeof Name - 1) != 0) return "quarlo";
    return Name;
}

}  // namespace

TNetRadio::TNetRadio(TSettings Settings, TBytesSink Sink, TNotice Notice)
    : FSettings(std::move(Settings)), FSink(std::move(Sink)), FNotice(std::move(Notice)) {
    FClientName = FSettings.ClientName.empty() ? ComputerName() : FSettings.ClientName;
    FEvent = WSACreateEvent();
    if (FEvent == WSA_INVALID_EVENT) throw std::runtime_error(std::string("cannot start: ") + std::strerror(WSAGetLastError()));
    FThread = std::thread([this] { Run(); });
}

TNetRadio::~TNetRadio() {
    Stop();
    for (SOCKET& s : FSockets)
        if (s != INVALID_SOCKET) closesocket(std::exchange(s, INVALID_SOCKET));
    WSACloseEvent(FEvent);
}

void TNetRadio::Stop() {
    FStopping = true;
    WSASetEvent(FEvent);
    if (FThread.joinable()) FThread.join();
}

std::string TNetRadio::Where() const { return ShowNetAddress(FSettings.Address); }

void TNetRadio::Say(const std::string& Text, TNoticeKind Kind) {
    if (!FStopping) FNotice(Text, Kind);
}

bool TNetRadio::Send(std::span<const uint8_t> Bytes) {
    bool WasEmpty;
    {
        std::lock_guard Guard(FLock);
        if (!FOpen || FToRadio.size() + Bytes.size() > SendQueueLimit) {
            FDropped += Bytes.size();
            return false;
        }
        WasEmpty = FToRadio.empty();
        FToRadio.insert(FToRadio.end(), Bytes.begin(), Bytes.end());
    }
    if (WasEmpty) WSASetEvent(FEvent);
    return true;
}

net::TIcomClient::TRadioInfo TNetRadio::Radio() const {
    std::lock_guard Guard(FLock);
    return FRadio;
}

std::array<uint16_t, 3> TNetRadio::LocalPorts() const {
    std::lock_guard Guard(FLock);
    return FLocalPorts;
}

TNetRadio::TCounts TNetRadio::Counts() const {
    return {FDatagrams.load(), FForeign.load(), FInvalid.load(), FDropped.load(), FSessions.load()};
}

void TNetRadio::OpenSockets() {
    FRadioAt = {net::ResolveIPv4(FSettings.Address.Host), FSettings.Address.Port};
    FLocalAddress = LocalAddressTowards(FRadioAt.Address, FRadioAt.Port);
    for (int i = 0; i < 3; ++i) {
        SOCKET& s = FSockets[i];
        s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in Any = SocketAddress(INADDR_ANY, 0);
        socklen_t Size = sizeof Any;
        u_long NonBlocking = 1;
        if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&Any), sizeof Any) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&Any), &Size) != 0 || ioctlsocket(s, FIONBIO, &NonBlocking) != 0 ||
            WSAEventSelect(s, FEvent, FD_READ) != 0)
            throw std::runtime_error(std::string("cannot open a network socket: ") + std::strerror(WSAGetLastError()));
        std::lock_guard Guard(FLock);
        FLocalPorts[size_t(i)] = ntohs(Any.sin_port);
    }
}

void TNetRadio::Run() {
    try {
        OpenSockets();
    } catch (const std::runtime_error& E) {
        return Say(E.what(), TNoticeKind::Fatal);
    }
    bool EverOpen = false;
    bool SaidWaiting = false;
    std::optional<std::chrono::steady_clock::time_point> OwnSince;  // held by our own earlier session since
    while (!FStopping) {
        const bool WasOpen = RunSession(EverOpen);
        if (FStopping) break;
        const net::TClientState State = FSession->State();
        EverOpen |= WasOpen;
        if (WasOpen) {
            SaidWaiting = false;
            Say(Failure(State), TNoticeKind::Lost);
            continue;  // at once: the new session keeps asking until the radio answers
        }
        if (!EverOpen && State == net::TClientState::Busy && FSession->HeldByUs()) {
            const auto Now = std::chrono::steady_clock::now();
            if (!OwnSince) {
                OwnSince = Now;
                Say(Failure(State) + ": an earlier session of this computer that ended without saying goodbye; waiting up to " +
                        std::to_string(OwnSessionWait.count()) + " s for the radio to free it",
                    TNoticeKind::Waiting);
            }
            if (Now - *OwnSince < OwnSessionWait) {
                Pause(RetryPause);
                continue;
            }
        }
        if (!EverOpen && State == net::TClientState::Lost)
            return Say("the radio at " + Where() + " ended the connection before its CI-V stream opened", TNoticeKind::Fatal);
        if (!EverOpen || State == net::TClientState::Refused) return Say(Failure(State), TNoticeKind::Fatal);
        // Connecting again: a radio that does not answer yet is asked on at
        // once; one that others hold, or that did not open, after a pause.
        if (State == net::TClientState::NoAnswer || State == net::TClientState::Lost) continue;
        if (State == net::TClientState::Busy && !std::exchange(SaidWaiting, true))
            Say(Failure(State) + "; asking again every " + std::to_string(RetryPause.count()) + " s", TNoticeKind::Waiting);
        Pause(RetryPause);
    }
}

// What ended a session, in words.
std::string TNetRadio::Failure(net::TClientState State) const {
    using net::TClientState;
    switch (State) {
    case TClientState::NoAnswer:
        return "no answer from " + Where() + " within " + Seconds(net::TIcomClient::NoAnswerLimit) +
               ": is the radio on, on this network, with its network remote control on?";
    case TClientState::Refused: return Where() + " refused the user name " + FSettings.User + " or its password";
    case TClientState::Busy: {
        const net::TIcomClient::THolder& Holder = FSession->Holder();
        std::string Whom = Holder.Computer.empty() ? "another computer" : Holder.Computer;
        if (Holder.Address) Whom += " (" + net::Dotted(Holder.Address) + ")";
        return "the radio at " + Where() + " is busy with another program, on " + Whom;
    }
    case TClientState::Failed: return "the radio at " + Where() + " answered but did not open its CI-V stream";
    case TClientState::Lost:
        return "the radio at " + Where() + " stopped answering (nothing for " + Seconds(net::SilenceLimit) +
               ") or ended the connection; connecting again as soon as it answers";
    default: return "the connection to " + Where() + " ended";
    }
}

bool TNetRadio::RunSession(bool Again) {
    net::TClientSettings S;
    S.Radio = FRadioAt;
    S.LocalAddress = FLocalAddress;
    const std::array<uint16_t, 3> Ports = LocalPorts();
    S.LocalControlPort = Ports[0];
    S.LocalCivPort = Ports[1];
    S.LocalAudioPort = Ports[2];
    S.User = FSettings.User;
    S.Password = FSettings.Password;
    S.ClientName = FClientName;
    S.Seed = std::random_device()();
    FSession = std::make_unique<net::TIcomClient>(S);
    FGapsTold = 0;
    ++FSessions;
    FSession->Start(Now());
    Flush(std::chrono::system_clock::now());
    bool Open = false;
    while (!FStopping && !FSession->Ended()) {
        Serve(FSession->NextWake());
        if (!Open && FSession->State() == net::TClientState::Open) {
            Open = true;
            {
                std::lock_guard Guard(FLock);
                FOpen = true;
                FRadio = FSession->Radio();
            }
            Say((Again ? "the radio at " + Where() + " answers again: " : std::string()) + "connected to " +
                    FSession->Radio().Name + " (" + HexText(FSession->Radio().CivAddress) + ") at " + Where() + " as " + FSettings.User,
                Again ? TNoticeKind::Back : TNoticeKind::Connected);
        }
    }
    {
        std::lock_guard Guard(FLock);
        FOpen = false;
        FToRadio.clear();
    }
    if (FStopping && !FSession->Ended()) {
        FSession->Close(Now());
        Flush(std::chrono::system_clock::now());
    }
    return Open;
}

// Waits until Until, a datagram, Send or Stop, and does what came.
void TNetRadio::Serve(net::TTime Until) {
    DWORD Timeout = WSA_INFINITE;
    if (Until != net::TTime::max()) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - Now()).count();
        Timeout = DWORD(std::clamp<long long>(Left, 0, 24 * 3600 * 1000));
    }
    const DWORD Woke = WSAWaitForMultipleEvents(1, &FEvent, FALSE, Timeout, FALSE);
    if (Woke == WSA_WAIT_FAILED) {  // cannot happen with a live event; never spin on it
        std::this_thread::sleep_for(10ms);
        return;
    }
    if (FStopping) return;
    const net::TTime At = Now();
    if (Woke == WSA_WAIT_EVENT_0) {
        WSAResetEvent(FEvent);  // before reading: what comes meanwhile sets it again
        SendQueued(At);
        Receive(At);
    }
    if (!FSession->Ended() && FSession->NextWake() <= Now()) {
        FSession->Tick(Now());
        Flush(std::chrono::system_clock::now());
    }
    TellGaps(Now());
}

// Datagrams given up are said (the frame a gap cut is dropped, not shown
// broken), summed, at most once a GapNoticePause; the session wakes often
// enough (idle packets) to say the rest soon after.
void TNetRadio::TellGaps(net::TTime Now) {
    const uint64_t Lost = FSession->CivLost();
    if (Lost == FGapsTold || Now - FGapToldAt < GapNoticePause) return;
    const uint64_t New = Lost - std::exchange(FGapsTold, Lost);
    FGapToldAt = Now;
    Say(std::to_string(New) + (New == 1 ? " datagram" : " datagrams") + " from the radio at " + Where() +
            " did not come and were given up; going on after the gap",
        TNoticeKind::Gap);
}

void TNetRadio::SendQueued(net::TTime Now) {
    std::vector<uint8_t> Bytes;
    {
        std::lock_guard Guard(FLock);
        Bytes.swap(FToRadio);
    }
    if (Bytes.empty()) return;
    if (!FSession->SendCiv(Bytes, Now)) FDropped += Bytes.size();
    Flush(std::chrono::system_clock::now());
}

void TNetRadio::Receive(net::TTime Now) {
    uint8_t Buffer[2048];  // beyond net::MaxDatagram: a longer datagram is cut, and then no packet
    for (int i = 0; i < 3; ++i) {
        for (int n = 0; n < ReadsPerTurn && !FSession->Ended(); ++n) {
            sockaddr_in From{};
            socklen_t Size = sizeof From;
            const ssize_t Got = recvfrom(FSockets[i], Buffer, sizeof Buffer, 0, reinterpret_cast<sockaddr*>(&From), &Size);
            if (Got < 0) break;  // none waits (or an error the socket has now told and forgotten)
            ++FDatagrams;
            const TWallTime At = std::chrono::system_clock::now();
            const uint64_t Foreign = FSession->Foreign(), Invalid = FSession->Invalid();
            FSession->Receive(Streams[i], {ntohl(From.sin_addr.s_addr), ntohs(From.sin_port)},
                              net::TByteView(Buffer, size_t(Got)), Now);
            FForeign += FSession->Foreign() - Foreign;
            FInvalid += FSession->Invalid() - Invalid;
            Flush(At);
        }
    }
}

// Sends what the session has to send and hands over the radio's bytes.
void TNetRadio::Flush(TWallTime At) {
    for (const net::TOutgoing& Out : FSession->TakeOutgoing()) {
        const sockaddr_in To = SocketAddress(Out.To.Address, Out.To.Port);
        // A datagram that cannot go now is as one lost on the way: the
        // session asks again or gives up, as it does for those.
        sendto(FSockets[int(Out.Stream)], Out.Bytes.data(), Out.Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&To),
               sizeof To);
    }
    const net::TBytes Civ = FSession->TakeCiv();
    if (!Civ.empty() && !FStopping) FSink(Civ, At);
}

void TNetRadio::Pause(std::chrono::milliseconds Wait) {
    const auto Until = std::chrono::steady_clock::now() + Wait;
    while (!FStopping) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now()).count();
        if (Left <= 0) return;
        WSAWaitForMultipleEvents(1, &FEvent, FALSE, DWORD(Left), FALSE);
        WSAResetEvent(FEvent);
        // Datagrams meanwhile belong to no session.
        uint8_t Buffer[2048];
        for (SOCKET s : FSockets)
            for (int n = 0; n < ReadsPerTurn && recvfrom(s, Buffer, sizeof Buffer, 0, nullptr, nullptr) >= 0; ++n) ++FDatagrams;
        std::lock_guard Guard(FLock);
        FDropped += FToRadio.size();
        FToRadio.clear();
    }
}
