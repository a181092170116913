#include "NetClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;

int BoundSocket(std::uint16_t& port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(kLoopback);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) throw std::runtime_error("cannot bind a UDP socket");
    socklen_t size = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    port = ntohs(at.sin_port);
    return fd;
}

constexpr net::TStreamKind kStreams[] = {net::TStreamKind::Control, net::TStreamKind::Civ, net::TStreamKind::Audio};

}  // namespace

net::TTime NetNow() { return std::chrono::duration_cast<net::TTime>(std::chrono::steady_clock::now().time_since_epoch()); }

NetClient::NetClient(std::uint16_t controlPort, const std::string& user, const std::string& password, const std::string& name) {
    net::TClientSettings s;
    s.Radio = {kLoopback, controlPort};
    s.LocalAddress = kLoopback;
    FFds[0] = BoundSocket(s.LocalControlPort);
    FFds[1] = BoundSocket(s.LocalCivPort);
    FFds[2] = BoundSocket(s.LocalAudioPort);
    s.User = user;
    s.Password = password;
    s.ClientName = name;
    s.Seed = s.LocalControlPort;
    FSession = std::make_unique<net::TIcomClient>(s);
    FSession->Start(NetNow());
    Flush();
}

NetClient::~NetClient() {
    Close();
    for (int fd : FFds)
        if (fd >= 0) close(fd);
}

void NetClient::Close() {
    FSession->Close(NetNow());
    Flush();
}

void NetClient::Flush() {
    for (const net::TOutgoing& o : FSession->TakeOutgoing()) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(o.To.Port);
        to.sin_addr.s_addr = htonl(o.To.Address);
        sendto(FFds[int(o.Stream)], o.Bytes.data(), o.Bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    net::TBytes in = FSession->TakeCiv();
    Received.append(in.begin(), in.end());
}

void NetClient::Step(int timeoutMs) {
    const net::TTime wake = FSession->NextWake();
    if (wake != net::TTime::max())
        timeoutMs = std::clamp(int(std::chrono::duration_cast<std::chrono::milliseconds>(wake - NetNow()).count()) + 1, 0, timeoutMs);
    pollfd fds[3] = {{FFds[0], POLLIN, 0}, {FFds[1], POLLIN, 0}, {FFds[2], POLLIN, 0}};
    poll(fds, 3, timeoutMs);
    for (int i = 0; i < 3; ++i) {
        if (!fds[i].revents) continue;
        std::uint8_t buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(FFds[i], buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0) break;
            FSession->Receive(kStreams[i], {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}, net::TByteView(buffer, std::size_t(n)),
                              NetNow());
            Flush();
        }
    }
    if (FSession->NextWake() <= NetNow()) FSession->Tick(NetNow());
    Flush();
}

bool NetClient::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        Step(int(std::min<long long>(left, 50)));
    }
    return true;
}

bool NetClient::Open(std::chrono::milliseconds limit) {
    return RunUntil([&] { return State() == net::TClientState::Open || FSession->Ended(); }, limit) && State() == net::TClientState::Open;
}

bool NetClient::Ends(std::chrono::milliseconds limit) {
    return RunUntil([&] { return FSession->Ended(); }, limit);
}

bool NetClient::Send(std::string_view bytes) {
    bool sent = FSession->SendCiv(net::TByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), NetNow());
    Flush();
    return sent;
}

std::string NetClient::Ask(const std::string& request, std::chrono::milliseconds limit) {
    const std::size_t from = Received.size();
    if (request.size() < 6 || !Send(request)) return {};
    std::string reply;
    RunUntil(
        [&] {
            for (std::size_t at = Received.find("\xfe\xfe", from); at != std::string::npos; at = Received.find("\xfe\xfe", at + 2)) {
                std::size_t end = Received.find('\xfd', at);
                if (end == std::string::npos) return false;
                if (end - at >= 5 && Received[at + 2] == request[3] && Received[at + 3] == request[2]
                    && (Received[at + 4] == request[4] || std::uint8_t(Received[at + 4]) >= 0xfa)) {
                    reply = Received.substr(at, end + 1 - at);
                    return true;
                }
            }
            return false;
        },
        limit);
    return reply;
}
