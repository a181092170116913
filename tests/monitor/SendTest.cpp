// --send against civsim's radios: what comes back, and the exit status
// that tells a script whether the addressed radio answered.
#include "CivsimProcess.h"
#include "MonitorProcess.h"
#include "ReceivedLines.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

namespace {

using received::Blanks;

TEST(Send, TheExitStatusTellsWhetherTheAddressedRadioAnswered) {
    setenv("LC_ALL", "C.UTF-8", 1);
    TempConfigHome home;
    CivsimProcess sim({"--port", "2", "--radio", "58", "--radio", "04", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();

    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Lines;
        std::string Outcome;  // the end of the summary
    } Cases[] = {
        {{"--send", "FE FE 58 E0 03 FD"}, 0,
         {"58 E0 03 00 40 07 14 00 " + Blanks(16) + "IC706MkII-G>PC:read freq:  14,074.000"}, "; 58 answered"},
        {{"--to", "58", "--cmd", "06", "--data", "09"}, 1, {"58 E0 FA " + Blanks(31) + "IC706MkII-G>PC:Error:"},
         "; 58 answered FA"},
        {{"--to", "5C", "--cmd", "03"}, 2, {}, "; no answer from 5C"},  // no radio there
        {{"--to", "04", "--cmd", "03"}, 0, {"04 E0 03 00 40 07 14 " + Blanks(19) + "IC735>PC:read freq:  14,074.000"},
         "; 04 answered"},
        {{"--to", "58", "--from", "E1", "--cmd", "04", "--echo"}, 0,
         {"E1 58 04 " + Blanks(31) + "??" ">IC706MkII-G:read mode:LSB ???",
          "58 E1 04 01 01 " + Blanks(25) + "IC706MkII-G>??:read mode:USB Wide"},
         "; 58 answered"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        std::vector<std::string> args{"--port", "COM2", "--speed", "9600", "--wait", "1s"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        MonitorProcess monitor(args);
        EXPECT_EQ(monitor.Wait(), c.Status);
        EXPECT_EQ(monitor.Lines(), c.Lines);
        const std::vector<std::string> messages = monitor.Messages();
        ASSERT_EQ(messages.size(), 2u) << monitor.Stderr();
        EXPECT_TRUE(messages[1].ends_with(c.Outcome)) << messages[1];
    }

    // Who is there? Every radio answers a frame to all.
    MonitorProcess all({"--port", "COM2", "--wait", "1s", "--to", "00", "--cmd", "19", "--sub", "00"});
    EXPECT_EQ(all.Wait(), 0);
    std::vector<std::string> ids = all.Lines();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"04 E0 19 00 04 " + Blanks(25) + "IC735>PC:rig id:ID: IC735",
                                             "58 E0 19 00 58 " + Blanks(25) + "IC706MkII-G>PC:rig id:ID: IC706MkII-G"}));
    EXPECT_TRUE(all.Messages().back().ends_with("; 00 answered")) << all.Stderr();
}

}  // namespace
