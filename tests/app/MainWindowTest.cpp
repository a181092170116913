// The main window: its layout, the stored port settings and the port menus.
#include "MainWindowFixture.h"

#include "civ/quarlo_radios.h"
#include "civ/quarlo_speeds.h"
#include "port/CivLine.h"
#include "port/Settings.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

const char PortFailure[] = "COM-Port not valid or in use.\rCheck hardware or select other COM-Port.";

}  // namespace

TEST_F(MainWindowTest, ControlsStandWhereTheFormPutsThemWithTheirFirstValues) {
    Start();
    const struct {
        TControl* Control;
        int Left, Top, Width, Height;
    } places[] = {
        {Form->fmadr, 8, 12, 47, 21},
        {Form->toadr, 55, 12, 66, 21},
        {Form->cmdedit, 124, 12, 53, 21},
        {Form->subedit, 181, 12, 84, 21},
        {Form->subuse, 227, -1, 39, 13},
        {Form->d5use, 467, -1, 46, 13},
        {Form->Edit3, 373, 12, 33, 21},
        {Form->cbMemCont, 504, 16, 105, 17},
        {Form->btSend, -1, 38, 60, 20},
        {Form->ColorConsole1, 0, 65 + Tquarlof1::FilterRowHeight, 726, 333},
    };
    for (const auto& p : places) {
        QWidget* w = p.Control->Widget();
        EXPECT_EQ(w->geometry(), QRect(p.Left, p.Top, p.Width, p.Height)) << w->objectName().toStdString();
    }
    EXPECT_EQ(Form->Widget()->windowTitle(), "Quarlo [Vers 1.6] Morvel");
    EXPECT_EQ(Form->ClientWidth(), 726);
    EXPECT_EQ(Form->ClientHeight(), 398 + Tquarlof1::FilterRowHeight);

    EXPECT_EQ(Form->fmadr->Text(), "E0");
    ASSERT_EQ(Form->fmadr->Items().size(), 16u);
    EXPECT_EQ(Form->fmadr->Items()[10], "EA");
    // The list of old, then today's radios, all from the radio table.
    const auto& toItems = Form->toadr->Items();
    ASSERT_EQ(toItems.size(), RadioModels().size());
    ASSERT_GT(toItems.size(), 44u);
    EXPECT_EQ(toItems[0], "20, 271");
    EXPECT_EQ(toItems[8], "58, 706MkiiG");
    EXPECT_EQ(toItems[22], "5C, 756Pro");
    EXPECT_EQ(toItems[43], "2a, R9000");
    EXPECT_NE(std::find(toItems.begin() + 44, toItems.end(), "94, 7300"), toItems.end());
    EXPECT_EQ(Form->toadr->Text(), "");
    EXPECT_TRUE(Form->subuse->Checked());
    EXPECT_FALSE(Form->d1use->Checked());
    EXPECT_FALSE(Form->cbMemCont->Checked());
    EXPECT_EQ(Form->cbMemCont->Caption(), "Add mem content");
    EXPECT_EQ(Form->btSend->Caption(), "S&end");
    EXPECT_EQ(Form->Label1->Caption(), "&Command");

    // The console fills the width along the bottom edge when the window grows.
    Form->Widget()->resize(900, Form->Widget()->height() + 50);
    ASSERT_TRUE(WaitFor([&] { return Form->ColorConsole1->Width() == 900; }));
    EXPECT_EQ(Form->ColorConsole1->Top() + Form->ColorConsole1->Height(), Form->ClientHeight());
}

TEST_F(MainWindowTest, TabGoesThroughTheFieldsInTheFormsOrder) {
    Start();
    TWinControl* const order[] = {Form->toadr, Form->cmdedit, Form->subuse, Form->subedit, Form->d1use, Form->Edit1,
                                  Form->d2use, Form->Edit2,   Form->d3use,  Form->Edit3,   Form->d4use, Form->Edit4,
                                  Form->d5use, Form->Edit5,   Form->btSend, Form->cbMemCont, Form->fmadr};
    Form->toadr->SetFocus();
    for (TWinControl* expected : order) {
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() != nullptr; }));
        QWidget* focus = QApplication::focusWidget();
        // An editable combo box takes the focus in its text field.
        if (qobject_cast<QComboBox*>(focus->parentWidget())) focus = focus->parentWidget();
        EXPECT_EQ(focus, expected->Widget()) << "expected " << expected->Name() << ", got "
                                             << focus->objectName().toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

TEST_F(MainWindowTest, MenusCarryTheirCaptionsAndTags) {
    Start();
    auto* bar = static_cast<QMainWindow*>(Form->Widget())->menuBar();
    QList<QAction*> menus = bar->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "C&OM");
    EXPECT_EQ(menus[1]->text(), "&Baudrate");
    EXPECT_EQ(menus[2]->text(), "&View");
    QStringList ports, speeds, view, keys;
    for (QAction* a : menus[0]->menu()->actions()) ports << a->text();
    for (QAction* a : menus[1]->menu()->actions()) speeds << a->text();
    for (QAction* a : menus[2]->menu()->actions()) view << a->text(), keys << a->shortcut().toString();
    // The specified items first; the device dialog, the network radio, the search, DTR/RTS and the higher speeds beside them.
    EXPECT_EQ(ports, QStringList({"COM &1", "COM &2", "COM &3", "COM &4", "", "&Device...", "&Network radio…", "Find radio",
                                  "Share this port…", "DTR/RTS &low"}));
    EXPECT_EQ(speeds, QStringList({"&1200", "&2400", "&4800", "&9600", "192&00", "&38400", "5&7600", "11&5200"}));
    EXPECT_EQ(view, QStringList({"&Pause", "&Copy", "Select &all", "&Save...", "&Time stamps", "Statistics…"}));
    EXPECT_EQ(keys, QStringList({"Pause", "Ctrl+C", "Ctrl+A", "Ctrl+S", "", ""}));
    EXPECT_EQ(Form->COM41->Tag(), 4);
    EXPECT_EQ(Form->N192001->Tag(), 19200);
    EXPECT_EQ(Form->N1152001->Tag(), 115200);
    // The menu's speeds are the CI-V speeds that a controller offers.
    std::vector<uint32_t> tags;
    for (TMenuItem* item : {Form->N12001, Form->N24001, Form->N48001, Form->N96001, Form->N192001, Form->N384001,
                            Form->N576001, Form->N1152001})
        tags.push_back(uint32_t(item->Tag()));
    EXPECT_EQ(tags, std::vector<uint32_t>(civ::ControllerSpeeds.begin(), civ::ControllerSpeeds.end()));
}

// The window's ports are those its port component takes, as saved in the
// settings: the COM menu offers the first of them, the network radio takes
// a free one beyond the menu's.
TEST_F(MainWindowTest, ThePortMenuAndTheNetworkRadioStayInTheWindowsPorts) {
    Start();
    int last = 0;
    for (TMenuItem* item : {Form->COM11, Form->COM21, Form->COM31, Form->COM41}) {
        EXPECT_EQ(item->Tag(), last + 1) << "one after the other";
        last = item->Tag();
        EXPECT_GE(uint32_t(item->Tag()), SavedPortFirst);
        EXPECT_LE(uint32_t(item->Tag()), SavedPortLast);
    }
    EXPECT_GT(NetPortFirst, last);
    EXPECT_LE(NetPortFirst, NetPortLast);
    EXPECT_LE(uint32_t(NetPortLast), SavedPortLast);
}

TEST_F(MainWindowTest, FirstStartShowsTheDefaultsLeavesThePortClosedAndStoresThemAtTheEnd) {
    Start();
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
    EXPECT_EQ(Form->comlabel->Font()->Color(), clWindowText);
    EXPECT_FALSE(Form->Serial1->Active());
    EXPECT_TRUE(Dialogs.empty());
    Finish();

    ExpectStoredSettings("COM2", 9600, 2);
}

TEST_F(MainWindowTest, StoredSettingsOpenTheStoredPortNumberAndShowTheStoredName) {
    Pty pty;
    pty.LinkAs(3);
    StoreSettings("COM7", 9600, 3);
    Start();
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(Form->comlabel->Caption(), "COM7:, 9600");
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack);
    EXPECT_TRUE(Dialogs.empty());

    termios t{};
    ASSERT_EQ(tcgetattr(pty.DeviceFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));

    // The port is held exclusively while Quarlo has it.
    TSerial other(nullptr);
    other.SetPort(3);
    EXPECT_THROW(other.SetActive(true), Exception);

    // Choosing it from the menu closes and opens it again, with the chosen name.
    Form->COM31->Click();
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(Form->comlabel->Caption(), "COM3:, 9600");
    ASSERT_EQ(tcgetattr(pty.DeviceFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_TRUE(Dialogs.empty());
}

// The window's port component and quarlo-monitor describe the CI-V line in
// their own terms (the form's properties, port/CivLine): both must give
// the device the same settings.
TEST_F(MainWindowTest, ThePortRunsTheLineOfTheMonitor) {
    Pty windowLine, monitorLine;
    windowLine.LinkAs(3);
    monitorLine.LinkAs(4);
    StoreSettings("COM3", 19200, 3);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());
    HANDLE monitorPort =
        CreateFileA("COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(monitorPort, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetCivLine(monitorPort, 19200));

    termios w{}, m{};
    ASSERT_EQ(tcgetattr(windowLine.DeviceFd(), &w), 0);
    ASSERT_EQ(tcgetattr(monitorLine.DeviceFd(), &m), 0);
    CloseHandle(monitorPort);
    // The start and stop characters count only with XON/XOFF, which neither uses.
    EXPECT_EQ(w.c_iflag, m.c_iflag);
    EXPECT_EQ(w.c_oflag, m.c_oflag);
    EXPECT_EQ(w.c_cflag, m.c_cflag);
    EXPECT_EQ(w.c_lflag, m.c_lflag);
    EXPECT_EQ(cfgetispeed(&w), cfgetispeed(&m));
    EXPECT_EQ(cfgetospeed(&w), speed_t(B19200));
    EXPECT_EQ(cfgetospeed(&m), speed_t(B19200));
}

TEST_F(MainWindowTest, AStoredSpeedThePortRefusesIsReportedAndTheRateInUseIsShownAndStored) {
    for (int refused : {12345, -1 /* dword:ffffffff */}) {
        SCOPED_TRACE(refused);
        Pty pty;
        pty.LinkAs(2);
        StoreSettings("COM2", refused, 2);
        Start();
        ASSERT_EQ(Dialogs.size(), 1u);
        EXPECT_EQ(Dialogs[0], "Baudrate is not valid");
        EXPECT_TRUE(Form->Serial1->Active());
        EXPECT_EQ(Form->Serial1->Baudrate(), 9600);
        EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
        Finish();
        ExpectStoredSettings("COM2", 9600, 2);
        Dialogs.clear();
        std::filesystem::remove(Home.QuarloDir() + "/dosdevices/com2");
        App = std::make_unique<TApplication>();
    }
}

TEST_F(MainWindowTest, SettingsThatAreIncompleteOrWrongCountAsNone) {
    struct Case {
        const char* Name;
        const char* Values;
    };
    const Case cases[] = {
        {"no speed", "\"port\"=\"COM1\"\n\"pnum\"=dword:00000001\n"},
        {"no pnum", "\"port\"=\"COM1\"\n\"speed\"=dword:00002580\n"},
        {"speed as text", "\"port\"=\"COM1\"\n\"speed\"=\"9600\"\n\"pnum\"=dword:00000001\n"},
        {"port as number", "\"port\"=dword:00000001\n\"speed\"=dword:00002580\n\"pnum\"=dword:00000001\n"},
        {"pnum 0", "\"port\"=\"COM1\"\n\"speed\"=dword:00002580\n\"pnum\"=dword:00000000\n"},
        {"pnum 12", "\"port\"=\"COM1\"\n\"speed\"=dword:00002580\n\"pnum\"=dword:0000000c\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::create_directories(Home.QuarloDir());
        std::ofstream(TRegistry::FileName())
            << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvel-soft\\icom-civ]\n"
            << c.Values;
        Start();
        EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
        EXPECT_FALSE(Form->Serial1->Active());
        EXPECT_TRUE(Dialogs.empty());
        Finish();
        App = std::make_unique<TApplication>();
    }
}

TEST_F(MainWindowTest, AnUnreadableSettingsFileGivesTheDefaultsAndIsKeptAside) {
    std::filesystem::create_directories(Home.QuarloDir());
    std::ofstream(TRegistry::FileName()) << "port=COM5\n";
    Start();
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
    EXPECT_TRUE(Dialogs.empty());
    Finish();
    std::ifstream kept(TRegistry::FileName() + ".bad");
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "port=COM5\n");
    ExpectStoredSettings("COM2", 9600, 2);
}

TEST_F(MainWindowTest, ASettingsFileThatIsNoFileOrTooBigIsABadOne) {
    namespace fs = std::filesystem;
    const std::string path = TRegistry::FileName();
    struct Case {
        const char* Name;
        std::function<void()> Make;
    } cases[] = {
        {"a FIFO nobody writes", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
        {"a folder", [&] { fs::create_directory(path); }},
        {"a sparse file of 2 GB",
         [&] {
             std::ofstream(path).flush();
             ASSERT_EQ(truncate(path.c_str(), off_t(2) << 30), 0);
         }},
    };
    alarm(60);  // a start that blocks ends the test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::create_directories(Home.QuarloDir());
        c.Make();
        Start();
        EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
        EXPECT_TRUE(Dialogs.empty());
        Finish();
        std::error_code error;
        EXPECT_TRUE(fs::exists(fs::symlink_status(path + ".bad", error))) << "the bad one was not kept aside";
        ExpectStoredSettings("COM2", 9600, 2);
        fs::remove_all(Home.QuarloDir());
        App = std::make_unique<TApplication>();
    }
    alarm(0);
}

TEST_F(MainWindowTest, AMissingPortShowsOneMessageTurnsTheLabelRedAndIsStoredAnyway) {
    Start();
    Form->COM31->Click();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0], PortFailure);
    EXPECT_FALSE(Form->Serial1->Active());
    EXPECT_EQ(Form->comlabel->Caption(), "COM3:, 9600");
    EXPECT_EQ(Form->comlabel->Font()->Color(), clRed);

    // A speed chosen next tries the same port again.
    Form->N12001->Click();
    EXPECT_EQ(Dialogs.size(), 2u);
    EXPECT_EQ(Form->comlabel->Caption(), "COM3:, 1200");
    EXPECT_EQ(Form->comlabel->Font()->Color(), clRed);
    Finish();

    ExpectStoredSettings("COM3", 1200, 3);
}

TEST_F(MainWindowTest, APortHeldByAnotherProgramCannotBeChosen) {
    Pty pty;
    pty.LinkAs(4);
    int holder = open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    Start();
    Form->COM41->Click();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0], PortFailure);
    EXPECT_EQ(Form->comlabel->Font()->Color(), clRed);

    // Once the other program lets go, choosing the port again opens it.
    close(holder);
    Form->COM41->Click();
    EXPECT_EQ(Dialogs.size(), 1u);
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(Form->comlabel->Caption(), "COM4:, 9600");
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack);
}
