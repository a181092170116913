// --send against civsim's radios: what comes back, and the exit status
// that tells a script whether the addressed radio answered.
#include "CivsimProcess.h"
#include "FreePty.h"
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
        {{"--to", "58", "--cmd", "06", "--data", "09"}, 1,
         {"58 E0 FA " + Blanks(31) + "IC706MkII-G>PC:Error: [refused: write mode]"},
         "; 58 answered FA"},
        {{"--to", "5C", "--cmd", "03"}, 2, {"!! no answer from IC756Pro to read freq after 500 ms"},
         "; no answer from 5C"},  // no radio there
        {{"--to", "04", "--cmd", "03"}, 0, {"04 E0 03 00 40 07 14 " + Blanks(19) + "IC735>PC:read freq:  14,074.000"},
         "; 04 answered"},
        {{"--to", "58", "--from", "E1", "--cmd", "04", "--echo"}, 0,
         {"E1 58 04 " + Blanks(31) + "??" ">IC706MkII-G:read mode:",
          "58 E1 04 01 01 " + Blanks(25) + "IC706MkII-G>??:read mode:USB Wide"},
         "; 58 answered"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        std::vector<std::string> args{"--port", "COM2", "--speed", "9600", "--wait", "1s"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        MonitorProcess monitor(args);
        EXPECT_EQ(monitor.Wait(), c.Status);
        EXPECT_EQ(received::WithoutAnswerTimes(monitor.Lines()), c.Lines);
        const std::vector<std::string> messages = monitor.Messages();
        ASSERT_EQ(messages.size(), 2u) << monitor.Stderr();
        EXPECT_TRUE(messages[1].ends_with(c.Outcome)) << messages[1];
    }

    // Who is there? Every radio answers a frame to all; the first answer is
    // paired with it.
    MonitorProcess all({"--port", "COM2", "--wait", "1s", "--to", "00", "--cmd", "19", "--sub", "00"});
    EXPECT_EQ(all.Wait(), 0);
    std::vector<std::string> ids = all.Lines();
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const std::string& l) { return l.ends_with(" ms)"); }), 1)
        << all.Stdout();
    ids = received::WithoutAnswerTimes(ids);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"04 E0 19 00 04 " + Blanks(25) + "IC735>PC:rig id:ID: IC735",
                                             "58 E0 19 00 58 " + Blanks(25) + "IC706MkII-G>PC:rig id:ID: IC706MkII-G"}));
    EXPECT_TRUE(all.Messages().back().ends_with("; 00 answered")) << all.Stderr();
}

// The radio is busy with other things: a scope sweep to the controller, a
// transceive broadcast, an answer to another controller, the answer to
// another question. None of them answers the request; only what does counts.
TEST(Send, OnlyAFrameThatAnswersTheRequestCounts) {
    TempConfigHome home;
    const std::string Unrelated = received::Bytes(
        "FE FE E0 94 27 00 00 01 11 00 00 00 10 14 00 00 00 05 00 00 00 FD "
        "FE FE 00 94 00 00 40 07 14 00 FD "
        "FE FE E1 94 03 00 40 07 14 00 FD "
        "FE FE E0 94 15 02 01 20 FD");
    struct Case {
        std::string Reply;  // after the unrelated frames
        int Status;
        std::string Outcome;
    } Cases[] = {
        {"", 2, "; no answer from 94"},
        {"FE FE E0 94 03 00 40 07 14 00 FD", 0, "; 94 answered"},
        {"FE FE E0 94 FA FD", 1, "; 94 answered FA"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Outcome);
        FreePty radio;
        radio.LinkAs(3);
        MonitorProcess monitor({"--port", "COM3", "--speed", "9600", "--wait", "1s", "--to", "94", "--cmd", "03"});
        // The request arrives; then the radio talks.
        std::string asked;
        for (int i = 0; i < 50 && asked.find(received::Bytes("FE FE 94 E0 03 FD")) == std::string::npos; ++i)
            asked += radio.Drain(100);
        ASSERT_NE(asked.find(received::Bytes("FE FE 94 E0 03 FD")), std::string::npos) << "the request went out";
        radio.Write(Unrelated + received::Bytes(c.Reply));
        EXPECT_EQ(monitor.Wait(), c.Status);
        // The four, then the answer, or the line that says that none came.
        const std::vector<std::string> lines = monitor.Lines();
        ASSERT_EQ(lines.size(), 5u) << monitor.Stdout();
        EXPECT_EQ(lines[4].starts_with("!! no answer from IC7300 to read freq after 500 ms"), c.Reply.empty()) << lines[4];
        ASSERT_FALSE(monitor.Messages().empty());
        EXPECT_TRUE(monitor.Messages().back().ends_with(c.Outcome)) << monitor.Stderr();
        std::filesystem::remove(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "quarlo" / "dosdevices" / "com3");
    }
}

// The verdict is the pairing's, as the lines show it: an answer that comes
// after its request stopped waiting answers nothing.
TEST(Send, AnAnswerAfterTheAnswerWaitIsNoAnswer) {
    TempConfigHome home;
    FreePty radio;
    radio.LinkAs(3);
    MonitorProcess monitor(
        {"--port", "COM3", "--speed", "9600", "--wait", "1s", "--answer-wait", "100ms", "--to", "94", "--cmd", "03"});
    std::string asked;
    for (int i = 0; i < 50 && asked.find(received::Bytes("FE FE 94 E0 03 FD")) == std::string::npos; ++i)
        asked += radio.Drain(100);
    ASSERT_NE(asked.find(received::Bytes("FE FE 94 E0 03 FD")), std::string::npos) << "the request went out";
    ASSERT_TRUE(monitor.WaitLines(1)) << monitor.Stdout();
    radio.Write(received::Bytes("FE FE E0 94 03 00 40 07 14 00 FD"));
    EXPECT_EQ(monitor.Wait(), 2);
    const std::vector<std::string> lines = monitor.Lines();
    ASSERT_EQ(lines.size(), 2u) << monitor.Stdout();
    EXPECT_TRUE(lines[0].starts_with("!! no answer from IC7300 to read freq after 100 ms")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("94 E0 03 00 40 07 14 00 ")) << lines[1];
    ASSERT_FALSE(monitor.Messages().empty());
    EXPECT_TRUE(monitor.Messages().back().ends_with("; no answer from 94")) << monitor.Stderr();
}

}  // namespace

namespace {

// What an IC-7300 answers reads as its value, the request before it as no
// value: the same lines the window shows, as the two share their reading.
TEST(Send, AnIc7300sAnswersReadTheirValuesAndTheRequestsNone) {
    setenv("LC_ALL", "C.UTF-8", 1);
    TempConfigHome home;
    CivsimProcess sim({"--port", "2", "--radio", "94@115200", "--no-tune", "--no-transceive"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    struct Case {
        std::string Send;
        std::vector<std::string> Lines;  // the request's echo, then the answer
    } Cases[] = {
        {"FE FE 94 E0 0F FD", {"E0 94 0F " + Blanks(31) + "PC>IC7300:split:", "94 E0 0F 00 " + Blanks(28) + "IC7300>PC:split:off"}},
        {"FE FE 94 E0 07 01 FD", {"E0 94 07 01 " + Blanks(28) + "PC>IC7300:sel. vfo:VFO B", "94 E0 FB " + Blanks(31) + "IC7300>PC:Ok:"}},
        {"FE FE 94 E0 11 20 FD", {"E0 94 11 20 " + Blanks(28) + "PC>IC7300:att.:20dB", "94 E0 FB " + Blanks(31) + "IC7300>PC:Ok:"}},
        {"FE FE 94 E0 11 FD", {"E0 94 11 " + Blanks(31) + "PC>IC7300:att.:", "94 E0 11 20 " + Blanks(28) + "IC7300>PC:att.:20dB"}},
        {"FE FE 94 E0 15 15 FD", {"E0 94 15 15 " + Blanks(28) + "PC>IC7300:read:Vd meter", "94 E0 15 15 01 57 " + Blanks(22) + "IC7300>PC:read:Vd meter 157"}},
        {"FE FE 94 E0 14 12 FD", {"E0 94 14 12 " + Blanks(28) + "PC>IC7300:level:NB", "94 E0 14 12 01 28 " + Blanks(22) + "IC7300>PC:level:NB 128"}},
        {"FE FE 94 E0 1C 00 FD", {"E0 94 1C 00 " + Blanks(28) + "PC>IC7300:tx:Tx On/Off", "94 E0 1C 00 00 " + Blanks(25) + "IC7300>PC:tx:Tx off"}},
        {"FE FE 94 E0 1A 03 FD", {"E0 94 1A 03 " + Blanks(28) + "PC>IC7300:ext.:filter width", "94 E0 1A 03 34 " + Blanks(25) + "IC7300>PC:ext.:filter width 34"}},
        {"FE FE 94 E0 27 15 00 FD", {"E0 94 27 15 00 " + Blanks(25) + "PC>IC7300:scope:scope span",
                                     "94 E0 27 15 00 00 50 02 00 00 " + Blanks(10) + "IC7300>PC:scope:scope span 25.000"}},
        {"FE FE 94 E0 27 19 00 FD", {"E0 94 27 19 00 " + Blanks(25) + "PC>IC7300:scope:scope ref",
                                     "94 E0 27 19 00 00 00 00 " + Blanks(16) + "IC7300>PC:scope:scope ref +0.0dB"}},
        {"FE FE 94 E0 19 00 FD", {"E0 94 19 00 " + Blanks(28) + "PC>IC7300:rig id:", "94 E0 19 00 94 " + Blanks(25) + "IC7300>PC:rig id:ID: IC7300"}},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Send);
        MonitorProcess monitor({"--port", "COM2", "--speed", "115200", "--wait", "1s", "--echo", "--send", c.Send});
        EXPECT_EQ(monitor.Wait(), 0) << monitor.Stderr();
        EXPECT_EQ(received::WithoutAnswerTimes(monitor.Lines()), c.Lines);
    }
}

}  // namespace
