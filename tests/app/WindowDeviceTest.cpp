// The window on serial devices as users have them. This program runs with
// the usb_latency library preloaded: every line-setting and modem-line call
// takes as long as on a USB adapter.
//
// The tests run as root here. Root sees the open files of every process, so
// a holder is found whoever runs it; an ordinary user finds only the
// programs of its own.
#include "MainWindowFixture.h"

#include "DeviceHolder.h"

#include <QTest>

#include <sys/ioctl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

const char PortFailure[] = "COM-Port not valid or in use.\rCheck hardware or select other COM-Port.";
// A frequency reply whose last data byte counts the frames, so that every
// line differs from the one before.
std::string Frame(int Number) {
    return std::string("\xFE\xFE\xE0\x58\x03\x00\x50\x22\x45", 9) + char(Number & 0x7F) + '\xFD';
}

class WindowDeviceTest : public MainWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(UsbLatencyLoaded()) << "run with LD_PRELOAD=libusb_latency.so, as ctest does";
        MainWindowTest::SetUp();
    }
    // The line printed last (the cursor waits at the start of the next).
    std::string LastLine() const {
        int y = Form->ColorConsole1->CursorPos().Y;
        return y > 0 ? Row(y - 1) : std::string();
    }
    // A frame written to the device becomes a line in the console.
    bool Prints(const Pty& Device) {
        std::string before = LastLine();
        Device.Write(Frame(++FSent));
        return WaitFor([&] { return LastLine() != before; });
    }
    int FSent = 0;
};

}  // namespace

TEST_F(WindowDeviceTest, EveryPortChoiceReceivesWhileFramesArriveOnASlowDevice) {
    Pty pty;
    pty.LinkAs(3);
    StoreSettings("COM3", 9600, 3);
    Start();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int n = 0; !stop; ++n) {
            pty.Write(Frame(n));
            std::this_thread::sleep_for(3ms);
        }
    });
    for (int i = 0; i < 12; ++i) {
        Settle(std::chrono::milliseconds(i * 17 % 100));
        Form->COM31->Click();
        std::string before = LastLine();
        EXPECT_TRUE(WaitFor([&] { return LastLine() != before; })) << "choice " << i << " receives nothing";
    }
    stop = true;
    feeder.join();
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack);
}

TEST_F(WindowDeviceTest, APortThatAnotherProgramHoldsWithoutLockingItCannotBeChosen) {
    Pty pty;
    pty.LinkAs(4);
    Start();
    {
        DeviceHolder other(pty.DevicePath());
        Form->COM41->Click();
        ASSERT_EQ(Dialogs.size(), 1u);
        EXPECT_EQ(Dialogs[0], PortFailure);
        EXPECT_EQ(Form->comlabel->Font()->Color(), clRed);
    }
    Form->COM41->Click();
    EXPECT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack);
    EXPECT_TRUE(Prints(pty));
}

TEST_F(WindowDeviceTest, ARadioSwitchedOffAndOnAgainIsShownAndOpenedAgainByItself) {
    auto radio = std::make_unique<Pty>();
    radio->LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    Start();
    ASSERT_TRUE(Prints(*radio));

    radio->CloseMain();  // switched off: its device vanishes
    ASSERT_TRUE(WaitFor([&] { return Form->comlabel->Font()->Color() == clRed; }));
    ASSERT_TRUE(WaitFor([&] { return !Dialogs.empty(); }));  // the box follows the hand-over
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0], SysErrorMessage(EIO));
    QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
    ASSERT_EQ(Dialogs.size(), 2u);
    EXPECT_EQ(Dialogs[1], "The port's device has gone; the port opens again by itself when the device is back");

    Pty again;  // switched on: the same COM link leads to it
    again.LinkAs(2);
    ASSERT_TRUE(WaitFor([&] { return Form->comlabel->Font()->Color() == clBlack; }));
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_TRUE(Prints(again));
    EXPECT_EQ(Dialogs.size(), 2u);
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
}

TEST_F(WindowDeviceTest, WhileTheBoxOfAVanishedDeviceWaitsForOkThePortIsLetGoWatchedAndOpenedAgain) {
    auto radio = std::make_unique<Pty>();
    radio->LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    Start();
    ASSERT_TRUE(Prints(*radio));

    // The box is modal: the GUI thread serves events until OK is clicked,
    // here once the radio is back.
    std::unique_ptr<Pty> again;
    bool redWhileOpen = false, backWhileOpen = false;
    SetMessageDlgHook([&](const AnsiString& msg, TMsgDlgType) {
        Dialogs.push_back(msg);
        redWhileOpen = WaitFor([&] { return Form->comlabel->Font()->Color() == clRed; });
        again = std::make_unique<Pty>();
        again->LinkAs(2);
        backWhileOpen = WaitFor([&] { return Form->comlabel->Font()->Color() == clBlack && Form->Serial1->Active(); });
        return mrOk;
    });
    radio->CloseMain();  // switched off: its device vanishes
    ASSERT_TRUE(WaitFor([&] { return again != nullptr; }, 15s));
    EXPECT_TRUE(redWhileOpen) << "the label stayed black while the box was open";
    EXPECT_TRUE(backWhileOpen) << "the port was not opened again while the box was open";
    EXPECT_EQ(Dialogs, std::vector<std::string>{SysErrorMessage(EIO)});
    EXPECT_TRUE(Prints(*again));
    Settle();
    EXPECT_EQ(Dialogs.size(), 1u);
}

// DTR and RTS kept low: the system raises both inside open(); the window
// lowers them before anything else, and they stay low. The pulse is
// measured on the modelled adapter and printed for the README.
TEST_F(WindowDeviceTest, WithTheLinesLowDtrAndRtsFallAtOnceAndStayLow) {
    Pty pty;
    pty.LinkAs(2);
    ModelModem(pty.DevicePath(), true);
    StoreSettings("COM2", 9600, 2);
    {
        TRegistry reg;
        reg.OpenKey(Key, true);
        reg.WriteString("lines", "low");
    }
    Start();
    ASSERT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(OutputLines() & (TIOCM_DTR | TIOCM_RTS), 0);
    const long dtr = OutputHighMicroseconds(0), rts = OutputHighMicroseconds(1);
    EXPECT_GE(dtr, 0) << "DTR rose at the open and fell";
    EXPECT_GE(rts, 0) << "RTS rose at the open and fell";
    // At once: before the slow line settings, so that the pulse is only the open's own.
    EXPECT_EQ(LineSettingsWhileHigh(), 0u) << "the line settings were made while DTR or RTS was still high";
    RecordProperty("dtr_pulse_us", std::to_string(dtr));
    RecordProperty("rts_pulse_us", std::to_string(rts));
    std::printf("at opening, DTR was high for %ld us and RTS for %ld us (%d ms a line call)\n", dtr, rts,
                UsbLatencyLoaded() ? std::atoi(std::getenv("USB_LATENCY_MS") ? std::getenv("USB_LATENCY_MS") : "15") : 0);

    // Raised again from the menu, at once; and so at the next opening.
    Form->LinesLow1->Click();
    EXPECT_EQ(OutputLines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    Form->COM21->Click();
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(OutputLines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    // Lowered again from the menu while open.
    Form->LinesLow1->Click();
    EXPECT_EQ(OutputLines() & (TIOCM_DTR | TIOCM_RTS), 0);
}
