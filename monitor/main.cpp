// quarlo-monitor: every frame on the CI-V bus as the window shows it, one
// line each, on standard output; with time stamps, capture and replay, and
// a scriptable ping (--send).
#include "civ/quarlo_composer.h"
#include "civ/quarlo_hex.h"
#include "monitor/Capture.h"
#include "monitor/DeviceList.h"
#include "monitor/Monitor.h"
#include "monitor/Options.h"
#include "monitor/Password.h"
#include "monitor/Port.h"
#include "monitor/Printable.h"
#include "monitor/Signals.h"
#include "platform/win32/ComNames.h"
#include "platform/win32/Devices.h"
#include "platform/win32/ReadPace.h"
#include "port/NetBridge.h"
#include "port/NetRadio.h"
#include "port/RadioFinder.h"
#include "port/SavedPort.h"
#include "port/SerialDevices.h"
#include "port/UserNamesFile.h"
#include "port/quarlo_settings.h"

#include "port/Share.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void Say(std::string_view Text) {
    const std::string Line = "quarlo-monitor: " + Printable(Text) + "\n";
    std::fwrite(Line.data(), 1, Line.size(), stderr);
}

// The statistics, a table on standard error after the messages.
void SayStatistics(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines) Text += Printable(Line) + "\n";
    std::fwrite(Text.data(), 1, Text.size(), stderr);
}

// When Due (on the wall clock) comes on the steady clock.
Clock::time_point SteadyDue(TWallTime Due) {
    return Clock::now() + std::chrono::ceil<std::chrono::milliseconds>(Due - std::chrono::system_clock::now());
}

// Owns a file descriptor.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd > STDERR_FILENO) close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// Waits until Fd is readable (true), a stop signal came or the deadline
// passed (false).
bool WaitFor(int Fd, const TStopSignals& Stop, Clock::time_point Deadline = Clock::time_point::max()) {
    for (;;) {
        int Timeout = -1;
        if (Deadline != Clock::time_point::max()) {
            auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
            Timeout = int(std::clamp<long long>(Left, 0, 24 * 3600 * 1000));
        }
        pollfd Fds[2] = {{Stop.Fd(), POLLIN, 0}, {Fd, POLLIN, 0}};
        const int N = poll(Fds, Fd >= 0 ? 2 : 1, Timeout);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0 || Fds[0].revents) return false;
        if (Fds[1].revents) return true;
    }
}

// Wakes the main thread from the threads that receive: an eventfd.
class TWakeUp {
public:
    TWakeUp() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (FFd.Get() < 0) throw std::runtime_error(std::string("cannot start: ") + std::strerror(errno));
    }
    void Signal() const {
        const uint64_t One = 1;
        [[maybe_unused]] ssize_t N = write(FFd.Get(), &One, sizeof One);
    }
    // As WaitFor; a wake-up is taken.
    bool Wait(const TStopSignals& Stop, Clock::time_point Deadline = Clock::time_point::max()) const {
        if (!WaitFor(FFd.Get(), Stop, Deadline)) return false;
        uint64_t Count;
        [[maybe_unused]] ssize_t N = read(FFd.Get(), &Count, sizeof Count);
        return true;
    }

private:
    TFd FFd;
};

// The reader thread. Whatever happens, it is stopped and joined before the
// port and the rest of what it uses go away.
class TReader {
public:
    template <class F>
    TReader(TMonitorPort& Port, F&& Body) : FPort(Port), FThread(std::forward<F>(Body)) {}
    ~TReader() { Finish(); }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    void Finish() {
        if (!FThread.joinable()) return;
        FPort.Stop();
        FThread.join();
    }

private:
    TMonitorPort& FPort;
    std::thread FThread;
};

// DTR and RTS low: as given, or as the window last kept them.
bool LinesLow(const TMonitorOptions& O) { return O.LinesLow.value_or(LoadSavedLinesLow()); }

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

// A live run: the monitor, fed by a thread that receives (a port's reader,
// the network radio's thread), and the main thread, which says the requests
// whose wait is over and the statistics every so often.
class TLive {
public:
    // Speed: the line's, 0 for the network radio.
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

// Whether the network radio is lost now, from its notices.
void NoteNetState(bool& Down, TNetRadio::TNoticeKind Kind) {
    if (Kind == TNetRadio::TNoticeKind::Lost) Down = true;
    if (Kind == TNetRadio::TNoticeKind::Connected || Kind == TNetRadio::TNoticeKind::Back) Down = false;
}

// A stop while the radio does not answer ends as a failure: the run did
// not go as asked, whatever stopped it.
std::string StoppedWhileLost(const std::string& Name) {
    return "stopped while the radio at " + Name + " was not answering: the connection was lost and not back";
}

// The network radio's settings from the options; asks for the password
// where none is given.
TNetRadio::TSettings NetSettings(const TMonitorOptions& O, const TStopSignals& Stop) {
    return {*O.Net, O.User, MonitorPassword(O, Stop.Fd()), ""};
}

// Quarlo in the middle: the port shared with another program through a
// virtual port, both sides shown. A radio on the network (--net) is shared
// through a pseudo-port of its own (TNetBridge), which the share opens as
// the radio's port; Name is then its address, and Speed 0.
int RunShare(const TMonitorOptions& O, const TStopSignals& Stop, const std::string& Name, uint32_t Speed) {
    const std::string Line = O.Net ? Name : Name + " at " + std::to_string(Speed) + " baud";
    std::unique_ptr<TCaptureWriter> Capture;
    if (!O.Capture.empty())
        Capture = std::make_unique<TCaptureWriter>(O.Capture, "quarlo-monitor capture of " + Line + ", shared as " + O.Share +
                                                                  ": >> the program's bytes, << the bus's");
    TMonitor Monitor(stdout, O.Time, TControllerFrames::Show, Speed);  // this thread's alone
    Monitor.SetAnswerWait(O.AnswerWait);
    Monitor.SetOverNetwork(O.Net.has_value());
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
    std::string Port = Name;  // what the share opens as the radio's port
    std::unique_ptr<TBridgeFolder> Folder;
    std::unique_ptr<TNetBridge> Bridge;
    bool NetDown = false;  // guarded by Lock
    if (O.Net) {
        bool Connected = false;
        Folder = std::make_unique<TBridgeFolder>();
        Bridge = std::make_unique<TNetBridge>(Folder->Path() + "/radio", NetSettings(O, Stop),
                                              [&](const std::string& Text, TNetRadio::TNoticeKind Kind) {
                                                  if (Kind == TNetRadio::TNoticeKind::Fatal)
                                                      Fail(Text);
                                                  else {
                                                      std::lock_guard Guard(Lock);  // one notice at a time
                                                      Connected = true;
                                                      NoteNetState(NetDown, Kind);
                                                      Say(Text);
                                                  }
                                                  Signal();
                                              });
        Port = Bridge->Link();
        Speed = 115200;  // for the pseudo-port, which carries no speed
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
        Port, {[&] { return OpenCivLine(Port, Speed, !O.Net && !LinesLow(O)); }, &CloseCivLine}, O.Share,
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
        WasDown = NetDown;
    }
    if (WasDown) Fail(StoppedWhileLost(Name));
    if (!Failure.empty()) Say(Failure);
    Say(Monitor.Summary());
    if (UnshownInAll > 0) Say("in all " + std::to_string(UnshownInAll) + " forwarded bytes were not shown");
    SayStatistics(Monitor.Statistics());
    return Failure.empty() && UnshownInAll == 0 ? exOk : exTrouble;
}

int RunNet(const TMonitorOptions& O, const TStopSignals& Stop);

int RunPort(const TMonitorOptions& O, const TStopSignals& Stop) {
    if (O.Net) {
        try {
            return O.Share.empty() ? RunNet(O, Stop) : RunShare(O, Stop, ShowNetAddress(*O.Net), 0);
        } catch (const TUsageError& E) {
            Say(E.what());
            return exUsage;
        } catch (const TStoppedAsking&) {
            return exOk;
        }
    }
    std::string Name = O.Device.empty() ? O.Port : O.Device;
    std::optional<uint32_t> Speed = O.Speed;
    if (Name.empty() || !Speed) {
        const std::optional<TSavedPort> Saved = LoadSavedPort();
        if (Name.empty()) {
            if (!Saved) {
                Say("no port given and no saved settings: use --port COMn or --device PATH (see --help)");
                return exUsage;
            }
            Name = win32::ComName(Saved->PortNum);  // the port the window opens
        }
        Speed = Speed ? Speed : Saved ? Saved->Speed : DefaultSpeed;
    }
    if (!O.Share.empty()) return RunShare(O, Stop, Name, *Speed);

    TMonitorPort Port(Name, *Speed, !LinesLow(O));
    TLive Live(O, *Speed, "quarlo-monitor capture of " + Name + " at " + std::to_string(*Speed) + " baud");
    // Which port the settings gave, and that it is open: bytes from now on are seen.
    Say("listening on " + Name + " at " + std::to_string(*Speed) + " baud");

    // One message at a time, beside the main thread's.
    const auto Tell = [&](const std::string& Text) { Live.Locked([&](TMonitor&) { Say(Text); }); };

    // The reader: everything that arrives, until stopped or the port fails.
    // A device that goes away is waited for, as the window and the share do;
    // what asks once (--send) ends instead, with its status.
    std::atomic<bool> Ended{false};
    TReader Reader(Port, [&] {
        try {
            std::array<uint8_t, 4096> Buffer;
            while (!Port.Stopped()) {
                std::size_t N = 0;
                try {
                    N = Port.Read(Buffer);
                    if (N == 0) {
                        if (!Port.WaitForBytes()) break;
                        // A USB adapter hands bytes on every millisecond, a few at a
                        // time: gathered for a moment, they cost a tenth of the
                        // wake-ups and no byte (the driver keeps them meanwhile).
                        std::this_thread::sleep_for(ReadPace);
                        continue;
                    }
                } catch (const TPortGone& E) {
                    if (O.Send) throw;
                    Tell(Name + " is gone: " + SysErrorMessage(E.Code) + "; waiting for it to come back");
                    if (!Port.AwaitReturn()) break;
                    Tell(Name + " is back");
                    continue;
                }
                Live.Arrived(std::span<const uint8_t>(Buffer.data(), N), std::chrono::system_clock::now());
            }
        } catch (const std::exception& E) {
            Live.Fail(E.what());
        }
        Ended = true;
        Live.Wake();
    });

    Clock::time_point SendDeadline = Clock::time_point::max();
    if (O.Send) {
        try {
            Live.Locked([&](TMonitor& Monitor) { Monitor.Expect(SentFrame(*O.Send), std::chrono::system_clock::now()); });
            Port.Send(*O.Send);
            SendDeadline = Clock::now() + O.Wait;
        } catch (const TPortError& E) {
            Live.Fail(E.what());
        }
    }
    // Until the reader ends, the wait after --send is over or a stop signal comes.
    Live.Run(Stop, SendDeadline, [&](TMonitor&) { return !Ended; });
    Reader.Finish();
    return Live.Finish(O.Send.has_value());
}

// The radio on the network, its bytes taken from the client as they come
// (no pseudo-port between): shown, captured, counted as from a port; --send
// goes once the radio is connected.
int RunNet(const TMonitorOptions& O, const TStopSignals& Stop) {
    const std::string Name = ShowNetAddress(*O.Net);
    TNetRadio::TSettings Settings = NetSettings(O, Stop);
    TLive Live(O, 0, "quarlo-monitor capture of " + Name + " (network)");  // no line speed over the network
    std::atomic<bool> Connected{false};
    bool Down = false;  // under Live's lock
    TNetRadio Radio(
        std::move(Settings), [&](std::span<const uint8_t> Bytes, TWallTime At) { Live.Arrived(Bytes, At); },
        [&](const std::string& Text, TNetRadio::TNoticeKind Kind) {
            if (Kind == TNetRadio::TNoticeKind::Fatal) return Live.Fail(Text);
            Live.Locked([&](TMonitor&) {  // one message at a time
                if (Kind == TNetRadio::TNoticeKind::Connected) Connected = true;
                NoteNetState(Down, Kind);
                Say(Text);
            });
            Live.Wake();
        });
    Say("connecting to " + Name + " as " + O.User);

    // Until the radio's port fails, the wait after --send is over or a stop
    // signal comes; --send goes once the radio is there.
    bool Sent = false;
    Clock::time_point SendDeadline = Clock::time_point::max();
    Live.Run(Stop, SendDeadline, [&](TMonitor& Monitor) {
        if (O.Send && Connected && !Sent) {
            Sent = true;
            Monitor.Expect(SentFrame(*O.Send), std::chrono::system_clock::now());
            Radio.Send(std::span(reinterpret_cast<const uint8_t*>(O.Send->data()), O.Send->size()));
            SendDeadline = Clock::now() + O.Wait;
        }
        return true;
    });
    Radio.Stop();
    if (Live.Locked([&](TMonitor&) { return Down; })) Live.Fail(StoppedWhileLost(Name));

    if (!Connected && !Live.Failure().empty()) {  // as a port that cannot be opened
        Say(Live.Failure());
        return exTrouble;
    }
    return Live.Finish(Sent);
}

int RunReplay(const TMonitorOptions& O, const TStopSignals& Stop) {
    const bool FromStdin = O.Replay == "-";
    const std::string Shown = FromStdin ? "standard input" : O.Replay;
    // Without blocking: a FIFO opens at once and is waited for, like the rest, beside Ctrl+C.
    TFd In(FromStdin ? STDIN_FILENO : open(O.Replay.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (In.Get() < 0) {
        Say("cannot read " + O.Replay + ": " + std::strerror(errno));
        return exTrouble;
    }
    TMonitor Monitor(stdout, O.Time, O.Echo ? TControllerFrames::Show : TControllerFrames::Hide, 0);  // the speed is not known
    Monitor.SetAnswerWait(O.AnswerWait);
    Monitor.SetFilter(O.Filter);
    TCaptureChunk Chunk;
    std::string Pending;  // read, not yet a whole line
    std::size_t LineNumber = 0;
    bool Paced = false;
    TWallTime FirstAt;
    Clock::time_point FirstPlayed;
    std::string Failure;
    const std::string LongLine = "a line longer than " + std::to_string(MaxCaptureLine / 1024) + " KB";
    // The latest time of the capture so far; captures pieced together may
    // go back in time, which is said once.
    std::optional<TWallTime> Latest;
    bool WentBack = false;
    bool EndLast = false;  // the last line of bytes or end is the end line
    auto Note = [&](TWallTime At) {
        if (Latest && At < *Latest && !WentBack) {
            WentBack = true;
            char By[32];
            std::snprintf(By, sizeof By, "%.3f s", std::chrono::duration<double>(*Latest - At).count());
            Say(Shown + ":" + std::to_string(LineNumber) + ": the capture's times go back here, by " + By +
                ": an answer before its request counts 0 ms");
        }
        if (!Latest || At > *Latest) Latest = At;
    };

    // One line of the file; false when a stop signal ended the pacing.
    auto Play = [&](std::string_view Line) {
        ++LineNumber;
        if (Line.size() > MaxCaptureLine) throw std::runtime_error(Shown + ":" + std::to_string(LineNumber) + ": " + LongLine);
        if (TWallTime Ended; ParseCaptureEnd(Line, Ended)) {
            Note(Ended);
            EndLast = true;
            Monitor.Expire(Ended);
            return true;
        }
        try {
            if (!ParseCaptureLine(Line, Chunk)) return true;
        } catch (const std::runtime_error& E) {
            throw std::runtime_error(Shown + ":" + std::to_string(LineNumber) + ": " + E.what());
        }
        Note(Chunk.At);
        EndLast = false;
        if (O.Realtime) {
            if (!Paced) {
                Paced = true;
                FirstAt = Chunk.At;
                FirstPlayed = Clock::now();
            } else if (Chunk.At > FirstAt) {
                // A gap of centuries waits for Ctrl+C instead of running past the clock's end.
                const auto Gap = std::chrono::duration_cast<Clock::duration>(Chunk.At - FirstAt);
                const auto Due = Gap < Clock::time_point::max() - FirstPlayed ? FirstPlayed + Gap : Clock::time_point::max();
                if (Due > Clock::now() && !WaitFor(-1, Stop, Due) && Clock::now() < Due) return false;
            }
        }
        if (Chunk.Side)
            Monitor.SharedBytes(*Chunk.Side, Chunk.Bytes, Chunk.At);
        else
            Monitor.Arrived(Chunk.Bytes, Chunk.At);
        return true;
    };

    bool Whole = false;  // read to its end
    try {
        std::array<char, 65536> Buffer;
        bool Stopped = false;
        while (!Stopped) {
            if (!WaitFor(In.Get(), Stop)) break;
            const ssize_t N = read(In.Get(), Buffer.data(), Buffer.size());
            if (N < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw std::runtime_error("cannot read " + Shown + ": " + std::strerror(errno));
            }
            if (N == 0) {  // the end: a last line without its line end counts too
                if (!Pending.empty()) Play(Pending);
                Whole = true;
                break;
            }
            // Only the new bytes are searched for line ends: the cost stays linear in the input.
            std::size_t Searched = Pending.size();
            Pending.append(Buffer.data(), std::size_t(N));
            std::size_t Start = 0;
            for (std::size_t End; !Stopped && (End = Pending.find('\n', Searched)) != std::string::npos;
                 Start = Searched = End + 1)
                Stopped = !Play(std::string_view(Pending).substr(Start, End - Start));
            Pending.erase(0, Start);
            if (Pending.size() > MaxCaptureLine)
                throw std::runtime_error(Shown + ":" + std::to_string(LineNumber + 1) + ": " + LongLine);
        }
    } catch (const std::exception& E) {
        Failure = E.what();
    }
    try {
        // A capture that ends with its end line left waiting what the live
        // run left waiting. Without it (cut short, or bytes after it) the
        // file holds no answer to what still waits: every request counts.
        if (Whole && !EndLast && Latest)
            Monitor.End(*Latest);
        else
            Monitor.Flush();
    } catch (const std::exception& E) {
        if (Failure.empty()) Failure = E.what();
    }
    if (!Failure.empty()) Say(Failure);
    Say(Monitor.Summary());
    SayStatistics(Monitor.Statistics());
    return Failure.empty() ? exOk : exTrouble;
}

// Finds the radios on the port; Ctrl+C ends the search with what it found.
int RunFind(const TMonitorOptions& O, const TStopSignals& Stop) {
    std::string Name = O.Device.empty() ? O.Port : O.Device;
    if (Name.empty()) {
        const std::optional<TSavedPort> Saved = LoadSavedPort();
        if (!Saved) {
            Say("no port given and no saved settings: use --port COMn or --device PATH (see --help)");
            return exUsage;
        }
        Name = win32::ComName(Saved->PortNum);  // the port the window opens
    }
    TRadioFinder Finder(Name, FindAddresses(), !LinesLow(O));
    const TWakeUp Done;
    TFindResult Result;
    std::thread Search([&] {
        Result = Finder.Run([](const std::string& Step) { Say(Step); });
        Done.Signal();
    });
    if (!Done.Wait(Stop)) Finder.Cancel();
    Search.join();
    if (!Result.OpenError.empty()) {
        Say(Result.OpenError);
        return exTrouble;
    }
    for (const TFoundRadio& R : Result.Radios) std::printf("%s %s %u\n", HexText(R.Address).c_str(), R.Name.c_str(), unsigned(R.Speed));
    std::fflush(stdout);
    for (const std::string& Line : DescribeFindResult(Result)) Say(Line);
    return Result.Radios.empty() ? exNoAnswer : exOk;
}

// The serial devices, one a line: what to give to --device, then what it is.
int RunList() {
    const std::vector<win32::TSerialDevice> Devices = win32::ListSerialDevices();
    const std::string Text = DeviceListText(Devices);
    if (std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size() || std::fflush(stdout) != 0) {
        Say(std::string("cannot write standard output: ") + std::strerror(errno));
        return exTrouble;
    }
    if (Devices.empty()) Say("no serial devices found");
    return exOk;
}

}  // namespace

int main(int argc, char** argv) {
    TMonitorOptions Options;
    try {
        Options = ParseOptions(argc, argv);
    } catch (const TUsageError& E) {
        Say(std::string(E.what()) + " (see quarlo-monitor --help)");
        return exUsage;
    }
    if (Options.Help) {
        const std::string Text = HelpText();
        if (std::fwrite(Text.data(), 1, Text.size(), stdout) == Text.size() && std::fflush(stdout) == 0) return exOk;
        Say(std::string("cannot write standard output: ") + std::strerror(errno));
        return exTrouble;
    }
    if (Options.List) return RunList();
    // The user's names: a bad line is told and skipped; a names file given
    // on the command line must be there to be read.
    const bool Named = !Options.Names.empty();
    const TNamesLoad Names = LoadUserNames(Named ? std::filesystem::path(Options.Names) : UserNamesFile(), !Named);
    for (const std::string& Message : Names.Messages) Say(Message);
    if (Named && !Names.Read) return exTrouble;
    // Lines leave in whole chunks, flushed as each chunk of bytes is done.
    static char OutBuffer[1 << 16];
    std::setvbuf(stdout, OutBuffer, _IOFBF, sizeof OutBuffer);
    // A reader that goes away (| head) makes a write fail with EPIPE, which
    // ends the monitor as any other failure: port closed, lock removed, summary.
    std::signal(SIGPIPE, SIG_IGN);
    int Status = exTrouble;
    try {
        TStopSignals Stop;
        Status = Options.Find             ? RunFind(Options, Stop)
                 : Options.Replay.empty() ? RunPort(Options, Stop)
                                          : RunReplay(Options, Stop);
    } catch (const std::exception& E) {
        Say(E.what());
    }
    return Status;
}
