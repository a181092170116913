#include "Serial4.h"

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/ComNames.h"
#include "platform/win32/Devices.h"


#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr int Baudrates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                             19200, 38400, 56000, 57600, 115200, 128000, 256000};

// The events that opening asks for: received characters, transmit queue
// empty, the CTS, DSR and RLSD lines, breaks and rings.
constexpr DWORD EventMask = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_RING;
static_assert(EventMask == 0x017D);

// The component's own error codes: entry -Code - 1.
constexpr const char* OwnErrors[] = {
    "The port is not active",         // -1
    "String too long for Tx buffer",  // -2
    "The port's device has gone; the port opens again by itself when the device is back",  // -3
};

struct FlowSetting {
    bool OutxCtsFlow;
    bool OutxDsrFlow;
    DWORD DtrControl;
    bool XonXoff;  // fOutX and fInX
    DWORD RtsControl;
};
// By eFlowControl.
constexpr FlowSetting FlowSettings[] = {
    /* fcNone    */ {false, false, DTR_CONTROL_DISABLE, false, RTS_CONTROL_DISABLE},
    /* fcRTS_CTS */ {true, false, DTR_CONTROL_DISABLE, false, RTS_CONTROL_HANDSHAKE},
    /* fcDTR_DSR */ {false, true, DTR_CONTROL_HANDSHAKE, false, RTS_CONTROL_DISABLE},
    /* fcXON_XOF */ {false, false, DTR_CONTROL_DISABLE, true, RTS_CONTROL_DISABLE},
};

constexpr BYTE ByteSizes[] = {7, 8};                          // by eDataBits
constexpr BYTE StopBitsValues[] = {ONESTOPBIT, TWOSTOPBITS};  // by eStopBits

struct ModemFunctions {
    DWORD Set;
    DWORD Clear;
};
constexpr ModemFunctions ModemOutFunctions[] = {{SETRTS, CLRRTS}, {SETDTR, CLRDTR}};  // by eModemOutSignal

// Message assembly states (FMsgState).
enum : uint8_t { msIdle = 0, msInMessage = 1, msAppending = 2, msDelivered = 3 };

void ProcessMessages() {
    if (Application) Application->ProcessMessages();
}


}  // namespace

// ---------------------------------------------------------------------------
// TSerial

TSerial::TSerial(TComponent* AOwner) : TComponent(AOwner) {
    FPort = 1;
    FBaudrate = 9600;
    FParity = paNone;
    FDataBits = d7bit;
    FStopBits = st1bit;
    FActive = false;
    FRxQueueSize = 1024;
    FTxQueueSize = 1024;
    FFlowMode = fcNone;
    FCheckParity = true;
    FRxEventMode = rxNormal;
    FMessageStartChar = 2;
    FMessageEndChar = 3;
    FMessageAppendCount = 0;
    FMsgState = msIdle;
    FAppendLeft = 0;
    FNotifyErrors = neDialog;
    FWaitOnTxFull = true;
    FTimeout = 10000;
    FWaitTxComplete = true;
    FCTSState = false;
    FDSRState = false;
    FRLSDState = false;
    FIoRecord.Offset = 0;
    FIoRecord.OffsetHigh = 0;
    // Automatic reset, initially signalled. Unnamed: a name would give every
    // component the same event, and one port's completed write would then
    // end another port's wait.
    FIoRecord.hEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    FEventThread = std::make_unique<TEventThread>(this);
    FThreadBusy = false;
    FClosing = false;
}

TSerial::~TSerial() {
    RestartPort(false);
    // Asks the thread to end, releases a hand-over that it waits in and
    // joins it: it never touches the component after this.
    FEventThread.reset();
    CloseHandle(FIoRecord.hEvent);
}

void TSerial::SetPort(sPorts Value) {
    if (Value == FPort) return;
    FPort = Value;
    RestartPort(FActive);
}

void TSerial::SetBaudrate(int Value) {
    if (std::find(std::begin(Baudrates), std::end(Baudrates), Value) == std::end(Baudrates)) {
        MessageDlg("Baudrate is not valid", mtError, mbOK, 0);
        return;
    }
    if (Value == FBaudrate) return;
    FBaudrate = Value;
    RestartPort(FActive);
}

void TSerial::SetParity(eParity Value) {
    if (Value == FParity) return;
    FParity = Value;
    RestartPort(FActive);
}

void TSerial::SetDataBits(eDataBits Value) {
    if (Value == FDataBits) return;
    FDataBits = Value;
    RestartPort(FActive);
}

void TSerial::SetStopBits(eStopBits Value) {
    if (Value == FStopBits) return;
    FStopBits = Value;
    RestartPort(FActive);
}

void TSerial::SetRxQueueSize(uint16_t Value) {
    FRxQueueSize = Value;
    RestartPort(FActive);
}

void TSerial::SetTxQueueSize(uint16_t Value) {
    FTxQueueSize = Value;
    RestartPort(FActive);
}

void TSerial::SetFlowMode(eFlowControl Value) {
    if (Value == FFlowMode) return;
    FFlowMode = Value;
    RestartPort(FActive);
}

void TSerial::SetCheckParity(bool Value) {
    if (Value == FCheckParity) return;
    FCheckParity = Value;
    RestartPort(FActive);
}

void TSerial::SetTimeout(uint32_t Value) {
    if (Value == FTimeout) return;
    FTimeout = Value;
    RestartPort(FActive);
}

void TSerial::SetActive(bool Value) { RestartPort(Value); }

int TSerial::RxWaiting() {
    if (!FActive) return 0;
    UpdateStatus();
    return int(FCommStatus.cbInQue);
}

int TSerial::TxWaiting() {
    if (!FActive) return 0;
    UpdateStatus();
    return int(FCommStatus.cbOutQue);
}

void TSerial::RestartPort(bool Open) {
    StopWatching();  // the user has chosen: a lost port is no longer waited for
    if (FActive) ClosePort();
    if (Open) OpenPort();
}

void TSerial::StopWatching() {
    if (HANDLE watch = FDeviceWatch.exchange(nullptr)) CloseHandle(watch);  // ends the thread's wait
}

std::string TSerial::PortName() const { return win32::ComName(FPort); }

void TSerial::OpenPort() {
    const std::string name = PortName();
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    // Raised before anything is recorded or notified: the caller tells the
    // user in its own words.
    if (handle == INVALID_HANDLE_VALUE)
        throw ESerialError(AnsiString("Cannot open ") + name + ": " + SysErrorMessage(GetLastError()));
    FCommHandle = handle;
    // First of all, before the slow line settings: the pulse that open()
    // gave them stays as short as it can be.
    if (!FRaiseLinesOnOpen) {
        EscapeCommFunction(handle, CLRDTR);  // a pseudo-terminal refuses: no matter
        EscapeCommFunction(handle, CLRRTS);
    }
    if (!SetupComm(handle, FRxQueueSize, FTxQueueSize)) CheckLastError();
    ++FOpenCount;  // before FActive: the event thread reads them the other way round
    FActive = true;
    ApplySettings();
    if (FRaiseLinesOnOpen) {
        SetModemSignal(moDTR, true);
        SetModemSignal(moRTS, true);
    }
    StartEvents();
}

void TSerial::StartEvents() {
    if (!SetCommMask(FCommHandle, EventMask)) CheckLastError();
    FEventsOpening = unsigned(FOpenCount);
    FEventThread->Resume();  // starts it the first time; it runs on afterwards
}

void TSerial::ClosePort() {
    HANDLE handle = FCommHandle;
    if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT)) CheckLastError();
    SetModemSignal(moDTR, false);
    SetModemSignal(moRTS, false);
    FActive = false;
    // Clearing the mask ends the thread's wait; the thread dispatches
    // nothing for it.
    FClosing = true;
    if (!SetCommMask(handle, 0)) CheckLastError();
    FClosing = false;
    if (!CloseHandle(handle)) CheckLastError();
    // Bounded: a thread held up in a hand-over to this thread cannot answer.
    for (int i = 0; i < 10 && FThreadBusy; ++i) Sleep(75);
}

void TSerial::ApplySettings() {
    const FlowSetting& flow = FlowSettings[FFlowMode];
    FCommDCB = DCB{};
    FCommDCB.DCBlength = sizeof(DCB);
    FCommDCB.BaudRate = DWORD(FBaudrate);
    FCommDCB.fBinary = 1;
    FCommDCB.fParity = FCheckParity ? 1 : 0;
    FCommDCB.fOutxCtsFlow = flow.OutxCtsFlow;
    FCommDCB.fOutxDsrFlow = flow.OutxDsrFlow;
    FCommDCB.fDtrControl = flow.DtrControl;
    FCommDCB.fOutX = flow.XonXoff;
    FCommDCB.fInX = flow.XonXoff;
    FCommDCB.fRtsControl = flow.RtsControl;
    FCommDCB.XonLim = FRxQueueSize / 3;
    FCommDCB.XoffLim = FRxQueueSize / 3;
    FCommDCB.ByteSize = ByteSizes[FDataBits];
    FCommDCB.Parity = BYTE(FParity);
    FCommDCB.StopBits = StopBitsValues[FStopBits];
    FCommDCB.XonChar = 17;
    FCommDCB.XoffChar = 19;
    FCommDCB.ErrorChar = 63;
    if (!FActive) return;

    if (!SetCommState(FCommHandle, &FCommDCB)) CheckLastError();
    // Reads return at once with what the receive queue holds.
    FCommTimeouts.ReadIntervalTimeout = MAXDWORD;
    FCommTimeouts.ReadTotalTimeoutMultiplier = 0;
    FCommTimeouts.ReadTotalTimeoutConstant = 0;
    // Without flow control the write time-outs stay as they are: zero, or
    // what an earlier opening under a flow mode set.
    if (FFlowMode != fcNone) {
        FCommTimeouts.WriteTotalTimeoutMultiplier = 0;
        FCommTimeouts.WriteTotalTimeoutConstant = FTimeout;
    }
    if (!SetCommTimeouts(FCommHandle, &FCommTimeouts)) CheckLastError();
}

bool TSerial::UpdateStatus() {
    if (!FActive) return false;
    DWORD errors;  // line errors are cleared by the call and dropped
    if (ClearCommError(FCommHandle, &errors, &FCommStatus)) return true;
    CheckLastError();
    return false;
}

void TSerial::SetModemSignal(eModemOutSignal Signal, bool State) {
    if (!FActive) {
        NotifyNotOpen();
        return;
    }
    const ModemFunctions& f = ModemOutFunctions[Signal];
    // Ignored: a device without modem lines (a pseudo-terminal) refuses.
    EscapeCommFunction(FCommHandle, State ? f.Set : f.Clear);
}

bool TSerial::CheckLastError() { return CheckError(GetLastError()); }

bool TSerial::CheckError(DWORD Code) {
    FErrorCode = int32_t(Code);
    if (Code == ERROR_IO_PENDING) return false;
    switch (FNotifyErrors) {
    case neDialog:
        ShowError(FErrorCode);
        break;
    case neEvent:
        if (OnError.Assigned()) OnError(this);
        break;
    case neNone:
        break;
    }
    return true;
}

void TSerial::NotifyError(int Code) {
    switch (FNotifyErrors) {
    case neDialog:
        ShowError(Code);
        break;
    case neEvent:
        if (OnError.Assigned()) {
            FErrorCode = Code;
            OnError(this);
        }
        break;
    case neNone:
        break;
    }
}

void TSerial::NotifyNotOpen() { NotifyError(FDeviceWatch ? -3 : -1); }

void TSerial::PortFailed(DWORD Code) {
    // Nothing can be done on the dead port any more, so none of the closing
    // steps is tried (each would only report another failure). Closing its
    // handle also ends a wait of the thread on it.
    const auto letGo = [this] {
        FActive = false;
        CloseHandle(FCommHandle);
        HANDLE watch = CreateDeviceWatchA(PortName().c_str());
        if (watch != INVALID_HANDLE_VALUE) FDeviceWatch = watch;
        if (OnDisconnect.Assigned()) OnDisconnect(this);
    };
    const bool gone = win32::DeviceGone(Code) && FActive;
    if (!gone || FNotifyErrors != neDialog) {
        const unsigned opening = FOpenCount;
        CheckError(Code);
        // The error event may have closed or opened the port.
        if (gone && FActive && FOpenCount == opening) letGo();
        return;
    }
    // The box comes after the hand-over: the port is let go, watched for and
    // opened again while the box waits for OK.
    letGo();
    FErrorCode = int32_t(Code);
    TThread::ForceQueue([text = ErrorText(int(Code))] { MessageDlg(text, mtError, mbOK, 0); });
}

bool TSerial::TryReopen(HANDLE Watch) {
    if (FDeviceWatch != Watch) return false;
    try {
        OpenPort();
    } catch (const ESerialError&) {
        return false;  // not back yet
    }
    StopWatching();
    if (OnReconnect.Assigned()) OnReconnect(this);
    return true;
}

AnsiString TSerial::ErrorText(int Code) {
    if (Code > 0) return SysErrorMessage(DWORD(Code));
    if (-Code - 1 >= 0 && -Code - 1 < int(std::size(OwnErrors))) return OwnErrors[-Code - 1];
    return AnsiString();
}

void TSerial::ShowError(int Code) { MessageDlg(ErrorText(Code), mtError, mbOK, 0); }

void TSerial::SendString(const AnsiString& S) {
    if (!FActive) {
        NotifyNotOpen();
        return;
    }
    if (S.empty()) return;
    // A string that can never fit would wait for room for ever.
    if (S.size() > FTxQueueSize) {
        NotifyError(-2);
        return;
    }
    if (FWaitOnTxFull) {
        // Waits for room in the transmit queue (TxQueueSize - TxWaiting)
        // while the GUI goes on: handlers may run in here. The wait also ends
        // when no room can come: the port was closed meanwhile, its status
        // cannot be read or the application is quitting.
        while (FActive && UpdateStatus() && int(FTxQueueSize) - int(FCommStatus.cbOutQue) < int(S.size())) {
            if (Application && Application->Terminated()) return;
            ProcessMessages();
            Sleep(1);  // do not burn a core while the line is slow
        }
        if (!FActive) {
            NotifyNotOpen();
            return;
        }
    }
    if (WriteFile(FCommHandle, S.data(), DWORD(S.size()), &FBytesDone, &FIoRecord)) return;
    // A write that failed outright is reported at once, not after Timeout.
    if (GetLastError() != ERROR_IO_PENDING) {
        CheckLastError();
        return;
    }
    switch (WaitForSingleObject(FIoRecord.hEvent, FTimeout)) {
    case WAIT_OBJECT_0:
        return;
    case WAIT_FAILED:
        throw ESerialError(SysErrorMessage(GetLastError()));
    default:
        // Timed out: the write's own code, 997, is recorded and not
        // notified. The write goes on.
        CheckLastError();
        ResetEvent(FIoRecord.hEvent);
        FIoRecord.Offset = 0;
        FIoRecord.OffsetHigh = 0;
    }
}

int TSerial::ReadChar(uint8_t& C) {
    if (!FActive) {
        NotifyNotOpen();
        return 0;
    }
    switch (ReadOne(FIoRecord, FBytesDone, C)) {
    case TReadOutcome::Done:
        return int(FBytesDone);
    case TReadOutcome::WaitFailed:
        throw ESerialError(SysErrorMessage(GetLastError()));
    case TReadOutcome::Failed:
        break;
    }
    PortFailed(GetLastError());
    return 0;
}

TSerial::TReadOutcome TSerial::ReadOne(OVERLAPPED& Io, DWORD& BytesDone, uint8_t& C) {
    uint8_t byte = 0;
    if (!ReadFile(FCommHandle, &byte, 1, &BytesDone, &Io)) {
        // A read that failed outright completes nothing: waiting for its
        // event would only turn the failure into silence.
        if (GetLastError() != ERROR_IO_PENDING) return TReadOutcome::Failed;
        switch (WaitForSingleObject(Io.hEvent, 100)) {
        case WAIT_OBJECT_0:
            break;
        case WAIT_TIMEOUT:
            ResetEvent(Io.hEvent);
            Io.Offset = 0;
            Io.OffsetHigh = 0;
            BytesDone = 0;
            return TReadOutcome::Done;
        case WAIT_FAILED:
            return TReadOutcome::WaitFailed;
        default:
            return TReadOutcome::Failed;
        }
    }
    ResetEvent(Io.hEvent);
    Io.Offset = 0;
    Io.OffsetHigh = 0;
    if (BytesDone == 1) C = byte;
    return TReadOutcome::Done;
}

bool TSerial::AssembleMessageByte(uint8_t B, char StartChar, char EndChar, uint16_t AppendCount) {
    const char b = char(B);
    if (FMsgState == msAppending) {
        // Start and end characters are ordinary bytes here.
        FMsgBuffer += b;
        if (--FAppendLeft == 0) {
            FMsgState = msDelivered;
            return true;
        }
        return false;
    }
    if (b == StartChar) {  // also restarts a message in progress
        FMsgState = msInMessage;
        FMsgBuffer.assign(1, b);
        return false;
    }
    if (FMsgState != msInMessage) return false;  // idle or delivered: dropped
    FMsgBuffer += b;
    if (b != EndChar) return false;
    FMsgState = msAppending;
    if (AppendCount == 0) {
        FMsgState = msDelivered;
        return true;
    }
    FAppendLeft = AppendCount;
    return false;
}
