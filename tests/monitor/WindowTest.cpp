// The monitor and the window show the same: for the same bytes, the same
// lines; on one bus with civsim's radios, the same frames.
#include "FreePty.h"
#include "MainWindowFixture.h"
#include "MonitorProcess.h"
#include "ReceivedLines.h"

#include "CivsimProcess.h"

#include <QTest>

#include <cstdlib>
#include <sstream>

namespace {

class WindowAndMonitorTest : public MainWindowTest {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        MainWindowTest::SetUp();
    }

    // The first Count rows of the window's console.
    std::vector<std::string> WindowRows(std::size_t Count) const {
        std::vector<std::string> rows;
        for (int y = 0; y < int(Count); ++y) rows.push_back(Row(y));
        return rows;
    }

    // The rows that these lines fill on the window's console: each line from
    // the start of a row, going on in the rows below, padded with blanks.
    std::vector<std::string> RowsOf(const std::vector<std::string>& Lines) const {
        const std::size_t cols = std::size_t(Form->ColorConsole1->Cols());
        std::vector<std::string> rows;
        for (const std::string& line : Lines)
            for (std::size_t at = 0; at < line.size(); at += cols) {
                std::string row = line.substr(at, cols);
                rows.push_back(row + std::string(cols - row.size(), ' '));
            }
        return rows;
    }

    // Clears the console, so that the next lines start at its top.
    void ClearConsole() { Form->ColorConsole1->Clear(); }

    int CursorRow() const { return Form->ColorConsole1->CursorPos().Y; }
};

TEST_F(WindowAndMonitorTest, TheSameBytesGiveTheSameLines) {
    Pty windowLine;
    windowLine.LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    // The table's requests that get no answer are not said while it runs.
    StoreAnswerWait(60000);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());

    FreePty monitorLine;
    MonitorProcess monitor({"--device", monitorLine.DevicePath(), "--speed", "9600", "--answer-wait", "60s"});
    ASSERT_TRUE(monitor.WaitListening()) << monitor.Stderr();

    std::size_t monitorLines = 0;
    for (const received::Case& c : received::Cases()) {
        SCOPED_TRACE(c.Name);
        ClearConsole();
        windowLine.Write(c.Stream);
        monitorLine.Write(c.Stream);
        monitorLines += c.Lines.size();
        ASSERT_TRUE(monitor.WaitLines(monitorLines));
        const std::vector<std::string> all = monitor.Lines();
        const std::vector<std::string> shown(all.end() - std::ptrdiff_t(c.Lines.size()), all.end());
        EXPECT_EQ(shown, c.Lines);
        // The window is done when its cursor stands below the last line.
        const std::vector<std::string> rows = RowsOf(shown);
        ASSERT_TRUE(WaitFor([&] { return CursorRow() >= int(rows.size()); })) << "the window printed " << CursorRow() << " rows";
        EXPECT_EQ(WindowRows(rows.size()), rows);
        Settle(std::chrono::milliseconds(50));
        EXPECT_EQ(CursorRow(), int(rows.size())) << "and nothing more";
    }
    EXPECT_EQ(monitor.Stop(SIGINT), 0);
    EXPECT_EQ(monitor.Lines().size(), monitorLines);
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(WindowAndMonitorTest, OnOneBusTheyShowTheSameFrames) {
    CivsimProcess sim({"--port", "2", "--port", "3", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(2).size(), 2u) << sim.Stderr();
    MonitorProcess monitor({"--port", "COM3", "--speed", "9600"});
    ASSERT_TRUE(monitor.WaitListening()) << monitor.Stderr();
    StoreSettings("COM2", 9600, 2);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());

    // Sends from the window's fields, as a user does, and waits for the lines.
    auto send = [&](const char* from, const char* command, std::initializer_list<const char*> data, int lines) {
        FillComposer(from, command, data);
        const int before = CursorRow();
        QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return CursorRow() >= before + lines; }));
    };
    send("E0", "03", {}, 1);                                   // the echo is hidden, the reply shown
    send("E0", "05", {"00", "50", "22", "45", "01"}, 1);       // acknowledged
    send("E1", "04", {}, 2);                                   // from E1: the echo shows too
    send("E0", "06", {"09"}, 1);                               // refused
    ASSERT_TRUE(monitor.WaitLines(5));
    Settle();

    // Each program took the time of an answer by its own clock.
    const std::vector<std::string> lines = received::WithoutAnswerTimes(monitor.Lines());
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> shown;
    std::istringstream text(Form->ColorConsole1->Text());
    for (std::string line; std::getline(text, line);) shown.push_back(line);
    EXPECT_EQ(received::WithoutAnswerTimes(shown), lines);
    EXPECT_NE(monitor.Lines()[0].find(" (+"), std::string::npos) << "the answer's time";
    EXPECT_EQ(lines[1], received::MarkerLine);
    EXPECT_EQ(lines[2], "E1 58 04 " + received::Blanks(31) + "??" ">IC706MkII-G:read mode:");
    EXPECT_EQ(monitor.Stop(SIGTERM), 0);
    EXPECT_TRUE(Dialogs.empty());
}

}  // namespace
