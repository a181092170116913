// TSerial with its port closed: line settings as a device control block,
// property rules, error reporting and the assembly of framed messages.
#include "SerialFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The DCB's flags as one word, as the device driver reads it.
DWORD FlagsWord(const DCB& Dcb) {
    DWORD word;
    std::memcpy(&word, reinterpret_cast<const char*>(&Dcb) + 2 * sizeof(DWORD), sizeof word);
    return word;
}

}  // namespace

TEST(SerialSettingsTest, DefaultsAtCreation) {
    TSerial s(nullptr);
    EXPECT_EQ(s.Port(), 1);
    EXPECT_EQ(s.Baudrate(), 9600);
    EXPECT_EQ(s.Parity(), paNone);
    EXPECT_EQ(s.DataBits(), d7bit);
    EXPECT_EQ(s.StopBits(), st1bit);
    EXPECT_EQ(s.RxQueueSize(), 1024);
    EXPECT_EQ(s.TxQueueSize(), 1024);
    EXPECT_EQ(s.FlowMode(), fcNone);
    EXPECT_TRUE(s.CheckParity());
    EXPECT_EQ(s.RxEventMode(), rxNormal);
    EXPECT_EQ(s.MessageStartChar(), 2);
    EXPECT_EQ(s.MessageEndChar(), 3);
    EXPECT_EQ(s.MessageAppendCount(), 0);
    EXPECT_EQ(s.NotifyErrors(), neDialog);
    EXPECT_EQ(s.ErrorCode(), 0);
    EXPECT_TRUE(s.WaitOnTxFull());
    EXPECT_EQ(s.Timeout(), 10000u);
    EXPECT_TRUE(s.WaitTxComplete());
    EXPECT_FALSE(s.Active());
}

TEST(SerialSettingsTest, ApplySettingsBuildsTheDeviceControlBlock) {
    struct Case {
        eFlowControl Flow;
        bool CheckParity;
        DWORD Flags;
    };
    const Case cases[] = {
        {fcNone, false, 0x0001},    {fcNone, true, 0x0003},    {fcRTS_CTS, false, 0x2005}, {fcRTS_CTS, true, 0x2007},
        {fcDTR_DSR, false, 0x0029}, {fcDTR_DSR, true, 0x002B}, {fcXON_XOF, false, 0x0301}, {fcXON_XOF, true, 0x0303},
    };
    TProbeSerial s(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flow " << int(c.Flow) << ", check parity " << c.CheckParity);
        s.SetFlowMode(c.Flow);
        s.SetCheckParity(c.CheckParity);
        s.ApplySettings();
        EXPECT_EQ(FlagsWord(s.FCommDCB), c.Flags);
    }

    struct Framing {
        eDataBits DataBits;
        eParity Parity;
        eStopBits StopBits;
        BYTE ByteSize, ParityValue, StopBitsValue;
    };
    const Framing framings[] = {
        {d7bit, paNone, st1bit, 7, 0, 0}, {d8bit, PaOdd, st2bit, 8, 1, 2},   {d8bit, paEven, st1bit, 8, 2, 0},
        {d7bit, paMark, st2bit, 7, 3, 2}, {d8bit, paSpace, st1bit, 8, 4, 0},
    };
    for (const Framing& f : framings) {
        SCOPED_TRACE(testing::Message() << "parity " << int(f.Parity));
        s.SetDataBits(f.DataBits);
        s.SetParity(f.Parity);
        s.SetStopBits(f.StopBits);
        s.ApplySettings();
        EXPECT_EQ(s.FCommDCB.ByteSize, f.ByteSize);
        EXPECT_EQ(s.FCommDCB.Parity, f.ParityValue);
        EXPECT_EQ(s.FCommDCB.StopBits, f.StopBitsValue);
    }

    s.SetBaudrate(19200);
    s.ApplySettings();
    const DCB& dcb = s.FCommDCB;
    EXPECT_EQ(dcb.DCBlength, 28u);
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.XonLim, 341);
    EXPECT_EQ(dcb.XoffLim, 341);
    EXPECT_EQ(dcb.XonChar, 17);
    EXPECT_EQ(dcb.XoffChar, 19);
    EXPECT_EQ(dcb.ErrorChar, 63);
    EXPECT_EQ(dcb.EofChar, 0);
    EXPECT_EQ(dcb.EvtChar, 0);
    s.SetRxQueueSize(4096);
    s.ApplySettings();
    EXPECT_EQ(s.FCommDCB.XonLim, 1365);
}

TEST(SerialSettingsTest, BaudrateTakesOnlyRatesOfTheList) {
    TRecorder r;
    TSerial s(nullptr);
    for (int rate : {110, 14400, 56000, 115200, 128000, 256000}) {
        s.SetBaudrate(rate);
        EXPECT_EQ(s.Baudrate(), rate);
    }
    EXPECT_TRUE(r.Dialogs.empty());
    s.SetNotifyErrors(neNone);  // the dialog comes whatever this says
    for (int rate : {230400, 0, -9600, 9601}) {
        s.SetBaudrate(rate);
        EXPECT_EQ(s.Baudrate(), 256000);
    }
    EXPECT_EQ(r.Dialogs, std::vector<AnsiString>(4, "Baudrate is not valid"));
}

TEST(SerialSettingsTest, ErrorsOnAClosedPortAreNotifiedAsNotifyErrorsSays) {
    struct Case {
        eNotifyErr Mode;
        bool HandlerAssigned;
        int ErrorCode;
        int Events;
        std::vector<AnsiString> Dialogs;
    };
    const Case cases[] = {
        {neDialog, true, 0, 0, {"The port is not active"}},
        {neEvent, true, -1, 1, {}},
        {neEvent, false, 0, 0, {}},
        {neNone, true, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.Mode) << ", handler " << c.HandlerAssigned);
        TRecorder r;
        TSerial s(nullptr);
        if (c.HandlerAssigned) r.Attach(s);
        s.SetNotifyErrors(c.Mode);
        s.SetModemSignal(moDTR, true);
        EXPECT_EQ(s.ErrorCode(), c.ErrorCode);
        EXPECT_EQ(r.ErrorCount, c.Events);
        EXPECT_EQ(r.Dialogs, c.Dialogs);
    }
}

TEST(SerialSettingsTest, AClosedPortHasEmptyQueuesAndRefusesToSendAndRead) {
    TRecorder r;
    TSerial s(nullptr);
    EXPECT_EQ(s.RxWaiting(), 0);
    EXPECT_EQ(s.TxWaiting(), 0);
    s.SetActive(false);  // closing a closed port does nothing
    EXPECT_TRUE(r.Dialogs.empty());

    s.SendString("abc");
    uint8_t c = 0x55;
    EXPECT_EQ(s.ReadChar(c), 0);
    EXPECT_EQ(c, 0x55);
    EXPECT_EQ(r.Dialogs, std::vector<AnsiString>(2, "The port is not active"));
    EXPECT_EQ(s.ErrorCode(), 0);
}

TEST(SerialSettingsTest, MessageAssemblyFollowsStartEndAndAppendCount) {
    struct Case {
        const char* Name;
        char Start, End;
        uint16_t AppendCount;
        std::string Input;
        std::vector<std::string> Delivered;
        std::string BufferAfter;
    };
    const Case cases[] = {
        {"bytes around a message are dropped",
         2,
         3,
         0,
         "\x41\x02\x41\x42\x03\x43",
         {"\x02\x41\x42\x03"},
         "\x02\x41\x42\x03"},
        {"appended bytes are taken whatever they are",
         2,
         3,
         2,
         "\x02\x41\x03\x02\x03\x44",
         {"\x02\x41\x03\x02\x03"},
         "\x02\x41\x03\x02\x03"},
        {"a start character restarts the message", 2, 3, 0, "\x02\x41\x02\x42\x03", {"\x02\x42\x03"}, "\x02\x42\x03"},
        {"an end character while idle is dropped", 2, 3, 0, "\x03\x41\x02\x41\x03", {"\x02\x41\x03"}, "\x02\x41\x03"},
        {"an end character after a delivery is dropped",
         2,
         3,
         0,
         "\x02\x41\x03\x03\x42",
         {"\x02\x41\x03"},
         "\x02\x41\x03"},
        {"messages one after the other",
         2,
         3,
         1,
         "\x02\x41\x03\x30\x02\x42\x03\x31",
         {"\x02\x41\x03\x30", "\x02\x42\x03\x31"},
         "\x02\x42\x03\x31"},
        {"start equal to end never delivers", 2, 2, 0, "\x02\x41\x02\x42\x02", {}, "\x02"},
        {"zero bytes are bytes",
         0,
         3,
         0,
         std::string("\x00\x41\x00\x03", 4),
         {std::string("\x00\x03", 2)},
         std::string("\x00\x03", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TProbeSerial s(nullptr);
        std::vector<std::string> delivered;
        for (char b : c.Input)
            if (s.AssembleMessageByte(uint8_t(b), c.Start, c.End, c.AppendCount)) delivered.push_back(s.FMsgBuffer);
        EXPECT_EQ(delivered, c.Delivered);
        EXPECT_EQ(s.FMsgBuffer, c.BufferAfter);
    }
}
