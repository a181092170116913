// Quarlo's window and a simulated radio on one simulated CI-V bus: what a
// user sees after a click on Send.
#include "MainWindowFixture.h"

#include "CivsimProcess.h"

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

    // Waits for the next printed line and returns it without its padding.
    std::string NextLine() {
        int row = Lines();
        if (!WaitFor([&] { return Lines() > row; })) return "(no line)";
        std::string text = Row(row);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    std::unique_ptr<CivsimProcess> Sim;
};

}  // namespace

TEST_F(EndToEndTest, AReadFrequencyShowsTheRadiosReplyButNotTheEcho) {
    StartOnBus({"--no-tune"});
    Send("E0", "03");
    EXPECT_EQ(NextLine(), "58 E0 03 00 40 07 14 00" + std::string(17, ' ') + "IC706MkII-G>PC:read freq:  14,074.000");
    Settle();
    EXPECT_EQ(Lines(), 1);  // no echo of the request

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
    EXPECT_EQ(NextLine(), "E1 58 04" + std::string(32, ' ') + "??" ">IC706MkII-G:read mode:LSB ???");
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
