// Quarlo's window and a simulated radio on one simulated CI-V bus: what a
// user sees after a click on Send.
#include "MainWindowFixture.h"

#include "app/StatisticsDialog.h"

#include "CivsimProcess.h"
#include "ReceivedLines.h"
#include "ScopeLines.h"

#include <QTest>

#include <cstdlib>
#include <sstream>

namespace {

class EndToEndTest : public MainWindowTest {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        MainWindowTest::SetUp();
    }

    // Starts the bus with the demo radio on COM2 and the window on it.
    void StartOnBus(const std::vector<std::string>& options) {
        Sim = std::make_unique<CivsimProcess>(options);
        ASSERT_EQ(Sim->WaitReady(1).size(), 1u) << Sim->Stderr();
        StoreSettings("COM2", 9600, 2);
        Start();
        ASSERT_TRUE(Form->Serial1->Active());
    }

    void Send(const char* from, const char* command, std::initializer_list<const char*> data = {}) {
        FillComposer(from, command, data);
        QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
    }

    int Lines() const { return Form->ColorConsole1->CursorPos().Y; }

    // The lines shown so far, each as long as it is (a long one wraps to
    // several rows).
    std::vector<std::string> Shown() const {
        std::vector<std::string> lines;
        std::istringstream text(Form->ColorConsole1->Text());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }

    // Waits for the next printed line and returns it without its padding
    // and without the time its answer took.
    std::string NextLine() {
        const std::size_t next = FRead;
        if (!WaitFor([&] { return Shown().size() > next; })) return "(no line)";
        ++FRead;
        return received::WithoutAnswerTime(Shown()[next]);
    }
    std::size_t FRead = 0;  // lines NextLine returned

    std::unique_ptr<CivsimProcess> Sim;
};

}  // namespace

TEST_F(EndToEndTest, AReadFrequencyShowsTheRadiosReplyButNotTheEcho) {
    StartOnBus({"--no-tune"});
    Send("E0", "03");
    EXPECT_EQ(NextLine(), "58 E0 03 00 40 07 14 00" + std::string(17, ' ') + "IC706MkII-G>PC:read freq:  14,074.000");
    Settle();
    EXPECT_EQ(Shown().size(), 1u);  // no echo of the request

    // A new frequency, acknowledged, then read back.
    Send("E0", "05", {"00", "50", "22", "45", "01"});
    EXPECT_EQ(NextLine(), "58 E0 FB" + std::string(32, ' ') + "IC706MkII-G>PC:Ok:");
    Send("E0", "03");
    EXPECT_EQ(NextLine(), "58 E0 03 00 50 22 45 01" + std::string(17, ' ') + "IC706MkII-G>PC:read freq: 145,225.000");
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(EndToEndTest, AnotherFromAddressMakesTheEchoVisible) {
    StartOnBus({"--no-tune"});
    Send("E1", "04");
    EXPECT_EQ(NextLine(), "E1 58 04" + std::string(32, ' ') + "??" ">IC706MkII-G:read mode:");
    std::string reply = NextLine();
    EXPECT_EQ(reply.substr(0, 9), "58 E1 04 ");
    EXPECT_NE(reply.find("IC706MkII-G>??:read mode:"), std::string::npos) << reply;
}

TEST_F(EndToEndTest, ATransceiveBroadcastArrivesWithoutAnyClick) {
    StartOnBus({});
    std::string line = NextLine();
    EXPECT_EQ(line.substr(0, 9), "58 00 00 ");
    EXPECT_NE(line.find("IC706MkII-G>All:freq:  14,07"), std::string::npos) << line;
}

// An IC-7300 at 115200 baud streams its scope once asked from the composer:
// for seconds, about 110 frames a second, every one on a line of its own,
// in order, none lost and none broken.
TEST_F(EndToEndTest, EveryFrameOfAnIc7300sScopeStreamIsShown) {
    Sim = std::make_unique<CivsimProcess>(std::vector<std::string>{"--radio", "94@115200", "--no-tune"});
    ASSERT_EQ(Sim->WaitReady(1).size(), 1u) << Sim->Stderr();
    StoreSettings("COM2", 115200, 2);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());
    // Room for every line, each on one row, so that none scrolls away.
    Form->ColorConsole1->SetCols(320);
    Form->ColorConsole1->SetRows(1000);

    // 27 11 01: the scope's output on, as a user composes it.
    Form->toadr->SetText("94, 7300");
    Form->fmadr->SetText("E0");
    Form->cmdedit->SetText("27");
    Form->subuse->SetChecked(true);
    Form->subedit->SetText("11");
    Form->d1use->SetChecked(true);
    Form->Edit1->SetText("01");
    for (TCheckBox* use : {Form->d2use, Form->d3use, Form->d4use, Form->d5use}) use->SetChecked(false);
    QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
    EXPECT_EQ(NextLine().substr(0, 8), "94 E0 FB");

    Settle(std::chrono::seconds(3));
    std::vector<std::string> lines;
    for (int y = 1; y < Lines(); ++y) lines.push_back(Row(y).substr(0, Row(y).find_last_not_of(' ') + 1));
    EXPECT_GE(lines.size(), 2u * 10 * 11) << "ten sweeps of eleven frames a second";
    EXPECT_EQ(scope::Check(lines, 0), "");
    EXPECT_TRUE(Dialogs.empty());
}

// The radio leaves every fourth request unanswered: each silence is said on
// a line of its own when the wait is over, each answer carries its time, and
// View > Statistics… counts what the radio did.
TEST_F(EndToEndTest, TheSilencesOfTheRadioAreSaidAndCountedInTheStatistics) {
    StoreAnswerWait(300);
    Sim = std::make_unique<CivsimProcess>(
        std::vector<std::string>{"--radio", "94", "--no-tune", "--no-transceive", "--drop-answers", "25"});
    ASSERT_EQ(Sim->WaitReady(1).size(), 1u) << Sim->Stderr();
    StoreSettings("COM2", 9600, 2);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());

    constexpr int Requests = 8;
    const std::string answer = "94 E0 03 00 40 07 14 00" + std::string(17, ' ') + "IC7300>PC:read freq:  14,074.000";
    const std::string silence = "no answer from IC7300 to read freq after 300 ms";
    for (int i = 1; i <= Requests; ++i) {
        SCOPED_TRACE(i);
        FillComposer("E0", "03");
        Form->toadr->SetText("94, 7300");
        QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
        const std::size_t next = FRead;
        ASSERT_TRUE(WaitFor([&] { return Shown().size() > next; }));
        const std::string line = Shown()[FRead++];
        if (i % 4 == 0) {
            EXPECT_EQ(line, silence);
            EXPECT_EQ(Form->ColorConsole1->AttrManager()
                          ->GetAttr(int(*Form->ColorConsole1->AttrAt(0, Form->ColorConsole1->CursorPos().Y - 1)))
                          ->Color(),
                      clRed)
                << "a silence in its own colour";
        } else {
            EXPECT_EQ(received::WithoutAnswerTime(line), answer);
            EXPECT_NE(line, answer) << "with the time it took";
        }
    }

    Form->Statistics1->Click();
    ASSERT_NE(Form->StatisticsDialog(), nullptr);
    std::istringstream table(Form->StatisticsDialog()->Table->Text());
    std::vector<std::string> rows;
    for (std::string row; std::getline(table, row);)
        if (row.starts_with("IC7300 > PC") || row.starts_with("03 read freq")) rows.push_back(row);
    ASSERT_EQ(rows.size(), 2u) << Form->StatisticsDialog()->Table->Text();
    for (const std::string& row : rows) {
        std::istringstream counts(row.substr(22));
        int requests = -1, answers = -1, refused = -1, silent = -1;
        counts >> requests >> answers >> refused >> silent;
        EXPECT_EQ(requests, Requests) << row;
        EXPECT_EQ(answers, Requests - Requests / 4) << row;
        EXPECT_EQ(refused, 0) << row;
        EXPECT_EQ(silent, Requests / 4) << row;
    }
}
