#include "net/HostPort.h"

#include <charconv>
#include <stdexcept>

namespace net {

namespace {

std::string Quoted(std::string_view Text) { return "'" + std::string(Text) + "'"; }

}  // namespace

TSplitHostPort SplitHostPort(std::string_view Text) {
    TSplitHostPort Split;
    std::string_view Rest;
    if (Text.starts_with('[')) {
        const size_t Close = Text.find(']');
        if (Close == std::string_view::npos) throw std::invalid_argument("the ] after the IPv6 address in " + Quoted(Text) + " is missing");
        Split.Host = Text.substr(1, Close - 1);
        Rest = Text.substr(Close + 1);
        if (!Rest.empty() && !Rest.starts_with(':'))
            throw std::invalid_argument(Quoted(Text) + " has something else than :PORT after the ]");
    } else {
        const size_t Colon = Text.find(':');
        Split.Host = Text.substr(0, Colon);
        if (Colon != std::string_view::npos) Rest = Text.substr(Colon);
        if (Rest.find(':', 1) != std::string_view::npos)
            throw std::invalid_argument(Quoted(Text) + " is no host and port: an IPv6 address goes in brackets, [ADDRESS]:PORT");
    }
    if (Split.Host.empty()) throw std::invalid_argument("no host given in " + Quoted(Text));
    if (!Rest.empty()) Split.Port = std::string(Rest.substr(1));
    return Split;
}

THostPort ParseHostPort(std::string_view Text, uint16_t DefaultPort) {
    TSplitHostPort Split = SplitHostPort(Text);
    THostPort At{std::move(Split.Host), DefaultPort};
    if (!Split.Port) {
        if (DefaultPort == 0) throw std::invalid_argument("no port given in " + Quoted(Text) + ": give HOST:PORT");
        return At;
    }
    const std::string& Port = *Split.Port;
    unsigned Number = 0;
    const auto [End, Error] = std::from_chars(Port.data(), Port.data() + Port.size(), Number);
    if (Port.empty() || Error != std::errc() || End != Port.data() + Port.size() || Number < 1 || Number > 65535)
        throw std::invalid_argument("the port in " + Quoted(Text) + " should be a number from 1 to 65535");
    At.Port = uint16_t(Number);
    return At;
}

std::string ShowHostPort(const THostPort& At) {
    const bool V6 = At.Host.find(':') != std::string::npos;
    return (V6 ? "[" + At.Host + "]" : At.Host) + ":" + std::to_string(At.Port);
}

std::string Dotted(uint32_t Address) {
    return std::to_string(Address >> 24) + "." + std::to_string((Address >> 16) & 0xff) + "." +
           std::to_string((Address >> 8) & 0xff) + "." + std::to_string(Address & 0xff);
}

}  // namespace net
