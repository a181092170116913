// What the serial component tests share: a component whose inner state can
// be read, a recorder for its events and dialogs, and message pumping.
#pragma once

#include "serial/Serial4.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Opens the inner state of the component to the tests.
class TProbeSerial : public TSerial {
public:
    using TSerial::ApplySettings;
    using TSerial::AssembleMessageByte;
    using TSerial::FCommDCB;
    using TSerial::FCommTimeouts;
    using TSerial::FMsgBuffer;
    using TSerial::FMsgState;
    using TSerial::TSerial;
    unsigned Openings() const { return FOpenCount; }
    unsigned WaitPasses() const { return FEventThread->WaitPasses(); }
    pid_t EventThreadId() const { return FEventThread->SystemThreadId(); }
    void SetPaceClock(TPaceClock& Clock) { FEventThread->SetPaceClock(Clock); }
};

// Receives the component's events and the dialogs shown meanwhile.
class TRecorder : public TObject {
public:
    TRecorder() {
        SetMessageDlgHook([this](const AnsiString& Msg, TMsgDlgType) {
            Dialogs.push_back(Msg);
            return mrOk;
        });
    }
    ~TRecorder() override { SetMessageDlgHook(nullptr); }

    // Binds the handlers; OnRxData reads until ReadChar gives 0.
    void Attach(TSerial& Serial) {
        FSerial = &Serial;
        Serial.OnRxData = Method<&TRecorder::RxData>(this);
        Serial.OnMessage = Method<&TRecorder::Message>(this);
        Serial.OnError = Method<&TRecorder::Error>(this);
        Serial.OnTxEmpty = Method<&TRecorder::TxEmpty>(this);
        Serial.OnSignalChange = Method<&TRecorder::SignalChange>(this);
        Serial.OnDisconnect = Method<&TRecorder::Disconnect>(this);
        Serial.OnReconnect = Method<&TRecorder::Reconnect>(this);
    }

    void RxData(TObject*) {
        ++RxDataCount;
        uint8_t c = 0;
        int n;
        do {
            n = FSerial->ReadChar(c);
            ReadResults.push_back(n);
            if (n == 1) Received += char(c);
        } while (n == 1);
    }
    void Message(TObject*, const AnsiString& Text) { Messages.push_back(Text); }
    void Error(TObject*) { ++ErrorCount; }
    void TxEmpty(TObject*) { ++TxEmptyCount; }
    void SignalChange(TObject*, eModemInSignal Signal, bool State) { Signals.emplace_back(Signal, State); }
    void Disconnect(TObject*) { ++Disconnects; }
    void Reconnect(TObject*) { ++Reconnects; }

    std::vector<AnsiString> Dialogs;
    std::vector<AnsiString> Messages;
    std::vector<int> ReadResults;
    std::string Received;
    int RxDataCount = 0;
    int ErrorCount = 0;
    int TxEmptyCount = 0;
    std::vector<std::pair<eModemInSignal, bool>> Signals;
    int Disconnects = 0;
    int Reconnects = 0;

private:
    TSerial* FSerial = nullptr;
};

// Serves GUI messages (and with them the event thread's hand-overs) until
// Done holds; false if it does not within Limit.
inline bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void PumpFor(std::chrono::milliseconds Period) {
    PumpUntil([] { return false; }, Period);
}

// A component set up as the main window sets it up, on a pseudo-terminal
// linked as COM3 in a temporary settings home, with a recorder attached.
class SerialOnPtyTest : public testing::Test {
protected:
    void SetUp() override {
        FPty.LinkAs(3);
        FSerial = std::make_unique<TProbeSerial>(nullptr);
        FSerial->SetPort(3);
        FSerial->SetDataBits(d8bit);
        FSerial->SetCheckParity(false);
        FRec.Attach(*FSerial);
    }
    void TearDown() override { FSerial.reset(); }

    // Opens the port and waits until its thread has gone to wait for events.
    void Open() {
        FSerial->SetActive(true);
        ASSERT_TRUE(PumpUntil([&] { return FSerial->WaitPasses() >= 1; }));
    }

    TApplication FApp;
    TempConfigHome FHome;
    Pty FPty;
    TRecorder FRec;
    std::unique_ptr<TProbeSerial> FSerial;
};
