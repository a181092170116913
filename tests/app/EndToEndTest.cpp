// Quarlo's window and a simulated radio on one simulated CI-V bus: what a
// user sees after a click on Send.
#include "MainWindowFixture.h"

#include "CivsimProcess.h"
#include "ReceivedLines.h"
#include "ScopeLines.h"

#include <QTest>

#include <cstdlib>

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

    // Waits for the next printed line and returns it without its padding
    // and without the time its answer took: the rows it fills.
    std::string NextLine() {
        int row = Lines();
        if (!WaitFor([&] { return Lines() > row; })) return "(no line)";
        std::string text;
        for (int r = row; r < Lines(); ++r) text += Row(r);
        return received::WithoutAnswerTime(text.substr(0, text.find_last_not_of(' ') + 1));
    }

    std::unique_ptr<CivsimProcess> Sim;
};

}  // namespace

TEST_F(EndToEndTest, AReadFrequencyShowsTheRadiosReplyButNotTheEcho) {
    StartOnBus({"--no-tune"});
    Send("E0", "03");
    EXPECT_EQ(NextLine(), "58 E0 03 00 40 07 14 00" + std::string(17, ' ') + "IC706MkII-G>PC:read freq:  14,074.000");
    const int after = Lines();
    Settle();
    EXPECT_EQ(Lines(), after);  // no echo of the request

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
