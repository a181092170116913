// A radio behind a serial server (Debian's ser2net on loopback serving a
// pseudo-terminal), typed in the Device dialog as tcp:HOST:PORT or
// rfc2217:HOST:PORT: the window reads it through a bridge linked as a COM
// port, sends through it, and opens it again at the next start.
#include "MainWindowFixture.h"

#include "ReceivedLines.h"
#include "Ser2net.h"
#include "app/DeviceDialog.h"

#include "platform/win32/ConfigDir.h"

#include <QTest>

#include <termios.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using received::Bytes;

namespace {

class SerialServerWindow : public MainWindowTest {
protected:
    // COM > Device…, the text typed in its box, and Link.
    void Choose(const std::string& text) {
        Form->Device1->Click();
        TDeviceDialog* d = Form->DeviceDialog();
        ASSERT_NE(d, nullptr);
        d->devices->SetText(text);
        QTest::mouseClick(d->btLink->Widget(), Qt::LeftButton);
    }
    std::string Saved(const char* name) const {
        TRegistry reg;
        if (!reg.OpenKey(std::string(Key) + "\\server", false)) return "(no key)";
        if (reg.GetDataType(name) == rdUnknown) return "(none)";
        return reg.GetDataType(name) == rdInteger ? std::to_string(reg.ReadInteger(name)) : reg.ReadString(name);
    }
    // The radio answers through the server, and the window's frame reaches it.
    void FramesGoBothWays(const Pty& radio) {
        radio.Write(Bytes("FE FE E0 94 03 00 40 07 14 00 FD"));
        ASSERT_TRUE(Shows("94 E0 03 00 40 07 14 00")) << Screen();
        FillComposer("E0", "03");
        Form->toadr->SetText("94");
        QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
        EXPECT_EQ(Hex(radio.ReadUntil('\xfd', 3s)), Hex(Bytes("FE FE 94 E0 03 FD")));
    }
};

// Both modes: raw TCP and RFC 2217.
class SerialServerWindowTest : public SerialServerWindow, public testing::WithParamInterface<bool> {
protected:
    bool Rfc2217() const { return GetParam(); }
};

}  // namespace

TEST_P(SerialServerWindowTest, ItStandsWhereAComPortStandsAndOpensAgainAtTheNextStart) {
    Pty radio;
    Ser2netServer server(radio.DevicePath(), Rfc2217());
    Pty serial;  // the window's serial port
    serial.LinkAs(2);
    StoreSettings("COM2", 19200, 2);
    Start();
    Choose(server.Name());
    ASSERT_TRUE(Shows("Connected to the serial server at " + server.Name())) << Screen();
    EXPECT_EQ(Form->comlabel->Caption(), server.Name() + ":, 19200");
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(fs::read_symlink(DosDevicesDir() / "com9").string().rfind("/dev/pts/", 0), 0u);
    FramesGoBothWays(radio);
    if (Rfc2217()) {  // the window's speed is the radio's line's
        termios t{};
        EXPECT_TRUE(WaitFor([&] { return tcgetattr(radio.DeviceFd(), &t) == 0 && cfgetospeed(&t) == B19200; }));
        Form->N96001->Click();  // and follows the Baudrate menu
        EXPECT_TRUE(WaitFor([&] { return tcgetattr(radio.DeviceFd(), &t) == 0 && cfgetospeed(&t) == B9600; }));
        Form->N192001->Click();
    }
    Finish();
    EXPECT_FALSE(fs::exists(fs::symlink_status(DosDevicesDir() / "com9")));
    ExpectStoredSettings("COM2", 19200, 2);  // the serial port is kept beside it
    EXPECT_EQ(Saved("address"), server.Name());
    EXPECT_EQ(Saved("open"), "1");

    App = std::make_unique<TApplication>();
    Start();
    ASSERT_TRUE(Shows("Connected to the serial server at " + server.Name())) << Screen();
    EXPECT_EQ(Form->comlabel->Caption(), server.Name() + ":, 19200");
    FramesGoBothWays(radio);

    // A COM port chosen ends it, and the next start is on the COM port.
    Form->COM21->Click();
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 19200");
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_FALSE(fs::exists(fs::symlink_status(DosDevicesDir() / "com9")));
    Finish();
    EXPECT_EQ(Saved("address"), server.Name());
    EXPECT_EQ(Saved("open"), "0");
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0];
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialServerWindowTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Rfc2217" : "RawTcp"; });

// What cannot be a server's address is said, the dialog keeps the text, and
// the window stays on its port.
TEST_F(MainWindowTest, ABadServerAddressInTheDeviceDialogIsSaidAndNothingIsLost) {
    Pty pty;
    pty.LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    Start();
    Form->Device1->Click();
    TDeviceDialog* d = Form->DeviceDialog();
    d->devices->SetText("tcp:radio:70000");
    QTest::mouseClick(d->btLink->Widget(), Qt::LeftButton);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_NE(Dialogs[0].find("70000"), std::string::npos) << Dialogs[0];
    EXPECT_EQ(Dialogs[0].find("There is no device"), std::string::npos) << Dialogs[0];
    EXPECT_EQ(d->devices->Text(), "tcp:radio:70000");
    EXPECT_TRUE(d->Visible());
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
    EXPECT_TRUE(Form->Serial1->Active());
}

// Raw TCP carries no speed: Find radio asks the rig ID once, to all, on the
// bridged line, and the window stays on the server.
TEST_F(SerialServerWindow, FindRadioAsksOnceOverRawTcp) {
    Pty radio;
    Ser2netServer server(radio.DevicePath(), false);
    Pty serial;  // the window's serial port
    serial.LinkAs(2);
    StoreSettings("COM2", 19200, 2);
    Start();
    Choose(server.Name());
    ASSERT_TRUE(Shows("Connected to the serial server at " + server.Name())) << Screen();
    Form->Findradio1->Click();
    const std::string question = Bytes("FE FE 00 E0 19 00 FD");
    std::string asked;  // read while the window serves the search's steps
    WaitFor([&] { return (asked += radio.Read(question.size() - asked.size(), 20ms)).size() >= question.size(); });
    EXPECT_EQ(Hex(asked), Hex(question));
    radio.Write(Bytes("FE FE E0 94 19 00 94 FD"));
    ASSERT_TRUE(Shows("Found IC7300 at address 94.")) << Screen();
    ASSERT_TRUE(WaitFor([&] { return Form->Serial1->Active(); })) << Screen();
    EXPECT_EQ(radio.Drain(200ms), "") << "asked once";
    EXPECT_EQ(Screen().find("Trying"), std::string::npos) << Screen();
    EXPECT_EQ(Form->comlabel->Caption(), server.Name() + ":, 19200");
    FramesGoBothWays(radio);
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0];
}
