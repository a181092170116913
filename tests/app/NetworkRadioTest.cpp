// "Network radio…": civsim's radio over the network stands where a COM port
// stands. The dialog, the label, the link of a free COM number, frames both
// ways, the password remembered only when asked (in a file only the user can
// read), what goes wrong said in words, silence and the radio back, and the
// share of the network radio with another program.
#include "MainWindowFixture.h"

#include "CivsimProcess.h"
#include "EnvValue.h"
#include "ReceivedLines.h"
#include "app/NetRadioDialog.h"

#include "platform/win32/ConfigDir.h"

#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using received::Bytes;

namespace {

class NetworkRadioTest : public MainWindowTest {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        if (Client >= 0) close(Client);
        SetInputQueryHook(nullptr);
        MainWindowTest::TearDown();
    }

    // civsim with its IC-7300 on COM2 and on the network.
    void StartSim(const std::string& radio = "94") {
        Sim = std::make_unique<CivsimProcess>(
            std::vector<std::string>{"--port", "2", "--radio", radio, "--no-tune", "--net-listen", "0", "--user", "op"});
        std::smatch m;
        const std::regex ready("network -> 127\\.0\\.0\\.1:([0-9]+)\n");
        ASSERT_TRUE(Sim->WaitFor([&] { return std::regex_search(Sim->Stdout(), m, ready); })) << Sim->Stderr();
        Port = std::stoi(m[1]);
        Host = "127.0.0.1:" + std::to_string(Port);
    }

    // COM > Network radio…, filled in as a user would, and Connect.
    void Connect(const std::string& user, const std::string& password, bool remember = false) {
        Form->Network1->Click();
        TNetRadioDialog* d = Form->NetRadioDialog();
        ASSERT_NE(d, nullptr);
        d->hostedit->SetText(Host);
        d->useredit->SetText(user);
        d->passwordedit->SetText(password);
        d->cbRemember->SetChecked(remember);
        QTest::mouseClick(d->btConnect->Widget(), Qt::LeftButton);
    }

    std::string SettingsFile() const { return Home.QuarloDir() + "/HKCU.reg"; }
    std::string SettingsText() const {
        std::ifstream in(SettingsFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Saved(const char* name) const {
        TRegistry reg;
        if (!reg.OpenKey(std::string(Key) + "\\network", false)) return "(no key)";
        if (reg.GetDataType(name) == rdUnknown) return "(none)";
        return reg.GetDataType(name) == rdInteger ? std::to_string(reg.ReadInteger(name)) : reg.ReadString(name);
    }
    void Send(const char* to, const char* command) {
        Form->toadr->SetText(to);
        Form->fmadr->SetText("E0");
        Form->cmdedit->SetText(command);
        Form->subuse->SetChecked(false);
        for (TCheckBox* use : {Form->d1use, Form->d2use, Form->d3use, Form->d4use, Form->d5use}) use->SetChecked(false);
        QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
    }

    EnvValue Password{"QUARLO_PASSWORD", "secret"};  // civsim's
    std::unique_ptr<CivsimProcess> Sim;
    int Port = 0;
    std::string Host;
    int Client = -1;
};

}  // namespace

TEST_F(NetworkRadioTest, TheRadioStandsWhereAComPortStandsAndTheSettingsKeepNoPassword) {
    StartSim();
    StoreSettings("COM2", 19200, 2);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());
    Connect("op", "secret");
    ASSERT_TRUE(Form->OnNetwork()) << (Dialogs.empty() ? "" : Dialogs[0]);
    // The label keeps its form; the link is the first free COM number from COM9 down.
    EXPECT_EQ(Form->comlabel->Caption(), Host + ":, 19200");
    EXPECT_EQ(fs::read_symlink(DosDevicesDir() / "com9").string().rfind("/dev/pts/", 0), 0u);
    ASSERT_TRUE(Shows("Connected to IC7300 (94) at " + Host + " as op")) << Screen();
    EXPECT_NE(Screen().find("Connecting to " + Host + " as op (COM9)"), std::string::npos) << Screen();
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack);
    // The counts stand after the longer label.
    EXPECT_GE(Form->countlabel->Left(), Form->comlabel->Left() + Form->comlabel->Width());

    // Send, and the answer through the window's own receive path.
    Send("94", "03");
    ASSERT_TRUE(Shows("94 E0 03 00 40 07 14 00")) << Screen();
    EXPECT_NE(Screen().find("IC7300>PC:read freq:  14,074.000"), std::string::npos) << Screen();

    Finish();
    EXPECT_FALSE(fs::exists(fs::symlink_status(DosDevicesDir() / "com9")));
    ExpectStoredSettings("COM2", 19200, 2);  // the serial port is what COM2 stays
    EXPECT_EQ(Saved("host"), Host);
    EXPECT_EQ(Saved("user"), "op");
    EXPECT_EQ(Saved("password"), "(none)");
    EXPECT_EQ(Saved("open"), "1");
    EXPECT_EQ(SettingsText().find("secret"), std::string::npos);
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0];
}

TEST_F(NetworkRadioTest, ARememberedPasswordIsKeptForTheUserOnlyAndConnectsAtTheStart) {
    StartSim();
    StoreSettings("COM2", 9600, 2);
    Start();
    Connect("op", "secret", true);
    ASSERT_TRUE(Shows("Connected to IC7300")) << Screen();
    Finish();
    EXPECT_EQ(Saved("password"), "secret");
    struct stat st {};
    ASSERT_EQ(stat(SettingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the settings file holds a password";

    // The next start goes back to the radio by itself; the dialog offers what was kept.
    App = std::make_unique<TApplication>();
    Start();
    EXPECT_TRUE(Form->OnNetwork());
    ASSERT_TRUE(Shows("Connected to IC7300")) << Screen();
    Form->Network1->Click();
    EXPECT_EQ(Form->NetRadioDialog()->hostedit->Text(), Host);
    EXPECT_EQ(Form->NetRadioDialog()->useredit->Text(), "op");
    EXPECT_EQ(Form->NetRadioDialog()->passwordedit->Text(), "secret");
    EXPECT_EQ(Form->NetRadioDialog()->passwordedit->PasswordChar(), '*');
    EXPECT_TRUE(Form->NetRadioDialog()->cbRemember->Checked());
    // Not remembered any more: the password leaves the settings.
    Form->NetRadioDialog()->cbRemember->SetChecked(false);
    QTest::mouseClick(Form->NetRadioDialog()->btConnect->Widget(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Screen().find("Connected to IC7300") != Screen().rfind("Connected to IC7300"); }))
        << Screen();
    Finish();
    EXPECT_EQ(Saved("password"), "(none)");
    EXPECT_EQ(SettingsText().find("secret"), std::string::npos);

    // Without a remembered password the start is on the serial port.
    App = std::make_unique<TApplication>();
    Start();
    EXPECT_FALSE(Form->OnNetwork());
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0];
}

TEST_F(NetworkRadioTest, ALinkOfTheUsersIsNeverTaken) {
    StartSim();
    fs::create_directories(DosDevicesDir());
    fs::create_symlink("/dev/ttyUSB7", DosDevicesDir() / "com9");  // a radio that is switched off
    Start();
    Connect("op", "secret");
    ASSERT_TRUE(Form->OnNetwork()) << (Dialogs.empty() ? "" : Dialogs[0]);
    ASSERT_TRUE(Shows("(COM8)")) << Screen();
    EXPECT_EQ(fs::read_symlink(DosDevicesDir() / "com9"), "/dev/ttyUSB7");
    ASSERT_TRUE(Shows("Connected to IC7300")) << Screen();
    // Choosing a COM port ends the network radio.
    Form->COM21->Click();
    EXPECT_FALSE(Form->OnNetwork());
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
    EXPECT_FALSE(fs::exists(fs::symlink_status(DosDevicesDir() / "com8")));
    EXPECT_EQ(fs::read_symlink(DosDevicesDir() / "com9"), "/dev/ttyUSB7");
}

TEST_F(NetworkRadioTest, WhatGoesWrongIsSaidInWordsAndTheSerialPortComesBack) {
    StartSim();
    StoreSettings("COM2", 9600, 2);
    Start();
    // The dialog's own checks.
    Form->Network1->Click();
    Form->NetRadioDialog()->hostedit->SetText("radio:70000");
    Form->NetRadioDialog()->useredit->SetText("op");
    Form->NetRadioDialog()->btConnect->Click();
    Form->NetRadioDialog()->hostedit->SetText(Host);
    Form->NetRadioDialog()->useredit->SetText("");
    Form->NetRadioDialog()->btConnect->Click();
    ASSERT_EQ(Dialogs.size(), 2u);
    EXPECT_EQ(Dialogs[0], "The host cannot be used: the port in 'radio:70000' should be a number from 1 to 65535.");
    EXPECT_EQ(Dialogs[1], "Give the user name of the radio's network settings (at most 16 characters).");
    EXPECT_FALSE(Form->OnNetwork());
    Dialogs.clear();

    Connect("op", "guessed");
    ASSERT_TRUE(WaitFor([&] { return !Dialogs.empty(); }));
    EXPECT_EQ(Dialogs[0], "The network radio could not be reached.\r" + Host + " refused the user name op or its password");
    EXPECT_FALSE(Form->OnNetwork());
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 9600");
    EXPECT_EQ(Form->comlabel->Font()->Color(), clRed);
    EXPECT_EQ(Screen().find("guessed"), std::string::npos);
    Finish();
    EXPECT_EQ(SettingsText().find("guessed"), std::string::npos);
}

TEST_F(NetworkRadioTest, TheLabelTurnsRedWhileTheRadioIsSilentAndBlackWhenItIsBack) {
    StartSim();
    Start();
    Connect("op", "secret");
    ASSERT_TRUE(Shows("Connected to IC7300")) << Screen();
    kill(Sim->Pid(), SIGUSR1);
    ASSERT_TRUE(Shows("stopped answering", 20s)) << Screen();
    EXPECT_EQ(Form->comlabel->Font()->Color(), clRed);
    EXPECT_TRUE(Form->Serial1->Active()) << "the port stays for the radio's return";
    kill(Sim->Pid(), SIGUSR1);
    ASSERT_TRUE(Shows("answers again", 10s)) << Screen();
    EXPECT_EQ(Form->comlabel->Font()->Color(), clBlack);
    Send("94", "03");
    ASSERT_TRUE(Shows("IC7300>PC:read freq:  14,074.000")) << Screen();
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0];
}

TEST_F(NetworkRadioTest, ShareThisPortLendsTheNetworkRadioToAProgram) {
    StartSim();
    Start();
    Connect("op", "secret");
    ASSERT_TRUE(Shows("Connected to IC7300")) << Screen();
    const std::string link = Home.Path() + "/civ-share";
    SetInputQueryHook([&](const AnsiString&, AnsiString& value) {
        value = link;
        return true;
    });
    Form->Share1->Click();
    ASSERT_TRUE(Form->Sharing()) << (Dialogs.empty() ? "" : Dialogs[0]);
    Client = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Client, 0);
    termios t{};
    tcgetattr(Client, &t);
    cfmakeraw(&t);
    tcsetattr(Client, TCSANOW, &t);
    const std::string request = Bytes("FE FE 94 E0 03 FD");
    const std::string answer = Bytes("FE FE E0 94 03 00 40 07 14 00 FD");
    ASSERT_EQ(write(Client, request.data(), request.size()), ssize_t(request.size()));
    std::string got;
    ASSERT_TRUE(WaitFor([&] {
        char buf[256];
        for (ssize_t n; (n = read(Client, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
        return got.size() >= answer.size();
    }));
    EXPECT_EQ(Hex(got), Hex(answer));
    ASSERT_TRUE(Shows("<< 94 E0 03 00 40 07 14 00")) << Screen();
    EXPECT_TRUE(Shows(">> E0 94 03")) << Screen();
    Form->Share1->Click();  // the window has the network radio again
    EXPECT_TRUE(Form->OnNetwork());
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0];
}

// A network radio carries no speed: Find radio asks who is there once on its
// link instead of searching speeds, and the window stays on the radio with
// its link, its speed and nothing else open.
TEST_F(NetworkRadioTest, FindRadioAsksTheNetworkRadioOnceAndStaysOnIt) {
    StartSim();
    StoreSettings("COM2", 19200, 2);
    Start();
    Connect("op", "secret");
    ASSERT_TRUE(Shows("Connected to IC7300")) << Screen();
    Form->Findradio1->Click();
    ASSERT_TRUE(Shows("Found IC7300 at address 94.")) << Screen();
    ASSERT_TRUE(WaitFor([&] { return Form->Serial1->Active(); })) << Screen();
    EXPECT_EQ(Screen().find("Trying"), std::string::npos) << Screen();
    EXPECT_EQ(Screen().find(" baud."), std::string::npos) << Screen();
    EXPECT_TRUE(Form->OnNetwork());
    EXPECT_EQ(Form->comlabel->Caption(), Host + ":, 19200");
    EXPECT_EQ(Form->toadr->Text(), "94, IC7300");
    EXPECT_EQ(fs::read_symlink(DosDevicesDir() / "com9").string().rfind("/dev/pts/", 0), 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(DosDevicesDir() / "com8")));
    // The radio answers through the window's port as before the search.
    Send("94", "03");
    ASSERT_TRUE(Shows("IC7300>PC:read freq:  14,074.000")) << Screen();
    // Choosing a COM port now ends the network radio, link and all.
    Form->COM21->Click();
    EXPECT_FALSE(Form->OnNetwork());
    EXPECT_EQ(Form->comlabel->Caption(), "COM2:, 19200");
    EXPECT_TRUE(Form->Serial1->Active());
    EXPECT_FALSE(fs::exists(fs::symlink_status(DosDevicesDir() / "com9")));
    Finish();
    ExpectStoredSettings("COM2", 19200, 2);
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0];
}
