#include "quarlounit1.h"

#include "DeviceDialog.h"
#include "NetRadioDialog.h"
#include "StatisticsDialog.h"

#include "civ/quarlo_bytes.h"
#include "civ/quarlo_composer.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_usernames.h"
#include "console/TextStream.h"
#include "platform/vcl/Canvas.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"
#include "platform/win32/ComNames.h"
#include "platform/win32/Devices.h"
#include "port/RadioFinder.h"
#include "port/SavedPort.h"
#include "port/CivLine.h"
#include "port/Share.h"
#include "port/UserNamesFile.h"
#include "port/Settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <utility>

Tquarlof1* quarlof1 = nullptr;

namespace {

// The network radio's address as the settings keep it; none when it cannot be read.
std::optional<TNetAddress> SavedNetAddress(const AnsiString& Host) {
    try {
        return ParseNetAddress(Host);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

Tquarlof1::Tquarlof1(TComponent* AOwner) : TForm(AOwner) { LoadFormDescription(); }

// The search for radios, off the GUI thread: its steps and its end are
// handed over.
class TFindThread : public TThread {
public:
    TFindThread(Tquarlof1* Form, std::string Port, bool RaiseLines, bool LineHasSpeed)
        : TThread(true), FForm(Form), FFinder(std::move(Port), FindAddresses(), RaiseLines, LineHasSpeed) {}
    ~TFindThread() override {
        FFinder.Cancel();
        WaitFor();
    }
    void Cancel() { FFinder.Cancel(); }
    bool Done() const { return FDone; }

protected:
    void Execute() override {
        TFindResult result = FFinder.Run([this](const std::string& Step) { Synchronize([&] { FForm->FindStep(Step); }); });
        Synchronize([&] {
            FDone = true;
            FForm->FindDone(result);
        });
    }

private:
    Tquarlof1* FForm;
    TRadioFinder FFinder;
    bool FDone = false;  // the GUI thread's
};

Tquarlof1::~Tquarlof1() {
    delete FFinder;
    ReleaseFrames();
}

// ---------------------------------------------------------------------------
// Start, settings and the port menus

void Tquarlof1::FormCreate(TObject*) {
    FActivated = false;
    FPortName.clear();
    FPortNum = 0;
    FSpeed = 0;
    FShaded = false;
    FRxFrame = nullptr;
    FFrameQueue = nullptr;
    LoadNames();
}

// The user's names of bus addresses, for every line from the first on.
void Tquarlof1::LoadNames() {
    const TNamesLoad Load = LoadUserNames(UserNamesFile(), true);
    // The file is UTF-8; the window's text is 8-bit.
    RecodeUserNames([](std::string_view Name) { return std::string(Utf8ToAnsi(Name)); });
    // One box for them all, however many lines are wrong.
    constexpr std::size_t Shown = 10;
    FNamesMessage.clear();
    for (std::size_t i = 0; i < Load.Messages.size() && i < Shown; ++i) FNamesMessage += Load.Messages[i] + "\r";
    if (Load.Messages.size() > Shown)
        FNamesMessage += "and " + std::to_string(Load.Messages.size() - Shown) + " more lines\r";
    if (!FNamesMessage.empty()) FNamesMessage += Load.Read ? "The other names are in use." : "No names of the file are in use.";
}

void Tquarlof1::ShowNamesMessage() {
    if (FNamesMessage.empty()) return;
    const AnsiString message = std::exchange(FNamesMessage, {});
    MessageDlg(message, mtError, mbOK, 0);
}

void Tquarlof1::FormActivate(TObject*) {
    if (!FActivated) {
        LoadLines();
        LoadViewSettings();
        LoadNetSettings();
        LoadServerSettings();
        const bool saved = LoadSettings();
        if (!saved) {
            FPortNum = DefaultPortNum;
            FPortName = win32::ComName(FPortNum);
            FSpeed = DefaultSpeed;
        }
        FSerialPortNum = FPortNum;  // what a bridged line's end comes back to
        FSerialPortName = FPortName;
        // Back on the network radio where the window closed, when it may log in by itself.
        if (const std::optional<TNetAddress> address = FNetWasOpen && FNetRemember ? SavedNetAddress(FNetHost) : std::nullopt)
            SwitchSource(NetSource(*address, FNetHost, FNetUser, FNetPassword));
        else if (FServerWasOpen && FServer)  // back on the serial server where the window closed
            SwitchSource(ServerSource(*FServer));
        else if (saved)
            SwitchSource(SerialSource(FPortNum, FPortName));
    }
    ShowPortLabel();
    const bool first = !FActivated;
    FActivated = true;
    if (first) ShowNamesMessage();
}

// Reads port name, number and speed; LoadSavedPort says which settings
// count as none.
bool Tquarlof1::LoadSettings() {
    const std::optional<TSavedPort> saved = LoadSavedPort();
    if (!saved) return false;
    FPortName = saved->PortName;
    FSpeed = int(saved->Speed);
    FPortNum = saved->PortNum;
    return true;
}

// DTR and RTS: high unless the settings say "low", as the monitor reads them.
void Tquarlof1::LoadLines() {
    FLinesLow = LoadSavedLinesLow();
    LinesLow1->SetChecked(FLinesLow);
    Serial1->SetRaiseLinesOnOpen(!FLinesLow);
}

// The history's length and the time stamps; values that are missing or
// not numbers leave the defaults.
void Tquarlof1::LoadViewSettings() {
    TRegistry reg;
    if (reg.KeyExists(SettingsKey) && reg.OpenKey(SettingsKey, false)) {
        try {
            FHistory = reg.ReadInteger(SettingsHistory);
        } catch (const ERegistryException&) {
        }
        try {
            FStamps = reg.ReadInteger(SettingsStamps) != 0;
        } catch (const ERegistryException&) {
        }
        try {
            FAnswerWait = reg.ReadInteger(SettingsAnswerWait);
        } catch (const ERegistryException&) {
        }
    }
    // From a tenth of a second to a minute.
    FAnswerWait = std::clamp(FAnswerWait, 100, int32_t(MaxAnswerWait.count()));
    FPipeline.SetAnswerWait(std::chrono::milliseconds(FAnswerWait));
    // At least the rows in view; at most what the memory limit allows.
    FHistory = std::clamp(FHistory, 100, 1000000);
    ColorConsole1->SetHistoryLines(FHistory);
    Stamps1->SetChecked(FStamps);
    FPipeline.SetStamps(FStamps);
}

void Tquarlof1::OpenPort() {
    Serial1->SetPort(FPortNum);
    Serial1->SetBaudrate(FSpeed);
    FSpeed = Serial1->Baudrate();  // a refused rate leaves the one in use: shown and saved
    // The line's load and the echoes are reckoned at it, whichever way the
    // port came to be opened (the menus, the settings, Find radio).
    FPipeline.SetSpeed(uint32_t(FSpeed));
    comlabel->Font()->SetColor(clBlack);
    // The counts are those of this opening.
    FPipeline.ResetCounts();
    FPipeline.SetOverNetwork(OnNetwork());
    ShowCounts();
    try {
        Serial1->SetActive(true);
    } catch (const Exception&) {
        MessageDlg("COM-Port not valid or in use.\rCheck hardware or select other COM-Port.", mtError, mbOK, 0);
        Serial1->SetActive(false);
        comlabel->Font()->SetColor(clRed);
        // Who has it, when another program does, and what keeps it away.
        const std::string port = win32::ComName(FPortNum);
        if (const std::string holder = PortHolder(port); !holder.empty()) WriteNote(port + ": " + holder);
    }
}

void Tquarlof1::ShowPortLabel() {
    comlabel->SetCaption(FPortName + ":, " + std::to_string(FSpeed));
    PlaceLabels();
}

// A network radio's host may take more room than a COM port's name, and the
// counts more than their place: each label stands after the one before, not
// over it, and nothing else is on their row.
void Tquarlof1::PlaceLabels() {
    const int counts = std::max(CountLabelLeft, comlabel->Left() + comlabel->Width() + 8);
    if (countlabel->Left() != counts) countlabel->SetLeft(counts);
    const int pause = counts + (countlabel->Caption().empty() ? 0 : countlabel->Width() + 16);
    if (pauselabel->Left() != pause) pauselabel->SetLeft(pause);
}

void Tquarlof1::COM11Click(TObject* Sender) { SwitchSource(SerialSource(static_cast<TMenuItem*>(Sender)->Tag())); }

void Tquarlof1::N12001Click(TObject* Sender) {
    StopFinding();
    StopSharing();
    FSpeed = static_cast<TMenuItem*>(Sender)->Tag();
    if (FBridge) FBridge->Line().SetSpeed(uint32_t(FSpeed));  // a serial server with RFC 2217 sets it
    Serial1->SetActive(false);
    OpenPort();
    ShowPortLabel();
}

void Tquarlof1::COM1Click(TObject*) {
    for (TMenuItem* item : {COM11, COM21, COM31, COM41}) {
        std::string node = win32::DeviceNode(win32::ComName(item->Tag()));
        item->SetShortCutText(node.empty() ? "leads nowhere" : node);
    }
}

void Tquarlof1::Device1Click(TObject*) {
    delete FDeviceDialog;  // one at a time, for the port chosen now
    // Never for a bridge's link: for the serial port it stands in for.
    FDeviceDialog = new TDeviceDialog(this, FSerialPortNum);
    FDeviceDialog->OnLinked = Method<&Tquarlof1::DeviceLinked>(this);
    FDeviceDialog->Show();
}

// The device dialog linked a device as the chosen port: it opens at once.
// A serial server typed in it is opened instead, bridged as the network radio is.
void Tquarlof1::DeviceLinked(TObject* Sender) {
    const TDeviceDialog* dialog = static_cast<TDeviceDialog*>(Sender);
    if (dialog->Server()) {
        FServer = dialog->Server();
        SwitchSource(ServerSource(*FServer));
    } else
        SwitchSource(SerialSource(dialog->PortNum()));
}

void Tquarlof1::LinesLow1Click(TObject*) {
    FLinesLow = !FLinesLow;
    LinesLow1->SetChecked(FLinesLow);
    Serial1->SetRaiseLinesOnOpen(!FLinesLow);
    if (Serial1->Active()) {
        Serial1->SetModemSignal(moDTR, !FLinesLow);
        Serial1->SetModemSignal(moRTS, !FLinesLow);
    }
}

void Tquarlof1::Findradio1Click(TObject*) {
    if (FFinder && !FFinder->Done()) {
        FFinder->Cancel();  // it reports what it found when it ends
        return;
    }
    StopFinding();
    StopSharing();
    Serial1->SetActive(false);  // the search opens the port itself; a bridge stays
    WriteNote("Find radio on " + FPortName + " (Esc ends it):");
    Findradio1->SetShortCut(VK_ESCAPE);
    FFinder = new TFindThread(this, win32::ComName(FPortNum), !FLinesLow, SourceSearchesSpeeds());
    FFinder->Resume();
}

// Ends a search that runs, without its report: the user chose another port or speed.
void Tquarlof1::StopFinding() {
    delete FFinder;
    FFinder = nullptr;
    Findradio1->SetShortCut(0);
}

void Tquarlof1::FindStep(const std::string& Text) { WriteNote(Text); }

void Tquarlof1::FindDone(const TFindResult& Result) {
    Findradio1->SetShortCut(0);
    for (const std::string& line : DescribeFindResult(Result)) WriteNote(line);
    if (!Result.Radios.empty()) {
        const TFoundRadio& radio = Result.Radios.front();
        toadr->SetText(HexText(radio.Address) + ", " + radio.Name);
        if (radio.Speed != 0) FSpeed = int32_t(radio.Speed);  // 0: a line without a speed
    }
    OpenPort();
    ShowPortLabel();
}

// ---------------------------------------------------------------------------
// A radio on the network

void Tquarlof1::Network1Click(TObject*) {
    delete FNetDialog;  // one at a time
    FNetDialog = new TNetRadioDialog(this, FNetHost, FNetUser, FNetRemember ? FNetPassword : AnsiString(), FNetRemember);
    FNetDialog->OnConnect = Method<&Tquarlof1::NetworkConnect>(this);
    FNetDialog->Show();
}

void Tquarlof1::NetworkConnect(TObject*) {
    FNetHost = FNetDialog->Host();
    FNetUser = FNetDialog->User();
    FNetRemember = FNetDialog->Remember();
    FNetPassword = FNetRemember ? FNetDialog->Password() : AnsiString();
    SwitchSource(NetSource(FNetDialog->Address(), FNetHost, FNetUser, FNetDialog->Password()));
}

Tquarlof1::TSource Tquarlof1::NetSource(const TNetAddress& Address, const AnsiString& Host, const AnsiString& User,
                                        const AnsiString& Password) {
    TSource source;
    source.Kind = TSourceKind::Net;
    source.Line.Net = TNetRadio::TSettings{Address, User, Password, ""};
    source.Name = Host;
    source.Opening = "Connecting to " + ShowNetAddress(Address) + " as " + User;
    return source;
}

Tquarlof1::TSource Tquarlof1::SerialSource(int32_t PortNum, const AnsiString& Name) {
    TSource source;
    source.PortNum = PortNum;
    source.Name = Name.empty() ? AnsiString(win32::ComName(PortNum)) : Name;
    return source;
}

Tquarlof1::TSource Tquarlof1::ServerSource(const TSerialServerAddress& Address) const {
    TSource source;
    source.Kind = TSourceKind::Server;
    source.Line.Server = Address;
    // Raw TCP carries no speed: the server's own setting holds.
    source.Line.Speed = Address.Mode == TSerialServerAddress::TMode::Rfc2217 ? uint32_t(FSpeed) : 0;
    source.Line.RaiseLines = !FLinesLow;
    source.Name = ShowSerialServer(Address);
    source.Opening = "Connecting to the serial server at " + source.Name;
    return source;
}

void Tquarlof1::SwitchSource(const TSource& Source) {
    CloseSource();
    if (Source.Kind == TSourceKind::Serial) {
        FSerialPortNum = Source.PortNum;
        FSerialPortName = Source.Name;
        FPortNum = FSerialPortNum;
        FPortName = FSerialPortName;
    } else {
        FBridgeToken = std::make_shared<Tquarlof1*>(this);
        const std::weak_ptr<Tquarlof1*> token = FBridgeToken;
        const TRadioLine::TNotice notice = [token](const std::string& text, TRadioLine::TNoticeKind kind) {
            TThread::ForceQueue([token, text, kind] {
                if (const auto form = token.lock()) (*form)->LineNotice(text, kind);
            });
        };
        int portNum = 0;
        try {
            FBridge = TLineBridge::LinkedAsCom(NetPortFirst, NetPortLast, portNum, [&](TRadioLine::TBytesSink sink) {
                return OpenRadioLine(Source.Line, std::move(sink), notice);
            });
        } catch (const std::exception& e) {
            FBridgeToken.reset();
            MessageDlg(AnsiString(Source.Kind == TSourceKind::Net ? "The network radio" : "The serial server") +
                           " could not be opened.\r" + e.what(),
                       mtError, mbOK, 0);
            OpenPort();  // the serial port again
            ShowPortLabel();
            return;
        }
        FSource = Source.Kind;
        FPortNum = portNum;
        FPortName = Source.Name;
        WriteNote(Source.Opening + " (COM" + std::to_string(portNum) + ")");
    }
    OpenPort();
    ShowPortLabel();
}

void Tquarlof1::CloseSource() {
    StopFinding();
    StopSharing();
    Serial1->SetActive(false);  // before a bridge's pseudo-port goes
    FBridgeToken.reset();  // what is still on its way is no longer shown
    FBridge.reset();  // says goodbye to the radio, and removes the link
    FSource = TSourceKind::Serial;
    FPortNum = FSerialPortNum;
    FPortName = FSerialPortName;
}

void Tquarlof1::LineNotice(const std::string& Text, TRadioLine::TNoticeKind Kind) {
    AnsiString note = Text;
    if (!note.empty()) note[0] = char(std::toupper(static_cast<unsigned char>(note[0])));  // a line of its own
    WriteNote(note);
    switch (Kind) {
    case TRadioLine::TNoticeKind::Connected:
    case TRadioLine::TNoticeKind::Back: comlabel->Font()->SetColor(clBlack); break;
    // As a serial port whose device has gone: red until it is back.
    case TRadioLine::TNoticeKind::Lost: comlabel->Font()->SetColor(clRed); break;
    case TRadioLine::TNoticeKind::Waiting:
    case TRadioLine::TNoticeKind::Gap:
    case TRadioLine::TNoticeKind::Said: break;
    case TRadioLine::TNoticeKind::Fatal: {
        const AnsiString what = FSource == TSourceKind::Net ? "The network radio" : "The serial server";
        CloseSource();
        ShowPortLabel();
        comlabel->Font()->SetColor(clRed);
        MessageDlg(what + " could not be reached.\r" + Text, mtError, mbOK, 0);
        break;
    }
    }
}

// Where the radio was and who logged in; the password only when remembered.
void Tquarlof1::LoadNetSettings() {
    TRegistry reg;
    const AnsiString key = AnsiString(SettingsKey) + "\\" + SettingsNetKey;
    if (!reg.KeyExists(key) || !reg.OpenKey(key, false)) return;
    try {
        FNetHost = reg.ReadString(SettingsNetHost);
        FNetUser = reg.ReadString(SettingsNetUser);
        FNetRemember = reg.GetDataType(SettingsNetPassword) == rdString;
        FNetPassword = FNetRemember ? reg.ReadString(SettingsNetPassword) : AnsiString();
        FNetWasOpen = reg.GetDataType(SettingsNetOpen) == rdInteger && reg.ReadInteger(SettingsNetOpen) == 1;
    } catch (const ERegistryException&) {
        // Values of the wrong type count as none.
    }
}

// The serial server last opened, as it was typed; one that cannot be read counts as none.
void Tquarlof1::LoadServerSettings() {
    TRegistry reg;
    const AnsiString key = AnsiString(SettingsKey) + "\\" + SettingsServerKey;
    if (!reg.KeyExists(key) || !reg.OpenKey(key, false)) return;
    try {
        FServer = ParseSerialServer(reg.ReadString(SettingsServerAddress));
        FServerWasOpen = reg.GetDataType(SettingsServerOpen) == rdInteger && reg.ReadInteger(SettingsServerOpen) == 1;
    } catch (const ERegistryException&) {
    } catch (const std::invalid_argument&) {
    }
}

void Tquarlof1::SaveServerSettings(TRegistry& Reg) {
    if (!FServer) return;  // never used
    Reg.OpenKey(AnsiString(SettingsKey) + "\\" + SettingsServerKey, true);
    Reg.WriteString(SettingsServerAddress, ShowSerialServer(*FServer));
    Reg.WriteInteger(SettingsServerOpen, FServerWasOpen ? 1 : 0);
}

void Tquarlof1::SaveNetSettings(TRegistry& Reg) {
    if (FNetHost.empty() && FNetUser.empty()) return;  // never used
    Reg.OpenKey(AnsiString(SettingsKey) + "\\" + SettingsNetKey, true);
    Reg.WriteString(SettingsNetHost, FNetHost);
    Reg.WriteString(SettingsNetUser, FNetUser);
    if (FNetRemember)
        Reg.WriteString(SettingsNetPassword, FNetPassword);
    else
        Reg.DeleteValue(SettingsNetPassword);
    Reg.WriteInteger(SettingsNetOpen, FNetWasOpen ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Sharing the port with another program

void Tquarlof1::Share1Click(TObject*) {
    if (FShare) {
        StopSharing();
        OpenPort();
        ShowPortLabel();
        return;
    }
    AnsiString path = FSharePath;
    if (!InputQuery("Share this port", "Where the other program finds the port, to open as its serial device:", path))
        return;
    FSharePath = path;
    if (path.starts_with("~/"))
        if (const char* home = std::getenv("HOME")) path = home + path.substr(1);
    const std::string link = std::filesystem::absolute(path).lexically_normal().string();
    const std::string port = win32::ComName(FPortNum);
    StopFinding();
    Serial1->SetActive(false);  // the share opens the port itself
    FShareToken = std::make_shared<Tquarlof1*>(this);
    const std::weak_ptr<Tquarlof1*> token = FShareToken;
    const DWORD speed = DWORD(FSpeed);
    const bool raise = !FLinesLow;
    try {
        FShare = std::make_unique<TPortShare>(
            port, TPortShare::TRadioLine{[=] { return OpenCivLine(port, speed, raise); }, &CloseCivLine}, link,
            [token](TSide side, std::span<const uint8_t> bytes, TWallTime at) {
                TThread::ForceQueue([token, side, copy = std::vector<uint8_t>(bytes.begin(), bytes.end()), at] {
                    if (const auto form = token.lock()) (*form)->ShareBytes(side, copy, at);
                });
            },
            [token](const std::string& text, TPortShare::TNoticeKind kind) {
                TThread::ForceQueue([token, text, kind] {
                    if (const auto form = token.lock()) (*form)->ShareNotice(text, kind);
                });
            });
    } catch (const std::exception& e) {
        FShare.reset();
        FShareToken.reset();
        MessageDlg(AnsiString("The port could not be shared.\r") + e.what(), mtError, mbOK, 0);
        OpenPort();
        return;
    }
    FPipeline.SetSpeed(speed);  // for the echoes
    FPipeline.ResetCounts();    // the share opened the port anew
    ShowCounts();
    Share1->SetChecked(true);
    btSend->SetEnabled(false);  // the other program is the controller
    WriteNote("Sharing " + port + " at " + std::to_string(FSpeed) + " baud as " + link +
              ": >> the program's frames, << the bus's");
}

// Ends a share, if one runs; the port stays closed for the caller to open.
void Tquarlof1::StopSharing() {
    if (!FShare) return;
    FShareToken.reset();  // what is still on its way is no longer shown
    FShare->Stop();
    FShare.reset();
    FPipeline.Flush();
    ArmWaitTimer();  // a wait that the share's queue was to end
    Share1->SetChecked(false);
    btSend->SetEnabled(true);
    WriteNote("Sharing ended");
}

void Tquarlof1::ShareBytes(TSide Side, const std::vector<uint8_t>& Bytes, TWallTime At) {
    FPipeline.SharedBytes(Side, Bytes, At);
    CountTimer1->SetEnabled(true);
    ArmWaitTimer();
}

void Tquarlof1::WaitTimer1Timer(TObject*) {
    WaitTimer1->SetEnabled(false);
    const TWallTime now = std::chrono::system_clock::now();
    if (FShare) {
        // Behind the share's bytes already on their way here: an echo or an
        // answer that came in time is taken before its wait is over.
        const std::weak_ptr<Tquarlof1*> token = FShareToken;
        TThread::ForceQueue([token, now] {
            if (const auto form = token.lock()) (*form)->ExpireWaits(now);
        });
        return;
    }
    ExpireWaits(now);
}

void Tquarlof1::ExpireWaits(TWallTime Now) {
    FPipeline.Expire(Now);
    ArmWaitTimer();
}

void Tquarlof1::ArmWaitTimer() {
    const std::optional<TWallTime> due = FPipeline.Due();
    if (!due) return WaitTimer1->SetEnabled(false);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::system_clock::now()).count();
    WaitTimer1->SetInterval(unsigned(std::max<long long>(1, left)));
    WaitTimer1->SetEnabled(true);
}

void Tquarlof1::ShareNotice(const std::string& Text, TPortShare::TNoticeKind Kind) {
    WriteNote(Text);
    // The label says whether the radio's port is there, as for the window's own.
    if (Kind == TPortShare::TNoticeKind::Gone || Kind == TPortShare::TNoticeKind::Back)
        comlabel->Font()->SetColor(Kind == TPortShare::TNoticeKind::Gone ? clRed : clBlack);
    if (Kind != TPortShare::TNoticeKind::Fatal) return;
    StopSharing();
    OpenPort();
    ShowPortLabel();
}

// A line of plain words in the console, between the frames.
void Tquarlof1::WriteNote(const AnsiString& Text) {
    TFixedFont* font = ColorConsole1->Font();
    font->SetBkColor(clWindow);
    ColorConsole1->WriteString(Text);
    ColorConsole1->WriteString("\r");
}

void Tquarlof1::Serial1Disconnect(TObject*) { comlabel->Font()->SetColor(clRed); }

void Tquarlof1::Serial1Reconnect(TObject*) { comlabel->Font()->SetColor(clBlack); }

void Tquarlof1::FormDestroy(TObject*) {
    FNetWasOpen = OnNetwork();
    FServerWasOpen = FSource == TSourceKind::Server;
    CloseSource();
    try {
        TRegistry reg;
        reg.OpenKey(SettingsKey, true);
        // The serial port, also while a bridged line had a COM link.
        reg.WriteString(SettingsPortName, FSerialPortName);
        reg.WriteInteger(SettingsSpeed, FSpeed);
        reg.WriteInteger(SettingsPortNum, FSerialPortNum);
        reg.WriteString(SettingsLines, FLinesLow ? LinesLow : LinesHigh);
        reg.WriteInteger(SettingsHistory, FHistory);
        reg.WriteInteger(SettingsStamps, FStamps ? 1 : 0);
        reg.WriteInteger(SettingsAnswerWait, FAnswerWait);
        SaveNetSettings(reg);
        SaveServerSettings(reg);
    } catch (const ERegistryException& e) {
        // The window is going away; say why the settings were not kept.
        MessageDlg("The port settings could not be saved.\r" + e.Message(), mtError, mbOK, 0);
    }
}

// ---------------------------------------------------------------------------
// The frame composer

void Tquarlof1::btSendClick(TObject*) {
    AnsiString to = toadr->Text();
    const uint8_t toAdr = FieldByte(SplitOff(to, ','));
    std::string data;
    if (subuse->Checked()) data += char(FieldByte(subedit->Text()));
    const std::array<std::pair<TCheckBox*, TEdit*>, 5> dataFields = {
        {{d1use, Edit1}, {d2use, Edit2}, {d3use, Edit3}, {d4use, Edit4}, {d5use, Edit5}}};
    for (auto [use, edit] : dataFields)
        if (use->Checked()) data += char(FieldByte(edit->Text()));
    if (cbMemCont->Checked()) data.append(MemContent.begin(), MemContent.end());
    const std::string frame = civ::BuildFrame(toAdr, FieldByte(fmadr->Text()), FieldByte(cmdedit->Text()), data);
    Serial1->SendString(frame);
    // Paired with its answer also where no echo comes back (a USB port).
    if (const std::optional<TCivFrame> sent = civ::ParseFrame(frame)) FPipeline.Sent(*sent, std::chrono::system_clock::now());
    ArmWaitTimer();
}

// ---------------------------------------------------------------------------
// The frame receiver

void Tquarlof1::Serial1RxData(TObject*) {
    uint8_t byte;
    while (Serial1->ReadChar(byte) == 1) ReceiveByte(byte);
    // The bytes after the last frame: noise, or the start of the next frame.
    if (FRxTally.Bytes > 0) FPipeline.Received({nullptr, FRxTally.Collect(), std::chrono::system_clock::now()});
    CountTimer1->SetEnabled(true);
    ArmWaitTimer();
}

void Tquarlof1::CountTimer1Timer(TObject*) {
    CountTimer1->SetEnabled(false);
    ShowCounts();
}

void Tquarlof1::ReceiveByte(uint8_t Byte) {
    // Frames from E0 are received whole, so that the pipeline pairs them
    // with their answers before it hides them.
    TCivFrame* completed = ReceiveCivByte(FRxState, FRxFrame, Byte, FRxTally);
    if (!completed) return;
    // Its end byte has just been read from the port.
    FFrameTime = std::chrono::system_clock::now();
    TCivFrame** tail = &FFrameQueue;
    while (*tail) tail = &(*tail)->Next;
    *tail = completed;
    FlushFrames();
}

void Tquarlof1::AbandonFrame() {
    FRxState = rsIdle;
    delete FRxFrame;
    FRxFrame = nullptr;
}

void Tquarlof1::FlushFrames() {
    try {
        while (FFrameQueue) {
            PrintFrame();
            TCivFrame* next = FFrameQueue->Next;
            delete FFrameQueue;
            FFrameQueue = next;
        }
    } catch (const std::exception& e) {
        // The queue must be empty again whatever printing did.
        ReleaseFrames();
        MessageDlg(AnsiString("A received frame could not be shown.\r") + e.what(), mtError, mbOK, 0);
    }
}

// Its line comes back through Line, unless the filters hide it; with it go
// the counts of the bytes that led to it.
void Tquarlof1::PrintFrame() { FPipeline.Received({FFrameQueue, FRxTally.Collect(), FFrameTime}); }

void Tquarlof1::Line(const std::string& Text, TLineKind Kind) {
    TFixedFont* font = ColorConsole1->Font();
    if (Kind == TLineKind::Note) {  // a request that got no answer: red, between the shades
        font->SetColor(clRed);
        font->SetBkColor(clWindow);
        ColorConsole1->WriteString(Text);
        font->SetColor(clWindowText);
        ColorConsole1->WriteString("\r");
        return;
    }
    font->SetBkColor(FShaded ? clSilver : clWindow);
    FShaded = !FShaded;
    ColorConsole1->WriteString(Text);
    font->SetBkColor(clWindow);
    ColorConsole1->WriteString("\r");
}

// ---------------------------------------------------------------------------
// Reading a busy bus

// Labels are only touched when their text or colour changes.
void Tquarlof1::ShowCounts() {
    AnsiString counts = FFilterError;
    const bool noise = counts.empty() && FPipeline.MostlyNoise();
    if (counts.empty()) {
        counts = std::to_string(FPipeline.Frames()) + " frames, " + std::to_string(FPipeline.Hidden()) + " hidden, " +
                 std::to_string(FPipeline.Broken()) + " broken";
        if (const uint64_t stray = FPipeline.Stray(); stray > 0) counts += ", " + std::to_string(stray) + " bytes in no frame";
        if (noise) counts += ": " + std::string(NoiseWarning);
    }
    if (counts != countlabel->Caption()) countlabel->SetCaption(counts);
    TColor colour = FFilterError.empty() && !noise ? clBlack : clRed;
    if (countlabel->Font()->Color() != colour) countlabel->Font()->SetColor(colour);
    AnsiString mark;
    if (ColorConsole1->Paused()) mark = "Paused, " + std::to_string(ColorConsole1->PausedLines()) + " new lines";
    if (mark != pauselabel->Caption()) pauselabel->SetCaption(mark);
    PlaceLabels();
}

void Tquarlof1::Pause1Click(TObject*) {
    ColorConsole1->SetPaused(!ColorConsole1->Paused());
    Pause1->SetChecked(ColorConsole1->Paused());
    ShowCounts();
}

void Tquarlof1::Copy1Click(TObject*) { ColorConsole1->CopyToClipboard(); }

void Tquarlof1::SelectAll1Click(TObject*) { ColorConsole1->SelectAll(); }

void Tquarlof1::Save1Click(TObject*) {
    AnsiString fileName = "bus.txt";
    if (!PromptForFileName(fileName, "Text files (*.txt)|*.txt|All files (*)|*", "txt", "Save the frames", "", true))
        return;
    try {
        ColorConsole1->SaveToFile(fileName);
    } catch (const EInOutError& e) {
        // Nothing is lost: the lines stay, and another place can be tried.
        MessageDlg("The frames could not be saved.\r" + e.Message(), mtError, mbOK, 0);
    }
}

void Tquarlof1::Statistics1Click(TObject*) {
    if (!FStatisticsDialog) FStatisticsDialog = new TStatisticsDialog(this);
    FStatisticsDialog->ShowLines(FPipeline.Statistics());
    FStatisticsDialog->Show();
}

void Tquarlof1::Stamps1Click(TObject*) {
    FStamps = !FStamps;
    Stamps1->SetChecked(FStamps);
    FPipeline.SetStamps(FStamps);
}

// Space pauses and resumes, as the Pause key does; Ctrl+A and Ctrl+C select
// and copy. The console's own keys keep their meaning.
void Tquarlof1::ColorConsole1KeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
    if (Key == VK_SPACE && Shift == 0) {
        Pause1Click(Pause1);
        Key = 0;
    } else if (Key == 'A' && Shift == ssCtrl) {
        SelectAll1Click(SelectAll1);
        Key = 0;
    } else if (Key == 'C' && Shift == ssCtrl) {
        Copy1Click(Copy1);
        Key = 0;
    }
}

// A filter applies as it is typed; one that does not follow the syntax
// leaves the frames unfiltered by it and says why in the counts label.
void Tquarlof1::FilterChange(TObject*) {
    try {
        FPipeline.SetFilter({ParseFrameSpecs(onlyedit->Text()), ParseFrameSpecs(hideedit->Text())});
        FFilterError.clear();
    } catch (const TFrameSpecError& e) {
        FPipeline.SetFilter({});
        FFilterError = e.what();
    }
    ShowCounts();
}

void Tquarlof1::ReleaseFrames() {
    while (FFrameQueue) {
        TCivFrame* next = FFrameQueue->Next;
        delete FFrameQueue;
        FFrameQueue = next;
    }
    AbandonFrame();
}
