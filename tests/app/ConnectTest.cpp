// Connecting a radio from the window: where each COM port leads, the device
// dialog, the higher speeds and DTR/RTS kept low.
#include "MainWindowFixture.h"
#include "app/StatisticsDialog.h"

#include "ReceivedLines.h"
#include "app/DeviceDialog.h"

#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using received::Bytes;

namespace {

const std::string Ic7300 = "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_IC-7300_03011354-if00-port0";

class ConnectTest : public MainWindowTest {
protected:
    // The COM menu as the user sees it once it is open: caption and shortcut column.
    QStringList ComMenu() const {
        auto* bar = static_cast<QMainWindow*>(Form->Widget())->menuBar();
        QMenu* menu = bar->actions()[0]->menu();
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        return texts;
    }
    speed_t Speed(const Pty& pty) const {
        termios t{};
        EXPECT_EQ(tcgetattr(pty.DeviceFd(), &t), 0);
        return cfgetospeed(&t);
    }
};

// A fake /dev and /sys for the dialog: its nodes are links to real ptys.
class FakeDev {
public:
    FakeDev() {
        char dir[] = "/tmp/quarlo-dialog-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("no temporary folder");
        Root = dir;
        fs::create_directories(Dev() / "serial/by-id");
        fs::create_directories(Sys());
    }
    ~FakeDev() { fs::remove_all(Root); }
    fs::path Dev() const { return Root / "dev"; }
    fs::path Sys() const { return Root / "sys"; }
    void Node(const std::string& Name, const Pty& Device) const { fs::create_symlink(Device.DevicePath(), Dev() / Name); }
    fs::path ById(const std::string& Name, const std::string& Node) const {
        fs::create_symlink("../../" + Node, Dev() / "serial/by-id" / Name);
        return Dev() / "serial/by-id" / Name;
    }
    fs::path Root;
};

}  // namespace

TEST_F(ConnectTest, TheComMenuShowsWhereEachPortLeads) {
    Pty pty;
    pty.LinkAs(1);
    fs::create_symlink("/nonexistent/ttyUSB9", fs::path(Home.QuarloDir()) / "dosdevices/com2");
    Start();
    const QStringList menu = ComMenu();
    ASSERT_GE(menu.size(), 4);
    EXPECT_EQ(menu[0], "COM &1\t" + QString::fromStdString(fs::path(pty.DevicePath()).lexically_relative("/dev").string()));
    EXPECT_EQ(menu[1], "COM &2\tleads nowhere");
    // Without a link, COM3 is /dev/ttyS2, which this machine may have.
    EXPECT_EQ(menu[2], fs::exists("/dev/ttyS2") ? "COM &3\tttyS2" : "COM &3\tleads nowhere");

    // The column follows the links as they are when the menu opens.
    fs::remove(fs::path(Home.QuarloDir()) / "dosdevices/com1");
    fs::create_symlink("/nonexistent/ttyACM3", fs::path(Home.QuarloDir()) / "dosdevices/com1");
    EXPECT_EQ(ComMenu()[0], "COM &1\tleads nowhere");
    EXPECT_EQ(Form->COM11->Caption(), "COM &1");
}

TEST_F(ConnectTest, TheHigherSpeedsReachTheDeviceAndSurviveARestart) {
    const struct {
        TMenuItem* Tquarlof1::*Item;
        int Rate;
        speed_t Speed;
    } cases[] = {{&Tquarlof1::N384001, 38400, B38400}, {&Tquarlof1::N576001, 57600, B57600},
                 {&Tquarlof1::N1152001, 115200, B115200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rate);
        Pty pty;
        pty.LinkAs(2);
        StoreSettings("COM2", 9600, 2);
        Start();
        ASSERT_TRUE(Form->Serial1->Active());
        (Form->*c.Item)->Click();
        EXPECT_TRUE(Form->Serial1->Active());
        EXPECT_EQ(Form->comlabel->Caption(), "COM2:, " + std::to_string(c.Rate));
        EXPECT_EQ(Speed(pty), c.Speed);
        Finish();
        ExpectStoredSettings("COM2", c.Rate, 2);

        App = std::make_unique<TApplication>();
        Start();
        EXPECT_TRUE(Form->Serial1->Active());
        EXPECT_EQ(Form->comlabel->Caption(), "COM2:, " + std::to_string(c.Rate));
        EXPECT_EQ(Speed(pty), c.Speed);
        EXPECT_TRUE(Dialogs.empty());
        Finish();
        App = std::make_unique<TApplication>();
    }
}

TEST_F(ConnectTest, TheLinesChoiceIsKeptInTheSettings) {
    Start();
    EXPECT_FALSE(Form->LinesLow1->Checked());
    EXPECT_TRUE(Form->Serial1->RaiseLinesOnOpen());
    Form->LinesLow1->Click();
    EXPECT_TRUE(Form->LinesLow1->Checked());
    EXPECT_FALSE(Form->Serial1->RaiseLinesOnOpen());
    Finish();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key, false));
        EXPECT_EQ(reg.GetDataType("lines"), rdString);
        EXPECT_EQ(reg.ReadString("lines"), "low");
    }
    App = std::make_unique<TApplication>();
    Start();
    EXPECT_TRUE(Form->LinesLow1->Checked());
    EXPECT_FALSE(Form->Serial1->RaiseLinesOnOpen());
    Form->LinesLow1->Click();
    Finish();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, false));
    EXPECT_EQ(reg.ReadString("lines"), "high");

    // A value that is neither counts as none: the lines are raised.
    reg.WriteString("lines", "LOW ");
    App = std::make_unique<TApplication>();
    Start();
    EXPECT_FALSE(Form->LinesLow1->Checked());
}

TEST_F(ConnectTest, TheDialogLinksATypedPathOrAListedByIdNameAsTheChosenPort) {
    Pty usb, other;
    FakeDev fake;
    fake.Node("ttyUSB0", usb);
    const fs::path byId = fake.ById(Ic7300, "ttyUSB0");
    StoreSettings("COM3", 9600, 3);
    fs::create_directories(fs::path(Home.QuarloDir()) / "dosdevices");
    fs::create_symlink("/nonexistent/ttyUSB9", fs::path(Home.QuarloDir()) / "dosdevices/com3");
    Start();
    EXPECT_FALSE(Form->Serial1->Active());  // COM3 leads nowhere yet
    EXPECT_EQ(Dialogs.size(), 1u);
    Dialogs.clear();

    auto* dialog = new TDeviceDialog(Form, 3, fake.Dev(), fake.Sys());
    dialog->OnLinked = Method<&Tquarlof1::DeviceLinked>(Form);
    dialog->Show();
    const std::string line = "IC-7300 03011354, Silicon Labs CP2102 (ttyUSB0)";
    EXPECT_EQ(dialog->devices->Items(), std::vector<AnsiString>({line}));
    EXPECT_EQ(dialog->devices->Text(), line);

    // The radio from the list: linked by its by-id name, opened at once.
    dialog->btLink->Click();
    const fs::path link = fs::path(Home.QuarloDir()) / "dosdevices/com3";
    EXPECT_EQ(fs::read_symlink(link), byId);
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(Form->comlabel->Caption(), "COM3:, 9600");
    usb.Write(std::string("\xFE\xFE\xE0\x94\x03\x00\x50\x22\x45\x01\xFD", 11));
    EXPECT_TRUE(WaitFor([&] { return Row(0).find("94 E0 03 00 50 22 45 01") != std::string::npos; }));

    // A typed path replaces the link.
    dialog = new TDeviceDialog(Form, 3, fake.Dev(), fake.Sys());
    dialog->OnLinked = Method<&Tquarlof1::DeviceLinked>(Form);
    dialog->devices->SetText(other.DevicePath());
    dialog->btLink->Click();
    EXPECT_EQ(fs::read_symlink(link), other.DevicePath());
    EXPECT_TRUE(Form->Serial1->Active()) << testing::PrintToString(Dialogs);
    // The typed node of a device with a by-id name is linked by that name.
    dialog = new TDeviceDialog(Form, 3, fake.Dev(), fake.Sys());
    dialog->OnLinked = Method<&Tquarlof1::DeviceLinked>(Form);
    dialog->devices->SetText((fake.Dev() / "ttyUSB0").string());
    dialog->btLink->Click();
    EXPECT_EQ(fs::read_symlink(link), byId);
    EXPECT_TRUE(Dialogs.empty()) << testing::PrintToString(Dialogs);
    Finish();
    ExpectStoredSettings("COM3", 9600, 3);
}

TEST_F(ConnectTest, TheDialogNeverReplacesAFileOrFolderNorLinksWhatIsNotThere) {
    Pty pty;
    FakeDev fake;
    Start();
    const fs::path link = fs::path(Home.QuarloDir()) / "dosdevices/com2";
    fs::create_directories(link.parent_path());
    std::ofstream(link) << "notes";
    auto* dialog = new TDeviceDialog(Form, 2, fake.Dev(), fake.Sys());
    dialog->OnLinked = Method<&Tquarlof1::DeviceLinked>(Form);
    dialog->devices->SetText(pty.DevicePath());
    dialog->btLink->Click();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0], "COM2 cannot be linked to " + pty.DevicePath() + ".\r" + link.string() +
                              " is a file or folder, not a link: it is left as it is.");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_FALSE(Form->Serial1->Active());

    fs::remove(link);
    dialog->devices->SetText("/nonexistent/ttyUSB5");
    dialog->btLink->Click();
    ASSERT_EQ(Dialogs.size(), 2u);
    EXPECT_EQ(Dialogs[1], "There is no device /nonexistent/ttyUSB5.\rChoose one from the list or type its path.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(ConnectTest, ADeviceThatAppearsWhileTheDialogIsOpenIsListed) {
    Pty first, second;
    FakeDev fake;
    fake.Node("ttyUSB0", first);
    Start();
    auto* dialog = new TDeviceDialog(Form, 1, fake.Dev(), fake.Sys());
    dialog->Show();
    EXPECT_EQ(dialog->devices->Items().size(), 1u);
    fake.Node("ttyACM0", second);
    EXPECT_TRUE(WaitFor([&] { return dialog->devices->Items().size() == 2; }));
    EXPECT_EQ(dialog->devices->Items()[1], "USB serial device (ttyACM0)");
    fs::remove(fake.Dev() / "ttyUSB0");
    EXPECT_TRUE(WaitFor([&] { return dialog->devices->Items().size() == 1; }));
    EXPECT_EQ(dialog->devices->Items()[0], "USB serial device (ttyACM0)");
}

TEST_F(ConnectTest, TheMenuItemOpensTheDialogForTheChosenPort) {
    StoreSettings("COM4", 9600, 4);
    Start();
    Form->Device1->Click();
    TDeviceDialog* dialog = Form->DeviceDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->PortNum(), 4);
    EXPECT_EQ(dialog->Caption(), "Device for COM4");
    // Again, for another port: the first dialog and its watch go.
    Form->COM21->Click();
    Form->Device1->Click();
    ASSERT_NE(Form->DeviceDialog(), nullptr);
    EXPECT_EQ(Form->DeviceDialog()->PortNum(), 2);
    Settle();
}

// "Find radio" in the window: the search runs beside the window, which
// keeps serving events and shows each step.
#include "CivsimProcess.h"

#include <QTest>

namespace {

class FindRadioTest : public ConnectTest {
protected:
    // Whether a console row holds the text.
    bool Shown(const std::string& Text) const {
        for (int y = 0; y < Form->ColorConsole1->Rows(); ++y)
            if (Row(y).find(Text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(FindRadioTest, FindsTheRadioAndSetsTheSpeedAndTheAddress) {
    CivsimProcess sim({"--port", "2", "--radio", "94", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    StoreSettings("COM2", 9600, 2);
    Start();
    Form->Findradio1->Click();
    EXPECT_FALSE(Form->Serial1->Active());  // the search has the port
    // Each step shows while the search runs.
    EXPECT_TRUE(WaitFor([&] { return Shown("Trying 115200 baud"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitFor([&] { return Shown("Found IC7300 at address 94, 115200 baud."); }, std::chrono::seconds(40)));
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(Form->Serial1->Baudrate(), 115200);
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 115200");
    EXPECT_EQ(Form->toadr->Text(), "94, IC7300");
    EXPECT_TRUE(Shown("The frames sent came back"));
    // The line's load is reckoned at the speed found.
    Form->Statistics1->Click();
    ASSERT_NE(Form->StatisticsDialog(), nullptr);
    EXPECT_NE(Form->StatisticsDialog()->Text().find("% busy at 115200 baud\n"), std::string::npos)
        << Form->StatisticsDialog()->Text();
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(FindRadioTest, FindsARadioOfItsOwnSpeedAtAnAddressOutsideTheTableWithoutEcho) {
    CivsimProcess sim({"--port", "2", "--radio", "58@9600", "--no-echo", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    StoreSettings("COM2", 115200, 2);
    Start();
    Form->Findradio1->Click();
    ASSERT_TRUE(WaitFor([&] { return Shown("Found IC706MkII-G at address 58, 9600 baud."); }, std::chrono::seconds(40)));
    EXPECT_TRUE(WaitFor([&] { return Form->Serial1->Active(); }));
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
    EXPECT_EQ(Form->toadr->Text(), "58, IC706MkII-G");
    EXPECT_TRUE(Shown("The frames sent did not come back (no echo)."));
    EXPECT_FALSE(Shown("IC7300"));  // garbled bytes at the other speeds found nobody
}

TEST_F(FindRadioTest, EscEndsTheSearchWithWhatWasFoundSoFar) {
    // civsim echoes every frame, so bytes arrive at every speed and the
    // search asks every address at each: long enough to end it early.
    CivsimProcess sim({"--port", "2", "--radio", "94", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    StoreSettings("COM2", 9600, 2);
    Start();
    Form->Findradio1->Click();
    ASSERT_TRUE(WaitFor([&] { return Shown("answered at 115200 baud"); }, std::chrono::seconds(20)));
    QTest::keyClick(Form->Widget(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return Shown("The search was ended before it was done."); }, std::chrono::seconds(5)));
    EXPECT_TRUE(Shown("Found IC7300 at address 94, 115200 baud."));
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 115200");
    EXPECT_TRUE(Form->Serial1->Active());
}

TEST_F(FindRadioTest, ASilentPortIsReportedAndReopenedAtItsSpeed) {
    Pty pty;
    pty.LinkAs(3);
    StoreSettings("COM3", 19200, 3);
    Start();
    Form->Findradio1->Click();
    ASSERT_TRUE(WaitFor([&] { return Shown("No radio answered: no frame came at any speed."); }, std::chrono::seconds(40)));
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(Form->comlabel->Caption(), "COM3:, 19200");
    EXPECT_EQ(Speed(pty), speed_t(B19200));
}

// "Share this port…": another program talks to the radio through a virtual
// port, and the window shows both sides' frames, marked.
namespace {

class ShareTest : public ConnectTest {
protected:
    void SetUp() override {
        ConnectTest::SetUp();
        Link = Home.Path() + "/civ-share";
        SetInputQueryHook([this](const AnsiString&, AnsiString& value) {
            value = Answer;
            return !Answer.empty();
        });
    }
    void TearDown() override {
        SetInputQueryHook(nullptr);
        if (Client >= 0) close(Client);
        ConnectTest::TearDown();
    }
    // The line on screen that starts with Text, up to the next line's mark; "" when none.
    std::string LineOf(const std::string& Text) const {
        const std::string screen = Screen();
        const std::size_t at = screen.find(Text);
        if (at == std::string::npos) return "";
        const std::size_t end = std::min(screen.find(">> ", at + 3), screen.find("<< ", at + 3));
        return screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    // The other program opens the link as its serial device.
    void OpenClient() {
        Client = open(Link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(Client, 0) << strerror(errno);
        termios t{};
        ASSERT_EQ(tcgetattr(Client, &t), 0);
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(Client, TCSANOW, &t), 0);
    }
    std::string ClientReads(std::size_t Count) {
        std::string got;
        WaitFor([&] {
            char buf[256];
            for (ssize_t n; (n = read(Client, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
            return got.size() >= Count;
        });
        return got;
    }

    std::string Link;
    std::string Answer;
    int Client = -1;
};

}  // namespace

TEST_F(ShareTest, BothSidesAreShownOnceEachWithTheirMarkAndTheWindowGetsItsPortBack) {
    Pty radio;
    radio.LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(ComMenu().filter("Share this port").size(), 1);

    Answer = "~/../civ-share";  // as typed, with ~
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (fs::path(Home.Path()) / "home").c_str(), 1);
    Form->Share1->Click();
    setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(Form->Sharing()) << (Dialogs.empty() ? "" : Dialogs[0]);
    EXPECT_TRUE(Form->Share1->Checked());
    EXPECT_FALSE(Form->Serial1->Active());
    EXPECT_FALSE(Form->btSend->Enabled()) << "two controllers on one line";
    ASSERT_TRUE(fs::is_symlink(Link));
    EXPECT_NE(Screen().find("Sharing COM2 at 9600 baud as " + Link), std::string::npos) << Screen();
    OpenClient();

    // A request with its echo from the bus, and the answer: each shown once.
    const std::string request = Bytes("FE FE 94 E0 03 FD");
    const std::string answer = Bytes("FE FE E0 94 03 00 50 07 14 00 FD");
    ASSERT_EQ(write(Client, request.data(), request.size()), ssize_t(request.size()));
    EXPECT_EQ(Hex(radio.Read(request.size())), Hex(request)) << "not forwarded to the radio";
    radio.Write(request + answer);
    EXPECT_EQ(Hex(ClientReads(request.size() + answer.size())), Hex(request + answer)) << "not forwarded to the program";
    // The window's line shows the sender first, as for every frame.
    ASSERT_TRUE(WaitFor([&] { return LineOf("<< 94 E0 03") != ""; })) << Screen();
    EXPECT_NE(LineOf(">> E0 94 03").find("[echo ok]"), std::string::npos) << Screen();
    EXPECT_EQ(LineOf("<< E0 94 03"), "") << "the echo is no line of its own: " << Screen();
    EXPECT_NE(LineOf("<< 94 E0 03 00 50 07 14 00").find("14,075.000"), std::string::npos) << Screen();

    // A frame whose echo never comes is shown once its time is up.
    const std::string silent = Bytes("FE FE 94 E0 04 FD");
    ASSERT_EQ(write(Client, silent.data(), silent.size()), ssize_t(silent.size()));
    ASSERT_TRUE(WaitFor([&] { return LineOf(">> E0 94 04") != ""; })) << Screen();
    EXPECT_EQ(LineOf(">> E0 94 04").find("[echo"), std::string::npos);

    // Choosing the item again ends the share: the window has its port again.
    Form->Share1->Click();
    EXPECT_FALSE(Form->Sharing());
    EXPECT_FALSE(Form->Share1->Checked());
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_TRUE(Form->btSend->Enabled());
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
    EXPECT_NE(Screen().find("Sharing ended"), std::string::npos) << Screen();
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(ShareTest, ARadioPortThatGoesAwayTurnsTheLabelRedUntilItIsBack) {
    auto radio = std::make_unique<Pty>();
    radio->LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    Start();
    Answer = Link;
    Form->Share1->Click();
    ASSERT_TRUE(Form->Sharing()) << (Dialogs.empty() ? "" : Dialogs[0]);
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack);

    radio->CloseMain();  // unplugged
    ASSERT_TRUE(WaitFor([&] { return Screen().find("COM2 is gone") != std::string::npos; })) << Screen();
    EXPECT_EQ(Form->comlabel->Font()->Color(), clRed);
    EXPECT_TRUE(Form->Sharing()) << "the share waits for the port";

    // Plugged in again: a new device behind the same COM link.
    radio = std::make_unique<Pty>();
    fs::remove(fs::path(Home.QuarloDir()) / "dosdevices/com2");
    radio->LinkAs(2);
    ASSERT_TRUE(WaitFor([&] { return Screen().find("COM2 is back") != std::string::npos; })) << Screen();
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack);
    EXPECT_TRUE(Form->Sharing());
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(ShareTest, APathThatHoldsSomethingElseIsRefusedAndLeftAlone) {
    Pty radio;
    radio.LinkAs(2);
    std::ofstream(Link) << "the user's notes\n";
    StoreSettings("COM2", 9600, 2);
    Start();
    Answer = Link;
    Form->Share1->Click();
    EXPECT_FALSE(Form->Sharing());
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_TRUE(Dialogs[0].starts_with("The port could not be shared.\rcannot share as " + Link)) << Dialogs[0];
    EXPECT_TRUE(Form->Serial1->Active()) << "the window's port is open again";
    std::ifstream kept(Link);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's notes\n");

    // Cancelled: nothing changes.
    Answer = "";
    Form->Share1->Click();
    EXPECT_FALSE(Form->Sharing());
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(Dialogs.size(), 1u);
}

// A program that reads nothing while the radio talks: a few kilobytes wait
// for it, the rest is dropped and said once in the console when it reads
// again; a program that writes faster than the line is held up.
TEST_F(ShareTest, WhatAProgramDoesNotReadIsDroppedAndSaidOnceAndAFloodIsHeldUp) {
    Pty radio;
    radio.LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    Start();
    Answer = Link;
    Form->Share1->Click();
    ASSERT_TRUE(Form->Sharing()) << (Dialogs.empty() ? "" : Dialogs[0]);
    OpenClient();

    const std::string broadcast = Bytes("FE FE 00 94 00 00 40 07 14 00 FD");
    std::string sent;
    for (int i = 0; i < 100; ++i) {  // far faster than a line, yet at a pace (see the port's test)
        std::string piece;
        for (int k = 0; k < 40; ++k) piece += broadcast;
        radio.Write(piece);
        sent += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Every frame is shown, read or not.
    ASSERT_TRUE(WaitFor([&] { return Form->FramesReceived() >= sent.size() / broadcast.size(); }, std::chrono::seconds(20)));
    std::string got;
    for (std::size_t before = 1; before != got.size();) {  // until nothing more comes
        before = got.size();
        Settle(std::chrono::milliseconds(100));
        char buf[4096];
        for (ssize_t n; (n = read(Client, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    }
    ASSERT_LT(got.size(), sent.size()) << "everything was kept for a program that did not read";
    EXPECT_EQ(Screen().find("bytes from the radio were dropped"), std::string::npos) << "said before it read again";
    const std::string after = Bytes("FE FE E0 94 FB FD");
    radio.Write(after);
    EXPECT_EQ(Hex(ClientReads(after.size())), Hex(after));
    const std::string note =
        std::to_string(sent.size() - got.size()) + " bytes from the radio were dropped: the program did not read them";
    ASSERT_TRUE(WaitFor([&] { return Screen().find(note) != std::string::npos; })) << Screen();
    radio.Write(after);
    EXPECT_EQ(Hex(ClientReads(after.size())), Hex(after));
    Settle();
    const std::string screen = Screen();
    ASSERT_NE(screen.find(note), std::string::npos) << screen;
    EXPECT_EQ(screen.find("bytes from the radio were dropped", screen.find(note) + note.size()), std::string::npos)
        << "said more than once: " << screen;
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack) << "the radio's port is there";

    // The program floods; the radio reads nothing: its writes are held up.
    std::string block(4096, '\x55');
    std::size_t written = 0;
    for (;;) {
        const ssize_t n = write(Client, block.data(), block.size());
        if (n > 0) {
            written += std::size_t(n);
            ASSERT_LT(written, std::size_t(4) << 20) << "the program wrote on while the radio took nothing";
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        pollfd p{Client, POLLOUT, 0};
        if (poll(&p, 1, 500) == 0) break;
    }
    EXPECT_TRUE(Dialogs.empty());
}
