#include "NetServer.h"

#include "monitor/Printable.h"
#include "net/HostPort.h"
#include "net/Lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace civsim {

namespace {

constexpr Time kHoldBack = std::chrono::milliseconds(20);  // the longest a datagram is held back
constexpr std::size_t kMaxHeld = 1024;
constexpr int kReadsPerPump = 256;                         // per socket
constexpr int kBindAttempts = 50;                          // for three free ports in a row

std::runtime_error SystemError(const std::string& what, int err) { return std::runtime_error(what + ": " + std::strerror(err)); }

// A UDP socket bound to the address and port; -1 with errno set when it cannot be.
int BindUdp(std::uint32_t address, std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
}

}  // namespace

NetServer::NetServer(const NetOptions& options, std::vector<net::TServedRadio> radios, std::uint32_t seed)
    : FAddress(net::ResolveIPv4(options.Address)), FServer([&] {
          // Three sockets side by side, before the server that names their ports.
          for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
              FFds[0] = BindUdp(FAddress, options.Port);
              if (FFds[0] < 0)
                  throw SystemError("cannot listen on " + net::Dotted(FAddress) + ":" + std::to_string(options.Port), errno);
              FPort = BoundPort(FFds[0]);
              int err = FPort > 65533 ? EADDRINUSE : 0;
              for (int i = 1; i < 3 && err == 0; ++i)
                  if ((FFds[i] = BindUdp(FAddress, std::uint16_t(FPort + i))) < 0) err = errno;
              if (err == 0) break;
              for (int& fd : FFds)
                  if (fd >= 0) close(std::exchange(fd, -1));
              if (options.Port != 0 || attempt + 1 == kBindAttempts)
                  throw SystemError("cannot listen on " + net::Dotted(FAddress) + ":" + std::to_string(options.Port)
                                        + " and the two ports after it",
                                    err);
          }
          net::TServerSettings s;
          s.Address = FAddress;
          s.ControlPort = FPort;
          s.CivPort = std::uint16_t(FPort + 1);
          s.AudioPort = std::uint16_t(FPort + 2);
          s.User = options.User;
          s.Password = options.Password;
          s.Radios = std::move(radios);
          s.Seed = seed;
          return s;
      }()),
      FTrouble(std::min(options.TroublePercent, 100u)), FRandom(seed) {}

NetServer::~NetServer() {
    for (int fd : FFds)
        if (fd >= 0) close(fd);
}

std::string NetServer::Where() const { return net::Dotted(FAddress) + ":" + std::to_string(FPort); }

std::vector<int> NetServer::Fds() const { return {FFds[0], FFds[1], FFds[2]}; }

NetServer::Fate NetServer::Trouble() {
    if (FTrouble == 0 || std::uniform_int_distribution<unsigned>(0, 99)(FRandom) >= FTrouble) return Fate::Pass;
    switch (std::uniform_int_distribution<int>(0, 2)(FRandom)) {
    case 0: return Fate::Lose;
    case 1: return Fate::Repeat;
    default: return Fate::HoldBack;
    }
}

void NetServer::Pump(Time now) {
    static constexpr net::TStreamKind kStreams[] = {net::TStreamKind::Control, net::TStreamKind::Civ, net::TStreamKind::Audio};
    std::uint8_t buffer[net::MaxDatagram + 1];
    for (int i = 0; i < 3; ++i) {
        for (int reads = 0; reads < kReadsPerPump; ++reads) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(FFds[i], buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;  // nothing more (or an error report that says nothing to a server)
            }
            if (FSilent || std::size_t(n) > net::MaxDatagram) continue;
            Datagram d{kStreams[i], {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}, net::TBytes(buffer, buffer + n)};
            switch (Trouble()) {
            case Fate::Lose: break;
            case Fate::HoldBack:
                d.Deadline = now + kHoldBack;
                FHeldIn.push_back(std::move(d));
                if (FHeldIn.size() > kMaxHeld) Release(FHeldIn, true, now, false);
                break;
            case Fate::Repeat:
                Deliver(d, now);
                [[fallthrough]];
            case Fate::Pass:
                Deliver(std::move(d), now);
                Release(FHeldIn, true, now, true);  // what was held back comes after it
                break;
            }
        }
    }
}

void NetServer::Deliver(Datagram d, Time now) {
    FServer.Receive(d.Stream, d.Peer, d.Bytes, now);
    Flush(now);
}

void NetServer::Transmit(const Datagram& d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(d.Peer.Port);
    to.sin_addr.s_addr = htonl(d.Peer.Address);
    // A full socket buffer loses the datagram, as a busy network would.
    ssize_t n = sendto(FFds[int(d.Stream)], d.Bytes.data(), d.Bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    (void)n;
}

void NetServer::Flush(Time now) {
    for (net::TOutgoing& o : FServer.TakeOutgoing()) {
        if (FSilent) continue;
        Datagram d{o.Stream, o.To, std::move(o.Bytes)};
        switch (Trouble()) {
        case Fate::Lose: break;
        case Fate::HoldBack:
            d.Deadline = now + kHoldBack;
            FHeldOut.push_back(std::move(d));
            if (FHeldOut.size() > kMaxHeld) Release(FHeldOut, false, now, false);
            break;
        case Fate::Repeat:
            Transmit(d);
            [[fallthrough]];
        case Fate::Pass:
            Transmit(d);
            Release(FHeldOut, false, now, true);
            break;
        }
    }
}

// Lets held datagrams go: all of them, or those whose time is up (and the
// oldest, when too many wait).
void NetServer::Release(std::deque<Datagram>& held, bool incoming, Time now, bool all) {
    while (!held.empty() && (all || held.front().Deadline <= now || held.size() > kMaxHeld)) {
        Datagram d = std::move(held.front());
        held.pop_front();
        if (FSilent) continue;
        if (incoming)
            FServer.Receive(d.Stream, d.Peer, d.Bytes, now);
        else
            Transmit(d);
    }
    if (incoming) Flush(now);
}

void NetServer::Tick(Time now) {
    Release(FHeldIn, true, now, false);
    Release(FHeldOut, false, now, false);
    FServer.Tick(now);
    Flush(now);
}

Time NetServer::NextWake() const {
    Time next = FServer.NextWake();
    if (!FHeldIn.empty()) next = std::min(next, FHeldIn.front().Deadline);
    if (!FHeldOut.empty()) next = std::min(next, FHeldOut.front().Deadline);
    return next;
}

std::string NetServer::TakeFromClient(std::size_t radio) {
    net::TBytes b = FServer.TakeCiv(radio);
    return std::string(b.begin(), b.end());
}

bool NetServer::SendToClient(std::size_t radio, std::string_view bytes, Time now) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    bool sent = FServer.SendCiv(radio, net::TByteView(data, bytes.size()), now);
    Flush(now);
    return sent;
}

std::vector<std::string> NetServer::TakeMessages() {
    std::vector<std::string> out;
    for (const net::TRefusedLogin& r : FServer.TakeRefusedLogins()) {
        std::string line = "refused a login from " + net::Dotted(r.From.Address) + ":" + std::to_string(r.From.Port) + " as \""
                           + Printable(r.User) + "\"";
        if (r.NextWait > Time(0))
            line += "; the next try from " + net::Dotted(r.From.Address) + " waits "
                    + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(r.NextWait).count()) + " s";
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace civsim
