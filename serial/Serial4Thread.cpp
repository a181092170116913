// TEventThread: waits for the port's line events and raises them on the GUI
// thread, handing received bytes over at a steady pace.
#include "Serial4.h"

#include <unistd.h>

#include <thread>

namespace {

// After a change that did not yet let the device open (its node is made a
// moment before its owner and mode are set, other programs may probe it),
// it is tried again a few times at this interval, then only at the next
// change.
constexpr DWORD ReopenRetryInterval = 200;
constexpr int ReopenRetries = 5;

// The line events in the order they are raised, before the others.
struct LineEvent {
    DWORD Event;
    DWORD StatusBit;
    std::atomic<bool> TSerial::*State;
    eModemInSignal Signal;
};

// The other events, raised after the line events and before received characters.
struct PlainEvent {
    DWORD Event;
    TNotifyEvent TSerial::*Handler;
};

class TSteadyPaceClock final : public TPaceClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepUntil(TimePoint Time) override { std::this_thread::sleep_until(Time); }
};
TSteadyPaceClock SteadyPaceClock;

}  // namespace

TEventThread::TEventThread(TSerial* Serial) : TThread(true), FSerial(Serial), FClock(&SteadyPaceClock) {
    FIoRecord.hEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
}

TEventThread::~TEventThread() {
    WaitFor();  // the body must be gone before the members it uses
    CloseHandle(FIoRecord.hEvent);
}

bool TEventThread::RaiseOnMain(unsigned Opening, const std::function<void()>& Call) {
    TSerial& s = *FSerial;
    return Synchronize([&] {
        if (s.FActive && s.FOpenCount == Opening) Call();
    });
}

void TEventThread::Execute() {
    TSerial& s = *FSerial;
    // The opening whose wait failed in a way that is not a lost device: its
    // failure has been reported, and every further wait would fail at once.
    // It is left alone until it is closed or opened again.
    unsigned failedOpening = 0;
    FSystemThreadId = gettid();
    while (!Terminated()) {
        const bool active = s.FActive;
        const unsigned opening = s.FOpenCount;
        if (HANDLE watch = s.FDeviceWatch) {
            s.FThreadBusy = false;
            WatchForReturn(watch);
            continue;
        }
        if (!active || opening != s.FEventsOpening || opening == failedOpening) {
            // Closed, still opening, or failed: nothing to wait for yet.
            s.FThreadBusy = false;
            Sleep(100);
            continue;
        }
        s.FThreadBusy = true;
        // Bytes that arrive within the interval after a hand-over are found
        // by the wait at its end: the thread rests until then instead of
        // waking for each piece only to wait again.
        AwaitRxTurn();
        // Closed while it rested: the next wait is for another opening, or none.
        if (Terminated() || !s.FActive || s.FOpenCount != opening) continue;
        DWORD events = 0;
        ++FWaitPasses;
        if (!WaitCommEvent(s.FCommHandle, &events, nullptr)) {
            const DWORD code = GetLastError();
            if (s.FActive) {
                failedOpening = opening;
                RaiseOnMain(opening, [&] { s.PortFailed(code); });
            }
            continue;  // nothing to dispatch after a failed wait
        }
        if (s.FClosing) continue;
        if (events & EV_RXCHAR) FLastRxHandover = FClock->Now();
        Dispatch(events, opening);
    }
}

void TEventThread::AwaitRxTurn() {
    const TPaceClock::TimePoint due = FLastRxHandover + RxHandoverInterval;
    if (FClock->Now() < due) FClock->SleepUntil(due);
}

// Tries the port again and again, each time its device may have come back,
// until it is open, the GUI thread has ended the watch or the thread ends.
void TEventThread::WatchForReturn(HANDLE Watch) {
    TSerial& s = *FSerial;
    int retries = 0;
    for (;;) {
        bool back = false;
        if (!Synchronize([&] { back = s.TryReopen(Watch); })) return;
        if (back || s.FDeviceWatch != Watch) return;
        DWORD result = WaitForSingleObject(Watch, retries > 0 ? ReopenRetryInterval : INFINITE);
        if (result == WAIT_OBJECT_0)
            retries = ReopenRetries;
        else if (result == WAIT_TIMEOUT)
            --retries;
        else
            return;  // the watch was ended
    }
}

void TEventThread::Dispatch(DWORD Events, unsigned Opening) {
    static constexpr LineEvent LineEvents[] = {
        {EV_CTS, MS_CTS_ON, &TSerial::FCTSState, miCTS},
        {EV_DSR, MS_DSR_ON, &TSerial::FDSRState, miDSR},
        {EV_RLSD, MS_RLSD_ON, &TSerial::FRLSDState, miRLSD},
    };
    static constexpr PlainEvent PlainEvents[] = {
        {EV_TXEMPTY, &TSerial::OnTxEmpty},
        {EV_BREAK, &TSerial::OnBreak},
        {EV_RING, &TSerial::OnRing},
    };
    TSerial& s = *FSerial;
    DWORD status = 0;  // a failed read leaves what the last one gave
    for (const LineEvent& e : LineEvents) {
        if (!(Events & e.Event)) continue;
        GetCommModemStatus(s.FCommHandle, &status);
        (s.*e.State) = (status & e.StatusBit) != 0;
        RaiseOnMain(Opening, [&] {
            if (s.OnSignalChange.Assigned()) s.OnSignalChange(&s, e.Signal, s.*e.State);
        });
    }
    for (const PlainEvent& e : PlainEvents) {
        if (!(Events & e.Event)) continue;
        RaiseOnMain(Opening, [&] {
            TNotifyEvent& handler = s.*e.Handler;
            if (handler.Assigned()) handler(&s);
        });
    }
    if (Events & EV_RXCHAR) ReceiveChars(Opening);
}

void TEventThread::ReceiveChars(unsigned Opening) {
    TSerial& s = *FSerial;
    // The mode and the message settings belong to the GUI thread: they are
    // read there, while this thread waits.
    bool assemble = false;
    char startChar = 0, endChar = 0;
    uint16_t appendCount = 0;
    RaiseOnMain(Opening, [&] {
        if (s.FRxEventMode == rxNormal) {
            if (s.OnRxData.Assigned()) s.OnRxData(&s);
        } else if (s.OnMessage.Assigned()) {
            assemble = true;
            startChar = s.FMessageStartChar;
            endChar = s.FMessageEndChar;
            appendCount = s.FMessageAppendCount;
        }
    });
    if (!assemble) return;  // without OnMessage the bytes stay queued
    uint8_t b;
    while (!Terminated() && ReadMessageChar(b, Opening) > 0) {
        if (!s.AssembleMessageByte(b, startChar, endChar, appendCount)) continue;
        RaiseOnMain(Opening, [&] {
            if (s.OnMessage.Assigned()) s.OnMessage(&s, s.FMsgBuffer);
        });
    }
}

// ReadChar for this thread: its own completion record, and its error
// reports carried to the GUI thread.
int TEventThread::ReadMessageChar(uint8_t& C, unsigned Opening) {
    TSerial& s = *FSerial;
    if (!s.FActive) return 0;  // closed meanwhile by the GUI thread: nothing to report
    if (s.ReadOne(FIoRecord, FBytesDone, C) == TSerial::TReadOutcome::Done) return int(FBytesDone);
    const DWORD code = GetLastError();
    RaiseOnMain(Opening, [&] { s.PortFailed(code); });
    return 0;
}
