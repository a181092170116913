#include "quarlounit1.h"

#include "civ/quarlo_composer.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"
#include "port/SavedPort.h"
#include "port/UserNamesFile.h"
#include "port/quarlo_settings.h"

#include <array>
#include <utility>

Tquarlof1* quarlof1 = nullptr;

Tquarlof1::Tquarlof1(TComponent* AOwner) : TForm(AOwner) { LoadFormDescription(); }

Tquarlof1::~Tquarlof1() { ReleaseFrames(); }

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
        if (LoadSettings()) {
            OpenPort();
        } else {
            FPortNum = DefaultPortNum;
            FPortName = "COM" + std::to_string(FPortNum);
            FSpeed = DefaultSpeed;
        }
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

void Tquarlof1::OpenPort() {
    Serial1->SetPort(FPortNum);
    Serial1->SetBaudrate(FSpeed);
    FSpeed = Serial1->Baudrate();  // a refused rate leaves the one in use: shown and saved
    comlabel->Font()->SetColor(clBlack);
    try {
        Serial1->SetActive(true);
    } catch (const Exception&) {
        MessageDlg("COM-Port not valid or in use.\rCheck hardware or select other COM-Port.", mtError, mbOK, 0);
        Serial1->SetActive(false);
        comlabel->Font()->SetColor(clRed);
    }
}

void Tquarlof1::ShowPortLabel() { comlabel->SetCaption(FPortName + ":, " + std::to_string(FSpeed)); }

void Tquarlof1::COM11Click(TObject* Sender) {
    int tag = static_cast<TMenuItem*>(Sender)->Tag();
    FPortName = "COM" + std::to_string(tag);
    FPortNum = tag;
    Serial1->SetActive(false);
    OpenPort();
    ShowPortLabel();
}

void Tquarlof1::N12001Click(TObject* Sender) {
    FSpeed = static_cast<TMenuItem*>(Sender)->Tag();
    Serial1->SetActive(false);
    OpenPort();
    ShowPortLabel();
}

void Tquarlof1::Serial1Disconnect(TObject*) { comlabel->Font()->SetColor(clRed); }

void Tquarlof1::Serial1Reconnect(TObject*) { comlabel->Font()->SetColor(clBlack); }

void Tquarlof1::FormDestroy(TObject*) {
    Serial1->SetActive(false);
    try {
        TRegistry reg;
        reg.OpenKey(SettingsKey, true);
        reg.WriteString(SettingsPortName, FPortName);
        reg.WriteInteger(SettingsSpeed, FSpeed);
        reg.WriteInteger(SettingsPortNum, FPortNum);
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
    Serial1->SendString(civ::BuildFrame(toAdr, FieldByte(fmadr->Text()), FieldByte(cmdedit->Text()), data));
}

// ---------------------------------------------------------------------------
// The frame receiver

void Tquarlof1::Serial1RxData(TObject*) {
    uint8_t byte;
    while (Serial1->ReadChar(byte) == 1) ReceiveByte(byte);
}

void Tquarlof1::ReceiveByte(uint8_t Byte) {
    TCivFrame* completed = ReceiveCivByte(FRxState, FRxFrame, Byte);
    if (!completed) return;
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

void Tquarlof1::PrintFrame() {
    TFixedFont* font = ColorConsole1->Font();
    font->SetBkColor(FShaded ? clSilver : clWindow);
    FShaded = !FShaded;
    FLine.clear();
    AppendFrameLine(FLine, *FFrameQueue);
    ColorConsole1->WriteString(FLine);
    font->SetBkColor(clWindow);
    ColorConsole1->WriteString("\r");
}

void Tquarlof1::ReleaseFrames() {
    while (FFrameQueue) {
        TCivFrame* next = FFrameQueue->Next;
        delete FFrameQueue;
        FFrameQueue = next;
    }
    AbandonFrame();
}
