// The real civsim binary serving its radios over the network protocol: a
// client of the protocol on real sockets logs in, reads and sets, is told
// when the radio is busy; silence on SIGUSR1, trouble on the network, a
// flood; and where the password comes from (never the command line).

#include "CivsimProcess.h"
#include "NetClient.h"

#include <EnvValue.h>
#include <TempConfigHome.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kReadFrequency("\xfe\xfe\x94\xe0\x03\xfd", 6);
const std::string kFrequencyReply("\xfe\xfe\xe0\x94\x03\x00\x40\x07\x14\x00\xfd", 11);  // 14.074 MHz

// civsim with an IC-7300 (or the radio given) that keeps its frequency,
// served on free ports with the password from the environment.
struct NetSim {
    explicit NetSim(std::vector<std::string> extra = {}, const std::string& radio = "94")
        : sim([&] {
              std::vector<std::string> args{"--port", "7", "--radio", radio, "--no-tune", "--net-listen", "0", "--user", "op"};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }()) {
        std::smatch m;
        const std::regex ready("network -> 127\\.0\\.0\\.1:([0-9]+)\n");
        if (sim.WaitFor([&] { return std::regex_search(sim.Stdout(), m, ready); })) Port = std::uint16_t(std::stoi(m[1]));
    }
    long RssKb() const {
        std::ifstream status("/proc/" + std::to_string(sim.Pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        return -1;
    }

    TempConfigHome home;
    EnvValue password{"QUARLO_PASSWORD", "secret"};
    CivsimProcess sim;
    std::uint16_t Port = 0;
};

TEST(CivsimNet, AClientReadsAndSetsTheFrequencyOverTheNetwork) {
    NetSim s;
    ASSERT_NE(s.Port, 0) << s.sim.Stderr();
    NetClient client(s.Port, "op", "secret");
    ASSERT_TRUE(client.Open()) << int(client.State());
    EXPECT_EQ(client.Session().Radio().Name, "IC7300");
    EXPECT_EQ(client.Session().Radio().CivAddress, 0x94);
    EXPECT_EQ(client.Ask(kReadFrequency), kFrequencyReply);
    EXPECT_EQ(client.Ask(std::string("\xfe\xfe\x94\xe0\x05\x00\x00\x25\x14\x00\xfd", 11)), std::string("\xfe\xfe\xe0\x94\xfb\xfd", 6));
    EXPECT_EQ(client.Ask(kReadFrequency), std::string("\xfe\xfe\xe0\x94\x03\x00\x00\x25\x14\x00\xfd", 11));
    client.Close();
    EXPECT_EQ(s.sim.Stop(SIGTERM), 0);
}

TEST(CivsimNet, AWrongPasswordIsRefusedAndASecondClientIsToldWhoHasTheRadio) {
    NetSim s;
    ASSERT_NE(s.Port, 0);
    NetClient wrong(s.Port, "op", "guess");
    EXPECT_TRUE(wrong.Ends());
    EXPECT_EQ(wrong.State(), net::TClientState::Refused);

    NetClient first(s.Port, "op", "secret", "shack");
    ASSERT_TRUE(first.Open());
    NetClient second(s.Port, "op", "secret", "laptop");
    EXPECT_TRUE(second.Ends());
    EXPECT_EQ(second.State(), net::TClientState::Busy);
    EXPECT_EQ(second.Session().Holder().Computer, "shack");
    EXPECT_EQ(second.Session().Holder().Address, 0x7f000001u);

    // Once the first says goodbye, the radio is free at once.
    first.Close();
    NetClient third(s.Port, "op", "secret", "laptop");
    EXPECT_TRUE(third.Open());
    EXPECT_EQ(third.Ask(kReadFrequency), kFrequencyReply);
}

TEST(CivsimNet, FallsSilentOnSigusr1AndAnswersAgain) {
    NetSim s;
    ASSERT_NE(s.Port, 0);
    NetClient client(s.Port, "op", "secret");
    ASSERT_TRUE(client.Open());
    kill(s.sim.Pid(), SIGUSR1);
    ASSERT_TRUE(s.sim.WaitFor([&] { return s.sim.Stderr().find("the network falls silent") != std::string::npos; }));
    EXPECT_EQ(client.Ask(kReadFrequency, 1500ms), "");
    kill(s.sim.Pid(), SIGUSR1);
    ASSERT_TRUE(s.sim.WaitFor([&] { return s.sim.Stderr().find("the network answers again") != std::string::npos; }));
    // The request made in the silence is asked for again and answered.
    EXPECT_TRUE(client.RunUntil([&] { return client.Received.find(kFrequencyReply) != std::string::npos; }, 3s));
    EXPECT_EQ(client.State(), net::TClientState::Open);
    EXPECT_EQ(client.Ask(kReadFrequency), kFrequencyReply);
}

TEST(CivsimNet, TroubleOnTheNetworkLosesNothing) {
    NetSim s({"--net-loss", "10"});
    ASSERT_NE(s.Port, 0);
    NetClient client(s.Port, "op", "secret");
    ASSERT_TRUE(client.Open(10s));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(client.Ask(kReadFrequency), kFrequencyReply) << i;
    EXPECT_GT(client.Session().CivLink()->Duplicates() + client.Session().CivLink()->Requested(), 0u);
    EXPECT_EQ(client.Session().CivLink()->Lost(), 0u);
}

// The scope's sweeps reach the network client that asks for them (27 11
// 01), also when civsim streams them from the start to its USB port
// (--scope) and when the network loses, repeats and holds back datagrams.
TEST(CivsimNet, TheScopeStreamsToTheNetworkClientThatAsksForIt) {
    const std::string sweepStart("\xfe\xfe\xe0\xa4\x27\x00\x00\x01\x01", 9);  // one frame a sweep over the network
    const std::vector<std::string> cases[] = {{"--no-echo"}, {"--no-echo", "--scope"}, {"--no-echo", "--scope", "--net-loss", "5"}};
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra.back());
        NetSim s(extra, "A4");
        ASSERT_NE(s.Port, 0) << s.sim.Stderr();
        NetClient client(s.Port, "op", "secret");
        ASSERT_TRUE(client.Open(10s)) << int(client.State());
        ASSERT_TRUE(client.Send(std::string("\xfe\xfe\xa4\xe0\x27\x11\x01\xfd", 8)));
        auto sweeps = [&] {
            std::size_t n = 0;
            for (std::size_t at = client.Received.find(sweepStart); at != std::string::npos; at = client.Received.find(sweepStart, at + 1)) ++n;
            return n;
        };
        EXPECT_TRUE(client.RunUntil([&] { return sweeps() >= 10; }, 5s)) << sweeps() << " sweeps";
        client.Close();
    }
}

// A client that says hello and logs in, and then nothing more; with the
// user name and password as they go on the wire.
class LoginOnly {
public:
    explicit LoginOnly(std::uint16_t port, const net::TCredential& user = net::EncodeCredential("op"),
                       const net::TCredential& password = net::EncodeCredential("secret"))
        : FFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        FTo.sin_family = AF_INET;
        FTo.sin_addr.s_addr = htonl(0x7f000001);
        FTo.sin_port = htons(port);
        Send(net::MakeControl(net::ptAreYouThere, 0, 1, 0));
        Send(net::MakeControl(net::ptAreYouReady, 1, 1, 0));
        net::TLogin login;
        login.User = user;
        login.Password = password;
        net::TBytes b = net::MakeLogin(login, 1, 0);
        net::SetSeq(b, 1);
        Send(b);
    }
    ~LoginOnly() { close(FFd); }
    // Whether the radio's answer to the log-in came.
    bool Answered() {
        timeval wait{2, 0};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::uint8_t buffer[2048];
        for (ssize_t n; (n = recv(FFd, buffer, sizeof buffer, 0)) > 0;)
            if (net::ParsePacket(net::TStreamKind::Control, net::TByteView(buffer, std::size_t(n))).Kind == net::TKind::LoginReply)
                return true;
        return false;
    }

private:
    void Send(const net::TBytes& b) { sendto(FFd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&FTo), sizeof FTo); }
    int FFd;
    sockaddr_in FTo{};
};

// Password guessing: every refused login is logged with the address and
// the user name (escaped), never the password; after five from one
// address the next try waits a second, and the right password still opens.
TEST(CivsimNet, RefusedLoginsAreLoggedAndAGuesserWaitsBeforeTheNextTry) {
    NetSim s;
    ASSERT_NE(s.Port, 0);
    net::TCredential odd = net::EncodeCredential("op");
    odd[2] = 0x1b;  // a byte no character gives: the terminal's escape
    EXPECT_TRUE(LoginOnly(s.Port, odd, net::EncodeCredential("guess0")).Answered());
    for (int i = 1; i < 5; ++i) {
        NetClient wrong(s.Port, "op", "guess" + std::to_string(i));
        EXPECT_TRUE(wrong.Ends());
        EXPECT_EQ(wrong.State(), net::TClientState::Refused);
    }
    const auto refused = std::chrono::steady_clock::now();
    const std::regex line("civsim: refused a login from 127\\.0\\.0\\.1:[0-9]+ as \"op\"(; the next try from 127\\.0\\.0\\.1 waits 1 s)?\n");
    auto count = [&] {
        const std::string log = s.sim.Stderr();
        return std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
    };
    EXPECT_TRUE(s.sim.WaitFor([&] { return count() == 4; })) << s.sim.Stderr();
    EXPECT_NE(s.sim.Stderr().find("civsim: refused a login from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(s.sim.Stderr().find(" as \"op\\x1b\"\n"), std::string::npos) << s.sim.Stderr();
    EXPECT_NE(s.sim.Stderr().find("; the next try from 127.0.0.1 waits 1 s\n"), std::string::npos) << s.sim.Stderr();
    EXPECT_EQ(s.sim.Stderr().find("guess"), std::string::npos) << "never the password";

    NetClient right(s.Port, "op", "secret");
    ASSERT_TRUE(right.Open(5s)) << int(right.State());
    EXPECT_GE(std::chrono::steady_clock::now() - refused, 900ms) << "the login waited";
    EXPECT_EQ(right.Ask(kReadFrequency), kFrequencyReply);
}

// Twenty clients that log in and then say nothing more, and 10^5 datagrams
// in about a second from a hundred strangers.
TEST(CivsimNet, AFloodAndClientsThatOnlyLogInChangeNothing) {
    // Under the address sanitizer, freed memory is kept back for a while
    // unless told otherwise: what counts here is the memory in use.
    const char* asan = std::getenv("ASAN_OPTIONS");
    EnvValue noQuarantine("ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0");
    NetSim s;
    ASSERT_NE(s.Port, 0);
    std::vector<std::unique_ptr<LoginOnly>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<LoginOnly>(s.Port));
        EXPECT_TRUE(silent.back()->Answered()) << i;
    }
    const long before = s.RssKb();
    std::vector<int> strangers;
    for (int i = 0; i < 100; ++i) strangers.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    std::mt19937 random(5);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7f000001);
        to.sin_port = htons(std::uint16_t(s.Port + i % 3));
        net::TBytes d = i % 2 ? net::MakeControl(net::ptAreYouThere, 0, std::uint32_t(i), 0)
                              : net::TBytes(std::uniform_int_distribution<std::size_t>(0, 200)(random), std::uint8_t(i));
        sendto(strangers[std::size_t(i) % strangers.size()], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (i % 1000 == 999) std::this_thread::sleep_until(start + std::chrono::microseconds(10 * (i + 1)));
    }
    for (int fd : strangers) close(fd);
    const long after = s.RssKb();
    EXPECT_LT(after - before, 4096) << before << " kB before, " << after << " kB after";

    NetClient client(s.Port, "op", "secret");
    ASSERT_TRUE(client.Open()) << int(client.State());
    EXPECT_EQ(client.Ask(kReadFrequency), kFrequencyReply);
    EXPECT_EQ(s.sim.Stop(SIGTERM), 0);
}

TEST(CivsimNet, ThePasswordComesFromAFileOrTheEnvironmentNeverTheCommandLine) {
    TempConfigHome home;
    const fs::path dir = home.Path();
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const std::string good = write("good", "secret\n"), cut = write("cut", "secret"), crlf = write("crlf", "secret\r\nmore\n");
    const std::string empty = write("empty", "\nsecret\n"), huge = write("huge", std::string(1 << 20, 'x'));
    const std::string tooLong = write("long", "0123456789abcdefg\n");
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct {
        std::vector<std::string> Args;
        std::optional<std::string> Environment;
        std::string Message;  // empty: it starts
    } cases[] = {
        {{"--password-file", good}, std::nullopt, ""},
        {{"--password-file", cut}, std::nullopt, ""},
        {{"--password-file", crlf}, std::nullopt, ""},
        {{}, "secret", ""},
        {{"--password-file", good}, "other", ""},  // the file first
        {{}, std::nullopt, "--net-listen needs a password: --password-file FILE, or the environment variable QUARLO_PASSWORD"},
        {{}, "", "--net-listen needs a password: --password-file FILE, or the environment variable QUARLO_PASSWORD"},
        {{"--password", "secret"}, std::nullopt,
         "a password is never given on the command line, which other users can read: use --password-file FILE or the "
         "environment variable QUARLO_PASSWORD"},
        {{"--password-file", empty}, std::nullopt, "the password file " + empty + " holds no password on its first line"},
        {{"--password-file", fifo}, std::nullopt, "the password file " + fifo + " is not a plain file"},
        {{"--password-file", "/dev/zero"}, std::nullopt, "the password file /dev/zero is not a plain file"},
        {{"--password-file", huge}, std::nullopt, "the password file " + huge + " is larger than 4096 bytes: it should hold one line"},
        {{"--password-file", dir.string() + "/none"}, std::nullopt, "the password file " + dir.string() + "/none does not exist"},
        {{"--password-file", tooLong}, std::nullopt, "the password may have at most 16 characters, as a radio's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        EnvValue env("QUARLO_PASSWORD", c.Environment);
        std::vector<std::string> args{"--port", "7", "--net-listen", "0", "--user", "op"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        CivsimProcess sim(args);
        if (c.Message.empty()) {
            EXPECT_TRUE(sim.WaitFor([&] { return sim.Stdout().find("network -> ") != std::string::npos; })) << sim.Stderr();
            EXPECT_EQ(sim.Stop(SIGTERM), 0);
        } else {
            EXPECT_EQ(sim.Wait(), 2);
            EXPECT_EQ(sim.Stderr(), "civsim: " + c.Message + " (see civsim --help)\n");
        }
    }

    // The password from the file is the one that counts.
    EnvValue env("QUARLO_PASSWORD", "other");
    CivsimProcess sim({"--port", "7", "--radio", "94", "--net-listen", "0", "--user", "op", "--password-file", crlf});
    std::smatch m;
    const std::regex ready("network -> 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_TRUE(sim.WaitFor([&] { return std::regex_search(sim.Stdout(), m, ready); }));
    NetClient client(std::uint16_t(std::stoi(m[1])), "op", "secret");
    EXPECT_TRUE(client.Open());
}

TEST(CivsimNet, OptionsOfTheNetworkAreCheckedAndNamedInTheHelp) {
    TempConfigHome home;
    EnvValue env("QUARLO_PASSWORD", "secret");
    struct {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{"--net-listen", "65534", "--user", "op"}, "--net-listen needs a port from 0 to 65533 (the two after it serve CI-V and audio), not '65534'"},
        {{"--net-listen", "host:", "--user", "op"}, "--net-listen needs a port from 0 to 65533 (the two after it serve CI-V and audio), not 'host:'"},
        {{"--net-listen", "0"}, "--net-listen needs --user NAME"},
        {{"--net-listen", "0", "--user", "0123456789abcdefg"}, "--user takes at most 16 characters, as a radio does"},
        {{"--user", "op"}, "--user, --password-file and --net-loss go with --net-listen"},
        {{"--net-listen", "0", "--user", "op", "--net-loss", "101"}, "--net-loss needs a percentage from 0 to 100, not '101'"},
    };
    for (const auto& c : cases) {
        CivsimProcess sim(c.Args);
        EXPECT_EQ(sim.Wait(), 2) << c.Message;
        EXPECT_EQ(sim.Stderr(), "civsim: " + c.Message + " (see civsim --help)\n");
    }
    // A port that is taken is said so, with exit status 1.
    NetSim first;
    ASSERT_NE(first.Port, 0);
    CivsimProcess second({"--port", "8", "--net-listen", std::to_string(first.Port), "--user", "op"});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Stderr(), "civsim: cannot listen on 127.0.0.1:" + std::to_string(first.Port) + ": Address already in use\n");

    CivsimProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    for (const char* option : {"--net-listen [ADDRESS:]PORT", "--user NAME", "--password-file FILE", "QUARLO_PASSWORD",
                               "--net-loss PERCENT", "SIGUSR1", "network -> ADDRESS:PORT"})
        EXPECT_NE(help.Stdout().find(option), std::string::npos) << option;
}

}  // namespace
