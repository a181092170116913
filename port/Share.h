// Sharing the radio's port with another program: Quarlo in the middle. The
// other program opens a pseudo-port (CreatePseudoPortA) as its serial
// device; every byte it writes goes to the radio's port unchanged and at
// once, and every byte from the radio's port goes to it the same way (bytes
// that come within ReadPace of the last ones passed on wait for the rest of
// it and go on together, a stream costing a wake-up per ReadPace, unless
// the program has just written: its answer goes on at once). Each
// chunk is also handed to a sink with its side, for showing and capturing.
// When the radio's port goes away, the share waits for it to come back
// (CreateDeviceWatchA) and goes on; meanwhile what the program writes goes
// nowhere and it hears nothing.
//
// Between the two, the share behaves as a serial line: a program that
// writes faster than the radio's line takes is not read while more than
// HeldLimit of its bytes wait for the radio, so that its own writes block
// or fail; of the radio's bytes at most HeldLimit are kept for a program
// that does not read, the rest is dropped (counted, and said once the
// program has caught up, left, or the share ends), as a UART's overrun
// drops them; nothing is kept while no program holds the share, and what
// waits either way goes when the program leaves. Both devices keep their
// own buffers beside (a pseudo-terminal some kilobytes).
#pragma once

#include "civ/quarlo_echoes.h"

#include "platform/win32/Win32.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>
#include <span>
#include <string>
#include <thread>

class TPortShare {
public:
    struct TRadioLine {
        // Opens the radio's port set up for the bus, or throws
        // std::runtime_error with a message.
        std::function<HANDLE()> Open;
        // Gives an opened port back.
        std::function<void(HANDLE)> Close;
    };
    // Bytes that arrived at At, in the order they arrived on either side
    // (the echo of a program's bytes after them): called from the share's
    // threads, one at a time, once the bytes are on their way.
    using TSink = std::function<void(TSide, std::span<const uint8_t>, TWallTime)>;
    // What a message for the user tells: the radio's port went away, it came
    // back, bytes from the radio were dropped, or the share can no longer go
    // on.
    enum class TNoticeKind { Gone, Back, Dropped, Fatal };
    // Called from a share thread: a message for the user.
    using TNotice = std::function<void(const std::string& Text, TNoticeKind Kind)>;

    // Opens the radio's port and makes the pseudo-port linked at Link.
    // Throws std::runtime_error with a message.
    TPortShare(const std::string& Port, TRadioLine Radio, const std::string& Link, TSink Sink, TNotice Notice);
    ~TPortShare();
    TPortShare(const TPortShare&) = delete;
    TPortShare& operator=(const TPortShare&) = delete;

    // Ends forwarding; blocks until both threads have ended. What still
    // waits for the radio's port is dropped.
    void Stop();

    // The most of one side's bytes that the share keeps for the other.
    static constexpr DWORD HeldLimit = 4096;

    // What the share held and dropped so far.
    struct TCounts {
        uint64_t MostForRadio = 0;       // the most of the program's bytes waiting for the radio's port at once
        uint64_t MostForProgram = 0;     // the most of the radio's bytes kept for the program at once
        uint64_t DroppedForProgram = 0;  // bytes from the radio that the program did not read
        uint64_t DroppedForRadio = 0;    // bytes from the program still waiting when it left or the share ended
    };
    TCounts Counts() const;

private:
    void FromProgram();
    void FromRadio();
    void ToRadio(HANDLE Radio, std::span<const uint8_t> Bytes);
    void ToProgram(std::span<const uint8_t> Bytes);
    bool ProgramHolds() const;
    void ProgramLeft();
    void DropForRadio();
    void SayDropped();
    bool AwaitRadio();
    void Fatal(const std::string& Text);
    // Queues bytes in their place in the order of both sides; then, after
    // forwarding, Deliver hands everything taken to the sink.
    void Queue(TSide Side, std::span<const uint8_t> Bytes);
    void Deliver();

    const std::string FPortName;
    const TRadioLine FRadioLine;
    const std::string FLink;
    const TSink FSink;
    const TNotice FNotice;
    HANDLE FPseudo = INVALID_HANDLE_VALUE;
    std::atomic<HANDLE> FRadio{INVALID_HANDLE_VALUE};  // invalid while the port is gone
    std::atomic<HANDLE> FWatch{INVALID_HANDLE_VALUE};  // while the port is gone
    std::atomic<bool> FStopped{false};
    HANDLE FSent = INVALID_HANDLE_VALUE;  // set when the radio's port has taken the program's bytes
    HANDLE FAsked = INVALID_HANDLE_VALUE;  // set when the program's bytes went to the radio's port (auto-reset)
    bool FProgramBehind = false;          // the radio's thread's: bytes waited for the program
    std::atomic<uint64_t> FMostForRadio{0}, FMostForProgram{0}, FDroppedForProgram{0}, FDroppedForRadio{0};
    std::atomic<uint64_t> FUnsaid{0};  // dropped for the program, not yet said
    struct TChunk {
        TSide Side;
        TWallTime At;
        std::vector<uint8_t> Bytes;
    };
    std::mutex FTakenLock;
    std::deque<TChunk> FTaken;
    std::mutex FSinkLock;  // one delivery at a time
    std::thread FProgramThread;
    std::thread FRadioThread;
};
