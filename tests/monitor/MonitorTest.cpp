// The real quarlo-monitor on real pseudo-terminals: its lines, capture and
// replay, a port that goes away, ports it cannot have, saved settings.
#include "DeviceSpeed.h"
#include "FreePty.h"
#include "MonitorProcess.h"
#include "ReceivedLines.h"
#include "ScopeLines.h"
#include "CivsimProcess.h"
#include "TempConfigHome.h"

#include "port/Settings.h"
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using received::Bytes;
using received::Marker;
using received::MarkerLine;

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes of a capture file's lines, in order.
std::string CapturedBytes(const std::string& Path) {
    std::istringstream lines(ReadFile(Path));
    std::string line, bytes;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        for (std::size_t at = line.find(' '); at != std::string::npos && at + 2 < line.size() + 1; at += 3)
            bytes += char(std::stoi(line.substr(at + 1, 2), nullptr, 16));
    }
    return bytes;
}

void StoreSettings(const char* Port, DWORD Speed, std::optional<DWORD> PortNum) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, SettingsPortName, 0, REG_SZ, reinterpret_cast<const BYTE*>(Port), DWORD(strlen(Port) + 1));
    RegSetValueExA(key, SettingsSpeed, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Speed), sizeof Speed);
    if (PortNum) RegSetValueExA(key, SettingsPortNum, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*PortNum), sizeof(DWORD));
    RegCloseKey(key);
}

class MonitorTest : public testing::Test {
protected:
    void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }

    // Starts the monitor on the pseudo-terminal and waits until its port is open.
    std::unique_ptr<MonitorProcess> Start(std::vector<std::string> Args) {
        auto m = std::make_unique<MonitorProcess>(Args);
        EXPECT_TRUE(m->WaitListening()) << m->Stderr();
        return m;
    }

    TempConfigHome Home;
    FreePty Line;
};

TEST_F(MonitorTest, EveryStreamGivesTheLinesTheWindowShows) {
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "--echo" : "controller hidden");
        // The table's requests that get no answer are not said while it runs.
        std::vector<std::string> args{"--device", Line.DevicePath(), "--speed", "115200", "--answer-wait", "60s"};
        if (echo) args.push_back("--echo");
        auto monitor = Start(args);
        EXPECT_EQ(DeviceSpeed(Line.MainFd()), 115200u);
        std::vector<std::string> expected;
        std::size_t bytes = 0;
        int broken = 0;
        for (const received::Case& c : received::Cases()) {
            SCOPED_TRACE(c.Name);
            const auto& lines = echo && !c.EchoLines.empty() ? c.EchoLines : c.Lines;
            expected.insert(expected.end(), lines.begin(), lines.end());
            bytes += c.Stream.size();
            broken += c.Broken;
            Line.Write(c.Stream);
            ASSERT_TRUE(monitor->WaitLines(expected.size()));
            EXPECT_EQ(monitor->Lines(), expected);
        }
        EXPECT_EQ(monitor->Stop(SIGINT), 0);
        EXPECT_EQ(monitor->Lines(), expected) << "nothing more";
        const std::vector<std::string> messages = monitor->Messages();
        ASSERT_EQ(messages.size(), 2u) << monitor->Stderr();
        EXPECT_EQ(messages[0], "quarlo-monitor: listening on " + Line.DevicePath() + " at 115200 baud");
        EXPECT_EQ(messages[1], "quarlo-monitor: " + std::to_string(expected.size()) + " frames, " + std::to_string(bytes) +
                                   " bytes, " + std::to_string(broken) + " broken frames");
    }
}

TEST_F(MonitorTest, CaptureThenReplayGivesTheSameLines) {
    const std::string capture = Home.Path() + "/bus.txt";
    auto monitor = Start({"--device", Line.DevicePath(), "--speed", "9600", "--capture", capture, "--time"});
    // Frames split over several arrivals, noise and broken frames between
    // them; what the capture holds once each has arrived: every frame when
    // it ended, the bytes between frames as they came.
    const std::pair<std::string, std::size_t> pieces[] = {
        {Bytes("FE FE E0 58 03 00 50"), 0},
        {Bytes("22 45 01 FD 11"), 12},
        {Bytes("FE FE E0 58 FC FD FE"), 18},
        {Bytes("FE 00 5C 00 00 40 07 14 00 FD FE FE 58 E0 03 FD"), 35},
        {Marker, 41},
    };
    std::string sent;
    for (const auto& [piece, captured] : pieces) {
        Line.Write(piece);
        sent += piece;
        ASSERT_TRUE(monitor->WaitFor([&] { return CapturedBytes(capture) == sent.substr(0, captured); }));
    }
    ASSERT_TRUE(monitor->WaitLines(3));
    EXPECT_EQ(monitor->Stop(SIGTERM), 0);
    const std::vector<std::string> live = monitor->Lines();
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].substr(12), " 58 E0 03 00 50 22 45 01 " + received::Blanks(16) + "IC706MkII-G>PC:read freq: 145,225.000");
    EXPECT_EQ(received::WithoutAnswerTime(live[2].substr(12)), " " + MarkerLine) << "the answer to the hidden request";
    EXPECT_EQ(CapturedBytes(capture), sent);
    const std::string header = "# quarlo-monitor capture of " + Line.DevicePath() + " at 9600 baud\n";
    EXPECT_EQ(ReadFile(capture).substr(0, header.size()), header);

    MonitorProcess fromFile({"--replay", capture, "--time"});
    EXPECT_EQ(fromFile.Wait(), 0);
    EXPECT_EQ(fromFile.Lines(), live);
    EXPECT_EQ(fromFile.Messages(), std::vector<std::string>{"quarlo-monitor: 3 frames, " + std::to_string(sent.size()) +
                                                            " bytes, 1 broken frame"});

    MonitorProcess fromStdin({"--replay", "-", "--time", "--echo"}, true);
    fromStdin.WriteStdin(ReadFile(capture));
    fromStdin.CloseStdin();
    EXPECT_EQ(fromStdin.Wait(), 0);
    ASSERT_EQ(fromStdin.Lines().size(), 4u) << "with the frame from E0";
    EXPECT_EQ(fromStdin.Lines()[2].substr(12), " E0 58 03 " + received::Blanks(31) + "PC>IC706MkII-G:read freq:");
}

TEST_F(MonitorTest, RealtimeReplayKeepsThePaceAndCtrlCEndsIt) {
    const std::string capture = Home.Path() + "/slow.txt";
    std::ofstream(capture) << "# two frames an hour apart\n"
                           << "1000.000000 FE FE E0 58 FB FD\n"
                           << "4600.000000 FE FE E0 58 FB FD\n";
    MonitorProcess atOnce({"--replay", capture});
    EXPECT_EQ(atOnce.Wait(), 0);
    EXPECT_EQ(atOnce.Lines(), (std::vector<std::string>{MarkerLine, MarkerLine}));

    MonitorProcess paced({"--replay", capture, "--realtime"});
    ASSERT_TRUE(paced.WaitLines(1));
    EXPECT_EQ(paced.Stop(SIGINT), 0);
    EXPECT_EQ(paced.Lines(), std::vector<std::string>{MarkerLine}) << "the second frame is an hour away";
    EXPECT_EQ(paced.Messages(), std::vector<std::string>{"quarlo-monitor: 1 frame, 6 bytes, 0 broken frames"});
}

TEST_F(MonitorTest, AReplayStopsAtALineThatIsNoCaptureLine) {
    const std::string capture = Home.Path() + "/bad.txt";
    std::ofstream(capture) << "1.0 FE FE E0 58 FB FD\n\n3.0 FE FE E0 58 FB\n4.0 FD FE FE E0 58 F\n5.0 FE FE E0 58 FB FD\n";
    MonitorProcess replay({"--replay", capture});
    EXPECT_EQ(replay.Wait(), 4);
    EXPECT_EQ(replay.Lines(), std::vector<std::string>{MarkerLine});
    EXPECT_EQ(replay.Messages(), (std::vector<std::string>{
                                     "quarlo-monitor: " + capture + ":4: a byte that is not two hex digits: '4.0 FD FE FE E0 58 F'",
                                     "quarlo-monitor: 1 frame, 11 bytes, 0 broken frames"}));

    MonitorProcess missing({"--replay", Home.Path() + "/none.txt"});
    EXPECT_EQ(missing.Wait(), 4);
    EXPECT_EQ(missing.Stderr(), "quarlo-monitor: cannot read " + Home.Path() + "/none.txt: No such file or directory\n");
}

// Captures pieced together or cut short: times that go back are said once
// and give no negative answer time; every request ends as answered or not,
// also one after the end line and one still waiting where a capture without
// its end line stops. A whole capture leaves waiting what its run did.
TEST_F(MonitorTest, AReplayCountsEveryRequestAndSaysOnceThatTheTimesGoBack) {
    const std::string request = "FE FE 94 E0 03 FD\n";
    const std::string answer = "FE FE E0 94 03 00 00 07 14 00 FD\n";
    struct Case {
        const char* Name;
        std::string Text;
        std::vector<int> Counts;  // requests, answers, refused, no answer
        std::vector<std::string> Messages;  // before the summary, after "FILE:"
        std::vector<std::string> Notes;  // the lines that say no answer came
    } cases[] = {
        {"times that go back, and a request after the end line",
         "# two captures in one\n1000.000000 " + request + "990.000000 " + answer + "980.000000 " + request +
             "980.010000 " + answer + "# ended at 1001.000000\n1002.000000 " + request,
         {3, 2, 0, 1},
         {"3: the capture's times go back here, by 10.000 s: an answer before its request counts 0 ms"},
         {"!! no answer from IC7300 to read freq after 0 ms"}},
        {"cut off: no end line, the last line without its line end",
         "1.000000 " + request + "1.020000 " + answer + "2.000000 " + request.substr(0, request.size() - 1),
         {2, 1, 0, 1},
         {},
         {"!! no answer from IC7300 to read freq after 0 ms"}},
        {"ended while a request waited, as the live run left it", "1.000000 " + request + "# ended at 1.200000\n",
         {1, 0, 0, 0}, {}, {}},
        {"ended after the wait", "1.000000 " + request + "# ended at 3.000000\n", {1, 0, 0, 1}, {},
         {"!! no answer from IC7300 to read freq after 500 ms"}},
    };
    const std::string capture = Home.Path() + "/pieced.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(capture, std::ios::trunc) << c.Text;
        MonitorProcess replay({"--replay", capture});
        EXPECT_EQ(replay.Wait(), 0) << replay.Stderr();
        std::vector<std::string> notes;
        for (const std::string& line : replay.Lines()) {
            EXPECT_EQ(line.find("(+-"), std::string::npos) << line;
            if (line.starts_with("!! ")) notes.push_back(line);
        }
        EXPECT_EQ(notes, c.Notes);
        std::vector<std::string> messages = replay.Messages();
        ASSERT_FALSE(messages.empty());
        messages.pop_back();  // the summary
        std::vector<std::string> expected;
        for (const std::string& m : c.Messages) expected.push_back("quarlo-monitor: " + capture + ":" + m);
        EXPECT_EQ(messages, expected);
        const std::vector<std::string> stats = replay.Statistics();
        const auto row = std::find_if(stats.begin(), stats.end(), [](const std::string& l) { return l.starts_with("IC7300 > PC"); });
        ASSERT_NE(row, stats.end()) << replay.Stderr();
        std::istringstream counts(row->substr(22));
        std::vector<int> got;
        for (int i = 0, n; i < 4 && counts >> n; ++i) got.push_back(n);
        EXPECT_EQ(got, c.Counts) << *row;
    }
}

// A radio switched off or a cable pulled: the monitor says that the port is
// gone, waits for it and goes on when it is back (a new device behind the
// same COM link), its capture whole throughout; Ctrl+C ends the wait.
TEST_F(MonitorTest, APortThatGoesAwayIsWaitedForAndTheMonitorGoesOnWhenItIsBack) {
    const std::string capture = Home.Path() + "/bus.txt";
    Line.LinkAs(3);
    auto monitor = Start({"--port", "COM3", "--speed", "9600", "--capture", capture});
    std::string sent;
    for (int i = 0; i < 20; ++i) sent += Marker;
    sent += Bytes("FE FE E0 58 03 00");  // a frame cut off by the unplugging
    Line.Write(sent);
    ASSERT_TRUE(monitor->WaitLines(20));
    // The frame under way is written when it ends, or with the capture's end.
    ASSERT_TRUE(monitor->WaitFor([&] { return CapturedBytes(capture) == sent.substr(0, 20 * Marker.size()); }));
    Line.CloseMain();
    const auto says = [&](const std::string& Text) {
        return monitor->WaitFor([&] {
            const std::vector<std::string> m = monitor->Messages();
            return std::any_of(m.begin(), m.end(), [&](const std::string& l) { return l.starts_with("quarlo-monitor: " + Text); });
        });
    };
    ASSERT_TRUE(says("COM3 is gone: ")) << monitor->Stderr();
    EXPECT_TRUE(monitor->Messages().back().ends_with("; waiting for it to come back")) << monitor->Stderr();
    EXPECT_FALSE(monitor->Ended()) << monitor->Stderr();

    // Plugged in again: another device behind the same link.
    FreePty again;
    std::filesystem::remove(Home.QuarloDir() + "/dosdevices/com3");
    again.LinkAs(3);
    ASSERT_TRUE(says("COM3 is back")) << monitor->Stderr();
    EXPECT_EQ(DeviceSpeed(again.MainFd()), 9600u) << "opened as before";
    again.Write(Marker);
    ASSERT_TRUE(monitor->WaitLines(21)) << monitor->Stdout();
    EXPECT_EQ(monitor->Lines().back(), MarkerLine) << "the cut frame is not glued to what came after";

    // Gone again: Ctrl+C ends the wait, with the summary and the capture whole.
    again.CloseMain();
    ASSERT_TRUE(monitor->WaitFor([&] { return monitor->Messages().size() == 4; })) << monitor->Stderr();
    EXPECT_EQ(monitor->Stop(SIGINT), 0) << monitor->Stderr();
    const std::vector<std::string> messages = monitor->Messages();
    ASSERT_EQ(messages.size(), 5u) << monitor->Stderr();
    EXPECT_EQ(messages[4], "quarlo-monitor: 21 frames, 132 bytes, 1 broken frame");
    EXPECT_EQ(CapturedBytes(capture), sent + Marker);
    EXPECT_EQ(ReadFile(capture).back(), '\n') << "the last line is whole";
}

// What asks once ends at once when its port goes away, with its status.
TEST_F(MonitorTest, APortThatGoesAwayEndsASendAtOnce) {
    Line.LinkAs(3);
    MonitorProcess send({"--port", "COM3", "--speed", "9600", "--to", "58", "--cmd", "03", "--wait", "30s"});
    ASSERT_TRUE(send.WaitListening()) << send.Stderr();
    ASSERT_EQ(Line.Drain(1000).size(), 6u) << send.Stderr();
    const auto gone = std::chrono::steady_clock::now();
    Line.CloseMain();
    EXPECT_EQ(send.Wait(), 4) << send.Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(5)) << "not the wait of 30 s";
    const std::vector<std::string> messages = send.Messages();
    ASSERT_EQ(messages.size(), 3u) << send.Stderr();
    EXPECT_TRUE(messages[1].starts_with("quarlo-monitor: COM3: the port is gone: ")) << messages[1];
}

TEST_F(MonitorTest, APortItCannotHaveIsOneClearLine) {
    // Held by another monitor.
    auto first = Start({"--device", Line.DevicePath(), "--speed", "9600"});
    MonitorProcess second({"--device", Line.DevicePath()});
    EXPECT_EQ(second.Wait(), 4);
    EXPECT_EQ(second.Stderr(), "quarlo-monitor: cannot open " + Line.DevicePath() + ": Device or resource busy (quarlo-monitor, process " +
                                   std::to_string(first->Pid()) + ", holds it)\n");
    EXPECT_EQ(second.Stdout(), "");
    EXPECT_EQ(first->Stop(SIGHUP), 0);

    // A COM port without a device.
    std::filesystem::create_directories(Home.QuarloDir() + "/dosdevices");
    std::filesystem::create_symlink(Home.Path() + "/unplugged", Home.QuarloDir() + "/dosdevices/com7");
    MonitorProcess missing({"--port", "COM7", "--speed", "9600"});
    EXPECT_EQ(missing.Wait(), 4);
    EXPECT_EQ(missing.Stderr(), "quarlo-monitor: cannot open COM7: No such file or directory (link its device as " +
                                    Home.QuarloDir() + "/dosdevices/com7)\n");

    // A bad command line.
    MonitorProcess bad({"--port", "COM2", "--speed", "fast"});
    EXPECT_EQ(bad.Wait(), 3);
    EXPECT_EQ(bad.Stderr(), "quarlo-monitor: --speed needs a baud rate such as 9600 or 115200, not 'fast' (see quarlo-monitor --help)\n");
}

TEST_F(MonitorTest, WithoutAPortItUsesTheSavedOne) {
    Line.LinkAs(5);
    MonitorProcess none({});
    EXPECT_EQ(none.Wait(), 3);
    EXPECT_EQ(none.Stderr(), "quarlo-monitor: no port given and no saved settings: use --port COMn or --device PATH (see --help)\n");

    StoreSettings("COM5", 19200, std::nullopt);  // incomplete: no settings at all, as for the window
    MonitorProcess incomplete({});
    EXPECT_EQ(incomplete.Wait(), 3);

    StoreSettings("COM5", 19200, 5);
    {
        auto saved = Start({});
        EXPECT_EQ(saved->Messages()[0], "quarlo-monitor: listening on COM5 at 19200 baud");
        EXPECT_EQ(DeviceSpeed(Line.MainFd()), 19200u);
        Line.Write(Marker);
        ASSERT_TRUE(saved->WaitLines(1));
        EXPECT_EQ(saved->Lines()[0], MarkerLine);
        EXPECT_EQ(saved->Stop(SIGINT), 0);
    }
    // A port given on the command line takes the saved speed.
    FreePty other;
    other.LinkAs(3);
    auto given = Start({"--port", "com3"});
    EXPECT_EQ(given->Messages()[0], "quarlo-monitor: listening on com3 at 19200 baud");
    EXPECT_EQ(given->Stop(SIGINT), 0);
}

// civsim's IC-7300 streams its scope at 115200 baud, about 110 frames a
// second: for seconds, every frame is a line, in order, none lost and none
// broken, and the summary counts them all.
TEST_F(MonitorTest, EveryFrameOfAnIc7300sScopeStreamIsALine) {
    CivsimProcess sim({"--radio", "94@115200", "--scope", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    auto monitor = Start({"--port", "COM2", "--speed", "115200"});
    // Twenty sweeps and the rest of the one under way; a loaded machine may take longer than two seconds.
    EXPECT_TRUE(monitor->WaitFor([&] { return monitor->Lines().size() >= 2u * 10 * 11 + 11; }, std::chrono::seconds(30)));
    EXPECT_EQ(monitor->Stop(SIGINT), 0);

    // From the first whole sweep on: the monitor may have opened the port in the middle of one.
    std::vector<std::string> lines = monitor->Lines();
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("94 E0 27 00 00 01 11 "); });
    ASSERT_LT(first + 1, lines.end());
    const std::size_t before = std::size_t(first - lines.begin());
    EXPECT_LE(before, 10u) << "only the rest of the sweep under way";
    lines.erase(lines.begin(), first);
    EXPECT_GE(lines.size(), 2u * 10 * 11) << "twenty sweeps of eleven frames";
    EXPECT_EQ(scope::Check(lines, scope::SweepOf(lines[1])), "");
    ASSERT_FALSE(monitor->Messages().empty());
    EXPECT_TRUE(std::regex_match(monitor->Messages().back(),
                                 std::regex("quarlo-monitor: " + std::to_string(lines.size() + before) + " frames, [0-9]+ bytes, 0 broken frames")))
        << monitor->Messages().back();
}

TEST(MonitorHelp, DocumentsEveryOption) {
    MonitorProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    for (const char* option : {"--port", "--device", "--speed", "--time", "--echo", "--capture", "--replay", "--realtime",
                               "--send", "--to", "--from", "--cmd", "--sub", "--data", "--mem", "--wait", "--help", "--share",
                               "Exit status", "Capture format"})
        EXPECT_NE(help.Stdout().find(option), std::string::npos) << option;
    EXPECT_EQ(help.Stderr(), "");
}

}  // namespace

namespace {

// The user's names: names.txt in the configuration folder, or --names FILE.
TEST_F(MonitorTest, NamesComeFromTheNamesFileFirstAndItsBadLinesAreTold) {
    const std::string capture = Home.Path() + "/shack.txt";
    std::ofstream(capture) << "1.0 FE FE E0 94 19 00 94 FD\n2.0 FE FE E0 98 03 00 00 10 14 00 FD\n";
    const std::string idLine = "94 E0 19 00 94 " + received::Blanks(25);
    const std::string freqLine = "98 E0 03 00 00 10 14 00 " + received::Blanks(16);

    // Without names: the radio table.
    MonitorProcess plain({"--replay", capture});
    EXPECT_EQ(plain.Wait(), 0);
    EXPECT_EQ(plain.Lines(), (std::vector<std::string>{idLine + "IC7300>PC:rig id:ID: IC7300",
                                                       freqLine + "IC7610>PC:read freq:  14,100.000"}));

    // The configuration folder's names.txt, a bad line told with its number.
    std::filesystem::create_directories(Home.QuarloDir());
    const std::string names = Home.QuarloDir() + "/names.txt";
    std::ofstream(names) << "# shack\n94 IC7300 shack\nno address here\nE0 logger\n";
    MonitorProcess named({"--replay", capture});
    EXPECT_EQ(named.Wait(), 0);
    EXPECT_EQ(named.Lines(), (std::vector<std::string>{idLine + "IC7300 shack>logger:rig id:ID: IC7300 shack",
                                                       freqLine + "IC7610>logger:read freq:  14,100.000"}));
    ASSERT_EQ(named.Messages().size(), 2u) << named.Stderr();
    EXPECT_EQ(named.Messages()[0].rfind("quarlo-monitor: " + names + ", line 3: ", 0), 0u) << named.Messages()[0];

    // --names FILE in its place.
    const std::string other = Home.Path() + "/contest.txt";
    std::ofstream(other) << "98 run station\n";
    MonitorProcess given({"--replay", capture, "--names", other});
    EXPECT_EQ(given.Wait(), 0);
    EXPECT_EQ(given.Lines(), (std::vector<std::string>{idLine + "IC7300>PC:rig id:ID: IC7300",
                                                       freqLine + "run station>PC:read freq:  14,100.000"}));
    EXPECT_EQ(given.Messages().size(), 1u) << given.Stderr();
}

TEST_F(MonitorTest, ANamesFileThatCannotBeReadEndsTheMonitorWithoutAHang) {
    const std::string capture = Home.Path() + "/one.txt";
    std::ofstream(capture) << "1.0 FE FE E0 58 FB FD\n";
    const std::string fifo = Home.Path() + "/names.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = Home.Path() + "/none.txt";
    for (const std::string& file : {fifo, std::string("/dev/zero"), missing}) {
        SCOPED_TRACE(file);
        MonitorProcess monitor({"--replay", capture, "--names", file});
        EXPECT_EQ(monitor.Wait(), 4);
        EXPECT_TRUE(monitor.Lines().empty());
        ASSERT_EQ(monitor.Messages().size(), 1u) << monitor.Stderr();
        EXPECT_EQ(monitor.Messages()[0].rfind("quarlo-monitor: " + file + ": ", 0), 0u) << monitor.Messages()[0];
    }

    // In the configuration folder the same is told, and the monitor runs on.
    std::filesystem::create_directories(Home.QuarloDir());
    ASSERT_EQ(mkfifo((Home.QuarloDir() + "/names.txt").c_str(), 0600), 0);
    MonitorProcess monitor({"--replay", capture});
    EXPECT_EQ(monitor.Wait(), 0);
    EXPECT_EQ(monitor.Lines(), std::vector<std::string>{MarkerLine});
    EXPECT_EQ(monitor.Messages().size(), 2u) << monitor.Stderr();
}

}  // namespace
