// The network radio on real sockets: against civsim's server (reading and
// setting, the user refused, the radio busy, silence and connecting again,
// trouble on the network), against a radio in the test that misbehaves
// (no answer, answers the log-in and then nothing, datagrams from others,
// lengths that lie, a flood), and the bridge that makes it a serial port.
#include "port/LineBridge.h"
#include "port/NetRadio.h"
#include "port/CivLine.h"

#include "CivsimProcess.h"
#include "EnvValue.h"
#include "LineCatcher.h"
#include "FakeRadio.h"
#include "NetClient.h"
#include "Pty.h"
#include "TempConfigHome.h"

#include "platform/win32/ConfigDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

const std::string kReadFrequency("\xfe\xfe\x94\xe0\x03\xfd", 6);
const std::string kFrequencyReply("\xfe\xfe\xe0\x94\x03\x00\x40\x07\x14\x00\xfd", 11);  // 14.074 MHz

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What a network radio hands over: its bytes and its notices, waited for
// with a time limit each.
TNetRadio::TSettings Settings(std::uint16_t port, const std::string& password = "secret") {
    return {{"127.0.0.1", port}, "op", password, "tester"};
}

// civsim with an IC-7300 that keeps its frequency, served on free ports.
struct NetSim {
    explicit NetSim(std::vector<std::string> extra = {}, std::string radio = "94")
        : sim([&] {
              std::vector<std::string> args{"--port", "7", "--radio", radio, "--no-tune", "--net-listen", "0", "--user", "op"};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }()) {
        std::smatch m;
        const std::regex ready("network -> 127\\.0\\.0\\.1:([0-9]+)\n");
        if (sim.WaitFor([&] { return std::regex_search(sim.Stdout(), m, ready); })) Port = std::uint16_t(std::stoi(m[1]));
    }
    TempConfigHome home;
    EnvValue password{"QUARLO_PASSWORD", "secret"};
    CivsimProcess sim;
    std::uint16_t Port = 0;
};

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// The BCD bytes of a frequency in Hz, lowest first, as command 05 takes them.
std::string Bcd(std::uint64_t hz) {
    std::string out;
    for (int i = 0; i < 5; ++i, hz /= 100) out += char(((hz / 10) % 10) << 4 | (hz % 10));
    return out;
}

}  // namespace

TEST(NetAddress, TheRadiosPortIsTheDefault) {
    EXPECT_EQ(ParseNetAddress("192.168.1.20").Port, 50001);
    EXPECT_EQ(ShowNetAddress(ParseNetAddress("ic705.local:50011")), "ic705.local:50011");
}

TEST(NetRadio, ReadsAndSetsTheFrequencyOfCivsimsRadio) {
    NetSim s;
    ASSERT_NE(s.Port, 0) << s.sim.Stderr();
    LineCatcher c;
    TNetRadio radio(Settings(s.Port), c.Sink(), c.Notice());
    EXPECT_EQ(c.WaitNotice(TNetRadio::TNoticeKind::Connected),
              "connected to IC7300 (94) at 127.0.0.1:" + std::to_string(s.Port) + " as op");
    EXPECT_EQ(radio.Radio().Name, "IC7300");
    EXPECT_EQ(radio.Radio().CivAddress, 0x94);
    ASSERT_TRUE(radio.Send(Bytes(kReadFrequency)));
    EXPECT_TRUE(c.WaitBytes(kFrequencyReply));
    c.Forget();
    ASSERT_TRUE(radio.Send(Bytes("\xfe\xfe\x94\xe0\x05\x00\x00\x25\x14\x00\xfd"s)));
    EXPECT_TRUE(c.WaitBytes("\xfe\xfe\xe0\x94\xfb\xfd"s));
    ASSERT_TRUE(radio.Send(Bytes(kReadFrequency)));
    EXPECT_TRUE(c.WaitBytes("\xfe\xfe\xe0\x94\x03\x00\x00\x25\x14\x00\xfd"s));
    radio.Stop();
    // Stopped properly: the radio is free for the next client at once.
    NetClient next(s.Port, "op", "secret", "laptop");
    EXPECT_TRUE(next.Open());
    EXPECT_EQ(c.Notices().size(), 1u);
}

TEST(NetRadio, WhatEndsTheFirstConnectionIsSaidInWordsWithoutThePassword) {
    NetSim s;
    ASSERT_NE(s.Port, 0) << s.sim.Stderr();
    const std::string at = "127.0.0.1:" + std::to_string(s.Port);
    {
        LineCatcher c;
        TNetRadio radio(Settings(s.Port, "guess-what"), c.Sink(), c.Notice());
        const std::string text = c.WaitNotice(TNetRadio::TNoticeKind::Fatal).value_or("");
        EXPECT_EQ(text, at + " refused the user name op or its password");
        EXPECT_EQ(text.find("guess"), std::string::npos);
        EXPECT_FALSE(radio.Send(Bytes(kReadFrequency)));
    }
    NetClient holder(s.Port, "op", "secret", "shack");
    ASSERT_TRUE(holder.Open());
    {
        LineCatcher c;
        TNetRadio radio(Settings(s.Port), c.Sink(), c.Notice());
        EXPECT_EQ(c.WaitNotice(TNetRadio::TNoticeKind::Fatal),
                  "the radio at " + at + " is busy with another program, on shack (127.0.0.1)");
        EXPECT_EQ(c.Notices().size(), 1u);
    }
    // The holder kept the radio all along.
    EXPECT_EQ(holder.Ask(kReadFrequency), kFrequencyReply);
}

TEST(NetRadio, AHostThatDoesNotAnswerIsSaidAfterTenSeconds) {
    // A port where a socket is, and nobody answers.
    QuietHost quiet;
    const std::uint16_t port = quiet.Port();
    LineCatcher c;
    TNetRadio radio(Settings(port), c.Sink(), c.Notice());
    EXPECT_EQ(c.WaitNotice(TNetRadio::TNoticeKind::Fatal, 15s),
              "no answer from 127.0.0.1:" + std::to_string(port) +
                  " within 10 s: is the radio on, on this network, with its network remote control on?");
    // It asked, every half second, and nothing else.
    const int hellos = quiet.Datagrams();
    EXPECT_GE(hellos, 15);
    EXPECT_LE(hellos, 25);
}

TEST(NetRadio, AHostThatNamesNoAddressIsSaid) {
    LineCatcher c;
    TNetRadio radio({{"no-such-host.invalid", 50001}, "op", "secret", ""}, c.Sink(), c.Notice());
    EXPECT_TRUE(c.WaitNotice(TNetRadio::TNoticeKind::Fatal, 30s).value_or("").starts_with("cannot find the host no-such-host.invalid: "));
}

TEST(NetRadio, ARadioThatAnswersTheLoginAndThenNothingIsSaid) {
    FakeRadio fake({.SilentAfterLogin = true});
    LineCatcher c;
    TNetRadio radio(Settings(fake.Port()), c.Sink(), c.Notice());
    EXPECT_EQ(c.WaitNotice(TNetRadio::TNoticeKind::Fatal, 15s),
              "the radio at 127.0.0.1:" + std::to_string(fake.Port()) + " answered but did not open its CI-V stream");
    EXPECT_EQ(c.Notices().size(), 1u);
}

TEST(NetRadio, SilenceIsSaidAndTheRadioIsConnectedAgainWhenItAnswers) {
    NetSim s;
    ASSERT_NE(s.Port, 0) << s.sim.Stderr();
    LineCatcher c;
    TNetRadio radio(Settings(s.Port), c.Sink(), c.Notice());
    ASSERT_TRUE(c.WaitNotice(TNetRadio::TNoticeKind::Connected));
    kill(s.sim.Pid(), SIGUSR1);
    const std::string at = "127.0.0.1:" + std::to_string(s.Port);
    EXPECT_EQ(c.WaitNotice(TNetRadio::TNoticeKind::Lost, 20s),
              "the radio at " + at + " stopped answering (nothing for 15 s) or ended the connection; connecting again as soon as it answers");
    EXPECT_FALSE(radio.Send(Bytes(kReadFrequency)));  // nowhere to go meanwhile
    // Still silent for a while: it keeps asking, and says nothing more.
    EXPECT_FALSE(c.WaitNotices(3, 2s));
    kill(s.sim.Pid(), SIGUSR1);
    EXPECT_EQ(c.WaitNotice(TNetRadio::TNoticeKind::Back, 10s),
              "the radio at " + at + " answers again: connected to IC7300 (94) at " + at + " as op");
    c.Forget();
    ASSERT_TRUE(radio.Send(Bytes(kReadFrequency)));
    EXPECT_TRUE(c.WaitBytes(kFrequencyReply));
    EXPECT_EQ(c.Notices().size(), 3u);
}

// More of the radio's datagrams lost in a row than the window holds (a
// Wi-Fi outage while the scope streams, this side stopped a while): the
// frames after the gap come within two seconds of the first of them, the
// loss is said in numbers, and the frame the gap cut is not handed over.
TEST(NetRadio, AGapLongerThanTheWindowIsSaidAndFollowedWithinTwoSeconds) {
    FakeRadio fake;
    LineCatcher c;
    TNetRadio radio(Settings(fake.Port()), c.Sink(), c.Notice());
    ASSERT_TRUE(c.WaitNotice(TNetRadio::TNoticeKind::Connected));
    // The radio's side opens its CI-V stream when the client's request
    // comes, which may be after the connection is said on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fake.Listening() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fake.Listening());
    const std::string before = "\xfe\xfe\xe0\xa4\x03\x00\x40\x07\x14\x00\xfd"s;
    fake.SendCiv(before + "\xfe\xfe\xe0\xa4\x27\x00\x00"s);  // a frame's beginning: the gap cuts it
    ASSERT_TRUE(c.WaitBytes(before));
    fake.LoseCiv(600);
    for (int i = 0; i < 600; ++i) fake.SendCiv("\xfe\xfe\xe0\xa4\x15\x02\x01\x20\xfd"s);
    // After it, 50 frames a second, the first beginning with the end of a
    // frame begun in the gap.
    const std::string after = "\xfe\xfe\xe0\xa4\x03\x00\x00\x10\x07\x00\xfd"s;
    const auto resumed = std::chrono::steady_clock::now();
    fake.SendCiv("\x11\x22\xfd"s + after);
    bool came = false;
    while (!came && std::chrono::steady_clock::now() - resumed < 3s) {
        came = c.WaitBytes(after, 20ms);
        fake.SendCiv(after);
    }
    EXPECT_TRUE(came);
    EXPECT_LT(std::chrono::steady_clock::now() - resumed, 2s);
    const std::string gap = c.WaitNotice(TNetRadio::TNoticeKind::Gap).value_or("");
    EXPECT_TRUE(std::regex_search(gap, std::regex("^6[0-9][0-9] datagrams from the radio at 127\\.0\\.0\\.1:[0-9]+ did not come "
                                                  "and were given up; going on after the gap$")))
        << gap;
    const std::string got = c.Bytes();
    EXPECT_EQ(got.find("\x27\x00\x00"s), std::string::npos) << "the cut frame's beginning was handed over";
    EXPECT_EQ(got.find("\x11\x22"s), std::string::npos) << "the cut frame's end was handed over";
    EXPECT_EQ(got.find(before), 0u);
    EXPECT_EQ(got.find(after), before.size());
    EXPECT_EQ(c.Notices().size(), 2u);  // connected, the gap: never lost
}

// 10^4 frames each way through 5 % lost, repeated and held-back datagrams:
// each set frequency is read back, so the radio's answers show that our
// frames came whole and in order, and our side receives exactly the
// answers the radio sent.
TEST(NetRadio, TroubleOnTheNetworkLosesNothingOverTenThousandFramesEachWay) {
    NetSim s({"--net-loss", "5"}, "94@115200");  // answers at the speed of a radio's network link, not the port's
    ASSERT_NE(s.Port, 0) << s.sim.Stderr();
    LineCatcher c;
    TNetRadio radio(Settings(s.Port), c.Sink(), c.Notice());
    ASSERT_TRUE(c.WaitNotice(TNetRadio::TNoticeKind::Connected, 15s));
    std::string expected;
    constexpr int kPairs = 5000;  // a set and a read each: 10^4 frames each way
    constexpr int kAhead = 64;    // pairs on their way at once
    auto pair = [&](int i) {
        const std::string f = Bcd(7000000 + std::uint64_t(i) * 10);
        radio.Send(Bytes("\xfe\xfe\x94\xe0\x05"s + f + "\xfd"));
        radio.Send(Bytes(kReadFrequency));
        expected += "\xfe\xfe\xe0\x94\xfb\xfd"s + "\xfe\xfe\xe0\x94\x03"s + f + "\xfd";
    };
    int sent = 0;
    for (; sent < kAhead; ++sent) pair(sent);
    for (int done = 0; done < kPairs; ++done) {
        // One pair's answers came: the next may go.
        const std::size_t want = std::size_t(done + 1) * 17;
        ASSERT_TRUE(c.WaitSize(want, 10s)) << done;
        if (sent < kPairs) pair(sent++);
    }
    EXPECT_FALSE(c.WaitSize(expected.size() + 1, 500ms));
    EXPECT_EQ(c.Bytes() == expected, true) << "the bytes differ";
    EXPECT_EQ(radio.Counts().Sessions, 1u);
}

// While frames go to the radio and back: a flood of 10^5 datagrams a second
// from a stranger at all three of our ports (packets that look like the
// radio's among them), and from the radio's own ports datagrams of every
// wrong size and packets whose lengths lie. Nothing of it gets through,
// the frames come back whole and in order, the session goes on, and the
// memory in use stays where it was.
TEST(NetRadio, StrangersFloodsAndLyingLengthsChangeNothing) {
    FakeRadio fake;
    LineCatcher c;
    TNetRadio radio(Settings(fake.Port()), c.Sink(), c.Notice());
    ASSERT_TRUE(c.WaitNotice(TNetRadio::TNoticeKind::Connected));
    const std::array<std::uint16_t, 3> ours = radio.LocalPorts();
    [[maybe_unused]] const long before = RssKb();

    // From the radio's own ports: every size from nothing to beyond a
    // datagram's, and a CI-V packet whose lengths lie.
    std::mt19937 random(9);
    int lies = 0;
    for (std::size_t size = 0; size <= 1600; size += 7) {
        net::TBytes junk(size);
        for (auto& b : junk) b = std::uint8_t(random());
        if (size >= 4) junk[0] = std::uint8_t(size + 1);  // a length one more than there is
        lies += fake.Inject(net::TStreamKind::Civ, junk);
        lies += fake.Inject(net::TStreamKind::Control, junk);
        std::this_thread::sleep_for(1ms);  // a pace the socket's buffer keeps up with
    }
    for (std::uint32_t claimed : {0u, 0x14u, 0x20u, 0xffffu, 0xffffffffu}) {
        net::TBytes d = net::MakeCivData(7, net::TBytes(40, 0xfe), 0, 0);
        d[0x11] = std::uint8_t(claimed);  // the CI-V length
        d[0x12] = std::uint8_t(claimed >> 8);
        lies += fake.Inject(net::TStreamKind::Civ, d);
        d = net::MakeCivData(7, net::TBytes(40, 0xfe), 0, 0);
        for (int k = 0; k < 4; ++k) d[std::size_t(k)] = std::uint8_t(claimed >> (8 * k));  // the datagram's length
        lies += fake.Inject(net::TStreamKind::Civ, d);
    }
    // Each of them is looked at and dropped (the flood below may cost the
    // kernel a datagram or two, so they go first).
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (radio.Counts().Invalid < std::uint64_t(lies) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(radio.Counts().Invalid, std::uint64_t(lies));

    std::thread stranger([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::mt19937 random(3);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100000; ++i) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(0x7f000001);
            to.sin_port = htons(ours[std::size_t(i % 3)]);
            net::TBytes d;
            switch (i % 3) {
            case 0: d = net::MakeCivData(std::uint16_t(i), net::TBytes{0xfe, 0xfe, 0xe0, 0xa4, 0x03, 0xfd}, 1, 2); break;
            case 1: d = net::MakeControl(net::ptAreYouThere, 0, std::uint32_t(i), 0); break;
            default: d = net::TBytes(std::uniform_int_distribution<std::size_t>(0, 1500)(random), std::uint8_t(i));
            }
            if (d.size() >= net::HeaderSize) net::SetSeq(d, std::uint16_t(i));
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (i % 1000 == 999) std::this_thread::sleep_until(start + std::chrono::microseconds(10 * (i + 1)));
        }
        close(fd);
    });
    // Frames through the radio and back, meanwhile.
    std::string sent;
    for (int i = 0; i < 2000; ++i) {
        const std::string frame = "\xfe\xfe\xa4\xe0\x14\x01"s + char(i & 0x7f) + char(i >> 7) + "\xfd";
        ASSERT_TRUE(radio.Send(Bytes(frame))) << i;
        sent += frame;
        if (i % 50 == 49) {
            ASSERT_TRUE(c.WaitSize(sent.size(), 10s)) << i;
        }
    }
    stranger.join();
    ASSERT_TRUE(c.WaitSize(sent.size(), 10s));
    EXPECT_FALSE(c.WaitSize(sent.size() + 1, 300ms));
    EXPECT_TRUE(c.Bytes() == sent) << "the frames came back otherwise";
    EXPECT_EQ(fake.Received(), sent);
    [[maybe_unused]] const long after = RssKb();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's allocator keeps what is freed for a while: its RSS says nothing.)
    EXPECT_LT(after - before, 8192) << before << " kB before, " << after << " kB after";
#endif
    const TNetRadio::TCounts counts = radio.Counts();
    EXPECT_GT(counts.Foreign, 10000u);
    EXPECT_GE(counts.Invalid, std::uint64_t(lies));
    EXPECT_EQ(counts.Sessions, 1u);
    EXPECT_EQ(c.Notices().size(), 1u);  // connected, and nothing since
}

namespace {

// A bridge over the network radio.
TLineBridge::TOpenLine OverTheRadio(TNetRadio::TSettings Settings, TNetRadio::TNotice Notice) {
    return [=](TRadioLine::TBytesSink Sink) { return std::make_unique<TNetRadio>(Settings, std::move(Sink), Notice); };
}

}  // namespace

TEST(LineBridge, AProgramTalksToTheRadioThroughASerialPort) {
    TempConfigHome home;
    FakeRadio fake;
    LineCatcher c;
    const std::string link = home.Path() + "/radio";
    TLineBridge bridge(link, OverTheRadio(Settings(fake.Port()), c.Notice()));
    ASSERT_TRUE(c.WaitNotice(TNetRadio::TNoticeKind::Connected));
    HANDLE port = OpenCivLine(link, 115200);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto write = [&](const std::string& bytes) {
        OVERLAPPED io{};
        io.hEvent = done;
        DWORD n = 0;
        if (!WriteFile(port, bytes.data(), DWORD(bytes.size()), &n, &io)) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
        }
    };
    auto read = [&](std::size_t count) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            char buffer[512];
            OVERLAPPED io{};
            DWORD n = 0;
            if (ReadFile(port, buffer, sizeof buffer, &n, &io) && n > 0)
                got.append(buffer, n);
            else
                std::this_thread::sleep_for(5ms);
        }
        return got;
    };
    const std::string frame = "\xfe\xfe\xa4\xe0\x03\xfd"s;
    write(frame);
    EXPECT_EQ(read(frame.size()), frame);  // the radio gives it back
    EXPECT_EQ(fake.Received(), frame);
    const std::string scope = "\xfe\xfe\xe0\xa4\x27\x00\x00"s + std::string(490, '\x11') + "\xfd";
    fake.SendCiv(scope);
    EXPECT_EQ(read(scope.size()), scope);
    CloseCivLine(port);
    CloseHandle(done);
    bridge.Stop();
    EXPECT_TRUE(fs::is_symlink(link));  // until the bridge goes
}

TEST(LineBridge, TakesAFreeComNumberAndNeverALinkOfTheUsers) {
    TempConfigHome home;
    FakeRadio fake;
    const fs::path dir = DosDevicesDir();
    fs::create_directories(dir);
    fs::create_symlink("/dev/null", dir / "com9");  // the user's
    std::ofstream(dir / "com8") << "mine";
    Pty live;
    live.LinkAs(7);  // a pseudo-terminal in use
    LineCatcher c;
    int n = 0;
    {
        auto bridge = TLineBridge::LinkedAsCom(5, 9, n, OverTheRadio(Settings(fake.Port()), c.Notice()));
        EXPECT_EQ(n, 6);
        EXPECT_EQ(bridge->Link(), (dir / "com6").string());
        ASSERT_TRUE(c.WaitNotice(TNetRadio::TNoticeKind::Connected));
        HANDLE port = OpenCivLine("COM6", 9600);
        CloseCivLine(port);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "com6")));
    EXPECT_EQ(fs::read_symlink(dir / "com9"), "/dev/null");
    EXPECT_TRUE(fs::is_regular_file(dir / "com8"));
    EXPECT_EQ(fs::read_symlink(dir / "com7"), live.DevicePath());
    try {
        TLineBridge::LinkedAsCom(7, 9, n, OverTheRadio(Settings(fake.Port()), c.Notice()));
        ADD_FAILURE() << "linked";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "no COM number from COM7 to COM9 is free for the network radio: each leads to a device of yours (" +
                                dir.string() + ")");
    }
}
