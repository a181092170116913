#include "FakeRadio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;
constexpr net::TStreamKind kStreams[] = {net::TStreamKind::Control, net::TStreamKind::Civ, net::TStreamKind::Audio};

net::TTime Now() { return std::chrono::duration_cast<net::TTime>(std::chrono::steady_clock::now().time_since_epoch()); }

sockaddr_in At(net::TEndpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.Port);
    a.sin_addr.s_addr = htonl(e.Address);
    return a;
}

}  // namespace

FakeRadio::FakeRadio(Options options) : FOptions(std::move(options)) {
    // Three ports in a row, as a radio has them.
    for (int attempt = 0; attempt < 50 && FFds[2] < 0; ++attempt) {
        for (int& fd : FFds)
            if (fd >= 0) close(std::exchange(fd, -1));
        for (int i = 0; i < 3; ++i) {
            FFds[i] = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a = At({kLoopback, std::uint16_t(i == 0 ? 0 : FPorts[0] + i)});
            if (bind(FFds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(std::exchange(FFds[i], -1));
                break;
            }
            socklen_t size = sizeof a;
            getsockname(FFds[i], reinterpret_cast<sockaddr*>(&a), &size);
            FPorts[i] = ntohs(a.sin_port);
        }
    }
    if (FFds[2] < 0) throw std::runtime_error("no three free ports in a row");
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    net::TServerSettings s;
    s.Address = kLoopback;
    s.ControlPort = FPorts[0];
    s.CivPort = FPorts[1];
    s.AudioPort = FPorts[2];
    s.User = FOptions.User;
    s.Password = FOptions.Password;
    s.Radios = {{"IC-705", 0xA4, 115200, {'f', 'a', 'k', 'e', 1}}};
    s.Seed = 7;
    FServer = std::make_unique<net::TIcomServer>(s);
    FThread = std::thread([this] { Run(); });
}

FakeRadio::~FakeRadio() {
    FStop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
    FThread.join();
    for (int fd : FFds) close(fd);
    close(FWake);
}

void FakeRadio::Flush(net::TTime now) {
    (void)now;
    for (const net::TOutgoing& o : FServer->TakeOutgoing()) {
        if (FSilent) continue;
        if (o.Stream == net::TStreamKind::Civ && FLoseCiv > 0) {
            --FLoseCiv;
            continue;
        }
        sockaddr_in to = At(o.To);
        sendto(FFds[int(o.Stream)], o.Bytes.data(), o.Bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (FOptions.SilentAfterLogin && net::ParsePacket(o.Stream, o.Bytes).Kind == net::TKind::LoginReply) FSilent = true;
    }
}

void FakeRadio::Run() {
    std::uint8_t buffer[2048];
    while (!FStop) {
        int timeout = -1;
        {
            std::lock_guard lock(FLock);
            const net::TTime wake = FServer->NextWake();
            if (wake != net::TTime::max())
                timeout = int(std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(wake - Now()).count(), 0, 1000));
        }
        pollfd fds[4] = {{FFds[0], POLLIN, 0}, {FFds[1], POLLIN, 0}, {FFds[2], POLLIN, 0}, {FWake, POLLIN, 0}};
        poll(fds, 4, timeout);
        std::lock_guard lock(FLock);
        for (int i = 0; i < 3; ++i) {
            for (;;) {
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t n = recvfrom(FFds[i], buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
                if (n < 0) break;
                const net::TEndpoint peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
                FPeers[i] = peer;
                FServer->Receive(kStreams[i], peer, net::TByteView(buffer, std::size_t(n)), Now());
                Flush(Now());
            }
        }
        if (FServer->NextWake() <= Now()) FServer->Tick(Now());
        const net::TBytes in = FServer->TakeCiv(0);
        FReceived.append(in.begin(), in.end());
        if (FOptions.Echo && !in.empty()) FServer->SendCiv(0, in, Now());
        Flush(Now());
    }
}

bool FakeRadio::Inject(net::TStreamKind stream, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(FLock);
    const net::TEndpoint peer = FPeers[int(stream)];
    if (peer.Port == 0) return false;
    sockaddr_in to = At(peer);
    return sendto(FFds[int(stream)], bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(bytes.size());
}

void FakeRadio::SendCiv(const std::string& bytes) {
    std::lock_guard lock(FLock);
    FServer->SendCiv(0, net::TByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), Now());
    Flush(Now());
}

void FakeRadio::LoseCiv(int count) {
    std::lock_guard lock(FLock);
    FLoseCiv = count;
}

std::string FakeRadio::Received() {
    std::lock_guard lock(FLock);
    return FReceived;
}

bool FakeRadio::Listening() {
    std::lock_guard lock(FLock);
    return FServer->Listening(0);
}

QuietHost::QuietHost() {
    FFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a = At({kLoopback, 0});
    if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (FFd >= 0) close(FFd);
        throw std::runtime_error("no free port on the loopback");
    }
    socklen_t size = sizeof a;
    getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &size);
    FPort = ntohs(a.sin_port);
}

QuietHost::~QuietHost() { close(FFd); }

int QuietHost::Datagrams() {
    char buffer[2048];
    int count = 0;
    while (recv(FFd, buffer, sizeof buffer, 0) >= 0) ++count;
    return count;
}
