// A live run over any line: the monitor fed by the line's thread, and the
// main thread, which says the requests whose wait is over and the
// statistics every so often; --send asks once and ends with its answer.
#include "monitor/Run.h"

#include "civ/quarlo_composer.h"
#include "civ/quarlo_hex.h"
#include "monitor/Capture.h"
#include "monitor/Monitor.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

// The frame that --send sends: FE FE to from command data FD.
TCivFrame SentFrame(const std::string& Bytes) { return civ::ParseFrame(Bytes).value_or(TCivFrame{}); }

std::string AnswerText(const TMonitorOptions& O, TAnswer Answer) {
    const std::string To = HexText(uint8_t((*O.Send)[2]));
    switch (Answer) {
    case TAnswer::Ok: return To + " answered";
    case TAnswer::Ng: return To + " answered FA";
    case TAnswer::None: break;
    }
    return std::string("no answer from ") + To;
}

// A live run: the monitor, fed by the line's thread, and the main thread,
// which says the requests whose wait is over and the statistics every so
// often.
class TLive {
public:
    // Speed: the line's, 0 for a line that carries none.
    TLive(const TMonitorOptions& O, uint32_t Speed, const std::string& CaptureTitle)
        : FOptions(O), FMonitor(stdout, O.Time, O.Echo ? TControllerFrames::Show : TControllerFrames::Hide, Speed) {
        if (!O.Capture.empty()) FCapture = std::make_unique<TCaptureWriter>(O.Capture, CaptureTitle);
        FMonitor.SetFilter(O.Filter);
        FMonitor.SetAnswerWait(O.AnswerWait);
        FMonitor.SetOverNetwork(Speed == 0);
    }

    // The receiving thread: bytes as they came. A failure of an output ends the run.
    void Arrived(std::span<const uint8_t> Bytes, TWallTime At) {
        try {
            if (FCapture) FCapture->Write(Bytes, At);  // first: a closed standard output must not cost the capture
            std::lock_guard Guard(FLock);
            const bool Waited = FMonitor.Due().has_value();
            FMonitor.Arrived(Bytes, At);
            if (!Waited && FMonitor.Due()) FWake.Signal();  // a request begins to wait
            if (!FWarned && FMonitor.MostlyNoise()) {
                FWarned = true;
                Say(NoiseWarning);
            }
        } catch (const std::exception& E) {
            Fail(E.what());
        }
    }
    // The first failure ends the run.
    void Fail(const std::string& Why) {
        {
            std::lock_guard Guard(FLock);
            if (FFailure.empty()) FFailure = Why;
        }
        FWake.Signal();
    }
    // Runs F under the lock of the monitor.
    template <class F>
    auto Locked(F&& Step) {
        std::lock_guard Guard(FLock);
        return Step(FMonitor);
    }
    void Wake() const { FWake.Signal(); }

    // Until a failure, a stop signal, SendDeadline, or Turn (called under
    // the lock each time round, and may move SendDeadline) says false.
    template <class F>
    void Run(const TStopSignals& Stop, Clock::time_point& SendDeadline, F&& Turn) {
        Clock::time_point NextStats =
            FOptions.StatsEvery.count() > 0 ? Clock::now() + FOptions.StatsEvery : Clock::time_point::max();
        while (Clock::now() < SendDeadline) {
            Clock::time_point Deadline;
            {
                std::lock_guard Guard(FLock);
                if (!FFailure.empty() || !Turn(FMonitor)) break;
                Deadline = std::min(SendDeadline, NextStats);
                try {
                    FMonitor.Expire(std::chrono::system_clock::now());
                } catch (const std::exception& E) {
                    FFailure = E.what();
                    break;
                }
                if (const auto Due = FMonitor.Due()) Deadline = std::min(Deadline, SteadyDue(*Due));
                if (Clock::now() >= NextStats) {
                    SayStatistics(FMonitor.Statistics());
                    NextStats += FOptions.StatsEvery;
                    continue;
                }
            }
            if (!FWake.Wait(Stop, Deadline) && Clock::now() < Deadline) break;  // a stop signal
        }
    }

    // Once the receiving thread has ended: the failure, the summary, the
    // answer to --send when it went, the statistics; the exit status.
    int Finish(bool Sent) {
        int Status = exOk;
        std::string Summary = FMonitor.Summary();
        if (!FFailure.empty()) {
            Say(FFailure);
            Status = exTrouble;
        } else if (Sent) {
            Summary += "; " + AnswerText(FOptions, FMonitor.Answer());
            Status = FMonitor.Answer() == TAnswer::Ok ? exOk : FMonitor.Answer() == TAnswer::Ng ? exNg : exNoAnswer;
        }
        Say(Summary);
        SayStatistics(FMonitor.Statistics());
        return Status;
    }
    const std::string& Failure() const { return FFailure; }  // once the receiving thread has ended

private:
    const TMonitorOptions& FOptions;
    std::unique_ptr<TCaptureWriter> FCapture;
    std::mutex FLock;  // the monitor and what follows, for the receiving thread and the main thread
    TMonitor FMonitor;
    std::string FFailure;  // why the run ended on its own, or the output failed
    bool FWarned = false;  // that the bytes form no frames
    TWakeUp FWake;
};

}  // namespace

// A live run over any line: its bytes shown, captured and counted as they
// come; --send goes once the line is open.
int RunLive(const TMonitorOptions& O, const TStopSignals& Stop, const TLineChoice& Choice, const TLineWords& Words) {
    TLive Live(O, Choice.Speed, Words.CaptureTitle);
    std::atomic<bool> Connected{false};
    bool Down = false;  // under Live's lock
    if (Words.OpeningFirst) Say(Words.Opening);
    const std::unique_ptr<TRadioLine> Line = OpenRadioLine(
        Choice, [&](std::span<const uint8_t> Bytes, TWallTime At) { Live.Arrived(Bytes, At); },
        [&](const std::string& Text, TRadioLine::TNoticeKind Kind) {
            if (Kind == TRadioLine::TNoticeKind::Fatal) return Live.Fail(Text);
            Live.Locked([&](TMonitor&) {  // one message at a time
                if (Kind == TRadioLine::TNoticeKind::Connected) Connected = true;
                NoteLineState(Down, Kind);
                if (!Text.empty()) Say(Text);
            });
            Live.Wake();
        });
    if (!Words.OpeningFirst) Live.Locked([&](TMonitor&) { Say(Words.Opening); });

    // Until the line fails, the wait after --send is over or a stop signal
    // comes; --send goes once the line is open (not under the monitor's
    // lock: a port may take a while to take it).
    bool Sent = false;
    Clock::time_point SendDeadline = Clock::time_point::max();
    if (O.Send) {
        Live.Run(Stop, SendDeadline, [&](TMonitor&) { return !Connected; });
        if (Connected && Live.Locked([&](TMonitor& Monitor) {
                if (!Live.Failure().empty()) return false;
                Monitor.Expect(SentFrame(*O.Send), std::chrono::system_clock::now());
                return true;
            })) {
            Sent = true;
            if (Line->Send(std::span(reinterpret_cast<const uint8_t*>(O.Send->data()), O.Send->size())))
                SendDeadline = Clock::now() + O.Wait;
            else
                Live.Fail(Words.Name + ": the request was not sent");
        }
    }
    Live.Run(Stop, SendDeadline, [&](TMonitor&) { return true; });
    Line->Stop();
    if (Live.Locked([&](TMonitor&) { return Down; }) && !Words.StoppedWhileLost.empty()) Live.Fail(Words.StoppedWhileLost);

    if (!Connected && !Live.Failure().empty()) {  // as a port that cannot be opened
        Say(Live.Failure());
        return exTrouble;
    }
    return Live.Finish(Sent);
}
