// Finding the addresses of a host: the system's resolver (getaddrinfo), for
// the programs that open sockets. Kept out of quarlo_net, which has no
// sockets (library quarlo_netlookup).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace net {

// The IPv4 address, in host order, of a name or dotted address. Throws
// std::runtime_error "cannot find the host HOST: why".
uint32_t ResolveIPv4(const std::string& Host);

// A socket address as connect takes it.
struct TSocketAddress {
    sockaddr_storage Address{};
    socklen_t Size = 0;
};
// Every address (IPv6 and IPv4) of a name or numeric address at Port for a
// TCP connection, in the resolver's order. Throws std::runtime_error
// "cannot find the host HOST: why".
std::vector<TSocketAddress> ResolveStream(const std::string& Host, uint16_t Port);

}  // namespace net
