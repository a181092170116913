// Reading a busy bus in the window: filters (the shared table of specs
// against the shared table of frames), the counts, time stamps, pause,
// copy and save, and the settings that keep the history and the stamps.
#include "FilterCases.h"
#include "MainWindowFixture.h"
#include "app/StatisticsDialog.h"
#include "ReceivedLines.h"

#include "civ/quarlo_pipeline.h"
#include "civ/quarlo_receiver.h"
#include "civ/quarlo_usernames.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

std::string Join(const std::vector<std::string>& Specs) {
    std::string text;
    for (const std::string& s : Specs) text += (text.empty() ? "" : " ") + s;
    return text;
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The frames of the table, then a broken frame (an end byte where the
// command belongs).
std::string TableStream() {
    std::string bytes;
    for (const FilterFrame& f : FilterFrames) bytes.append(f.Bytes.begin(), f.Bytes.end());
    return bytes + "\xFE\xFE\xE0\x94\xFD";
}

class BusyBusTest : public MainWindowTest {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        MainWindowTest::SetUp();
        Line.LinkAs(2);
        StoreSettings("COM2", 9600, 2);
        StoreAnswerWait(60000);  // frame D asks, and no answer is said while the tables run
    }
    void Begin() {
        Start();
        ASSERT_TRUE(Form->Serial1->Active());
    }
    // Writes the bytes and serves messages until the window has taken
    // Frames more frames.
    void Feed(const std::string& Bytes, uint64_t Frames) {
        uint64_t before = Form->FramesReceived();
        Line.Write(Bytes);
        ASSERT_TRUE(WaitFor([&] { return Form->FramesReceived() >= before + Frames; }))
            << Form->FramesReceived() - before << " of " << Frames << " frames";
    }
    // Frame lines "line N" the window shows: frequency replies from 58; a
    // few hundred at a time, as many as the pty holds while the window waits.
    void FeedNumbered(int Count) {
        for (int from = 0; from < Count; from += 200) {
            std::string bytes;
            const int to = std::min(Count, from + 200);
            for (int n = from; n < to; ++n)
                bytes += std::string("\xFE\xFE\xE0\x58\x03\x00\x00\x00", 8) + char(n % 100) + "\x01\xFD";
            Feed(bytes, uint64_t(to - from));
        }
    }
    TColorConsole* Console() { return Form->ColorConsole1; }
    QWidget* ConsoleWindow() { return Console()->Widget(); }

    Pty Line;
};

TEST_F(BusyBusTest, TheTableOfFiltersAgainstTheTableOfFrames) {
    Begin();
    // Each frame's line as the window prints it.
    std::map<std::string, char> lineOf;
    TCivReceiver receiver;
    for (const FilterFrame& f : FilterFrames)
        for (uint8_t b : f.Bytes)
            if (const TCivFrame* frame = receiver.Receive(b)) {
                std::string line;
                AppendFrameLine(line, *frame);
                lineOf[line.erase(line.find_last_not_of(' ') + 1)] = f.Name;
            }
    for (const FilterCase& c : FilterCases) {
        SCOPED_TRACE("only \"" + Join(c.Only) + "\" hide \"" + Join(c.Hide) + "\"");
        Form->onlyedit->SetText(Join(c.Only));
        Form->hideedit->SetText(Join(c.Hide));
        Console()->Clear();
        uint64_t hidden = Form->FramesHidden(), broken = Form->FramesBroken();
        Feed(TableStream(), 7);
        ASSERT_TRUE(WaitFor([&] { return Form->FramesBroken() == broken + 1; }));
        std::string shown;
        for (const std::string& line : received::WithoutAnswerTimes(Lines(Console()->Text()))) {
            ASSERT_TRUE(lineOf.count(line)) << line;
            shown += lineOf[line];
        }
        EXPECT_EQ(shown, c.Shown);
        EXPECT_EQ(Form->FramesHidden() - hidden, 7 - c.Shown.size());
    }
}

TEST_F(BusyBusTest, TheCountsShowFramesHiddenAndBroken) {
    Begin();
    EXPECT_EQ(Form->countlabel->Caption(), "0 frames, 0 hidden, 0 broken");
    Form->onlyedit->SetText("@94");
    Form->hideedit->SetText("14.02");
    Feed(TableStream(), 7);
    ASSERT_TRUE(WaitFor([&] { return Form->countlabel->Caption() == "7 frames, 4 hidden, 1 broken, 5 bytes in no frame"; }))
        << Form->countlabel->Caption();
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600") << "the port label keeps its text";

    // A spec that is no filter: said in red, and nothing is hidden by it.
    Form->hideedit->SetText("14.02 zz");
    EXPECT_EQ(Form->countlabel->Caption(),
              "\"zz\" is no filter: a command (27), a command and sub-command (27.00) or an address (@94), in hex");
    EXPECT_EQ(Form->countlabel->Font()->Color(), clRed);
    Feed(TableStream(), 7);
    EXPECT_EQ(Form->FramesHidden(), 4u);
    Form->hideedit->SetText("");
    Form->onlyedit->SetText("");
    EXPECT_EQ(Form->countlabel->Caption(), "14 frames, 4 hidden, 2 broken, 10 bytes in no frame");
    EXPECT_EQ(Form->countlabel->Font()->Color(), clBlack);

    // The counts are those of the port's opening.
    Form->N192001->Click();
    EXPECT_EQ(Form->countlabel->Caption(), "0 frames, 0 hidden, 0 broken");
}

// View > Statistics… reckons the line's load at the speed the port was
// opened at, however the window came to open it.
TEST_F(BusyBusTest, TheStatisticsReckonTheLineAtTheSpeedOfThePort) {
    struct Case {
        const char* Name;
        int Stored;                      // the speed the settings keep
        TMenuItem* Tquarlof1::*Menu;     // then chosen from the speed menu, if any
        const char* Baud;
    };
    const Case cases[] = {
        {"the saved speed", 115200, nullptr, "115200 baud"},
        {"the speed menu", 9600, &Tquarlof1::N1152001, "115200 baud"},
        {"the speed menu, slower again", 115200, &Tquarlof1::N48001, "4800 baud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StoreSettings("COM2", c.Stored, 2);
        Begin();
        if (c.Menu) (Form->*c.Menu)->Click();
        FeedNumbered(5);
        Form->Statistics1->Click();
        ASSERT_NE(Form->StatisticsDialog(), nullptr);
        const std::string text = Form->StatisticsDialog()->Text();
        EXPECT_NE(text.find(std::string("% busy at ") + c.Baud + "\n"), std::string::npos) << text;
        Finish();
        App = std::make_unique<TApplication>();
    }
}

// No control of the form covers another at the form's size, also while the
// labels of the reading aids hold long texts: the counts with broken frames,
// bytes in no frame and the noise warning, the pause mark, a filter's error.
TEST_F(BusyBusTest, NoControlCoversAnotherWhateverTheLabelsSay) {
    StoreSettings("COM2", 115200, 2);
    Begin();
    auto Overlaps = [&] {
        std::vector<std::pair<std::string, QRect>> places;
        for (int i = 0; i < Form->ComponentCount(); ++i) {
            auto* control = dynamic_cast<TControl*>(Form->Components(i));
            if (!control || !control->Widget() || !control->Widget()->isVisible()) continue;
            places.emplace_back(control->Name(), control->Widget()->geometry());
        }
        EXPECT_GE(places.size(), 25u);
        std::string found;
        for (std::size_t a = 0; a < places.size(); ++a)
            for (std::size_t b = a + 1; b < places.size(); ++b)
                if (places[a].second.intersects(places[b].second))
                    found += places[a].first + " and " + places[b].first + "; ";
        return found;
    };
    EXPECT_EQ(Overlaps(), "");

    // Paused, then noise among broken frames, many times over.
    Form->Pause1->Click();
    FeedNumbered(1234);
    std::string noise;
    for (int i = 0; i < 400; ++i) noise += std::string("\xFE\xFE\xE0\x94\xFD\x11\x22\x33", 8);
    for (int i = 0; i < 20; ++i) Feed(TableStream() + noise, 7);
    ASSERT_TRUE(WaitFor([&] {
        return Form->countlabel->Caption().find("bytes in no frame: ") != std::string::npos &&
               Form->pauselabel->Caption().starts_with("Paused, 1");
    })) << Form->countlabel->Caption() << " / " << Form->pauselabel->Caption();
    EXPECT_EQ(Overlaps(), "") << Form->countlabel->Caption();

    Form->hideedit->SetText("14.02 zz@ 27.00.11 @94 notafilteratall");
    ASSERT_NE(Form->countlabel->Caption().find("is no filter"), std::string::npos);
    EXPECT_EQ(Overlaps(), "") << Form->countlabel->Caption();
}

// With time stamps on and the longest names at both addresses, every line
// of a frame whose hex fits its field stands on one row of its own: the
// console is as wide as the longest such line, and scrolls sideways when the
// window is narrower.
TEST_F(BusyBusTest, NoFrameLineWrapsWithStampsAndTheLongestNames) {
    std::filesystem::create_directories(Home.QuarloDir());
    {
        std::ofstream names(Home.QuarloDir() + "/names.txt");
        names << "94 " << std::string(MaxDeviceName, 'R') << "\nE0 " << std::string(MaxDeviceName, 'C') << "\n";
    }
    StoreAnswerWait(int(MaxAnswerWait.count()));
    Begin();
    Form->Stamps1->Click();
    EXPECT_GE(Console()->Cols(), int(MaxFrameLine()));
    // A request, and its answer with the time it took; a rig ID inside 29,
    // the longest reading; a reading of the meter with its time.
    const std::string frames[] = {
        std::string("\xFE\xFE\x94\xE1\x15\x02\xFD", 7),
        std::string("\xFE\xFE\xE1\x94\x15\x02\x01\x70\xFD", 9),
        std::string("\xFE\xFE\xE0\x94\x29\x00\x19\x00\x94\xFD", 10),
        std::string("\xFE\xFE\xE0\x94\x1A\x05\x01\x18\x01\x02\x03\x04\x05\x06\x07\xFD", 16),
    };
    std::size_t longest = 0;
    for (const std::string& frame : frames) {
        const int row = Console()->CursorPos().Y;
        Feed(frame, 1);
        ASSERT_TRUE(WaitFor([&] { return Console()->CursorPos().Y > row; }));
        Settle(std::chrono::milliseconds(30));
        EXPECT_EQ(Console()->CursorPos().Y, row + 1) << Row(row);
        const std::string line = Row(row).substr(0, Row(row).find_last_not_of(' ') + 1);
        longest = std::max(longest, line.size());
        EXPECT_LE(line.size(), MaxFrameLine());
    }
    EXPECT_GT(longest, std::size_t(100)) << "wider than the window shows";
    // The window is narrower than the grid: it scrolls sideways.
    auto* area = qobject_cast<QAbstractScrollArea*>(ConsoleWindow());
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
}

// The history keeps its lines at the console's width within its memory limit.
TEST_F(BusyBusTest, TheHistoryKeepsItsLinesAtTheConsolesWidth) {
    Begin();
    Form->Stamps1->Click();
    FeedNumbered(Tquarlof1::DefaultHistory + 500);
    EXPECT_LE(Console()->HistoryBytes(), TConsole::MaxHistoryBytes);
    const std::vector<std::string> all = Lines(Console()->Text());
    ASSERT_GE(all.size(), std::size_t(Tquarlof1::DefaultHistory));
    EXPECT_EQ(all.size(), std::size_t(Tquarlof1::DefaultHistory));
    EXPECT_NE(all.back().find("IC706MkII-G>PC:read freq:"), std::string::npos) << all.back();
}

TEST_F(BusyBusTest, TimeStampsAreWhenTheEndByteWasReadAndAreSaved) {
    Begin();
    Form->Stamps1->Click();
    EXPECT_TRUE(Form->Stamps1->Checked());
    TTimeStamp stamp;
    std::string before, after;
    stamp.Append(before, std::chrono::system_clock::now());
    Feed(std::string("\xFE\xFE\xE0\x58\xFB\xFD", 6), 1);
    stamp.Append(after, std::chrono::system_clock::now());
    std::string line = Lines(Console()->Text()).back();
    EXPECT_TRUE(std::regex_match(line.substr(0, 13), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d )"))) << line;
    EXPECT_GE(line.substr(0, 13), before);
    EXPECT_LE(line.substr(0, 13), after);
    EXPECT_EQ(line.substr(13), "58 E0 FB " + std::string(31, ' ') + "IC706MkII-G>PC:Ok:");

    Finish();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, false));
    EXPECT_EQ(reg.GetDataType("stamps"), rdInteger);
    EXPECT_EQ(reg.ReadInteger("stamps"), 1);
    EXPECT_EQ(reg.ReadInteger("history"), Tquarlof1::DefaultHistory);
}

TEST_F(BusyBusTest, SavedHistoryAndStampsAreTakenAtStart) {
    {
        TRegistry reg;
        reg.OpenKey(Key, true);
        reg.WriteInteger("history", 500);
        reg.WriteInteger("stamps", 1);
    }
    Begin();
    EXPECT_EQ(Console()->HistoryLines(), 500);
    EXPECT_TRUE(Form->Stamps1->Checked());
    FeedNumbered(1);
    EXPECT_TRUE(std::regex_match(Lines(Console()->Text()).back(), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d 58 E0 03 .*)")));
}

TEST_F(BusyBusTest, OddHistorySettingsAreBroughtWithinBounds) {
    {
        TRegistry reg;
        reg.OpenKey(Key, true);
        reg.WriteString("history", "many");
        reg.WriteInteger("stamps", 0);
    }
    Begin();
    EXPECT_EQ(Console()->HistoryLines(), Tquarlof1::DefaultHistory);
    EXPECT_FALSE(Form->Stamps1->Checked());
}

TEST_F(BusyBusTest, SpacePausesTheViewAndNoFrameIsLost) {
    Begin();
    FeedNumbered(40);
    Console()->SetFocus();
    QTest::keyClick(ConsoleWindow(), Qt::Key_Space);
    EXPECT_TRUE(Console()->Paused());
    EXPECT_TRUE(Form->Pause1->Checked());
    const int origin = Console()->ViewOrigin().Y;
    FeedNumbered(60);
    ASSERT_TRUE(WaitFor([&] { return Form->pauselabel->Caption() == "Paused, 60 new lines"; }))
        << Form->pauselabel->Caption();
    EXPECT_EQ(Console()->ViewOrigin().Y, origin);
    QTest::keyClick(ConsoleWindow(), Qt::Key_Space);
    EXPECT_FALSE(Console()->Paused());
    EXPECT_EQ(Form->pauselabel->Caption(), "");
    EXPECT_EQ(Lines(Console()->Text()).size(), 100u);
    EXPECT_GT(Console()->ViewOrigin().Y, origin) << "resumed at the live end";
}

TEST_F(BusyBusTest, CtrlCCopiesTheSelectedLinesAndCtrlAAll) {
    Begin();
    FeedNumbered(30);
    Console()->SetFocus();
    QTest::keyClick(ConsoleWindow(), Qt::Key_Home, Qt::ControlModifier);
    Settle(std::chrono::milliseconds(50));
    QWidget* viewport = static_cast<QAbstractScrollArea*>(ConsoleWindow())->viewport();
    const int lh = Console()->CellSize().Y;
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(5, 2 * lh + 2));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 4 * lh + 2));
    QTest::keyClick(ConsoleWindow(), Qt::Key_C, Qt::ControlModifier);
    const std::vector<std::string> all = Lines(Console()->Text());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), all[2] + "\n" + all[3] + "\n" + all[4] + "\n");
    QTest::keyClick(ConsoleWindow(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(ConsoleWindow(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Console()->Text());
}

TEST_F(BusyBusTest, SaveWritesTheHistoryAndAFailedSaveSaysSo) {
    Begin();
    FeedNumbered(50);
    std::string path = Home.Path() + "/bus.txt";
    SetFileNameHook([&](AnsiString& name, bool save) {
        EXPECT_TRUE(save);
        name = path;
        return true;
    });
    Form->Save1->Click();
    std::ifstream in(path);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), Console()->Text());
    EXPECT_TRUE(Dialogs.empty());

    path = Home.Path() + "/no such folder/bus.txt";
    Form->Save1->Click();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0], "The frames could not be saved.\rCannot write " + path + ": No such file or directory");
    EXPECT_EQ(Lines(Console()->Text()).size(), 50u) << "nothing is lost";

    // Cancelled: nothing happens.
    SetFileNameHook([](AnsiString&, bool) { return false; });
    Form->Save1->Click();
    EXPECT_EQ(Dialogs.size(), 1u);
    SetFileNameHook(nullptr);
}

}  // namespace
