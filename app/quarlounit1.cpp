#include "quarlounit1.h"

#include "civ/quarlo_composer.h"
#include "console/TextStream.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"
#include "port/SavedPort.h"
#include "port/UserNamesFile.h"
#include "port/quarlo_settings.h"

#include <algorithm>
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
        LoadViewSettings();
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
    }
    // At least the rows in view; at most what the memory limit allows.
    FHistory = std::clamp(FHistory, 100, 1000000);
    ColorConsole1->SetHistoryLines(FHistory);
    Stamps1->SetChecked(FStamps);
}

void Tquarlof1::OpenPort() {
    Serial1->SetPort(FPortNum);
    Serial1->SetBaudrate(FSpeed);
    FSpeed = Serial1->Baudrate();  // a refused rate leaves the one in use: shown and saved
    comlabel->Font()->SetColor(clBlack);
    // The counts are those of this opening.
    FFrames = FHidden = FBroken = 0;
    ShowCounts();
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
        reg.WriteInteger(SettingsHistory, FHistory);
        reg.WriteInteger(SettingsStamps, FStamps ? 1 : 0);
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
    ShowCounts();
}

void Tquarlof1::ReceiveByte(uint8_t Byte) {
    const TRxState before = FRxState;
    const bool building = FRxFrame != nullptr;
    TCivFrame* completed = ReceiveCivByte(FRxState, FRxFrame, Byte);
    if (!completed) {
        if (CivFrameBroken(before, building, FRxFrame, Byte)) ++FBroken;
        return;
    }
    ++FFrames;
    // Its end byte has just been read from the port.
    FFrameTime = std::chrono::system_clock::now();
    if (!FFilter.Shows(*completed)) {
        ++FHidden;
        delete completed;
        return;
    }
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
    if (FStamps) FStamp.Append(FLine, FFrameTime);
    AppendFrameLine(FLine, *FFrameQueue);
    ColorConsole1->WriteString(FLine);
    font->SetBkColor(clWindow);
    ColorConsole1->WriteString("\r");
}

// ---------------------------------------------------------------------------
// Reading a busy bus

// Runs after every hand-over of received bytes: labels are only touched when
// their text or colour changes.
void Tquarlof1::ShowCounts() {
    AnsiString counts = FFilterError;
    if (counts.empty())
        counts = std::to_string(FFrames) + " frames, " + std::to_string(FHidden) + " hidden, " +
                 std::to_string(FBroken) + " broken";
    if (counts != countlabel->Caption()) countlabel->SetCaption(counts);
    TColor colour = FFilterError.empty() ? clBlack : clRed;
    if (countlabel->Font()->Color() != colour) countlabel->Font()->SetColor(colour);
    AnsiString mark;
    if (ColorConsole1->Paused()) mark = "Paused, " + std::to_string(ColorConsole1->PausedLines()) + " new lines";
    if (mark != pauselabel->Caption()) pauselabel->SetCaption(mark);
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

void Tquarlof1::Stamps1Click(TObject*) {
    FStamps = !FStamps;
    Stamps1->SetChecked(FStamps);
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
        FFilter = {ParseFrameSpecs(onlyedit->Text()), ParseFrameSpecs(hideedit->Text())};
        FFilterError.clear();
    } catch (const TFrameSpecError& e) {
        FFilter = {};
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
