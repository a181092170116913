// A radio behind a serial server: the telnet reader on its own, and the
// line against Debian's real ser2net on loopback serving a pseudo-terminal,
// raw and with RFC 2217, and against a server of the test's own that sends
// what no good server sends.
#include "port/SerialServer.h"
#include "port/Telnet.h"

#include "ChildProcess.h"
#include "Pty.h"
#include "LineCatcher.h"
#include "Ser2net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;
using TKind = TRadioLine::TNoticeKind;

namespace {

std::vector<uint8_t> V(const std::string& Text) { return {Text.begin(), Text.end()}; }
std::string S(const std::vector<uint8_t>& Bytes) { return {Bytes.begin(), Bytes.end()}; }

// ---- the telnet reader ----

struct TReadOut {
    std::string Data, Reply;
};

TReadOut ReadAll(telnet::TReader& Reader, const std::string& Bytes, size_t Piece) {
    TReadOut Out;
    std::vector<uint8_t> Data, Reply;
    for (size_t At = 0; At < Bytes.size(); At += Piece) {
        const std::vector<uint8_t> Part = V(Bytes.substr(At, Piece));
        Reader.Read(Part, Data, Reply);
    }
    return {S(Data), S(Reply)};
}

TEST(Telnet, DataComesOutOfTheServersCommandsHoweverTheReadsCutThem) {
    const std::string I = "\xff";
    struct {
        const char* Name;
        std::string Stream, Data;
    } cases[] = {
        {"plain", "\xfe\xfe\xe0\x94\x03\xfd", "\xfe\xfe\xe0\x94\x03\xfd"},
        {"FF doubled is one FF", "\xfe" + I + I + "\xfd", "\xfe\xff\xfd"},
        {"options asked", I + "\xfb\x03" + I + "\xfd\x2c" + "AB" + I + "\xfe\x01" + "C", "ABC"},
        {"a COM port answer", "A" + I + "\xfa\x2c\x65\x00\x00\x4b\x00"s + I + "\xf0" + "B", "AB"},
        {"FF doubled inside a subnegotiation", I + "\xfa\x2c\x65" + I + I + "\x00\x00\x00"s + I + "\xf0" + "B", "B"},
        {"NOP, GA and a lone SE", I + "\xf1" + "A" + I + "\xf9" + I + "\xf0" + "B", "AB"},
        {"a command byte unknown", I + "\x10" + "AB", "AB"},
        {"a cut subnegotiation ends at the next command", I + "\xfa\x2c\x01\x02" + I + "\xfb\x00"s + "AB", "AB"},
    };
    for (const auto& c : cases)
        for (size_t Piece : {size_t(1), size_t(2), size_t(3), c.Stream.size()}) {
            SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(Piece));
            telnet::TReader Reader;
            EXPECT_EQ(Hex(ReadAll(Reader, c.Stream, Piece).Data), Hex(c.Data));
        }
}

TEST(Telnet, TheServersSpeedIsRead) {
    telnet::TReader Reader;
    ReadAll(Reader, "\xff\xfa\x2c\x65\x00\x00\x4b\x00\xff\xf0"s, 1);
    EXPECT_EQ(Reader.ServerBaud(), 19200u);
}

TEST(Telnet, OptionsAreAnsweredOnceAndWhatIsNotWantedRefused) {
    telnet::TReader Reader;
    std::vector<uint8_t> Opening;
    Reader.Open(Opening);
    EXPECT_EQ(Hex(S(Opening)), Hex("\xff\xfb\x2c\xff\xfb\x00\xff\xfd\x00\xff\xfd\x03"s));
    struct {
        std::string Asked, Answer;
    } cases[] = {
        {"\xff\xfd\x2c", ""},              // DO COM-PORT: we said WILL already
        {"\xff\xfb\x03", ""},              // WILL SGA: we asked for it
        {"\xff\xfb\x01", "\xff\xfe\x01"},  // WILL ECHO: DONT
        {"\xff\xfb\x01", ""},              // and once only
        {"\xff\xfd\x18", "\xff\xfc\x18"},  // DO TERMINAL-TYPE: WONT
        {"\xff\xfd\x18", ""},
        {"\xff\xfe\x00"s, "\xff\xfc\x00"s},  // DONT BINARY: WONT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.Asked));
        EXPECT_EQ(Hex(ReadAll(Reader, c.Asked, 1).Reply), Hex(c.Answer));
    }
    EXPECT_EQ(Reader.ComPortState(), telnet::TReader::TComPort::Accepted);
    ReadAll(Reader, "\xff\xfe\x2c", 1);
    EXPECT_EQ(Reader.ComPortState(), telnet::TReader::TComPort::Refused);
}

TEST(Telnet, OurFFIsDoubledAndTheLineSettingsEscaped) {
    std::vector<uint8_t> Out;
    telnet::Escape(V("\xfe\xff\xfd"), Out);
    EXPECT_EQ(Hex(S(Out)), Hex("\xfe\xff\xff\xfd"));
    Out.clear();
    telnet::SetBaud(0x0000ff00, Out);  // an FF within the value is doubled too
    EXPECT_EQ(Hex(S(Out)), Hex("\xff\xfa\x2c\x01\x00\x00\xff\xff\x00\xff\xf0"s));
}

TEST(Telnet, EndlessCommandsOrASubnegotiationThatNeverEndsHoldNoMemory) {
    telnet::TReader Reader;
    std::vector<uint8_t> Data, Reply;
    const std::vector<uint8_t> Nops(1 << 16, 0xff);  // IAC IAC ...: FF data, half as many
    Reader.Read(Nops, Data, Reply);
    EXPECT_EQ(Data.size(), Nops.size() / 2);
    Data.clear();
    const std::vector<uint8_t> Start = V("\xff\xfa\x2c");
    Reader.Read(Start, Data, Reply);
    const std::vector<uint8_t> Endless(1 << 16, 'x');
    Reader.Read(Endless, Data, Reply);
    EXPECT_TRUE(Data.empty());  // inside the subnegotiation: no data, and held up to SubLimit only
    const std::vector<uint8_t> End = V("\xff\xf0" "A");
    Reader.Read(End, Data, Reply);
    EXPECT_EQ(S(Data), "A");
}

// ---- the address ----

TEST(SerialServer, AddressesAreReadOrRefusedInWords) {
    struct {
        std::string Text;
        bool Is;
        TSerialServerAddress::TMode Mode;
        std::string Host;
        uint16_t Port;
        std::string Error;
    } cases[] = {
        {"tcp:pi.local:2000", true, TSerialServerAddress::TMode::Raw, "pi.local", 2000, ""},
        {"rfc2217:192.168.1.9:7000", true, TSerialServerAddress::TMode::Rfc2217, "192.168.1.9", 7000, ""},
        {"rfc2217:[::1]:7000", true, TSerialServerAddress::TMode::Rfc2217, "::1", 7000, ""},
        {"/dev/ttyUSB0", false, {}, "", 0, ""},
        {"COM3", false, {}, "", 0, ""},
        {"tcp:pi.local", true, {}, "", 0, "tcp:HOST:PORT: no port given in 'pi.local': give HOST:PORT"},
        {"rfc2217::7000", true, {}, "", 0, "rfc2217:HOST:PORT: no host given in ':7000'"},
        {"tcp:pi:99999", true, {}, "", 0, "tcp:HOST:PORT: the port in 'pi:99999' should be a number from 1 to 65535"},
        {"rfc2217:::1:7000", true, {}, "", 0,
         "rfc2217:HOST:PORT: '::1:7000' is no host and port: an IPv6 address goes in brackets, [ADDRESS]:PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            const std::optional<TSerialServerAddress> A = ParseSerialServer(c.Text);
            ASSERT_TRUE(c.Error.empty()) << "read";
            ASSERT_EQ(A.has_value(), c.Is);
            if (!A) continue;
            EXPECT_EQ(A->Mode, c.Mode);
            EXPECT_EQ(A->At.Host, c.Host);
            EXPECT_EQ(A->At.Port, c.Port);
            EXPECT_EQ(ShowSerialServer(*A), c.Text);
        } catch (const std::invalid_argument& E) {
            EXPECT_EQ(E.what(), c.Error);
        }
    }
}

// ---- the line ----

// Debian's ser2net serving a pseudo-terminal, as the line reaches it.
class Ser2net : public Ser2netServer {
public:
    Ser2net(const std::string& device, TSerialServerAddress::TMode mode, uint16_t port = 0)
        : Ser2netServer(device, mode == TSerialServerAddress::TMode::Rfc2217, port), FMode(mode) {}
    TSerialServerAddress Address() const { return {FMode, {"127.0.0.1", Port()}}; }

private:
    TSerialServerAddress::TMode FMode;
};

speed_t Baud(uint32_t speed) {
    switch (speed) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 115200: return B115200;
    default: return B0;
    }
}

// The pseudo-terminal's speed, as ser2net set it, once it is the one wanted.
bool WaitSpeed(const Pty& pty, uint32_t speed) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        termios t{};
        if (tcgetattr(pty.DeviceFd(), &t) == 0 && cfgetospeed(&t) == Baud(speed)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

const std::string kFrame = "\xfe\xfe\xe0\x94\x14\x0a\xff\x00\xfd"s;  // an FF in the data

class SerialServerModes : public testing::TestWithParam<TSerialServerAddress::TMode> {};

TEST_P(SerialServerModes, BytesGoBothWaysFFIncluded) {
    Pty pty;
    Ser2net server(pty.DevicePath(), GetParam());
    LineCatcher c;
    TSerialServerLine line({server.Address(), 19200, true}, c.Sink(), c.Notice());
    ASSERT_TRUE(c.WaitNotice(TKind::Connected));
    ASSERT_TRUE(line.Send(V(kFrame)));
    EXPECT_EQ(Hex(pty.Read(kFrame.size())), Hex(kFrame));
    pty.Write(kFrame + kFrame);
    EXPECT_TRUE(c.WaitBytes(kFrame + kFrame)) << Hex(c.Bytes());
    EXPECT_EQ(c.Count(TKind::Fatal), 0u);
    EXPECT_EQ(c.Count(TKind::Lost), 0u);
}

TEST_P(SerialServerModes, AServerThatStopsIsSaidLostOnceAndFoundAgain) {
    Pty pty;
    auto server = std::make_unique<Ser2net>(pty.DevicePath(), GetParam());
    const TSerialServerAddress at = server->Address();
    LineCatcher c;
    TSerialServerLine line({at, 19200, true}, c.Sink(), c.Notice());
    ASSERT_TRUE(c.WaitNotice(TKind::Connected));
    server->Kill();
    // ser2net killed: the end or a reset, as the system has it.
    const std::string lost = c.WaitNotice(TKind::Lost).value_or("");
    EXPECT_TRUE(lost.starts_with("the serial server at " + ShowSerialServer(at) + " ended the connection")) << lost;
    EXPECT_TRUE(lost.ends_with("; trying again every 2 s")) << lost;
    // Refused meanwhile: still said once.
    std::this_thread::sleep_for(TSerialServerLine::RetryPause + 500ms);
    EXPECT_EQ(c.Count(TKind::Lost), 1u);
    server = std::make_unique<Ser2net>(pty.DevicePath(), GetParam(), at.At.Port);
    EXPECT_EQ(c.WaitNotice(TKind::Back, 6s), "connected to the serial server at " + ShowSerialServer(at));
    ASSERT_TRUE(line.Send(V(kFrame)));
    EXPECT_EQ(Hex(pty.Read(kFrame.size())), Hex(kFrame));
}

INSTANTIATE_TEST_SUITE_P(Both, SerialServerModes,
                         testing::Values(TSerialServerAddress::TMode::Raw, TSerialServerAddress::TMode::Rfc2217),
                         [](const auto& info) { return info.param == TSerialServerAddress::TMode::Raw ? "Raw" : "Rfc2217"; });

TEST(SerialServer, Rfc2217SetsTheServersLineSpeed) {
    Pty pty;
    Ser2net server(pty.DevicePath(), TSerialServerAddress::TMode::Rfc2217);  // 9600 in its own settings
    LineCatcher c;
    TSerialServerLine line({server.Address(), 19200, true}, c.Sink(), c.Notice());
    ASSERT_TRUE(c.WaitNotice(TKind::Connected));
    EXPECT_TRUE(WaitSpeed(pty, 19200));
    EXPECT_EQ(line.Speed(), 19200u);
    ASSERT_TRUE(line.SetSpeed(115200));
    EXPECT_TRUE(WaitSpeed(pty, 115200));
    EXPECT_EQ(line.Speed(), 115200u);
    EXPECT_EQ(c.Count(TKind::Said), 0u);
}

TEST(SerialServer, RawTcpSaysOnceThatItCannotSetTheLine) {
    Pty pty;
    Ser2net server(pty.DevicePath(), TSerialServerAddress::TMode::Raw);
    LineCatcher c;
    TSerialServerLine line({server.Address(), 19200, true}, c.Sink(), c.Notice());
    EXPECT_EQ(c.WaitNotice(TKind::Said), "the serial server at " + ShowSerialServer(server.Address()) +
                                             " is reached as raw TCP: its line's speed and DTR/RTS cannot be set from here (rfc2217: can)");
    ASSERT_TRUE(c.WaitNotice(TKind::Connected));
    EXPECT_EQ(line.Speed(), 0u);
    EXPECT_FALSE(line.SetSpeed(19200));
    EXPECT_TRUE(WaitSpeed(pty, 9600));  // ser2net's own, untouched
    EXPECT_EQ(c.Count(TKind::Said), 1u);
}

TEST(SerialServer, AHostThatIsNotFoundAtTheStartIsFatal) {
    LineCatcher c;
    TSerialServerLine line({{TSerialServerAddress::TMode::Raw, {"no-such-host.invalid", 2000}}, 19200, true}, c.Sink(),
                           c.Notice());
    EXPECT_TRUE(c.WaitNotice(TKind::Fatal, 30s).value_or("").starts_with("cannot find the host no-such-host.invalid: "));
}

TEST(SerialServer, StopEndsItAtOnceDuringTheRetryPause) {
    LineCatcher c;
    auto line = std::make_unique<TSerialServerLine>(
        TSerialServerLine::TSettings{{TSerialServerAddress::TMode::Rfc2217, {"127.0.0.1", FreeTcpPort()}}, 19200, true},
        c.Sink(), c.Notice());
    EXPECT_TRUE(c.WaitNotice(TKind::Lost).value_or("").starts_with("cannot reach the serial server at rfc2217:127.0.0.1:"));
    EXPECT_FALSE(line->Send(V("x")));  // nothing is open
    const auto before = std::chrono::steady_clock::now();
    line->Stop();
    // Well below the pause it was in.
    EXPECT_LT(std::chrono::steady_clock::now() - before, TSerialServerLine::RetryPause / 2);
}

// ---- a server of the test's own ----

// Listens on loopback; each connection gets Script's bytes and is read
// until it closes or the server ends.
class FakeServer {
public:
    // V6: on [::1], else on 127.0.0.1.
    explicit FakeServer(std::string script, bool closeAfter = false, bool v6 = false)
        : FScript(std::move(script)), FCloseAfter(closeAfter) {
        FListen = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (v6) {
            sockaddr_in6 at{};
            at.sin6_family = AF_INET6;
            at.sin6_addr = in6addr_loopback;
            socklen_t size = sizeof at;
            bind(FListen, reinterpret_cast<sockaddr*>(&at), sizeof at);
            getsockname(FListen, reinterpret_cast<sockaddr*>(&at), &size);
            FPort = ntohs(at.sin6_port);
        } else {
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof at;
            bind(FListen, reinterpret_cast<sockaddr*>(&at), sizeof at);
            getsockname(FListen, reinterpret_cast<sockaddr*>(&at), &size);
            FPort = ntohs(at.sin_port);
        }
        listen(FListen, 4);
        pipe(FStop);
        FThread = std::thread([this] { Run(); });
    }
    ~FakeServer() {
        [[maybe_unused]] ssize_t n = write(FStop[1], "x", 1);
        FThread.join();
        close(FListen);
        close(FStop[0]);
        close(FStop[1]);
    }
    uint16_t Port() const { return FPort; }
    std::string Received() {
        std::lock_guard lock(FLock);
        return FReceived;
    }
    bool WaitReceived(const std::string& what) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            if (Received().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    void Run() {
        for (;;) {
            pollfd fds[] = {{FListen, POLLIN, 0}, {FStop[0], POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents) return;
            const int s = accept(FListen, nullptr, nullptr);
            if (s < 0) continue;
            for (size_t at = 0; at < FScript.size();) {
                const ssize_t n = send(s, FScript.data() + at, FScript.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += size_t(n);
            }
            if (FCloseAfter) {
                close(s);
                continue;
            }
            for (;;) {
                pollfd both[] = {{s, POLLIN, 0}, {FStop[0], POLLIN, 0}};
                poll(both, 2, -1);
                if (both[1].revents) {
                    close(s);
                    return;
                }
                char buffer[4096];
                const ssize_t n = recv(s, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                std::lock_guard lock(FLock);
                FReceived.append(buffer, size_t(n));
            }
            close(s);
        }
    }

    const std::string FScript;
    const bool FCloseAfter;
    int FListen = -1;
    int FStop[2] = {-1, -1};
    uint16_t FPort = 0;
    std::mutex FLock;
    std::string FReceived;
    std::thread FThread;
};

TEST(SerialServer, DtrAndRtsAreRaisedOrKeptLowAs8N1WithoutFlowControl) {
    for (bool raise : {true, false}) {
        SCOPED_TRACE(raise ? "raised" : "low");
        FakeServer server("\xff\xfd\x2c");  // DO COM-PORT-OPTION
        LineCatcher c;
        TSerialServerLine line({{TSerialServerAddress::TMode::Rfc2217, {"127.0.0.1", server.Port()}}, 4800, raise}, c.Sink(),
                               c.Notice());
        const std::string sb = "\xff\xfa\x2c", se = "\xff\xf0";
        const std::string wanted = sb + "\x01\x00\x00\x12\xc0"s + se + sb + "\x02\x08" + se + sb + "\x03\x01" + se +
                                   sb + "\x04\x01" + se + sb + "\x05\x01" + se + sb + (raise ? "\x05\x08" : "\x05\x09") + se + sb +
                                   (raise ? "\x05\x0b" : "\x05\x0c") + se;
        EXPECT_TRUE(server.WaitReceived(wanted)) << Hex(server.Received());
    }
}

TEST(SerialServer, AServerAtAnIPv6AddressIsReached) {
    FakeServer server("\xfe\xfe\xe0\x94\xfd", false, true);
    const std::optional<TSerialServerAddress> at = ParseSerialServer("rfc2217:[::1]:" + std::to_string(server.Port()));
    ASSERT_TRUE(at);
    LineCatcher c;
    TSerialServerLine line({*at, 19200, true}, c.Sink(), c.Notice());
    EXPECT_EQ(c.WaitNotice(TKind::Connected), "connected to the serial server at rfc2217:[::1]:" + std::to_string(server.Port()));
    EXPECT_TRUE(c.WaitBytes("\xfe\xfe\xe0\x94\xfd"));
    ASSERT_TRUE(line.Send(V("\xfe\xfe\x94\xe0\xfd")));
    EXPECT_TRUE(server.WaitReceived("\xff\xfb\x2c"));  // WILL COM-PORT-OPTION first
    EXPECT_TRUE(server.WaitReceived("\xfe\xfe\x94\xe0\xfd"));
}

TEST(SerialServer, AServerThatRefusesRfc2217IsSaidOnce) {
    FakeServer server("\xff\xfe\x2c\xff\xfe\x2c" "AB");  // DONT COM-PORT-OPTION, twice
    LineCatcher c;
    TSerialServerLine line({{TSerialServerAddress::TMode::Rfc2217, {"127.0.0.1", server.Port()}}, 19200, true}, c.Sink(),
                           c.Notice());
    EXPECT_TRUE(c.WaitBytes("AB"));
    EXPECT_EQ(c.WaitNotice(TKind::Said), "the serial server at rfc2217:127.0.0.1:" + std::to_string(server.Port()) +
                                             " does not take RFC 2217's line settings: its line's speed and DTR/RTS stay as it set them");
    EXPECT_EQ(c.Count(TKind::Said), 1u);
}

TEST(SerialServer, GarbageEndlessCommandsAndCutSubnegotiationsNeitherHangNorShowAsData) {
    std::string garbage;
    for (int i = 0; i < 256; ++i) garbage += std::string("\xff") + char(i) + char(255 - i);  // every command, odd options
    const std::string endless(1 << 20, '\xff');                                              // IAC IAC...: half a megabyte of FF data
    struct {
        const char* Name;
        std::string Script;
        bool Close;
    } cases[] = {
        {"every command byte", garbage + "\xff\xf0" "DATA", false},
        {"a megabyte of IAC", std::string("\xff\xf1", 2) + endless, false},
        {"a subnegotiation cut by the end", "\xff\xfa\x2c\x65\x00\x00"s, true},
        {"options asked for ever", [] {
             std::string s;
             for (int i = 0; i < 20000; ++i) s += std::string("\xff") + char(0xfb + i % 4) + char(i % 256);
             return s + "DATA";
         }(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeServer server(c.Script, c.Close);
        LineCatcher k;
        TSerialServerLine line({{TSerialServerAddress::TMode::Rfc2217, {"127.0.0.1", server.Port()}}, 19200, true}, k.Sink(),
                               k.Notice());
        ASSERT_TRUE(k.WaitNotice(TKind::Connected));
        if (c.Close)
            EXPECT_TRUE(k.WaitNotice(TKind::Lost));
        else if (c.Script.ends_with("DATA"))
            EXPECT_TRUE(k.WaitBytes("DATA")) << Hex(k.Bytes().substr(0, 64));
        else
            EXPECT_TRUE(k.WaitSize(endless.size() / 2));
        // Still alive and writing, or (the server gone) refusing to.
        EXPECT_EQ(line.Send(V("\xfe\xfe\xfd")), !c.Close);
        EXPECT_TRUE(c.Close || server.WaitReceived("\xfe\xfe\xfd"));
        EXPECT_EQ(k.Count(TKind::Fatal), 0u);
    }
}

}  // namespace
