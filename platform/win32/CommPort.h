// Inside the Win32 layer: a serial port behind a handle, on a Linux terminal
// device or on a pseudo-terminal of ours that another program opens.
//
// Its jobs live in files of their own: opening and closing (CommOpen.cpp),
// the pseudo-terminal's other side (CommPseudo.cpp), the modem lines and
// their waiter thread (CommModem.cpp), line events (CommEvents.cpp),
// reading (CommRead.cpp), writing and its writer thread (CommWrite.cpp);
// the calls themselves are in Comm.cpp.
#pragma once

#include "CommState.h"
#include "Devices.h"
#include "Handles.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace win32 {

constexpr DWORD ModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK;

inline void Signal(int EventFd) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(EventFd, &one, sizeof one);
}

inline void Drain(int EventFd) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(EventFd, &count, sizeof count);
}

struct PendingWrite {
    std::string Data;
    size_t Done = 0;
    std::shared_ptr<Event> Completion;  // null once a later operation took the event over
    std::chrono::steady_clock::time_point Deadline;
    bool HasDeadline = false;
};

// Where modem line changes and breaks can be read: interrupt counters
// (TIOCGICOUNT, which also count breaks and short pulses), the line levels
// (TIOCMGET), or nowhere (a pseudo-terminal).
enum class ModemSource { None, Counters, Lines };

struct ModemSnapshot {
    serial_icounter_struct Counts{};
    int Lines = 0;
};

class CommPort : public HandleObject {
public:
    static std::shared_ptr<CommPort> Open(const std::string& Path);
    static std::shared_ptr<CommPort> OpenPseudo(const std::string& Link);
    CommPort(int Fd, int EpollFd, int WakeFd, int WriterWakeFd, std::unique_ptr<TUucpLock> Lock,
             const TSavedLine& Line, std::string Peer, std::string Link);
    ~CommPort() override;

    BOOL Close() override;
    BOOL SetMask(DWORD Mask);
    BOOL SetTimeouts(const COMMTIMEOUTS& Timeouts);
    BOOL WaitEvent(DWORD& Events);
    BOOL Read(void* Buffer, DWORD Count, DWORD* Done, const std::shared_ptr<Event>& Completion);
    BOOL Write(const void* Buffer, DWORD Count, DWORD* Done, const std::shared_ptr<Event>& Completion);
    BOOL Purge(DWORD Flags);
    BOOL QueueCounts(COMSTAT& Status);
    BOOL ModemStatus(DWORD& Status) const;
    int Fd() const { return FFd; }
    bool Closed();

private:
    // The rest of opening, common to a device and a pseudo-terminal.
    static std::shared_ptr<CommPort> Start(int Fd, std::unique_ptr<TUucpLock> Lock, const TSavedLine& Line,
                                           std::string Peer = {}, std::string Link = {});
    bool Pseudo() const { return !FPeer.empty(); }
    bool PeerAway() const;
    void PeerHungUp();
    void StartModemWaiter();
    bool ReadModem(ModemSnapshot& Now) const;
    DWORD ModemChanges();
    bool OutputDrained();
    void RunWriter();
    void RunModemWaiter();
    void StopModemWaiter();
    void CompletePending();

    const int FFd;
    const int FEpollFd;       // the device (edge-triggered input) and FWakeFd
    const int FWakeFd;        // wakes a waiting WaitCommEvent
    const int FWriterWakeFd;  // wakes the writer
    ModemSource FModemSource = ModemSource::None;
    // Where the device says when its modem lines change, a thread of the
    // port's own waits for that and wakes WaitEvent, which then looks at
    // them; elsewhere WaitEvent looks at them now and then.
    std::thread FModemWaiter;
    std::atomic<bool> FModemWaits{false};
    std::atomic<bool> FStopModemWaiter{false};
    std::atomic<bool> FModemWaiterDone{false};
    const std::unique_ptr<TUucpLock> FUucpLock;
    const TSavedLine FFoundLine;  // given back at close
    // A pseudo-terminal: the device that the other program opens, and our
    // link to it. Both empty for a device.
    const std::string FPeer;
    const std::string FLink;

    // Received bytes taken from the device by one read() and handed out by
    // many ReadFile calls, as a driver hands them out of its queue.
    std::mutex FReadLock;  // guards the buffer; taken before FLock
    std::array<char, 4096> FReadBuffer;
    size_t FReadPos = 0;
    size_t FReadEnd = 0;
    // A read() that took less than the buffer holds emptied the driver's
    // queue. Until bytes are seen to arrive after it (a wait woken by input,
    // a queue count that finds bytes), the next read that finds the buffer
    // empty answers "none" without asking the driver again: reading byte by
    // byte until there is none, as the window does, then costs one read()
    // per batch, not two.
    std::atomic<unsigned> FArrivals{0};
    bool FDrained = false;
    unsigned FDrainedAt = 0;  // FArrivals when that read() began

    std::mutex FLock;  // guards everything below
    std::atomic<bool> FClosed{false};  // also read without the lock
    bool FHungUp = false;
    DWORD FMask = 0;
    unsigned FMaskChanges = 0;
    bool FTxSinceEmpty = false;  // written to since EV_TXEMPTY was last given
    // A pseudo-terminal: nothing of ours waits in the other side's input
    // since its program left.
    bool FPeerClean = true;
    ModemSnapshot FModem;
    COMMTIMEOUTS FTimeouts{};
    // Writes that could not be done at once, in order; the writer thread
    // finishes them.
    std::deque<PendingWrite> FPending;
    size_t FPendingBytes = 0;
    bool FStopWriter = false;
    std::condition_variable FWriterChanged;
    std::thread FWriter;
};

}  // namespace win32
