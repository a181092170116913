// quarlo-monitor --device tcp:/rfc2217:: a radio behind Debian's ser2net on
// loopback, serving civsim's port, reached as any other line: asked once
// (--send), and shared with a real rig-control program on top.
#include "CivsimProcess.h"
#include "MonitorProcess.h"
#include "ReceivedLines.h"
#include "Ser2net.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

struct TMode {
    const char* Name;
    bool Rfc2217;
    // The radio's speed: raw TCP leaves the server's own 9600 baud; RFC 2217
    // sets the line to the speed asked for, which the radio alone takes.
    const char* Speed;
    friend void PrintTo(const TMode& Mode, std::ostream* Out) { *Out << Mode.Name; }
};

class MonitorServerTest : public testing::TestWithParam<TMode> {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        const std::string at = std::string("94@") + GetParam().Speed;
        Sim = std::make_unique<CivsimProcess>(std::vector<std::string>{"--port", "2", "--radio", at, "--no-tune", "--no-transceive",
                                                                       "--no-echo"});
        const auto ports = Sim->WaitReady(1);
        ASSERT_EQ(ports.size(), 1u) << Sim->Stderr();
        Server = std::make_unique<Ser2netServer>(ports.begin()->second, GetParam().Rfc2217);
    }
    TempConfigHome Home;
    std::unique_ptr<CivsimProcess> Sim;
    std::unique_ptr<Ser2netServer> Server;
};

}  // namespace

TEST_P(MonitorServerTest, ARequestIsAnsweredThroughTheServer) {
    MonitorProcess monitor({"--device", Server->Name(), "--speed", GetParam().Speed, "--to", "94", "--cmd", "19", "--sub", "00",
                            "--wait", "3s"});
    EXPECT_EQ(monitor.Wait(20s), 0) << monitor.Stderr();
    const std::vector<std::string> lines = received::WithoutAnswerTimes(monitor.Lines());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("94 E0 19 00 94 "); }),
              lines.end())
        << monitor.Stdout() << monitor.Stderr();
    const std::vector<std::string> said = monitor.Messages();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], "quarlo-monitor: connecting to " + Server->Name() +
                           (GetParam().Rfc2217 ? std::string(" at ") + GetParam().Speed + " baud" : std::string()));
    // Raw TCP cannot set the line, and says so once.
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& m) { return m.find("cannot be set") != std::string::npos; }),
              GetParam().Rfc2217 ? 0 : 1)
        << monitor.Stderr();
}

TEST_P(MonitorServerTest, ARigControlProgramReadsTheRadioThroughTheShare) {
    const std::string link = Home.Path() + "/civ-share";
    MonitorProcess monitor({"--device", Server->Name(), "--speed", GetParam().Speed, "--share", link});
    ASSERT_TRUE(monitor.WaitFor([&] { return monitor.Stderr().find("sharing ") != std::string::npos; })) << monitor.Stderr();
    // hamlib's IC-7300 model (3073) reads civsim's IC-7300 at 94 (not
    // tuning: 14.074 MHz); the
    // program's speed on the link goes nowhere: the server's line is set
    // by the monitor.
    const std::string rigctlPath = Which("rigctl");
    ASSERT_FALSE(rigctlPath.empty()) << "hamlib's rigctl is not installed (scripts/deps.sh test installs it)";
    ChildProcess rigctl(rigctlPath, {"-m", "3073", "-r", link, "-s", GetParam().Speed, "f", "m"}, false, ChildProcess::TStderr::Pipe);
    ASSERT_EQ(rigctl.Wait(30s), 0) << rigctl.Stdout() << rigctl.Stderr();
    EXPECT_EQ(rigctl.Stdout().substr(0, rigctl.Stdout().find('\n')), "14074000") << rigctl.Stdout();
    ASSERT_TRUE(monitor.WaitFor([&] {
        const std::string out = monitor.Stdout();
        return out.find("<< 94 E0 03 ") != std::string::npos;
    })) << monitor.Stdout();
    EXPECT_EQ(monitor.Stop(SIGINT), 0) << monitor.Stderr();
    for (const std::string& line : monitor.Lines()) EXPECT_TRUE(line.starts_with(">> ") || line.starts_with("<< ")) << line;
}

INSTANTIATE_TEST_SUITE_P(Modes, MonitorServerTest,
                         testing::Values(TMode{"Raw", false, "9600"}, TMode{"Rfc2217", true, "19200"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
