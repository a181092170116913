// Unit Serial4: TSerial, a non-visual component that owns one serial port
// (COM1 to COM9), and TEventThread, which raises the port's events on the
// GUI thread.
#pragma once

#include "platform/vcl/Classes.h"
#include "platform/win32/ReadPace.h"
#include "platform/win32/Win32.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

enum eParity : uint8_t { paNone, PaOdd, paEven, paMark, paSpace };
enum eDataBits : uint8_t { d7bit, d8bit };
enum eStopBits : uint8_t { st1bit, st2bit };
using sPorts = uint8_t;  // 1..9
enum eFlowControl : uint8_t { fcNone, fcRTS_CTS, fcDTR_DSR, fcXON_XOF };
enum eOpModes : uint8_t { rxNormal, rxMessage };
enum eNotifyErr : uint8_t { neDialog, neEvent, neNone };
enum eModemOutSignal : uint8_t { moRTS, moDTR };
enum eModemInSignal : uint8_t { miCTS, miDSR, miRLSD };

using TRxMessageEvent = TMethod<TObject*, const AnsiString&>;
using TSignalChangeEvent = TMethod<TObject*, eModemInSignal, bool>;
using TWriteCompletedEvent = TMethod<>;

// A port that cannot be opened (missing, in use, refused), and a wait for
// the I/O event that fails outright.
class ESerialError : public Exception {
public:
    using Exception::Exception;
};

class TEventThread;

class TSerial : public TComponent {
public:
    explicit TSerial(TComponent* AOwner);
    ~TSerial() override;

    // Published properties. Writes that change a line setting reopen an
    // open port.
    sPorts Port() const { return FPort; }
    void SetPort(sPorts Value);
    int Baudrate() const { return FBaudrate; }
    void SetBaudrate(int Value);
    eParity Parity() const { return FParity; }
    void SetParity(eParity Value);
    eDataBits DataBits() const { return FDataBits; }
    void SetDataBits(eDataBits Value);
    eStopBits StopBits() const { return FStopBits; }
    void SetStopBits(eStopBits Value);
    uint16_t RxQueueSize() const { return FRxQueueSize; }
    void SetRxQueueSize(uint16_t Value);
    uint16_t TxQueueSize() const { return FTxQueueSize; }
    void SetTxQueueSize(uint16_t Value);
    eFlowControl FlowMode() const { return FFlowMode; }
    void SetFlowMode(eFlowControl Value);
    bool CheckParity() const { return FCheckParity; }
    void SetCheckParity(bool Value);
    int RxWaiting();
    int TxWaiting();
    eOpModes RxEventMode() const { return FRxEventMode; }
    void SetRxEventMode(eOpModes Value) { FRxEventMode = Value; }
    char MessageStartChar() const { return FMessageStartChar; }
    void SetMessageStartChar(char Value) { FMessageStartChar = Value; }
    char MessageEndChar() const { return FMessageEndChar; }
    void SetMessageEndChar(char Value) { FMessageEndChar = Value; }
    uint16_t MessageAppendCount() const { return FMessageAppendCount; }
    void SetMessageAppendCount(uint16_t Value) { FMessageAppendCount = Value; }
    eNotifyErr NotifyErrors() const { return FNotifyErrors; }
    void SetNotifyErrors(eNotifyErr Value) { FNotifyErrors = Value; }
    int ErrorCode() const { return FErrorCode; }
    bool WaitOnTxFull() const { return FWaitOnTxFull; }
    void SetWaitOnTxFull(bool Value) { FWaitOnTxFull = Value; }
    uint32_t Timeout() const { return FTimeout; }
    void SetTimeout(uint32_t Value);
    // Part of the published interface, but nothing here reads it: every
    // write is waited for (up to Timeout) anyway.
    bool WaitTxComplete() const { return FWaitTxComplete; }
    void SetWaitTxComplete(bool Value) { FWaitTxComplete = Value; }
    // Added: whether opening raises DTR and RTS (true, the default) or
    // lowers them at once, for radios that transmit while one is high. The
    // system raises both inside the open call itself, so a short pulse
    // remains. Takes effect at the next opening.
    bool RaiseLinesOnOpen() const { return FRaiseLinesOnOpen; }
    void SetRaiseLinesOnOpen(bool Value) { FRaiseLinesOnOpen = Value; }

    TNotifyEvent OnRxData;
    TNotifyEvent OnTxEmpty;
    TRxMessageEvent OnMessage;
    TNotifyEvent OnError;
    TNotifyEvent OnBreak;
    TNotifyEvent OnRing;
    TSignalChangeEvent OnSignalChange;
    // Part of the published interface, never raised: a write has completed
    // when SendString returns.
    TWriteCompletedEvent OnWriteCompleted;
    // The port's device has gone (a USB adapter unplugged, a radio switched
    // off): the failure has been reported, the port is closed and its
    // device is watched for. When it comes back (the same COM link, the
    // same device name), the port is opened again with the same settings
    // and OnReconnect follows. Any write of Active or of a line setting
    // meanwhile ends the watch.
    TNotifyEvent OnDisconnect;
    TNotifyEvent OnReconnect;

    // True while the port is open. Writing it closes an open port and, for
    // true, opens it (again); an opening that fails raises ESerialError.
    bool Active() const { return FActive; }
    void SetActive(bool Value);

    void SetModemSignal(eModemOutSignal Signal, bool State);
    // Writes the bytes of S (any values, zero included).
    void SendString(const AnsiString& S);
    // 1 with the next received byte in C, or 0 (C unchanged); never waits
    // for a byte.
    int ReadChar(uint8_t& C);

    AnsiString ClassName() const override { return "TSerial"; }

protected:
    enum class TReadOutcome { Done, Failed, WaitFailed };

    void RestartPort(bool Open);
    void ApplySettings();
    // False when the status could not be read.
    bool UpdateStatus();
    bool CheckLastError();
    // CheckLastError for an error code taken elsewhere (on the event thread).
    bool CheckError(DWORD Code);
    void NotifyError(int Code);
    // NotifyError for a port that is not open: -1, or -3 while its device
    // is gone and watched for.
    void NotifyNotOpen();
    // A failed wait or read of the open port: reported as CheckError does;
    // when the failure means that the device has gone, the port is closed
    // and watched for, and an error box is shown after the hand-over.
    void PortFailed(DWORD Code);
    // Opens the lost port again once its device is back; false while it is
    // not (nothing is reported then), or when Watch is no longer the watch.
    bool TryReopen(HANDLE Watch);
    static AnsiString ErrorText(int Code);
    void ShowError(int Code);
    // One byte through the completion record Io, without waiting for bytes.
    TReadOutcome ReadOne(OVERLAPPED& Io, DWORD& BytesDone, uint8_t& C);
    // Treats one received byte of rxMessage mode; true when it completes
    // the message in FMsgBuffer.
    bool AssembleMessageByte(uint8_t B, char StartChar, char EndChar, uint16_t AppendCount);

    sPorts FPort;
    int32_t FBaudrate;
    eParity FParity;
    eDataBits FDataBits;
    eStopBits FStopBits;
    // Written by the GUI thread only; the event thread reads them.
    std::atomic<bool> FActive{false};
    uint16_t FRxQueueSize;
    uint16_t FTxQueueSize;
    eFlowControl FFlowMode;
    bool FCheckParity;
    eOpModes FRxEventMode;
    char FMessageStartChar;
    char FMessageEndChar;
    uint16_t FMessageAppendCount;
    eNotifyErr FNotifyErrors;
    int32_t FErrorCode = 0;
    bool FWaitOnTxFull;
    uint32_t FTimeout;
    bool FWaitTxComplete;
    bool FRaiseLinesOnOpen = true;
    std::atomic<HANDLE> FCommHandle{INVALID_HANDLE_VALUE};
    DCB FCommDCB{};
    COMMTIMEOUTS FCommTimeouts{};
    COMSTAT FCommStatus{};
    uint8_t FMsgState;
    uint16_t FAppendLeft;
    AnsiString FMsgBuffer;
    // Written by the event thread only.
    std::atomic<bool> FThreadBusy{false};
    std::atomic<bool> FCTSState{false};
    std::atomic<bool> FDSRState{false};
    std::atomic<bool> FRLSDState{false};
    DWORD FBytesDone = 0;
    OVERLAPPED FIoRecord{};
    std::atomic<bool> FClosing{false};
    // Counts the openings. Whatever the event thread hands over belongs to
    // one opening and is dropped once that opening has been closed, so that
    // no handler runs for a port closed in the meantime.
    std::atomic<unsigned> FOpenCount{0};
    // The opening whose line events have been asked for. The thread waits
    // for line events only once an opening has got this far: a wait before
    // the mask is set would fail.
    std::atomic<unsigned> FEventsOpening{0};
    // While the port's device is gone: the watch for its return. Written by
    // the GUI thread only.
    std::atomic<HANDLE> FDeviceWatch{nullptr};
    std::unique_ptr<TEventThread> FEventThread;

private:
    friend class TEventThread;
    // "COMn" of Port.
    std::string PortName() const;
    void OpenPort();
    void ClosePort();
    void StartEvents();
    void StopWatching();
};

// The clock by which the event thread paces its hand-overs of received
// bytes. Tests put a clock of their own in place of the steady clock.
class TPaceClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual TimePoint Now() = 0;
    virtual void SleepUntil(TimePoint Time) = 0;

protected:
    ~TPaceClock() = default;
};

// The event thread of one TSerial: waits for the port's line events while
// the port is open and raises the matching events on the GUI thread.
//
// Received bytes are handed over at most once per RxHandoverInterval (the
// pace at which ports are read, ReadPace): bytes that arrive sooner after a
// hand-over wait (with the other events of their wake-up) until the
// interval is over, and are then handed over together with whatever came
// meanwhile. Nothing is timed while no bytes come.
class TEventThread : public TThread {
public:
    static constexpr std::chrono::milliseconds RxHandoverInterval = ReadPace;

    explicit TEventThread(TSerial* Serial);
    ~TEventThread() override;

    // Before the port is first opened: the clock that paces hand-overs.
    void SetPaceClock(TPaceClock& Clock) { FClock = &Clock; }

    // How many times the thread has started to wait for line events.
    unsigned WaitPasses() const { return FWaitPasses; }
    // The system's number of the thread, once it runs (0 before).
    pid_t SystemThreadId() const { return FSystemThreadId; }

protected:
    void Execute() override;

private:
    // Runs Call on the GUI thread and waits for it, unless the opening
    // Opening of the port has been closed by then. False once the thread
    // has been asked to end.
    bool RaiseOnMain(unsigned Opening, const std::function<void()>& Call);
    void Dispatch(DWORD Events, unsigned Opening);
    void WatchForReturn(HANDLE Watch);
    void ReceiveChars(unsigned Opening);
    int ReadMessageChar(uint8_t& C, unsigned Opening);
    // Waits until received bytes may be handed over again: the end of the
    // interval after the last hand-over.
    void AwaitRxTurn();

    TSerial* FSerial;
    TPaceClock* FClock;
    TPaceClock::TimePoint FLastRxHandover = TPaceClock::TimePoint::min();
    // The thread's own reads (rxMessage mode) have a completion record and
    // event of their own, apart from the writes of the GUI thread.
    OVERLAPPED FIoRecord{};
    DWORD FBytesDone = 0;
    std::atomic<unsigned> FWaitPasses{0};
    std::atomic<pid_t> FSystemThreadId{0};
};
