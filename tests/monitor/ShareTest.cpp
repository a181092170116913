// quarlo-monitor --share: another program on the link talks to the radio
// through the monitor, which shows both sides. A real rig-control program
// against civsim's radio, and a program and a bus played by the test.
#include "CivsimProcess.h"
#include "FreePty.h"
#include "MonitorProcess.h"
#include "ReceivedLines.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using received::Blanks;
using received::Bytes;

// Runs a program to its end (killed after Timeout): its exit status and
// standard output.
std::pair<int, std::string> RunProgram(std::vector<std::string> Args, std::chrono::seconds Timeout = 30s) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return {-1, ""};
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    pollfd p{out[0], POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline && poll(&p, 1, 100) >= 0) {
        if (!p.revents) continue;
        char buf[1024];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
    }
    close(out[0]);
    if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

bool HaveRigctl() { return RunProgram({"sh", "-c", "command -v rigctl"}, 10s).first == 0; }

// Every thread of a process: how often it went to sleep and woke again.
[[maybe_unused]] unsigned long ProcessSwitches(pid_t Pid) {
    unsigned long sum = 0;
    const std::string tasks = "/proc/" + std::to_string(Pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) sum += std::stoul(line.substr(24));
    }
    return sum;
}

std::string ReadFileText(const std::string& Path) {
    std::ifstream in(Path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Count bytes from Fd as soon as they are there: a bus gives a frame back
// at once.
std::string ReadCount(int Fd, std::size_t Count) {
    std::string out;
    pollfd p{Fd, POLLIN, 0};
    while (out.size() < Count && poll(&p, 1, 2000) == 1 && (p.revents & POLLIN)) {
        char buf[256];
        const ssize_t n = read(Fd, buf, std::min(sizeof buf, Count - out.size()));
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    return out;
}

// The program on the link.
class Program {
public:
    explicit Program(const std::string& Path) : FFd(open(Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Program() {
        if (FFd >= 0) close(FFd);
    }
    bool Opened() const { return FFd >= 0; }
    void Write(const std::string& Bytes) const { ASSERT_EQ(write(FFd, Bytes.data(), Bytes.size()), ssize_t(Bytes.size())); }
    std::string Drain(int QuietMs = 300) const {
        std::string out;
        pollfd p{FFd, POLLIN, 0};
        while (poll(&p, 1, QuietMs) == 1 && (p.revents & POLLIN)) {
            char buf[256];
            const ssize_t n = read(FFd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }

private:
    int FFd;
};

class MonitorShareTest : public testing::Test {
protected:
    void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }
    TempConfigHome Home;
    const std::string Link = Home.Path() + "/civ-share";
};

}  // namespace

TEST_F(MonitorShareTest, ARigControlProgramSetsAndReadsTheRadioAndEveryFrameIsShownOnceWithItsSide) {
    if (!HaveRigctl()) GTEST_SKIP() << "hamlib's rigctl is not installed (scripts/deps.sh test installs it)";
    CivsimProcess sim({"--port", "2", "--radio", "58", "--no-tune", "--no-transceive"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    MonitorProcess monitor({"--port", "COM2", "--speed", "9600", "--share", Link});
    ASSERT_TRUE(monitor.WaitFor([&] { return monitor.Stderr().find("sharing COM2") != std::string::npos; }));
    EXPECT_EQ(monitor.Messages()[0], "quarlo-monitor: sharing COM2 at 9600 baud as " + Link);

    // hamlib's IC-706MkIIG model (3011) talks to civsim's IC-706MkII-G at 58.
    const auto [status, out] = RunProgram({"rigctl", "-m", "3011", "-r", Link, "-s", "9600", "F", "7074000", "M", "LSB", "0", "f", "m"});
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(out.starts_with("7074000\nLSB\n")) << out;
    std::this_thread::sleep_for(300ms);  // the last echo deadline
    EXPECT_EQ(monitor.Stop(SIGINT), 0);

    const std::vector<std::string> timed = monitor.Lines();
    const std::vector<std::string> lines = received::WithoutAnswerTimes(timed);
    ASSERT_FALSE(lines.empty());
    auto find = [&](const std::string& start) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    for (const std::string& line : lines) {
        ASSERT_TRUE(line.starts_with(">> ") || line.starts_with("<< ")) << line;
        if (line.starts_with(">> ")) {
            EXPECT_TRUE(line.ends_with(" [echo ok]")) << line;
        }
        EXPECT_FALSE(line.starts_with("<< E0 ")) << "an echo on a line of its own: " << line;
    }
    const auto setFreq = find(">> E0 58 05 00 40 07 07 00 ");
    ASSERT_NE(setFreq, lines.end()) << testing::PrintToString(lines);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with(">> E0 58 05 "); }), 1)
        << "shown once";
    ASSERT_NE(setFreq + 1, lines.end());
    EXPECT_EQ(setFreq[1], "<< 58 E0 FB " + Blanks(31) + "IC706MkII-G>PC:Ok:");
    EXPECT_NE(timed[std::size_t(setFreq - lines.begin()) + 1].find(" (+"), std::string::npos) << "the time the answer took";
    const auto setMode = find(">> E0 58 06 00 ");
    ASSERT_NE(setMode, lines.end()) << testing::PrintToString(lines);
    ASSERT_NE(setMode + 1, lines.end());
    EXPECT_EQ(setMode[1], "<< 58 E0 FB " + Blanks(31) + "IC706MkII-G>PC:Ok:");
    EXPECT_NE(std::find(setMode, lines.end(), "<< 58 E0 03 00 40 07 07 00 " + Blanks(16) + "IC706MkII-G>PC:read freq:   7,074.000"),
              lines.end())
        << "the frequency read back after it was set";
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link))) << "the link goes with the monitor";
}

TEST_F(MonitorShareTest, BothSidesAreMarkedCapturedAndReplayedAndAProgramMayLeaveAndComeBack) {
    FreePty radio;
    const std::string capture = Home.Path() + "/shared.txt";
    // The last request gets no answer; it is not said before the monitor ends.
    MonitorProcess monitor({"--device", radio.DevicePath(), "--speed", "19200", "--share", Link, "--capture", capture, "--time",
                            "--answer-wait", "60s"});
    ASSERT_TRUE(monitor.WaitFor([&] { return fs::is_symlink(Link) && monitor.Stderr().find("sharing") != std::string::npos; }));
    const std::string request = Bytes("FE FE 58 E0 03 FD");
    const std::string reply = Bytes("FE FE E0 58 03 00 40 07 14 00 FD");
    {
        Program program(Link);
        ASSERT_TRUE(program.Opened());
        // Split as it may arrive, the one-wire bus giving the request back first.
        program.Write(request.substr(0, 3));
        program.Write(request.substr(3));
        EXPECT_EQ(ReadCount(radio.MainFd(), request.size()), request);
        radio.Write(request + reply.substr(0, 4));
        radio.Write(reply.substr(4));
        EXPECT_EQ(program.Drain(), request + reply);
        ASSERT_TRUE(monitor.WaitLines(2));
    }
    // Nobody on the link: the radio is shown, nothing waits for the next program.
    const std::string alone = Bytes("FE FE 00 58 00 00 50 07 14 00 FD");
    radio.Write(alone);
    ASSERT_TRUE(monitor.WaitLines(3));
#ifndef __SANITIZE_THREAD__  // the thread sanitizer's own thread wakes ten times a second
    std::this_thread::sleep_for(200ms);
    const unsigned long before = ProcessSwitches(monitor.Pid());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ProcessSwitches(monitor.Pid()), before) << "no wake-ups while nobody holds the link";
#endif
    {
        Program again(Link);
        ASSERT_TRUE(again.Opened());
        EXPECT_EQ(again.Drain(), "") << "not kept for a later program";
        const std::string changed = Bytes("FE FE 58 E0 04 FD");
        again.Write(changed);
        EXPECT_EQ(ReadCount(radio.MainFd(), changed.size()), changed);
        radio.Write(Bytes("FE FE 58 E0 14 FD"));  // a collision: it came back otherwise
        ASSERT_TRUE(monitor.WaitLines(5));
    }
    EXPECT_EQ(monitor.Stop(SIGTERM), 0);

    const std::vector<std::string> live = monitor.Lines();
    ASSERT_EQ(live.size(), 5u) << monitor.Stdout();
    EXPECT_EQ(live[0].substr(12), " >> E0 58 03 " + Blanks(31) + "PC>IC706MkII-G:read freq: [echo ok]");
    EXPECT_EQ(received::WithoutAnswerTime(live[1].substr(12)),
              " << 58 E0 03 00 40 07 14 00 " + Blanks(16) + "IC706MkII-G>PC:read freq:  14,074.000");
    EXPECT_EQ(live[2].substr(12), " << 58 00 00 00 50 07 14 00 " + Blanks(16) + "IC706MkII-G>All:freq:  14,075.000");
    EXPECT_EQ(live[3].substr(12), " >> E0 58 04 " + Blanks(31) + "PC>IC706MkII-G:read mode: [echo changed]");
    EXPECT_EQ(live[4].substr(12), " << E0 58 14 " + Blanks(31) + "PC>IC706MkII-G:level:");
    EXPECT_EQ(monitor.Messages().back(), "quarlo-monitor: 5 frames, 46 bytes, 0 broken frames");

    const std::string text = ReadFileText(capture);
    EXPECT_NE(text.find(" >> FE FE 58"), std::string::npos) << text;
    EXPECT_NE(text.find(" << FE FE 00 58 00 00 50 07 14 00 FD\n"), std::string::npos) << text;
    MonitorProcess replay({"--replay", capture, "--time", "--answer-wait", "60s"});
    EXPECT_EQ(replay.Wait(), 0);
    EXPECT_EQ(replay.Lines(), live) << "the marks and the echo again";
    EXPECT_EQ(replay.Messages().back(), "quarlo-monitor: 5 frames, 46 bytes, 0 broken frames");
}

// Output that nobody reads (less scrolled back, a stuck pipe) holds up
// neither the program nor its radio: only the showing waits.
TEST_F(MonitorShareTest, OutputThatNobodyReadsHoldsUpNeitherTheProgramNorTheRadio) {
    FreePty radio;
    const std::string fifo = Home.Path() + "/stalled";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // open, never read
    ASSERT_GE(reader, 0);
    ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);  // full after a few dozen lines
    MonitorProcess monitor({"--device", radio.DevicePath(), "--speed", "19200", "--share", Link}, false, fifo);
    ASSERT_TRUE(monitor.WaitFor([&] { return fs::is_symlink(Link) && monitor.Stderr().find("sharing") != std::string::npos; }));
    Program program(Link);
    ASSERT_TRUE(program.Opened());
    // Far more lines than the output holds, in pieces as a radio sends them.
    std::string broadcasts;
    for (int i = 0; i < 20; ++i) {
        std::string piece;
        for (int k = 0; k < 10; ++k) piece += Bytes("FE FE 00 58 00 00 50 07 14 00 FD");
        radio.Write(piece);
        broadcasts += piece;
        std::this_thread::sleep_for(5ms);
    }
    const std::string got = program.Drain();
    EXPECT_EQ(got.size(), broadcasts.size()) << "the program got what the radio sent";
    EXPECT_TRUE(got == broadcasts);
    const std::string request = Bytes("FE FE 58 E0 03 FD");
    const std::string reply = Bytes("FE FE E0 58 03 00 40 07 14 00 FD");
    program.Write(request);
    EXPECT_EQ(ReadCount(radio.MainFd(), request.size()), request) << "the radio got the program's request";
    radio.Write(request + reply);
    EXPECT_EQ(program.Drain(), request + reply) << "and the program its answer";
    int queued = 0;
    EXPECT_TRUE(ioctl(reader, FIONREAD, &queued) == 0 && queued > 3000) << "the output was full meanwhile";

    // More than the monitor keeps for showing later: the rest is forwarded
    // and not shown, and said so. (Sent far faster than any line carries
    // it: what the program does not read at once is dropped and said.)
    std::string flood;
    for (int i = 0; i < 150000; ++i) flood += Bytes("FE FE 00 58 00 00 50 07 14 00 FD");
    std::thread radioSends([&] { radio.Write(flood); });
    const std::string flooded = program.Drain();
    radioSends.join();
    EXPECT_EQ(monitor.Stop(SIGINT), 4) << monitor.Stderr();
    const std::string said = monitor.Stderr();
    std::size_t dropped = 0;
    const std::string droppedText = " bytes from the radio were dropped: the program did not read them\n";
    for (std::size_t at = said.find(droppedText); at != std::string::npos; at = said.find(droppedText, at + 1))
        dropped += std::stoul(said.substr(said.rfind("quarlo-monitor: ", at) + 16));
    EXPECT_EQ(flooded.size() + dropped, flood.size()) << "the program got what the radio sent, but for what it was said to miss";
    EXPECT_NE(said.find(": nobody read it when the monitor was stopped\n"), std::string::npos) << said;
    EXPECT_NE(said.find(" bytes were forwarded but not shown: standard output did not keep up\n"), std::string::npos) << said;
    EXPECT_NE(said.find("quarlo-monitor: in all "), std::string::npos) << said;
    close(reader);
}

TEST_F(MonitorShareTest, WhatStandsAtThePathIsKeptAndSendingIsRefused) {
    FreePty radio;
    std::ofstream(Link) << "the user's notes";
    MonitorProcess onFile({"--device", radio.DevicePath(), "--share", Link});
    EXPECT_EQ(onFile.Wait(), 4);
    EXPECT_EQ(onFile.Stderr(), "quarlo-monitor: cannot share as " + Link +
                                   ": File exists (something else is there; only a link left by an earlier share is replaced)\n");
    EXPECT_EQ(ReadFileText(Link), "the user's notes");

    MonitorProcess sending({"--device", radio.DevicePath(), "--share", Link, "--to", "58", "--cmd", "03"});
    EXPECT_EQ(sending.Wait(), 3);
    EXPECT_EQ(sending.Stderr(), "quarlo-monitor: --share cannot send: the other program is the controller (see quarlo-monitor --help)\n");
}
