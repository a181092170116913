// The conversation's numbers against what the radio did: civsim answers
// every request but a known share, the monitor beside them on the bus
// counts the answers and the silences, and a replay of its capture counts
// the same.
#include "CivsimProcess.h"
#include "MonitorProcess.h"
#include "ReceivedLines.h"
#include "TempConfigHome.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The rows of the statistics that name this.
std::vector<std::string> RowsStarting(const std::vector<std::string>& Stats, const std::string& Start) {
    std::vector<std::string> Rows;
    for (const std::string& Line : Stats)
        if (Line.starts_with(Start)) Rows.push_back(Line);
    return Rows;
}

// "IC7300 > PC   20   15   0   5 ...": the four counts.
std::vector<int> Counts(const std::string& Row, std::size_t NameWidth) {
    std::vector<int> Out;
    std::istringstream In(Row.substr(NameWidth));
    for (int i = 0, N; i < 4 && In >> N; ++i) Out.push_back(N);
    return Out;
}

TEST(Statistics, TheMonitorCountsTheAnswersAndTheSilencesThatTheRadioMadeAndAReplayCountsTheSame) {
    TempConfigHome home;
    // Every fourth answer is never sent.
    CivsimProcess sim({"--port", "2", "--port", "3", "--radio", "94", "--no-tune", "--no-transceive", "--drop-answers", "25"});
    const std::map<int, std::string> ports = sim.WaitReady(2);
    ASSERT_EQ(ports.size(), 2u) << sim.Stderr();
    const std::string capture = home.Path() + "/bus.txt";
    MonitorProcess monitor({"--port", "COM3", "--speed", "9600", "--answer-wait", "300ms", "--capture", capture});
    ASSERT_TRUE(monitor.WaitListening()) << monitor.Stderr();

    // A controller on COM2 asks twenty times for the frequency.
    const int controller = open(ports.at(2).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(controller, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(controller, &raw), 0);
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    ASSERT_EQ(tcsetattr(controller, TCSANOW, &raw), 0);
    const std::string request = received::Bytes("FE FE 94 E0 03 FD");
    constexpr int Requests = 20;
    for (int i = 0; i < Requests; ++i) {
        ASSERT_EQ(write(controller, request.data(), request.size()), ssize_t(request.size()));
        std::this_thread::sleep_for(100ms);
    }
    const auto said = [&] {
        const std::vector<std::string> lines = monitor.Lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("!! no answer"); });
    };
    EXPECT_TRUE(monitor.WaitFor([&] { return said() == Requests / 4; }, 5s)) << monitor.Stdout();
    EXPECT_EQ(monitor.Stop(SIGINT), 0) << monitor.Stderr();
    close(controller);

    const std::vector<std::string> lines = monitor.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" (+") != std::string::npos; }),
              Requests - Requests / 4)
        << "each answer with its time";
    EXPECT_EQ(said(), Requests / 4);
    EXPECT_EQ(lines.back(), "!! no answer from IC7300 to read freq after 300 ms") << "the last request's answer was dropped";
    const std::vector<std::string> stats = monitor.Statistics();
    const std::vector<std::string> pair = RowsStarting(stats, "IC7300 > PC");
    ASSERT_EQ(pair.size(), 1u) << testing::PrintToString(stats);
    EXPECT_EQ(Counts(pair[0], 22), (std::vector<int>{Requests, Requests - Requests / 4, 0, Requests / 4})) << pair[0];
    const std::vector<std::string> command = RowsStarting(stats, "03 read freq");
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(Counts(command[0], 22), (std::vector<int>{Requests, Requests - Requests / 4, 0, Requests / 4}));

    // The capture, replayed: the same lines and the same numbers.
    MonitorProcess replay({"--replay", capture, "--answer-wait", "300ms"});
    EXPECT_EQ(replay.Wait(), 0);
    EXPECT_EQ(replay.Lines(), lines);
    const std::vector<std::string> again = replay.Statistics();
    EXPECT_EQ(RowsStarting(again, "IC7300 > PC"), pair);
    EXPECT_EQ(RowsStarting(again, "03 read freq"), command);
}

}  // namespace
