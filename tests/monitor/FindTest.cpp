// quarlo-monitor --find against civsim's radios and a silent port: what it
// reports, and the exit status that tells a script whether a radio answered.
#include "CivsimProcess.h"
#include "MonitorProcess.h"
#include "FreePty.h"
#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

bool Says(const MonitorProcess& M, const std::string& Text) {
    const std::vector<std::string> lines = M.Messages();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(Text) != std::string::npos; });
}

TEST(Find, RadiosAtKnownAndUnknownAddressesAreReportedWithTheirSpeed) {
    TempConfigHome home;
    // 94 is in the radio table; 58 is not, and answers only the question to all.
    CivsimProcess sim({"--port", "2", "--radio", "94", "--radio", "58", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    MonitorProcess m({"--port", "COM2", "--find"});
    ASSERT_EQ(m.Wait(40s), 0) << m.Stderr();
    // civsim's radios answer at any speed, as a radio set to "Auto" does:
    // each is reported once, at the first (highest) speed it answered.
    std::vector<std::string> lines = m.Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, std::vector<std::string>({"58 IC706MkII-G 115200", "94 IC7300 115200"})) << m.Stderr();
    EXPECT_TRUE(Says(m, "The frames sent came back: a one-wire bus")) << m.Stderr();
}

// Radios with a speed of their own: bytes at any other speed reach them
// garbled, and only their own speed finds them.
TEST(Find, RadiosAreFoundAtTheirOwnSpeedWithAndWithoutEcho) {
    struct Case {
        std::vector<std::string> Sim;
        std::vector<std::string> Lines;
        bool Echo;
    } cases[] = {
        {{"--radio", "94@9600", "--no-echo"}, {"94 IC7300 9600"}, false},
        {{"--radio", "94@115200"}, {"94 IC7300 115200"}, true},
        {{"--radio", "58@9600", "--no-echo"}, {"58 IC706MkII-G 9600"}, false},  // not in the radio table
        {{"--radio", "A4@115200", "--radio", "58@9600", "--no-echo"}, {"A4 IC705 115200", "58 IC706MkII-G 9600"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Sim));
        TempConfigHome home;
        std::vector<std::string> args{"--port", "2", "--no-tune"};
        args.insert(args.end(), c.Sim.begin(), c.Sim.end());
        CivsimProcess sim(args);
        ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
        MonitorProcess m({"--port", "COM2", "--find"});
        ASSERT_EQ(m.Wait(40s), 0) << m.Stderr();
        EXPECT_EQ(m.Lines(), c.Lines) << m.Stderr();
        EXPECT_EQ(Says(m, "The frames sent came back"), c.Echo) << m.Stderr();
        EXPECT_EQ(Says(m, "The frames sent did not come back (no echo)."), !c.Echo) << m.Stderr();
    }
}

TEST(Find, ASilentPortAnswersNothingAtAnySpeed) {
    TempConfigHome home;
    FreePty pty;  // nobody on the other side
    pty.LinkAs(3);
    MonitorProcess m({"--port", "COM3", "--find"});
    ASSERT_EQ(m.Wait(40s), 2) << m.Stderr();
    EXPECT_TRUE(m.Lines().empty());
    EXPECT_TRUE(Says(m, "No radio answered: no frame came at any speed.")) << m.Stderr();
    // What it asked arrives on the line: the question to all at each speed.
    EXPECT_NE(Hex(pty.Drain(50)).find("FE FE 00 E0 19 00 FD"), std::string::npos);
}

TEST(Find, APortThatCannotBeOpenedEndsWithStatusFour) {
    TempConfigHome home;
    MonitorProcess m({"--device", "/nonexistent/ttyUSB9", "--find"});
    EXPECT_EQ(m.Wait(10s), 4);
    EXPECT_TRUE(Says(m, "cannot open /nonexistent/ttyUSB9")) << m.Stderr();
}

TEST(Find, CtrlCEndsTheSearchWithWhatWasFound) {
    TempConfigHome home;
    CivsimProcess sim({"--port", "2", "--radio", "94", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    MonitorProcess m({"--port", "COM2", "--find"});
    // The radio answers the first question; the search goes on to ask each address.
    ASSERT_TRUE(m.WaitFor([&] { return Says(m, "answered at 115200 baud"); }, 20s)) << m.Stderr();
    EXPECT_EQ(m.Stop(SIGINT), 0);  // -1 when it did not end
    EXPECT_EQ(m.Lines(), std::vector<std::string>({"94 IC7300 115200"}));
    EXPECT_TRUE(Says(m, "The search was ended before it was done.")) << m.Stderr();
}

}  // namespace
