// A radio's line (port/RadioLine.h) as a serial port for what knows only
// those: a pseudo-port (CreatePseudoPortA) linked at a path, where the
// line's bytes are written and whose bytes go to the line. The window links
// it as a COM port, so that it receives through its serial component as
// from any port; a share opens it as the radio's port for another program.
//
// The pseudo-port stays while the line is lost and found again: a program
// that holds it need not open it again; it hears nothing meanwhile, and
// what it writes goes nowhere.
#pragma once

#include "port/RadioLine.h"

#include "platform/win32/Win32.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// A folder of its own for a bridge's link, which only this user can enter:
// in XDG_RUNTIME_DIR (else /tmp), named after the process that made it,
// quarlo-net-PID-XXXXXX, and removed with what is left in it. One that a
// process left when it was killed is removed when the next is made, as a
// lock file left by a process that is gone is taken over; that of a process
// that runs is never touched.
class TBridgeFolder {
public:
    TBridgeFolder();  // throws std::runtime_error with a message
    ~TBridgeFolder();
    TBridgeFolder(const TBridgeFolder&) = delete;
    TBridgeFolder& operator=(const TBridgeFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

class TLineBridge {
public:
    // The radio's bytes that a program does not read wait in the pseudo-port
    // up to this many; beyond it they are dropped (Dropped counts them).
    static constexpr DWORD MaxUnread = 1 << 16;

    // Opens the line with the sink of the bridge (OpenRadioLine, say): its
    // notices are the caller's. Throws as the line does.
    using TOpenLine = std::function<std::unique_ptr<TRadioLine>(TRadioLine::TBytesSink Sink)>;

    // Makes the pseudo-port at Link and opens the line. Throws
    // std::runtime_error with a message.
    TLineBridge(const std::string& Link, const TOpenLine& Open);
    ~TLineBridge();
    TLineBridge(const TLineBridge&) = delete;
    TLineBridge& operator=(const TLineBridge&) = delete;

    // Closes the line properly and ends both threads; the link goes at destruction.
    void Stop();

    const std::string& Link() const { return FLink; }
    TRadioLine& Line() { return *FLine; }
    uint64_t Dropped() const { return FDropped; }

    // The first COM number from Last down to First whose link can be made
    // for a bridge: where no link is, or where a link of an earlier
    // pseudo-port stands whose terminal is gone. A link of the user's is
    // never replaced. The bridge linked as COMn, n in PortNum. Throws
    // std::runtime_error when none is free.
    static std::unique_ptr<TLineBridge> LinkedAsCom(int First, int Last, int& PortNum, const TOpenLine& Open);

private:
    // Takes over Pseudo, a pseudo-port made at Link.
    TLineBridge(std::string Link, HANDLE Pseudo, const TOpenLine& Open);
    void ToProgram(std::span<const uint8_t> Bytes);
    void FromProgram();

    const std::string FLink;
    HANDLE FPseudo = INVALID_HANDLE_VALUE;
    std::atomic<bool> FStopped{false};
    std::atomic<uint64_t> FDropped{0};
    std::unique_ptr<TRadioLine> FLine;
    std::thread FReader;
};
