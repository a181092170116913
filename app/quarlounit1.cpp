#include "quarlounit1.h"

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"

#include <array>
#include <cstdio>

Tquarlof1* quarlof1 = nullptr;

namespace {

const char SettingsKey[] = "SOFTWARE\\Morvel-soft\\icom-civ";

// The fixed 20 bytes of memory-channel content that the composer can append:
// 145.225 MHz as five BCD bytes, settings, and the name "Test1234".
constexpr std::array<uint8_t, 20> MemContent = {0x00, 0x50, 0x22, 0x45, 0x01, 0x01, 0x01, 0x13, 0x15, 0x01,
                                                0x00, 0x00, 0x54, 0x65, 0x73, 0x74, 0x31, 0x32, 0x33, 0x34};

// A typed field as a byte: hexadecimal digits from the first character on,
// up to the first other character or the digit that would pass 32 bits;
// the low 8 bits of that value. Text that is no number gives 0.
uint8_t FieldByte(const AnsiString& Text) {
    uint32_t value = 0;
    for (char c : Text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            break;
        if (value > (UINT32_MAX - uint32_t(digit)) / 16) break;
        value = value * 16 + uint32_t(digit);
    }
    return uint8_t(value);
}

}  // namespace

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
}

void Tquarlof1::FormActivate(TObject*) {
    if (!FActivated) {
        if (LoadSettings()) {
            OpenPort();
        } else {
            FPortName = "COM2";
            FPortNum = 2;
            FSpeed = 9600;
        }
    }
    ShowPortLabel();
    FActivated = true;
}

// Reads port name, number and speed. Settings that are incomplete, of the
// wrong type or name no port of 1..9 count as no settings at all.
bool Tquarlof1::LoadSettings() {
    TRegistry reg;
    if (!reg.KeyExists(SettingsKey) || !reg.OpenKey(SettingsKey, false)) return false;
    AnsiString portName;
    int speed, portNum;
    try {
        portName = reg.ReadString("port");
        speed = reg.ReadInteger("speed");
        portNum = reg.ReadInteger("pnum");
    } catch (const ERegistryException&) {
        return false;
    }
    if (portNum < 1 || portNum > 9) return false;
    FPortName = portName;
    FSpeed = speed;
    FPortNum = portNum;
    return true;
}

void Tquarlof1::OpenPort() {
    Serial1->SetPort(FPortNum);
    Serial1->SetBaudrate(FSpeed);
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
        reg.WriteString("port", FPortName);
        reg.WriteInteger("speed", FSpeed);
        reg.WriteInteger("pnum", FPortNum);
    } catch (const ERegistryException& e) {
        // The window is going away; say why the settings were not kept.
        MessageDlg("The port settings could not be saved.\r" + e.Message(), mtError, mbOK, 0);
    }
}

// ---------------------------------------------------------------------------
// The frame composer

void Tquarlof1::btSendClick(TObject*) {
    std::array<uint8_t, 40> buffer{};  // the longest frame and a terminating zero
    size_t n = 0;
    buffer[n++] = 0xFE;
    buffer[n++] = 0xFE;
    AnsiString to = toadr->Text();
    buffer[n++] = FieldByte(SplitOff(to, ','));
    buffer[n++] = FieldByte(fmadr->Text());
    buffer[n++] = FieldByte(cmdedit->Text());
    if (subuse->Checked()) buffer[n++] = FieldByte(subedit->Text());
    const std::array<std::pair<TCheckBox*, TEdit*>, 5> dataFields = {
        {{d1use, Edit1}, {d2use, Edit2}, {d3use, Edit3}, {d4use, Edit4}, {d5use, Edit5}}};
    for (auto [use, edit] : dataFields)
        if (use->Checked()) buffer[n++] = FieldByte(edit->Text());
    if (cbMemCont->Checked())
        for (uint8_t b : MemContent) buffer[n++] = b;
    buffer[n++] = 0xFD;
    buffer[n] = 0;
    Serial1->SendString(AnsiString(reinterpret_cast<const char*>(buffer.data()), n));
}

// ---------------------------------------------------------------------------
// The frame receiver

void Tquarlof1::Serial1RxData(TObject*) {
    uint8_t byte;
    while (Serial1->ReadChar(byte) == 1) ReceiveByte(byte);
}

void Tquarlof1::ReceiveByte(uint8_t Byte) {
    struct Transition {
        TRxState State;
        uint8_t Low, High;
        void (Tquarlof1::*Action)(uint8_t);
        TRxState Next;
    };
    // A byte that matches no row abandons the frame.
    static constexpr Transition Receiver[] = {
        {rsIdle, 0xFE, 0xFE, nullptr, rsSync},
        {rsSync, 0xFE, 0xFE, &Tquarlof1::StartFrame, rsToAdr},
        {rsToAdr, 0x00, 0xEF, &Tquarlof1::TakeToAdr, rsFmAdr},
        {rsFmAdr, 0x00, 0xDF, &Tquarlof1::TakeFmAdr, rsCmd},
        {rsFmAdr, 0xE1, 0xEF, &Tquarlof1::TakeFmAdr, rsCmd},  // E0, the controller, is refused
        {rsCmd, 0x00, 0x1F, &Tquarlof1::TakeCmd, rsData},
        {rsCmd, 0xFA, 0xFB, &Tquarlof1::TakeCmd, rsData},
        {rsData, 0xFD, 0xFD, &Tquarlof1::CompleteFrame, rsIdle},
        {rsData, 0x00, 0xFF, &Tquarlof1::TakeData, rsData},
    };
    for (const Transition& t : Receiver) {
        if (t.State != FRxState || Byte < t.Low || Byte > t.High) continue;
        FRxState = t.Next;
        if (t.Action) (this->*t.Action)(Byte);
        return;
    }
    AbandonFrame();
}

void Tquarlof1::StartFrame(uint8_t) { FRxFrame = new TCivFrame{}; }

void Tquarlof1::TakeToAdr(uint8_t Byte) { FRxFrame->ToAdr = Byte; }

void Tquarlof1::TakeFmAdr(uint8_t Byte) { FRxFrame->FmAdr = Byte; }

void Tquarlof1::TakeCmd(uint8_t Byte) { FRxFrame->Cmd = Byte; }

void Tquarlof1::TakeData(uint8_t Byte) {
    if (FRxFrame->Len == int16_t(sizeof FRxFrame->Data)) {
        AbandonFrame();  // no room for a 257th data byte
        return;
    }
    FRxFrame->Data[FRxFrame->Len++] = Byte;
}

void Tquarlof1::AbandonFrame() {
    FRxState = rsIdle;
    delete FRxFrame;
    FRxFrame = nullptr;
}

void Tquarlof1::CompleteFrame(uint8_t) {
    TCivFrame** tail = &FFrameQueue;
    while (*tail) tail = &(*tail)->Next;
    *tail = FRxFrame;
    FRxFrame = nullptr;
    FlushFrames();
    FRxState = rsIdle;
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
    const TCivFrame& r = *FFrameQueue;
    TFixedFont* font = ColorConsole1->Font();
    font->SetBkColor(FShaded ? clSilver : clWindow);
    FShaded = !FShaded;

    AnsiString hex;
    auto addHex = [&hex](uint8_t b) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", b);
        hex += text;
    };
    addHex(r.FmAdr);
    addHex(r.ToAdr);
    addHex(r.Cmd);
    for (int i = 0; i < r.Len; ++i) addHex(r.Data[i]);
    ColorConsole1->WriteString(hex);
    for (size_t column = hex.size(); column < 40; ++column) ColorConsole1->WriteChar(' ');

    ColorConsole1->WriteString(AddressName(r.FmAdr));
    ColorConsole1->WriteChar('>');
    ColorConsole1->WriteString(AddressName(r.ToAdr));
    ColorConsole1->WriteChar(':');
    ColorConsole1->WriteString(CommandName(r.Cmd));
    ColorConsole1->WriteChar(':');
    ColorConsole1->WriteString(DecodeFrame(r));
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
