// Sharing the radio's port with another program: Quarlo in the middle. The
// other program opens a pseudo-port (CreatePseudoPortA) as its serial
// device; every byte it writes goes to the radio's port unchanged and at
// once, and every byte from the radio's port goes to it the same way. Each
// chunk is also handed to a sink with its side, for showing and capturing.
// When the radio's port goes away, the share waits for it to come back
// (CreateDeviceWatchA) and goes on; meanwhile what the program writes goes
// nowhere and it hears nothing.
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
    // back, or the share can no longer go on.
    enum class TNoticeKind { Gone, Back, Fatal };
    // Called from a share thread: a message for the user.
    using TNotice = std::function<void(const std::string& Text, TNoticeKind Kind)>;

    // Opens the radio's port and makes the pseudo-port linked at Link.
    // Throws std::runtime_error with a message.
    TPortShare(const std::string& Port, TRadioLine Radio, const std::string& Link, TSink Sink, TNotice Notice);
    ~TPortShare();
    TPortShare(const TPortShare&) = delete;
    TPortShare& operator=(const TPortShare&) = delete;

    // Ends forwarding; blocks until both threads have ended.
    void Stop();

private:
    void FromProgram();
    void FromRadio();
    bool AwaitRadio();
    void Fatal(const std::string& Text);
    // Takes bytes in their place in the order of both sides; then, after
    // forwarding, Deliver hands everything taken to the sink.
    void Take(TSide Side, std::span<const uint8_t> Bytes);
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
