// Where a peer on the network is, as the user writes it: HOST, HOST:PORT,
// [IPv6] or [IPv6]:PORT, HOST a name, an IPv4 address or an IPv6 address in
// brackets. One reading for every program of ours (the window, the monitor,
// civsim). Standard C++ only: finding a name's address is net/Lookup.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct THostPort {
    std::string Host;  // without brackets
    uint16_t Port = 0;
};

// The host and, when given, the port's text of HOST[:PORT] or [V6][:PORT].
// Throws std::invalid_argument with a message for the user when there is no
// host, the brackets do not close, or an IPv6 address stands without them.
struct TSplitHostPort {
    std::string Host;
    std::optional<std::string> Port;
};
TSplitHostPort SplitHostPort(std::string_view Text);

// HOST[:PORT] with the port from 1 to 65535; DefaultPort when none is given,
// and then none may be missing when DefaultPort is 0. Throws
// std::invalid_argument with a message for the user.
THostPort ParseHostPort(std::string_view Text, uint16_t DefaultPort);

// "HOST:PORT", an IPv6 host in brackets.
std::string ShowHostPort(const THostPort& At);

// "a.b.c.d" of an IPv4 address in host order.
std::string Dotted(uint32_t Address);

}  // namespace net
