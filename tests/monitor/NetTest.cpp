// quarlo-monitor --net: civsim's radio over the network, as from a port:
// reading and setting, time stamps, capture and filters; where the password
// comes from (never the command line, never shown); what goes wrong said in
// words with exit status 4; silence and the radio back; a serial-only
// program through --share.
#include "CivsimProcess.h"
#include "EnvValue.h"
#include "FakeRadio.h"
#include "MonitorProcess.h"
#include "NetClient.h"
#include "ReceivedLines.h"
#include "TempConfigHome.h"
#include "civ/quarlo_stats.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using received::Bytes;

namespace {

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string all;
    for (const std::string& l : Lines) all += l + "\n";
    return all;
}

class NetMonitorTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        PasswordFile = Home.Path() + "/password";
        std::ofstream(PasswordFile) << "secret\n";
        chmod(PasswordFile.c_str(), 0600);
    }
    // civsim with an IC-7300 on COM2 and on the network, its password from a file.
    void StartSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--port", "2", "--radio", "94", "--net-listen", "0", "--user", "op", "--password-file", PasswordFile};
        args.insert(args.end(), extra.begin(), extra.end());
        Sim = std::make_unique<CivsimProcess>(args);
        std::smatch m;
        const std::regex ready("network -> 127\\.0\\.0\\.1:([0-9]+)\n");
        ASSERT_TRUE(Sim->WaitFor([&] { return std::regex_search(Sim->Stdout(), m, ready); })) << Sim->Stderr();
        Port = std::uint16_t(std::stoi(m[1]));
        Host = "127.0.0.1:" + std::to_string(Port);
    }
    std::vector<std::string> Net(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"--net", Host, "--user", "op", "--password-file", PasswordFile};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    bool Says(const MonitorProcess& m, const std::string& text, std::chrono::milliseconds limit = 5s) {
        return const_cast<MonitorProcess&>(m).WaitFor([&] { return m.Stderr().find(text) != std::string::npos; }, limit);
    }

    TempConfigHome Home;
    EnvValue NoPassword{"QUARLO_PASSWORD", std::nullopt};
    std::string PasswordFile;
    std::unique_ptr<CivsimProcess> Sim;
    std::uint16_t Port = 0;
    std::string Host;
};

}  // namespace

TEST_F(NetMonitorTest, ReadsAndSetsTheRadioAndShowsItAsFromAPort) {
    StartSim({"--no-tune"});
    const std::string capture = Home.Path() + "/bus.txt";
    {
        MonitorProcess m(Net({"--to", "94", "--cmd", "03", "--wait", "2s", "--time", "--capture", capture}));
        EXPECT_EQ(m.Wait(10s), 0) << m.Stderr();
        ASSERT_EQ(m.Lines().size(), 1u) << m.Stdout();
        EXPECT_TRUE(std::regex_match(m.Lines()[0], std::regex("[0-9:.]{12} 94 E0 03 00 40 07 14 00 +IC7300>PC:read freq:  14,074.000 \\(\\+.* ms\\)")))
            << m.Lines()[0];
        EXPECT_EQ(m.Messages()[0], "quarlo-monitor: connecting to " + Host + " as op");
        EXPECT_EQ(m.Messages()[1], "quarlo-monitor: connected to IC7300 (94) at " + Host + " as op");
        EXPECT_EQ(m.Messages().back(), "quarlo-monitor: 1 frame, 11 bytes, 0 broken frames; 94 answered");
        EXPECT_NE(Joined(m.Statistics()).find("IC7300 > PC"), std::string::npos) << Joined(m.Statistics());
        EXPECT_EQ(m.Stderr().find("secret"), std::string::npos);
    }
    const std::string captured = ReadFile(capture);
    EXPECT_NE(captured.find("# quarlo-monitor capture of " + Host + " (network)"), std::string::npos) << captured;
    EXPECT_NE(captured.find(" FE FE E0 94 03 00 40 07 14 00 FD\n"), std::string::npos) << captured;
    EXPECT_EQ(captured.find("secret"), std::string::npos);

    MonitorProcess set(Net({"--send", "FE FE 94 E0 05 00 00 25 14 00 FD"}));
    EXPECT_EQ(set.Wait(10s), 0) << set.Stderr();
    MonitorProcess read(Net({"--to", "94", "--cmd", "03", "--only", "03"}));
    EXPECT_EQ(read.Wait(10s), 0) << read.Stderr();
    ASSERT_EQ(read.Lines().size(), 1u);
    EXPECT_NE(read.Lines()[0].find("14,250.000"), std::string::npos) << read.Lines()[0];
    // A radio that does not know the command says FA.
    MonitorProcess refused(Net({"--to", "94", "--cmd", "7f"}));
    EXPECT_EQ(refused.Wait(10s), 1) << refused.Stderr();
}

TEST_F(NetMonitorTest, ThePasswordComesFromAFileTheEnvironmentOrTheTerminalAndIsNeverShown) {
    StartSim({"--no-tune"});
    const fs::path dir = Home.Path();
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string wrong = write("wrong", "guess-me\n"), empty = write("empty", "\n"), huge = write("huge", std::string(1 << 20, 's'));
    const std::string tooLong = write("long", "0123456789abcdefg\n");
    struct {
        std::vector<std::string> Args;
        std::optional<std::string> Environment;
        int Status;
        std::string Message;  // the last message
    } cases[] = {
        {{"--password-file", PasswordFile}, std::nullopt, 0, "94 answered"},
        {{}, "secret", 0, "94 answered"},
        {{"--password-file", PasswordFile}, "guess-me", 0, "94 answered"},  // the file first
        {{}, std::nullopt, 3,
         "--net needs a password: --password-file FILE, the environment variable QUARLO_PASSWORD, or a terminal to type it on"},
        {{"--password-file", wrong}, std::nullopt, 4, Host + " refused the user name op or its password"},
        {{}, "guess-me", 4, Host + " refused the user name op or its password"},
        {{"--password-file", empty}, std::nullopt, 4, "the password file " + empty + " holds no password on its first line"},
        {{"--password-file", fifo}, std::nullopt, 4, "the password file " + fifo + " is not a plain file"},
        {{"--password-file", "/dev/zero"}, std::nullopt, 4, "the password file /dev/zero is not a plain file"},
        {{"--password-file", huge}, std::nullopt, 4, "the password file " + huge + " is larger than 4096 bytes: it should hold one line"},
        {{"--password-file", tooLong}, std::nullopt, 3, "the password may have at most 16 characters, as a radio's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        EnvValue env("QUARLO_PASSWORD", c.Environment);
        std::vector<std::string> args{"--net", Host, "--user", "op", "--to", "94", "--cmd", "03"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        MonitorProcess m(args);  // standard input /dev/null, and no terminal
        EXPECT_EQ(m.Wait(15s), c.Status) << m.Stderr();
        ASSERT_FALSE(m.Messages().empty());
        EXPECT_TRUE(m.Messages().back().ends_with(c.Message)) << m.Messages().back();
        EXPECT_EQ(m.Stderr().find("guess"), std::string::npos);
        EXPECT_EQ(m.Stderr().find("secret"), std::string::npos);
    }

    // On a terminal it is asked for, and not echoed.
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed: no terminal to type on";
    const std::string command = MonitorProcess::Path() + " --net " + Host + " --user op --to 94 --cmd 03";
    ChildProcess typed("/usr/bin/script", {"-qec", command, "/dev/null"}, true, ChildProcess::TStderr::Pipe);
    ASSERT_TRUE(typed.WaitFor([&] { return typed.Stdout().find("Password of op at " + Host + ": ") != std::string::npos; }))
        << typed.Stdout();
    typed.WriteStdin("secret\n");
    EXPECT_EQ(typed.Wait(15s), 0) << typed.Stdout();
    EXPECT_NE(typed.Stdout().find("IC7300>PC:read freq:  14,074.000"), std::string::npos) << typed.Stdout();
    EXPECT_EQ(typed.Stdout().find("secret"), std::string::npos) << "echoed: " << typed.Stdout();
}

TEST_F(NetMonitorTest, CommandLinesThatCannotWorkAreRefused) {
    const std::string tooLong(17, 'u');
    struct {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{"--net", "radio", "--user", "op", "--port", "COM2"}, "give --net or a serial port, not both"},
        {{"--net", "radio", "--user", "op", "--device", "/dev/ttyUSB0"}, "give --net or a serial port, not both"},
        {{"--net", "radio", "--user", "op", "--speed", "9600"}, "--net reaches the radio over the network, at no line speed: leave out --speed"},
        {{"--net", "radio", "--user", "op", "--lines", "low"}, "--net has no DTR and RTS lines: leave out --lines"},
        {{"--net", "radio", "--user", "op", "--find"}, "--find searches a serial port; over the network the radio says who it is"},
        {{"--net", "radio"}, "--net needs --user NAME, the user of the radio's network settings"},
        {{"--net", "radio:0", "--user", "op"}, "--net: the port in 'radio:0' should be a number from 1 to 65535"},
        {{"--net", "radio", "--net", "other", "--user", "op"}, "--net is given twice"},
        {{"--net", "radio", "--user", tooLong}, "--user takes at most 16 characters, as a radio does"},
        {{"--net", "radio", "--user", "op", "--password", "secret"},
         "a password is never given on the command line, which other users can read: use --password-file FILE, the "
         "environment variable QUARLO_PASSWORD, or type it when asked"},
        {{"--port", "COM2", "--user", "op"}, "--user and --password-file go with --net"},
        {{"--port", "COM2", "--password-file", "f"}, "--user and --password-file go with --net"},
        {{"--net", "radio", "--user", "op", "--share", "x", "--send", "FE FE 94 E0 03 FD"}, "--share cannot send: the other program is the controller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        MonitorProcess m(c.Args);
        EXPECT_EQ(m.Wait(), 3);
        EXPECT_EQ(m.Stderr(), "quarlo-monitor: " + c.Message + " (see quarlo-monitor --help)\n");
    }
}

TEST_F(NetMonitorTest, ABusyRadioIsSaidWithWhoHoldsIt) {
    StartSim({"--no-tune"});
    NetClient holder(Port, "op", "secret", "shack");
    ASSERT_TRUE(holder.Open());
    MonitorProcess m(Net());
    // The holder keeps its session alive meanwhile.
    holder.RunUntil([&] { return m.WaitFor([&] { return m.Stderr().find("busy") != std::string::npos; }, 0ms); }, 5s);
    EXPECT_EQ(m.Wait(5s), 4);
    EXPECT_EQ(m.Messages().back(), "quarlo-monitor: the radio at " + Host + " is busy with another program, on shack (127.0.0.1)");
    EXPECT_TRUE(m.Statistics().empty()) << "as a port that could not be opened";
}

// Started again after kill -9: the radio still holds the session that died
// (this computer's name and address): the monitor says so and waits for
// the radio to free it, then goes on, rather than ending as busy.
TEST_F(NetMonitorTest, ARadioStillHeldByADeadSessionOfThisComputerIsWaitedFor) {
    StartSim({"--no-tune"});
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    std::optional<NetClient> dead(std::in_place, Port, "op", "secret", std::string(name));
    ASSERT_TRUE(dead->Open());  // then silent, as a program killed: civsim drops it after 15 s
    MonitorProcess m(Net({"--send", "FE FE 94 E0 03 FD"}));
    ASSERT_TRUE(Says(m, "waiting up to 30 s", 5s)) << m.Stderr();
    EXPECT_EQ(m.Messages().back(), "quarlo-monitor: the radio at " + Host + " is busy with another program, on " +
                                       std::string(name).substr(0, 15) +
                                       " (127.0.0.1): an earlier session of this computer that ended without saying "
                                       "goodbye; waiting up to 30 s for the radio to free it");
    EXPECT_EQ(m.Wait(25s), 0) << m.Stderr();
    EXPECT_NE(m.Stderr().find("connected to IC7300"), std::string::npos) << m.Stderr();
    dead.reset();
}

// Stopped while the radio is lost: the run failed, whatever stopped it.
TEST_F(NetMonitorTest, AStopWhileTheRadioIsLostEndsWithStatusFour) {
    StartSim();
    MonitorProcess m(Net());
    ASSERT_TRUE(Says(m, "connected to IC7300")) << m.Stderr();
    kill(Sim->Pid(), SIGUSR1);
    ASSERT_TRUE(Says(m, "stopped answering", 20s)) << m.Stderr();
    EXPECT_EQ(m.Stop(SIGINT), 4);
    EXPECT_NE(m.Stderr().find("quarlo-monitor: stopped while the radio at " + Host +
                              " was not answering: the connection was lost and not back"),
              std::string::npos)
        << m.Stderr();
}

// No answer at all, and a radio that answers the log-in and then nothing:
// each said after ten seconds, both at once here.
TEST_F(NetMonitorTest, SilenceFromTheStartIsSaidAfterTenSeconds) {
    QuietHost quiet;
    const std::string nobody = "127.0.0.1:" + std::to_string(quiet.Port());
    FakeRadio loginOnly({.SilentAfterLogin = true});
    const std::string fake = "127.0.0.1:" + std::to_string(loginOnly.Port());
    MonitorProcess first({"--net", nobody, "--user", "op", "--password-file", PasswordFile});
    MonitorProcess second({"--net", fake, "--user", "op", "--password-file", PasswordFile});
    EXPECT_EQ(first.Wait(15s), 4);
    EXPECT_EQ(first.Messages().back(), "quarlo-monitor: no answer from " + nobody +
                                           " within 10 s: is the radio on, on this network, with its network remote control on?");
    EXPECT_EQ(second.Wait(15s), 4);
    EXPECT_EQ(second.Messages().back(), "quarlo-monitor: the radio at " + fake + " answered but did not open its CI-V stream");
}

TEST_F(NetMonitorTest, ARadioThatFallsSilentIsSaidAndConnectedAgainWhenItAnswers) {
    StartSim();  // its dial turns: a frame every so often
    MonitorProcess m(Net({"--time"}));
    ASSERT_TRUE(Says(m, "connected to IC7300")) << m.Stderr();
    ASSERT_TRUE(m.WaitLines(1));
    kill(Sim->Pid(), SIGUSR1);
    ASSERT_TRUE(Says(m, "stopped answering", 20s)) << m.Stderr();
    EXPECT_EQ(m.Messages().back(), "quarlo-monitor: the radio at " + Host +
                                       " stopped answering (nothing for 15 s) or ended the connection; connecting again as soon as it answers");
    const std::size_t before = m.Lines().size();
    kill(Sim->Pid(), SIGUSR1);
    ASSERT_TRUE(Says(m, "answers again", 10s)) << m.Stderr();
    EXPECT_TRUE(m.WaitLines(before + 1)) << "no frame since";
    EXPECT_EQ(m.Stop(SIGINT), 0);
}

TEST_F(NetMonitorTest, ASerialOnlyProgramDrivesTheNetworkRadioThroughTheShare) {
    StartSim({"--no-tune"});
    const std::string link = Home.Path() + "/civ-share";
    MonitorProcess m(Net({"--share", link}));
    ASSERT_TRUE(Says(m, "sharing " + Host + " as " + link)) << m.Stderr();
    if (fs::exists("/usr/bin/rigctl")) {
        ChildProcess rig("/usr/bin/rigctl", {"-m", "3073", "-r", link, "-s", "115200", "F", "7074000", "f"}, false,
                         ChildProcess::TStderr::Pipe);
        EXPECT_EQ(rig.Wait(20s), 0) << rig.Stderr();
        EXPECT_EQ(rig.Stdout(), "7074000\n");
        ASSERT_TRUE(m.WaitFor([&] { return m.Stdout().find("<< 94 E0 FB") != std::string::npos; })) << m.Stdout();
    } else {
        // A program played by the test.
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        const std::string request = Bytes("FE FE 94 E0 03 FD");
        ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
        char buf[64];
        EXPECT_EQ(read(fd, buf, sizeof buf), 11);
        close(fd);
    }
    ASSERT_TRUE(m.WaitFor([&] { return m.Stdout().find("<< 94 E0 03") != std::string::npos; })) << m.Stdout();
    EXPECT_NE(m.Stdout().find(">> E0 94 03"), std::string::npos) << m.Stdout();
    EXPECT_EQ(m.Stop(SIGINT), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// The folder of the network radio's pseudo-port outlives a monitor killed
// with SIGKILL; the next one to start removes it, and never the folder of
// one that still runs.
TEST_F(NetMonitorTest, AFolderLeftByAKilledMonitorIsRemovedByTheNextAndALiveOnesIsKept) {
    const fs::path run = Home.Path() + "/run";
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all);
    EnvValue runtime("XDG_RUNTIME_DIR", run.string());
    QuietHost quiet;  // the share waits for the radio meanwhile, its folder made
    const std::vector<std::string> args{"--net", "127.0.0.1:" + std::to_string(quiet.Port()), "--user", "op",
                                        "--password-file", PasswordFile, "--share"};
    // The folders in the runtime folder.
    const auto folders = [&] {
        std::vector<fs::path> found;
        for (const fs::directory_entry& e : fs::directory_iterator(run))
            if (e.path().filename().string().starts_with("quarlo-net-")) found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
    };
    // Starts a monitor sharing as Name; the folder it made, with its port's link in it.
    const auto start = [&](const std::string& Name, fs::path& Made) {
        const std::vector<fs::path> before = folders();
        auto a = args;
        a.push_back(Home.Path() + "/" + Name);
        auto m = std::make_unique<MonitorProcess>(a);
        EXPECT_TRUE(m->WaitFor([&] {
            for (const fs::path& f : folders())
                if (std::find(before.begin(), before.end(), f) == before.end() && fs::is_symlink(f / "radio")) Made = f;
            return !Made.empty();
        }, 5s)) << m->Stderr();
        return m;
    };

    fs::path liveFolder, killedFolder, nextFolder;
    auto live = start("live", liveFolder);
    auto killed = start("killed", killedFolder);
    EXPECT_EQ(killed->Stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_symlink(killedFolder / "radio")) << "left behind";

    auto next = start("next", nextFolder);
    ASSERT_FALSE(nextFolder.empty());
    std::vector<fs::path> expected{liveFolder, nextFolder};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folders(), expected) << "the killed one's removed, the live one's kept";
    EXPECT_TRUE(fs::is_symlink(liveFolder / "radio"));
    EXPECT_EQ(live->Stop(SIGINT), 0) << live->Stderr();
    EXPECT_EQ(next->Stop(SIGINT), 0) << next->Stderr();
    EXPECT_TRUE(folders().empty()) << "each removes its own as it ends";
}

// Over the network the IC-705 sends each sweep of its scope as one long
// frame: every one a line of its own, whole (491 data bytes), none broken.
TEST_F(NetMonitorTest, TheIc705sScopeComesAsOneLongFramePerSweepEachWhole) {
    std::vector<std::string> args{"--port", "2", "--radio", "A4", "--no-tune", "--net-listen", "0", "--user", "op", "--password-file", PasswordFile};
    Sim = std::make_unique<CivsimProcess>(args);
    std::smatch found;
    const std::regex ready("network -> 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_TRUE(Sim->WaitFor([&] { return std::regex_search(Sim->Stdout(), found, ready); })) << Sim->Stderr();
    Host = "127.0.0.1:" + std::string(found[1]);
    MonitorProcess m(Net({"--send", "FE FE A4 E0 27 11 01 FD", "--wait", "3s"}));
    EXPECT_EQ(m.Wait(10s), 0) << m.Stderr();
    const std::vector<std::string> lines = m.Lines();
    ASSERT_GE(lines.size(), 3u) << m.Stdout();
    EXPECT_TRUE(lines[0].starts_with("A4 E0 FB ")) << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].substr(0, lines[i].find("IC705")).size() / 3, 494u) << lines[i];
        EXPECT_NE(lines[i].find("IC705>PC:scope:scope 1/1 centre 14,074.000 span 25.000 475 points"), std::string::npos) << lines[i];
    }
    EXPECT_NE(m.Stderr().find(" frames, "), std::string::npos);
    EXPECT_NE(m.Stderr().find(", 0 broken frames; A4 answered"), std::string::npos) << m.Stderr();
}

namespace {

// A session that begins in the middle of a long frame gets its end, bytes in
// no frame; over the network that is no wrong speed and is not said to be.
TEST(NetMonitorNoise, TheCutEndOfAFrameAtTheStartRaisesNoQuestionOfSpeed) {
    TempConfigHome home;
    EnvValue noPassword{"QUARLO_PASSWORD", "secret"};
    FakeRadio radio({.Echo = false});
    MonitorProcess m({"--net", "127.0.0.1:" + std::to_string(radio.Port()), "--user", "op"});
    // The radio's side opens its CI-V stream when the client's request comes.
    ASSERT_TRUE(m.WaitFor([&] { return radio.Listening(); }, 10s)) << m.Stderr();
    radio.SendCiv(std::string(480, '\x11') + "\xfd" + "\xfe\xfe\xe0\xa4\xfb\xfd");
    ASSERT_TRUE(m.WaitLines(1)) << m.Stderr();
    EXPECT_EQ(m.Stop(SIGINT), 0);
    EXPECT_NE(m.Stderr().find("481 bytes in no frame"), std::string::npos) << m.Stderr();
    EXPECT_EQ(m.Stderr().find(NoiseWarning), std::string::npos) << m.Stderr();
}

}  // namespace
