// The monitor's command line: what it refuses, and the frames it composes.
#include "monitor/Options.h"

#include "Pty.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TMonitorOptions Parse(std::vector<std::string> Args) {
    std::vector<const char*> argv{"quarlo-monitor"};
    for (const std::string& a : Args) argv.push_back(a.c_str());
    return ParseOptions(int(argv.size()), argv.data());
}

// " 00 00 ...": Count data bytes.
std::string ZeroBytes(int Count) {
    std::string Text;
    for (int i = 0; i < Count; ++i) Text += " 00";
    return Text;
}

TEST(Options, BadCommandLinesAreRefusedWithAMessageThatSaysWhy) {
    struct Case {
        std::vector<std::string> Args;
        std::string Message;
    } Cases[] = {
        {{"--port", "COM0"}, "--port needs a name such as COM2, not 'COM0'"},
        {{"--port", "/dev/ttyUSB0"}, "--port needs a name such as COM2, not '/dev/ttyUSB0'"},
        {{"--port", "COM256"}, "--port needs a name such as COM2, not 'COM256'"},
        {{"--port", "COM2", "--device", "/dev/ttyUSB0"}, "give --port or --device, not both"},
        {{"--speed", "fast"}, "--speed needs a baud rate such as 9600 or 115200, not 'fast'"},
        {{"--speed", "0"}, "--speed needs a baud rate such as 9600 or 115200, not '0'"},
        {{"--speed", "99999999999"}, "--speed needs a baud rate such as 9600 or 115200, not '99999999999'"},
        {{"--speed"}, "--speed needs a value"},
        {{"--time=yes"}, "--time takes no value"},
        {{"--send", "FE FE 58 E0 03"}, "--send needs one frame: FE FE to from command [data] FD, not \"FE FE 58 E0 03\""},
        {{"--send", "FE FE 58 E0 03 FD FE FE 58 E0 04 FD"}, "--send needs one frame"},
        {{"--send", "FE FE 58 FD"}, "--send needs one frame"},
        {{"--send", "FE FE 58 E0 3G FD"}, "--send needs bytes in hex such as \"FE FE 58 E0 03 FD\", not '3G'"},
        {{"--send", "FE FE 58 E0 103 FD"}, "--send needs bytes in hex such as \"FE FE 58 E0 03 FD\", not '103'"},
        {{"--send", "FE FE 58 E0 03 FD", "--send", "FE FE 58 E0 03 FD"}, "--send is given twice"},
        {{"--send", "FE FE 58 E0 1A" + ZeroBytes(1025) + " FD"}, "a frame holds at most 1024 bytes after its command"},
        {{"--to", "58", "--cmd", "1A", "--data", ZeroBytes(1025)}, "a frame holds at most 1024 bytes after its command"},
        {{"--to", "58"}, "a frame from fields needs --to and --cmd"},
        {{"--cmd", "03"}, "a frame from fields needs --to and --cmd"},
        {{"--to", "5G", "--cmd", "03"}, "--to needs a hex number such as 58 or E0, not '5G'"},
        {{"--to", "58", "--cmd", "0x03"}, "--cmd needs a hex number such as 58 or E0, not '0x03'"},
        {{"--to", "58", "--cmd", ""}, "--cmd needs a hex number such as 58 or E0, not ''"},
        {{"--to", "58", "--cmd", "03", "--to", "5C"}, "--to is given twice"},
        {{"--to", "58", "--cmd", "1A", "--data", " "}, "--data needs hex bytes such as \"00 50 22 45 01\""},
        {{"--to", "58", "--cmd", "1A", "--data", "01 0G"}, "--data needs a hex number such as 58 or E0, not '0G'"},
        {{"--to", "58", "--cmd", "03", "--send", "FE FE 58 E0 03 FD"}, "give --send or the fields --to, --cmd ..., not both"},
        {{"--wait", "1s"}, "--wait goes with --send or --to/--cmd"},
        {{"--to", "58", "--cmd", "03", "--wait", "soon"}, "--wait needs a time such as 500ms or 2s, not 'soon'"},
        {{"--to", "58", "--cmd", "03", "--wait", "-1s"}, "--wait needs a time such as 500ms or 2s, not '-1s'"},
        {{"--to", "58", "--cmd", "03", "--wait", "2d"}, "--wait needs a time"},
        {{"--to", "58", "--cmd", "03", "--wait", "100000s"}, "--wait is longer than a day"},
        {{"--replay", "bus.txt", "--port", "COM2"}, "--replay reads a file, not a port"},
        {{"--replay", "bus.txt", "--speed", "9600"}, "--replay reads a file, not a port"},
        {{"--replay", "bus.txt", "--to", "58", "--cmd", "03"}, "--replay cannot send"},
        {{"--replay", "bus.txt", "--capture", "copy.txt"}, "--capture records a port, not a replay"},
        {{"--replay", ""}, "--replay needs a file name, or - for standard input"},
        {{"--realtime"}, "--realtime goes with --replay"},
        {{"--names"}, "--names needs a value"},
        {{"--names", ""}, "--names needs a file name"},
        {{"--names", "a.txt", "--names", "b.txt"}, "--names is given twice"},
        {{"--share", "civ", "--send", "FE FE 58 E0 03 FD"}, "--share cannot send: the other program is the controller"},
        {{"--share", "civ", "--to", "58", "--cmd", "03"}, "--share cannot send"},
        {{"--replay", "bus.txt", "--share", "civ"}, "--share shares a port, not a replay"},
        {{"--find", "--share", "civ"}, "--share cannot search for radios: the other program is the controller"},
        {{"--share", ""}, "--share needs a path for the other program, such as ~/civ-share"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--lines", "mid"}, "--lines needs low or high, not 'mid'"},
        {{"--list", "--port", "COM2"}, "--list goes alone"},
        {{"--find", "--speed", "9600"}, "--find tries every speed: leave out --speed"},
        {{"--find", "--to", "58", "--cmd", "03"}, "--find goes only with --port or --device and --lines"},
        {{"COM2"}, "unexpected argument 'COM2'"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        try {
            Parse(c.Args);
            ADD_FAILURE() << "accepted";
        } catch (const TUsageError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.Message.size()), c.Message);
        }
    }
}

TEST(Options, PortTakesTheComNamesOfItsRangeInAnySpelling) {
    const std::string First = "COM" + std::to_string(MonitorPortFirst), Last = "COM" + std::to_string(MonitorPortLast);
    for (const std::string& Name : {First, Last, std::string("COM2"), std::string("com9"), std::string("Com12"),
                                    std::string("\\\\.\\COM3"), std::string("\\\\.\\com200")})
        EXPECT_EQ(Parse({"--port", Name}).Port, Name) << "kept as given, for the messages";
    for (const std::string& Name : {"COM" + std::to_string(MonitorPortFirst - 1), "COM" + std::to_string(MonitorPortLast + 1),
                                    std::string("COM02"), std::string("COM"), std::string("COM3x"), std::string("COM-1"),
                                    std::string("COM+1"), std::string("LPT1"), std::string("3"), std::string(""),
                                    std::string("/dev/ttyUSB0"), std::string("\\\\?\\COM3")}) {
        try {
            Parse({"--port", Name});
            ADD_FAILURE() << Name << " accepted";
        } catch (const TUsageError& e) {
            EXPECT_EQ(e.what(), "--port needs a name such as COM2, not '" + Name + "'");
        }
    }
    EXPECT_NE(HelpText().find("(" + First + " to " + Last + ";"), std::string::npos) << "the help says the range";
}

TEST(Options, TheFieldsMakeTheFrameTheWindowWouldSend) {
    struct Case {
        std::vector<std::string> Args;
        std::string Frame;
    } Cases[] = {
        {{"--to", "58, 706MkiiG", "--cmd", "03"}, "FE FE 58 E0 03 FD"},
        {{"--to", "5c", "--from", "E1", "--cmd", "1a", "--sub", "00", "--data", "1 2 3", "--data", "4,5", "--mem"},
         "FE FE 5C E1 1A 00 01 02 03 04 05 00 50 22 45 01 01 01 13 15 01 00 00 54 65 73 74 31 32 33 34 FD"},
        {{"--to", "00", "--cmd", "1FF"}, "FE FE 00 E0 FF FD"},  // the low byte, as in the window
        {{"--to=58", "--cmd=19", "--sub=0"}, "FE FE 58 E0 19 00 FD"},
        {{"--send", "fe,fe,58,e0,3,fd"}, "FE FE 58 E0 03 FD"},
        {{"--send", "FE FE 00 E0 19 FE 00 FD"}, "FE FE 00 E0 19 FE 00 FD"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        const TMonitorOptions o = Parse(c.Args);
        ASSERT_TRUE(o.Send);
        EXPECT_EQ(Hex(*o.Send), c.Frame);
        EXPECT_EQ(o.Wait, std::chrono::milliseconds(500));
    }
}

TEST(Options, WaitCountsMillisecondsOrSeconds) {
    const std::pair<const char*, int> Cases[] = {{"500ms", 500}, {"2s", 2000}, {"1.5s", 1500}, {"250", 250}, {"0", 0}};
    for (auto [text, ms] : Cases)
        EXPECT_EQ(Parse({"--to", "58", "--cmd", "03", "--wait", text}).Wait, std::chrono::milliseconds(ms)) << text;
}

TEST(Options, LinesAndFindAreRead) {
    EXPECT_FALSE(Parse({"--port", "COM2"}).LinesLow) << "as the window kept them";
    EXPECT_EQ(Parse({"--port", "COM2", "--lines", "low"}).LinesLow, true);
    EXPECT_EQ(Parse({"--port", "COM2", "--lines=high"}).LinesLow, false);
    const TMonitorOptions o = Parse({"--device", "/dev/ttyUSB0", "--find", "--lines", "low"});
    EXPECT_TRUE(o.Find);
    EXPECT_EQ(o.LinesLow, true);
    EXPECT_TRUE(Parse({"--list"}).List);
}

TEST(Options, ADeviceAndAShareMayBeGivenRelativeToTheWorkingFolder) {
    const TMonitorOptions o = Parse({"--device", "dev/../ttyX", "--speed", "115200", "--share", "a/../civ-share"});
    EXPECT_EQ(o.Device, (std::filesystem::current_path() / "ttyX").string());
    EXPECT_EQ(o.Share, (std::filesystem::current_path() / "civ-share").string());
    EXPECT_EQ(o.Speed, 115200u);
}

}  // namespace
