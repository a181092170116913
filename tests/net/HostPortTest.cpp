// Host and port as the user writes them, read one way for every program.
#include "net/HostPort.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(HostPort, HostAndPortAreReadOrRefusedInWords) {
    struct {
        std::string Text;
        uint16_t Default;
        std::string Host;
        uint16_t Port;
        std::string Error;  // empty: read
    } cases[] = {
        {"192.168.1.20", 50001, "192.168.1.20", 50001, ""},
        {"ic705.local:50011", 50001, "ic705.local", 50011, ""},
        {"radio:1", 50001, "radio", 1, ""},
        {"radio:65535", 0, "radio", 65535, ""},
        {"[::1]", 7000, "::1", 7000, ""},
        {"[::1]:2000", 0, "::1", 2000, ""},
        {"[fe80::1%eth0]:2000", 0, "fe80::1%eth0", 2000, ""},
        {"radio", 0, "", 0, "no port given in 'radio': give HOST:PORT"},
        {"[::1]", 0, "", 0, "no port given in '[::1]': give HOST:PORT"},
        {"radio:0", 50001, "", 0, "the port in 'radio:0' should be a number from 1 to 65535"},
        {"radio:65536", 50001, "", 0, "the port in 'radio:65536' should be a number from 1 to 65535"},
        {"radio:", 50001, "", 0, "the port in 'radio:' should be a number from 1 to 65535"},
        {"radio:5x", 50001, "", 0, "the port in 'radio:5x' should be a number from 1 to 65535"},
        {"radio:-5", 50001, "", 0, "the port in 'radio:-5' should be a number from 1 to 65535"},
        {"radio: 5", 50001, "", 0, "the port in 'radio: 5' should be a number from 1 to 65535"},
        {"[::1]:", 50001, "", 0, "the port in '[::1]:' should be a number from 1 to 65535"},
        {":50001", 50001, "", 0, "no host given in ':50001'"},
        {"", 50001, "", 0, "no host given in ''"},
        {"[]:5", 50001, "", 0, "no host given in '[]:5'"},
        {"::1", 50001, "", 0, "'::1' is no host and port: an IPv6 address goes in brackets, [ADDRESS]:PORT"},
        {"fe80::1:2000", 50001, "", 0, "'fe80::1:2000' is no host and port: an IPv6 address goes in brackets, [ADDRESS]:PORT"},
        {"[::1", 50001, "", 0, "the ] after the IPv6 address in '[::1' is missing"},
        {"[::1]2000", 50001, "", 0, "'[::1]2000' has something else than :PORT after the ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        if (c.Error.empty()) {
            const net::THostPort a = net::ParseHostPort(c.Text, c.Default);
            EXPECT_EQ(a.Host, c.Host);
            EXPECT_EQ(a.Port, c.Port);
        } else {
            try {
                net::ParseHostPort(c.Text, c.Default);
                ADD_FAILURE() << "read";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), c.Error);
            }
        }
    }
}

TEST(HostPort, ShownAsWritten) {
    EXPECT_EQ(net::ShowHostPort({"radio", 50001}), "radio:50001");
    EXPECT_EQ(net::ShowHostPort({"::1", 2000}), "[::1]:2000");
    EXPECT_EQ(net::Dotted(0xC0A80114), "192.168.1.20");
    EXPECT_EQ(net::Dotted(0), "0.0.0.0");
}

TEST(HostPort, ThePortMayBeLeftOutOrEmpty) {
    EXPECT_FALSE(net::SplitHostPort("radio").Port);
    EXPECT_EQ(net::SplitHostPort("radio:").Port, "");
    EXPECT_EQ(net::SplitHostPort("[::1]:0").Port, "0");
}

}  // namespace
