// Quarlo in the middle (--share): a line shared with another program
// through a virtual port, both sides shown as they are forwarded.
#include "monitor/Run.h"

#include "monitor/Capture.h"
#include "monitor/Monitor.h"
#include "platform/win32/ReadPace.h"
#include "port/CivLine.h"
#include "port/LineBridge.h"
#include "port/Share.h"

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Bytes the share's threads have forwarded, waiting to be shown. The threads
// forward at once and never wait for the output, which may stall (less
// scrolled back): only the showing waits.
struct TShared {
    TSide Side;
    std::vector<uint8_t> Bytes;
    TWallTime At;
};

// Over a minute of a busy 115200-baud line. Beyond it bytes are not shown
// rather than holding up the program and its radio.
constexpr std::size_t MaxUnshownBytes = std::size_t(1) << 20;

}  // namespace

// Quarlo in the middle: the line shared with another program through a
// virtual port, both sides shown. A serial device is opened by the share
// itself, and closed while it is gone; any other line is shared through a
// pseudo-port of its own (TLineBridge), which the share opens as the
// radio's port.
int RunShare(const TMonitorOptions& O, const TStopSignals& Stop, const TLineChoice& Choice, const TLineWords& Words) {
    const std::string& Line = Words.Shown;
    std::unique_ptr<TCaptureWriter> Capture;
    if (!O.Capture.empty())
        Capture = std::make_unique<TCaptureWriter>(O.Capture, "quarlo-monitor capture of " + Line + ", shared as " + O.Share +
                                                                  ": >> the program's bytes, << the bus's");
    TMonitor Monitor(stdout, O.Time, TControllerFrames::Show, Choice.Speed);  // this thread's alone
    Monitor.SetAnswerWait(O.AnswerWait);
    Monitor.SetOverNetwork(Choice.Speed == 0);
    std::mutex Lock;  // guards the four below, and one notice at a time
    std::vector<TShared> Waiting;
    std::size_t WaitingBytes = 0;
    std::size_t Unshown = 0;  // bytes not shown since the last report
    std::string Failure;      // the first failure, to end the share with
    std::size_t UnshownInAll = 0;
    const TWakeUp Wake;  // bytes wait to be shown, or the share failed
    const auto Signal = [&] { Wake.Signal(); };
    const auto Fail = [&](const std::string& Text) {
        std::lock_guard Guard(Lock);
        if (Failure.empty()) Failure = Text;
    };
    // A failure of an output ends the share.
    const auto Noting = [&](auto&& Step) {
        try {
            Step();
        } catch (const std::exception& E) {
            Fail(E.what());
        }
    };
    // Shows what waits; true while the share goes on.
    const auto ShowWaiting = [&] {
        std::vector<TShared> Taken;
        std::size_t Lost = 0;
        {
            std::lock_guard Guard(Lock);
            Taken.swap(Waiting);
            WaitingBytes = 0;
            Lost = std::exchange(Unshown, 0);
        }
        for (const TShared& S : Taken) {
            bool Failed;
            {
                std::lock_guard Guard(Lock);
                Failed = !Failure.empty();
            }
            // After a failure every write would wait to be interrupted again.
            if (Failed) {
                UnshownInAll += S.Bytes.size();
                continue;
            }
            if (Capture) Noting([&] { Capture->Write(S.Bytes, S.At, S.Side); });
            Noting([&] { Monitor.SharedBytes(S.Side, S.Bytes, S.At); });
        }
        if (Lost > 0) {
            UnshownInAll += Lost;
            Say(std::to_string(Lost) + " bytes were forwarded but not shown: standard output did not keep up");
        }
        std::lock_guard Guard(Lock);
        return Failure.empty();
    };
    // What the share opens as the radio's port.
    std::string Port = Choice.Device;
    uint32_t Speed = Choice.Speed;
    bool RaiseLines = Choice.RaiseLines;
    std::unique_ptr<TBridgeFolder> Folder;
    std::unique_ptr<TLineBridge> Bridge;
    bool Down = false;  // guarded by Lock
    if (!OpensAsDevice(Choice)) {
        bool Connected = false;
        Folder = std::make_unique<TBridgeFolder>();
        Bridge = std::make_unique<TLineBridge>(Folder->Path() + "/radio", [&](TRadioLine::TBytesSink Sink) {
            return OpenRadioLine(Choice, std::move(Sink), [&](const std::string& Text, TRadioLine::TNoticeKind Kind) {
                if (Kind == TRadioLine::TNoticeKind::Fatal)
                    Fail(Text);
                else {
                    std::lock_guard Guard(Lock);  // one notice at a time
                    if (Kind == TRadioLine::TNoticeKind::Connected) Connected = true;  // not before: a busy radio, a server not yet reached
                    NoteLineState(Down, Kind);
                    if (!Text.empty()) Say(Text);
                }
                Signal();
            });
        });
        Port = Bridge->Link();
        Speed = 115200;  // for the pseudo-port, which carries no speed
        RaiseLines = false;
        // The share begins once the radio is there.
        for (;;) {
            {
                std::lock_guard Guard(Lock);
                if (!Failure.empty()) return Say(Failure), exTrouble;
                if (Connected) break;
            }
            if (!Wake.Wait(Stop)) return Say("stopped before the radio answered"), exOk;
        }
    }
    TPortShare Share(
        Port, {[&] { return OpenCivLine(Port, Speed, RaiseLines); }, &CloseCivLine}, O.Share,
        [&](TSide Side, std::span<const uint8_t> Bytes, TWallTime At) {
            bool WasEmpty;
            {
                std::lock_guard Guard(Lock);
                // A piece's bookkeeping counts too: pieces may be a byte or two.
                const std::size_t Size = sizeof(TShared) + Bytes.size();
                if (WaitingBytes + Size > MaxUnshownBytes) {
                    Unshown += Bytes.size();
                    return;
                }
                WasEmpty = Waiting.empty();
                Waiting.push_back({Side, {Bytes.begin(), Bytes.end()}, At});
                WaitingBytes += Size;
            }
            if (WasEmpty) Signal();
        },
        [&](const std::string& Text, TPortShare::TNoticeKind Kind) {
            if (Kind != TPortShare::TNoticeKind::Fatal) {
                std::lock_guard Guard(Lock);  // one notice at a time
                return Say(Text);
            }
            Fail(Text);
            Signal();
        });
    Say("sharing " + Line + " as " + O.Share);

    Clock::time_point NextStats = O.StatsEvery.count() > 0 ? Clock::now() + O.StatsEvery : Clock::time_point::max();
    while (ShowWaiting()) {
        Clock::time_point Deadline = NextStats;
        if (Monitor.Due()) {
            Noting([&] { Monitor.Expire(std::chrono::system_clock::now()); });
            if (const auto Next = Monitor.Due()) Deadline = std::min(Deadline, SteadyDue(*Next));
        }
        if (Clock::now() >= NextStats) {
            SayStatistics(Monitor.Statistics());
            NextStats += O.StatsEvery;
            continue;
        }
        if (!Wake.Wait(Stop, Deadline)) {
            if (Deadline == Clock::time_point::max() || Clock::now() < Deadline) break;  // a stop signal
            continue;
        }
        // Shown in batches, as the port is read elsewhere: each piece has its
        // time from when it was forwarded, so the wait costs wake-ups only.
        std::this_thread::sleep_for(ReadPace);
    }
    Share.Stop();
    if (Bridge) Bridge->Stop();
    ShowWaiting();  // what was forwarded before the share ended
    Noting([&] { Monitor.Flush(); });
    bool WasDown;
    {
        std::lock_guard Guard(Lock);
        WasDown = Down;
    }
    if (WasDown && !Words.StoppedWhileLost.empty()) Fail(Words.StoppedWhileLost);
    if (!Failure.empty()) Say(Failure);
    Say(Monitor.Summary());
    if (UnshownInAll > 0) Say("in all " + std::to_string(UnshownInAll) + " forwarded bytes were not shown");
    SayStatistics(Monitor.Statistics());
    return Failure.empty() && UnshownInAll == 0 ? exOk : exTrouble;
}
