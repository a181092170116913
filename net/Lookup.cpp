#include "net/Lookup.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace net {

namespace {

using TFound = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

TFound Find(const std::string& Host, const char* Service, int Family, int SocketType) {
    addrinfo Hints{};
    Hints.ai_family = Family;
    Hints.ai_socktype = SocketType;
    addrinfo* Found = nullptr;
    const int Error = getaddrinfo(Host.c_str(), Service, &Hints, &Found);
    TFound Owned(Found, &freeaddrinfo);
    if (Error != 0 || !Found)
        throw std::runtime_error("cannot find the host " + Host + ": " +
                                 (Error ? gai_strerror(Error) : Family == AF_INET ? "no IPv4 address" : "no address"));
    return Owned;
}

}  // namespace

uint32_t ResolveIPv4(const std::string& Host) {
    // The network radio's ids and connection info carry IPv4 addresses.
    const TFound Found = Find(Host, nullptr, AF_INET, SOCK_DGRAM);
    return ntohl(reinterpret_cast<const sockaddr_in*>(Found->ai_addr)->sin_addr.s_addr);
}

std::vector<TSocketAddress> ResolveStream(const std::string& Host, uint16_t Port) {
    const TFound Found = Find(Host, std::to_string(Port).c_str(), AF_UNSPEC, SOCK_STREAM);
    std::vector<TSocketAddress> All;
    for (const addrinfo* a = Found.get(); a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TSocketAddress At;
        std::memcpy(&At.Address, a->ai_addr, a->ai_addrlen);
        At.Size = a->ai_addrlen;
        All.push_back(At);
    }
    return All;
}

}  // namespace net
