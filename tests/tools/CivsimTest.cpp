// The real civsim binary: readiness, links, signals, options, and a
// controller that talks to a simulated radio through a linked COM device.

#include "CivsimProcess.h"
#include "Recorder.h"

#include "civ/quarlo_bytes.h"
#include "port/Settings.h"
#include "tools/civsim/Frame.h"
#include "tools/civsim/Sim.h"

#include <Pty.h>
#include <TempConfigHome.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path Link(const TempConfigHome& home, int com) { return fs::path(home.QuarloDir()) / "dosdevices" / ("com" + std::to_string(com)); }

// Speaks CI-V as common rig-control software does: writes a command, reads
// its echo back from the one-wire bus, then reads the radio's reply,
// passing over frames that are not for it (such as broadcasts).
class Controller {
public:
    Controller(const fs::path& device, speed_t speed) {
        FFd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (FFd < 0) throw std::runtime_error("cannot open " + device.string());
        termios t{};
        tcgetattr(FFd, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&t, speed);
        tcsetattr(FFd, TCSANOW, &t);
        tcflush(FFd, TCIOFLUSH);
    }
    ~Controller() { close(FFd); }

    // The reply frame, or empty with a failure recorded.
    std::string Command(const std::string& frame) {
        if (write(FFd, frame.data(), frame.size()) != ssize_t(frame.size())) return Fail("write failed");
        std::string echo = Read(frame.size());
        if (echo != frame) return Fail("echo was '" + Hex(echo) + "'");
        for (;;) {
            std::string f = ReadFrame();
            if (f.empty()) return Fail("no reply to " + Hex(frame));
            if (f.size() >= 6 && std::uint8_t(f[2]) == civ::Controller && f[3] == frame[2]) return f;
        }
    }

private:
    std::string Fail(const std::string& why) {
        ADD_FAILURE() << why;
        return {};
    }
    std::string Read(std::size_t count) {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(FFd, &c, 1) == 1) out += c;
        }
        return out;
    }
    std::string ReadFrame() {
        std::string f;
        while (true) {
            std::string c = Read(1);
            if (c.empty()) return {};
            if (f.empty() && std::uint8_t(c[0]) != civ::Preamble) continue;
            f += c;
            if (std::uint8_t(c[0]) == civ::End) return f;
        }
    }
    int FFd = -1;
};

TEST(Civsim, ControllerSetsAndReadsFrequencyAndModeThroughTheBus) {
    TempConfigHome home;
    CivsimProcess sim({"--port", "2", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    for (speed_t speed : {B1200, B9600, B19200}) {
        Controller rig(Link(home, 2), speed);
        EXPECT_EQ(Hex(rig.Command(Bytes("FE FE 58 E0 05 00 50 22 45 01 FD"))), "FE FE E0 58 FB FD");
        EXPECT_EQ(Hex(rig.Command(Bytes("FE FE 58 E0 06 05 01 FD"))), "FE FE E0 58 FB FD");
        EXPECT_EQ(Hex(rig.Command(Bytes("FE FE 58 E0 03 FD"))), "FE FE E0 58 03 00 50 22 45 01 FD");
        EXPECT_EQ(Hex(rig.Command(Bytes("FE FE 58 E0 04 FD"))), "FE FE E0 58 04 05 01 FD");
        EXPECT_EQ(Hex(rig.Command(Bytes("FE FE 58 E0 05 00 40 07 14 00 FD"))), "FE FE E0 58 FB FD");
    }
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(Civsim, VerboseLogsEveryFrameWithItsAddressNames) {
    TempConfigHome home;
    CivsimProcess sim({"--no-tune", "--verbose", "--radio", "04"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    {
        Controller rig(Link(home, 2), B9600);
        rig.Command(Bytes("FE FE 04 E0 03 FD"));
    }
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(std::regex_match(sim.Stderr(), std::regex("civsim: +[0-9.]+ FE FE 04 E0 03 FD  PC>IC735\n"
                                                           "civsim: +[0-9.]+ FE FE E0 04 03 00 40 07 14 FD  IC735>PC\n")))
        << sim.Stderr();
}

TEST(Civsim, TwoPortsShareOneBusAndTheTuningRadioIsHeardOnBoth) {
    TempConfigHome home;
    CivsimProcess sim({"--port", "3", "--port=4", "--radio", "5C"});
    auto ready = sim.WaitReady(2);
    ASSERT_EQ(ready.size(), 2u) << sim.Stderr();
    EXPECT_NE(ready[3], ready[4]);
    int fd = open(Link(home, 4).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Controller a(Link(home, 3), B9600);
    EXPECT_EQ(Hex(a.Command(Bytes("FE FE 5C E0 19 00 FD"))), "FE FE E0 5C 19 00 5C FD");
    // Within a few seconds the radio turns its dial and tells everybody.
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (seen.find(Bytes("FE FE 00 5C 00")) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        char buf[64];
        if (poll(&p, 1, 100) == 1) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) seen.append(buf, std::size_t(n));
        }
    }
    close(fd);
    EXPECT_NE(seen.find(Bytes("FE FE 5C E0 19 00 FD")), std::string::npos) << "the other port hears the command: " << Hex(seen);
    EXPECT_NE(seen.find(Bytes("FE FE 00 5C 00")), std::string::npos) << Hex(seen);
    EXPECT_EQ(sim.Stop(), 0);
}

// A serial program on a linked port at one speed: writes, and collects what
// the line brings for a while.
class Line {
public:
    Line(const fs::path& device, speed_t speed) {
        FFd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (FFd < 0) throw std::runtime_error("cannot open " + device.string());
        termios t{};
        tcgetattr(FFd, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&t, speed);
        tcsetattr(FFd, TCSANOW, &t);
        tcflush(FFd, TCIOFLUSH);
    }
    ~Line() { close(FFd); }
    void Write(const std::string& bytes) { EXPECT_EQ(write(FFd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Everything that arrives within the time, or until `until` has come.
    std::string Collect(std::chrono::milliseconds time, const std::string& until = "") {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline && (until.empty() || out.find(until) == std::string::npos)) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            char buf[256];
            ssize_t n = read(FFd, buf, sizeof buf);
            if (n > 0) out.append(buf, std::size_t(n));
        }
        return out;
    }

    // Reads until the line has been quiet for the given time (or the limit
    // is up), as a controller listens before it talks on a one-wire bus.
    void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 2s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, int(quiet.count())) != 1) return;
            char buf[256];
            if (read(FFd, buf, sizeof buf) <= 0) return;
        }
    }

private:
    int FFd = -1;
};

struct Speed {
    unsigned Baud;
    speed_t Code;
};
constexpr Speed kFinderSpeeds[] = {{115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200},
                                   {9600, B9600},     {4800, B4800},   {2400, B2400},   {1200, B1200}};

// A radio finder's walk: "who is there?" at every speed, fastest first.
// The radio answers only at its own speed; at every other it hears garbage.
// The port hears its own bytes back unless --no-echo unlinks it.
TEST(Civsim, ARadioWithASpeedOfItsOwnAnswersOnlyAtThatSpeed) {
    const std::string ask = Bytes("FE FE 00 E0 19 00 FD");
    const std::string reply = Bytes("FE FE E0 58 19 00 58 FD");
    for (bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "echo" : "no echo");
        TempConfigHome home;
        std::vector<std::string> args{"--no-tune", "--radio", "58@19200"};
        if (!echo) args.push_back("--no-echo");
        CivsimProcess sim(args);
        ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
        for (const Speed& s : kFinderSpeeds) {
            SCOPED_TRACE(s.Baud);
            Line line(Link(home, 2), s.Code);
            line.Write(ask);
            std::string heard = line.Collect(s.Baud == 19200 ? 3000ms : 400ms, reply);
            EXPECT_EQ(heard, (echo ? ask : "") + (s.Baud == 19200 ? reply : "")) << Hex(heard);
        }
        EXPECT_EQ(sim.Stop(), 0);
    }
}

// The radio's own broadcasts reach a port at another speed as garbage:
// bytes, but no frame in them; at the radio's speed they are frames.
TEST(Civsim, ARadiosBroadcastsAreGarbledAtAnotherSpeed) {
    TempConfigHome home;
    CivsimProcess sim({"--port", "3", "--port", "4", "--radio", "58@9600"});
    ASSERT_EQ(sim.WaitReady(2).size(), 2u) << sim.Stderr();
    Line fast(Link(home, 3), B115200);
    Line right(Link(home, 4), B9600);
    const std::string broadcast = Bytes("FE FE 00 58 00");
    EXPECT_NE(right.Collect(5s, broadcast).find(broadcast), std::string::npos) << "the radio tunes every 1.5 s";
    std::string garbled = fast.Collect(2s);
    EXPECT_FALSE(garbled.empty()) << "bytes arrive at the wrong speed too";
    EXPECT_EQ(garbled.find(Bytes("FE FE")), std::string::npos) << Hex(garbled);
    EXPECT_EQ(sim.Stop(), 0);
}

// The frames in a byte stream, each as "to from cmd data" hex.
std::vector<std::string> FramesIn(const std::string& bytes) {
    civsim::FrameReader reader;
    std::vector<std::string> out;
    for (char b : bytes)
        if (auto f = reader.Feed(std::uint8_t(b))) out.push_back(Hex(std::string{char(f->To), char(f->From), char(f->Cmd)} + f->Data));
    return out;
}

// How often the process has gone to sleep and woken up so far.
long Wakeups(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    ADD_FAILURE() << "no context switch count for " << pid;
    return 0;
}

// The IC-7300 at 115200 with --scope: only whole sweeps of the scope, ten a
// second, on the line; with the output off civsim sleeps until spoken to.
TEST(Civsim, AnIc7300StreamsItsScopeAtTenSweepsASecondAndSleepsWithoutIt) {
    TempConfigHome home;
    CivsimProcess sim({"--radio", "94@115200", "--scope", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    Line line(Link(home, 2), B115200);
    line.Collect(200ms);  // a sweep begun before the port was set up
    const auto start = std::chrono::steady_clock::now();
    std::string heard = line.Collect(2s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::string> frames = FramesIn(heard);
    ASSERT_GE(frames.size(), 11u);
    std::size_t headers = 0;
    for (const std::string& f : frames) {
        EXPECT_TRUE(f.starts_with("E0 94 27 00 00 ")) << f;
        headers += f.starts_with("E0 94 27 00 00 01 11 ");
    }
    // Ten a second; a starved machine may see fewer, never a flood.
    EXPECT_GE(double(headers) / seconds, 5.0) << headers << " sweeps in " << seconds << " s";
    EXPECT_LE(double(headers) / seconds, 12.0) << headers << " sweeps in " << seconds << " s";
    EXPECT_NEAR(double(frames.size()) / double(headers), 11.0, 1.0);

    // Output off: the stream ends, and civsim has nothing to wake up for.
    // On the one-wire bus the command would collide with a sweep: it waits
    // for a quiet line, as controllers do, and is sent again until the radio
    // acknowledges it (a sweep may still begin meanwhile).
    const std::string reply = Bytes("FE FE E0 94 FB FD");
    bool acknowledged = false;
    for (int attempt = 0; attempt < 10 && !acknowledged; ++attempt) {
        line.WaitQuiet(10ms);
        line.Write(Bytes("FE FE 94 E0 27 11 00 FD"));
        acknowledged = line.Collect(300ms, reply).find(reply) != std::string::npos;
    }
    ASSERT_TRUE(acknowledged);
    line.Collect(300ms);
    const long before = Wakeups(sim.Pid());
    EXPECT_EQ(line.Collect(1s), "");
    EXPECT_LE(Wakeups(sim.Pid()) - before, 2) << "civsim wakes up with nothing to do";

    // And on again, asked as a controller does.
    line.Write(Bytes("FE FE 94 E0 27 11 01 FD"));
    std::string again;
    long sweeps = 0;
    for (int i = 0; i < 10 && sweeps < 5; ++i) {
        again += line.Collect(500ms);
        frames = FramesIn(again);
        sweeps = std::count_if(frames.begin(), frames.end(), [](const std::string& f) { return f.starts_with("E0 94 27 00 00 01 11 "); });
    }
    EXPECT_GE(sweeps, 5);
    EXPECT_EQ(sim.Stop(), 0);
}

// A logger polls an IC-7300 on its USB port (--no-echo) while the scope
// streams: the port is full-duplex, so no request meets a sweep: every sweep
// arrives whole and every request gets its answer.
TEST(Civsim, OnAUsbPortEverySweepArrivesWholeAndEveryRequestIsAnsweredWhileAProgramPolls) {
    TempConfigHome home;
    CivsimProcess sim({"--radio", "94@115200", "--scope", "--no-tune", "--no-echo"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    Line line(Link(home, 2), B115200);
    std::string heard = line.Collect(150ms);
    const std::string polls[] = {Bytes("FE FE 94 E0 03 FD"), Bytes("FE FE 94 E0 15 02 FD"), Bytes("FE FE 94 E0 04 FD"),
                                 Bytes("FE FE 94 E0 1C 00 FD")};
    const int asked = 120;
    for (int i = 0; i < asked; ++i) {  // every 15 ms or so, as a busy logger
        line.Write(polls[i % 4]);
        heard += line.Collect(15ms);
    }
    // The stream off, so that no sweep is cut off at the end.
    line.Write(Bytes("FE FE 94 E0 27 11 00 FD"));
    heard += line.Collect(3s, Bytes("FE FE E0 94 FB FD"));
    heard += line.Collect(300ms);

    std::size_t answers = 0, sweeps = 0, expected = 1;  // the next frame of the sweep
    bool inSweep = false;
    for (const std::string& f : FramesIn(heard)) {
        if (f == "E0 94 FB") continue;
        if (!f.starts_with("E0 94 27 00 00 ")) {
            ++answers;
            continue;
        }
        char seq[8];
        std::snprintf(seq, sizeof seq, "%02zu 11", expected);
        if (!inSweep && !f.starts_with("E0 94 27 00 00 01 11")) continue;  // the end of a sweep begun before we listened
        EXPECT_TRUE(f.starts_with("E0 94 27 00 00 " + std::string(seq))) << f;
        inSweep = true;
        if (++expected > 11) {
            ++sweeps;
            expected = 1;
        }
    }
    EXPECT_EQ(expected, 1u) << "the last sweep is whole";
    EXPECT_EQ(answers, std::size_t(asked)) << "every request answered";
    EXPECT_GE(sweeps, 10u);
    EXPECT_EQ(sim.Stop(), 0);
}

// Hamlib's rigctl with its IC-705 model (3085) reads what a logger polls,
// the duplex offset and the power state among it: none is refused.
TEST(Civsim, AnIc705AnswersWhatHamlibsRigctlPollsWithoutARefusal) {
    if (access("/usr/bin/rigctl", X_OK) != 0) GTEST_SKIP() << "hamlib's rigctl is not installed (scripts/deps.sh test installs it)";
    TempConfigHome home;
    CivsimProcess sim({"--radio", "A4@115200", "--no-tune", "--no-transceive", "--verbose"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    std::vector<std::string> args{"-m", "3085", "-r", Link(home, 2).string(), "-s", "115200", "f", "m", "s", "t", "o"};
    for (const char* level : {"STRENGTH", "RFPOWER", "AF", "RF", "SQL", "PREAMP", "ATT", "AGC", "NR", "SWR", "ALC", "KEYSPD"})
        args.insert(args.end(), {"l", level});
    for (const char* func : {"NB", "COMP", "VOX", "TONE", "TSQL", "TRANSCEIVE"}) args.insert(args.end(), {"u", func});
    ChildProcess rigctl("/usr/bin/rigctl", args, false, ChildProcess::TStderr::Pipe);
    EXPECT_EQ(rigctl.Wait(60s), 0) << rigctl.Stderr();
    EXPECT_EQ(sim.Stop(), 0);
    const std::string log = sim.Stderr();
    for (const char* asked : {"FE FE A4 E0 18 FD", "FE FE A4 E0 0C FD", "FE FE A4 E0 1A 05 01 31 FD"})
        EXPECT_NE(log.find(asked), std::string::npos) << asked << " was asked:\n" << log;
    EXPECT_EQ(log.find("FE FE E0 A4 FA FD"), std::string::npos) << log;
}

// Hamlib's rigctl with its IC-7300 model reads what a logger polls: every
// request gets its answer, none is refused.
TEST(Civsim, AnIc7300AnswersEverythingHamlibsRigctlPollsWithoutARefusal) {
    if (access("/usr/bin/rigctl", X_OK) != 0) GTEST_SKIP() << "hamlib's rigctl is not installed (scripts/deps.sh test installs it)";
    TempConfigHome home;
    CivsimProcess sim({"--radio", "94@115200", "--no-tune", "--no-transceive", "--verbose"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    std::vector<std::string> args{"-m", "3073", "-r", Link(home, 2).string(), "-s", "115200", "f", "m", "s", "t"};
    for (const char* level : {"STRENGTH", "RFPOWER", "AF", "RF", "SQL", "PREAMP", "ATT", "AGC", "NR", "RFPOWER_METER", "SWR",
                              "ALC", "COMP_METER", "VD_METER", "ID_METER", "NB", "MONITOR_GAIN", "VOXGAIN", "ANTIVOX",
                              "KEYSPD", "CWPITCH", "MICGAIN", "COMP", "BKINDL", "NOTCHF_RAW", "PBT_IN", "PBT_OUT",
                              "SPECTRUM_MODE", "SPECTRUM_SPAN", "SPECTRUM_REF", "SPECTRUM_SPEED", "USB_AF", "AGC_TIME",
                              "SPECTRUM_AVG"})
        args.insert(args.end(), {"l", level});
    for (const char* func : {"NB", "COMP", "VOX", "TONE", "TSQL", "NR", "MON", "MN", "ANF", "LOCK", "TUNER", "TRANSCEIVE"})
        args.insert(args.end(), {"u", func});
    for (const char* parm : {"BEEP", "BACKLIGHT", "SCREENSAVER", "AFIF", "KEYERTYPE"}) args.insert(args.end(), {"p", parm});
    args.insert(args.end(), {"c", "L", "SPECTRUM_REF", "-10.5", "l", "SPECTRUM_REF"});
    ChildProcess rigctl("/usr/bin/rigctl", args, false, ChildProcess::TStderr::Pipe);
    EXPECT_EQ(rigctl.Wait(60s), 0) << rigctl.Stderr();
    EXPECT_EQ(sim.Stop(), 0);
    const std::string log = sim.Stderr();
    for (const char* asked : {"FE FE 94 E0 07 00 FD", "FE FE 94 E0 0F FD", "FE FE 94 E0 1A 03 FD", "FE FE 94 E0 14 12 FD",
                              "FE FE 94 E0 15 15 FD", "FE FE 94 E0 27 19 00 FD", "FE FE 94 E0 1A 05 00 71 FD"})
        EXPECT_NE(log.find(asked), std::string::npos) << asked << " was asked:\n" << log;
    EXPECT_EQ(log.find("FE FE E0 94 FA FD"), std::string::npos) << log;
    EXPECT_NE(rigctl.Stdout().find("-10.5"), std::string::npos) << rigctl.Stdout();
}

// --answer-delay and --drop-answers: a controller that asks ten times on a
// USB port gets every other answer, none sooner than the delay.
TEST(Civsim, RadiosAnswerAfterTheDelayAndDropTheGivenShare) {
    TempConfigHome home;
    CivsimProcess sim({"--radio", "94@115200", "--no-tune", "--no-echo", "--answer-delay", "50", "--drop-answers", "50"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    Line line(Link(home, 2), B115200);
    const std::string request = Bytes("FE FE 94 E0 03 FD"), answer = Bytes("FE FE E0 94 03 00 40 07 14 00 FD");
    int answers = 0;
    for (int i = 0; i < 10; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        line.Write(request);
        const std::string heard = line.Collect(400ms, answer);
        if (heard.empty()) continue;
        EXPECT_EQ(heard, answer);
        EXPECT_GE(std::chrono::steady_clock::now() - sent, 50ms) << "no answer before its delay";
        ++answers;
    }
    EXPECT_EQ(answers, 5);
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(Civsim, PrintsOneReadyLinePerPortAndRemovesItsLinksOnEveryStopSignal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempConfigHome home;
        CivsimProcess sim({"--port", "3", "--port", "1", "--no-tune"});
        auto ready = sim.WaitReady(2);
        ASSERT_EQ(ready.size(), 2u) << sim.Stderr();
        EXPECT_TRUE(std::regex_match(sim.Stdout(), std::regex("COM3 -> /dev/pts/[0-9]+\nCOM1 -> /dev/pts/[0-9]+\n")))
            << sim.Stdout();
        for (int com : {1, 3}) EXPECT_EQ(fs::canonical(Link(home, com)), ready[com]);
        EXPECT_EQ(sim.Stop(sig), 0);
        for (int com : {1, 3}) EXPECT_FALSE(fs::exists(fs::symlink_status(Link(home, com))));
        EXPECT_EQ(sim.Stderr(), "");
    }
}

// civsim makes the ports the window opens: the same numbers, and without
// --port the one the window shows before it has settings.
TEST(Civsim, OffersThePortsOfTheWindow) {
    EXPECT_EQ(civsim::FirstPort, int(SavedPortFirst));
    EXPECT_EQ(civsim::LastPort, int(SavedPortLast));
    EXPECT_EQ(civsim::DefaultPort, DefaultPortNum);

    TempConfigHome home;
    {
        CivsimProcess sim({"--port", std::to_string(civsim::LastPort), "--port", std::to_string(civsim::FirstPort), "--no-tune"});
        const auto ready = sim.WaitReady(2);
        EXPECT_EQ(ready.size(), 2u) << sim.Stderr();
        for (int com : {civsim::FirstPort, civsim::LastPort}) EXPECT_TRUE(ready.contains(com)) << com;
    }
    {
        CivsimProcess sim({"--no-tune"});
        EXPECT_TRUE(sim.WaitReady(1).contains(DefaultPortNum)) << sim.Stdout() << sim.Stderr();
    }
    CivsimProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Stdout().find("put COMN (N from " + std::to_string(civsim::FirstPort) + " to " +
                                 std::to_string(civsim::LastPort) + ")"),
              std::string::npos)
        << help.Stdout();
    EXPECT_NE(help.Stdout().find("(default: COM" + std::to_string(DefaultPortNum) + ")"), std::string::npos);
}

TEST(Civsim, StopsAtTheEndOfStandardInputWhenAsked) {
    TempConfigHome home;
    CivsimProcess sim({"--stop-at-eof"}, true);
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    EXPECT_TRUE(fs::is_symlink(Link(home, 2)));
    sim.CloseStdin();
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link(home, 2))));
}

TEST(Civsim, LeavesATakenComPortAloneAndSaysSo) {
    TempConfigHome home;
    fs::create_directories(Link(home, 2).parent_path());
    fs::create_symlink("/dev/null", Link(home, 2));
    CivsimProcess sim({"--port", "3", "--port", "2"});
    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_EQ(sim.Stdout(), "");
    EXPECT_EQ(sim.Stderr(), "civsim: COM2 is taken: " + Link(home, 2).string()
                                + " already exists; remove it or choose another port\n");
    EXPECT_EQ(fs::read_symlink(Link(home, 2)), "/dev/null");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link(home, 3)))) << "the port made before is cleaned up";
}

TEST(Civsim, HelpNamesEveryOption) {
    CivsimProcess sim({"--help"});
    EXPECT_EQ(sim.Wait(), 0);
    for (const char* option : {"--port N", "--radio ADDR[:MODEL][@BAUD]", "--no-echo", "--scope", "--no-transceive", "--no-tune", "--jam", "--verbose",
                               "--answer-delay MS", "--drop-answers PERCENT", "--stop-at-eof", "--help", "IC706MkII-G (58)", "COMN -> /dev/pts/K", "XDG_CONFIG_HOME"})
        EXPECT_NE(sim.Stdout().find(option), std::string::npos) << option;
}

TEST(Civsim, BadOptionsGiveOneClearLineAndExitStatusTwo) {
    struct {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{"--port", "0"}, "--port needs a COM number from 1 to 9, not '0'"},
        {{"--port", "10"}, "--port needs a COM number from 1 to 9, not '10'"},
        {{"--port=x"}, "--port needs a COM number from 1 to 9, not 'x'"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "2", "--port", "2"}, "COM2 is given twice"},
        {{"--radio", "E0"}, "--radio needs a hex address from 01 to DF, not 'E0'"},
        {{"--radio", "00"}, "--radio needs a hex address from 01 to DF, not '00'"},
        {{"--radio", "zz:IC-735"}, "--radio needs a hex address from 01 to DF, not 'zz'"},
        {{"--radio", "58", "--radio", "0x58"}, "two radios at the same address"},
        {{"--radio", "70:IC-9999"}, "unknown model 'IC-9999'; known: IC706MkII-G (58), IC735 (04), IC746 (56), IC756Pro (5C), R75 (5A), IC7300 (94), IC705 (A4)"},
        {{"--jam=yes"}, "--jam takes no value"},
        {{"--no-echo=1"}, "--no-echo takes no value"},
        {{"--answer-delay", "10000"}, "--answer-delay needs milliseconds from 0 to 9999, not '10000'"},
        {{"--answer-delay=-1"}, "--answer-delay needs milliseconds from 0 to 9999, not '-1'"},
        {{"--answer-delay"}, "--answer-delay needs a value"},
        {{"--drop-answers", "101"}, "--drop-answers needs a share from 0 to 100, not '101'"},
        {{"--drop-answers", "half"}, "--drop-answers needs a share from 0 to 100, not 'half'"},
        {{"--radio", "58@9601"}, "--radio needs a speed of 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 after @, not '9601'"},
        {{"--radio", "58:IC-746@"}, "--radio needs a speed of 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 after @, not ''"},
        {{"--radio", "58@fast"}, "--radio needs a speed of 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 after @, not 'fast'"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"COM2"}, "unexpected argument 'COM2'"},
    };
    TempConfigHome home;
    for (const auto& c : cases) {
        CivsimProcess sim(c.Args);
        EXPECT_EQ(sim.Wait(), 2) << c.Message;
        EXPECT_EQ(sim.Stderr(), "civsim: " + c.Message + " (see civsim --help)\n");
        EXPECT_EQ(sim.Stdout(), "");
    }
    EXPECT_FALSE(fs::exists(fs::path(home.QuarloDir()))) << "bad options touch nothing";
}

}  // namespace
