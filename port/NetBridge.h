// A radio on the network as a serial port for what knows only those: a
// pseudo-port (CreatePseudoPortA) linked at a path, where the radio's CI-V
// bytes are written and whose bytes go to the radio (TNetRadio). The window
// links it as a COM port, so that it receives through its serial component
// as from any port; a share opens it as the radio's port for another
// program.
//
// The pseudo-port stays while the radio is lost and the port connects
// again: a program that holds it need not open it again; it hears nothing
// meanwhile, and what it writes goes nowhere.
#pragma once

#include "port/NetRadio.h"

#include "platform/win32/Win32.h"

#include <atomic>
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

class TNetBridge {
public:
    // The radio's bytes that a program does not read wait in the pseudo-port
    // up to this many; beyond it they are dropped (Dropped counts them).
    static constexpr DWORD MaxUnread = 1 << 16;

    // Makes the pseudo-port at Link and starts connecting; the notices are
    // the radio's (TNetRadio). Throws std::runtime_error with a message.
    TNetBridge(const std::string& Link, TNetRadio::TSettings Settings, TNetRadio::TNotice Notice);
    ~TNetBridge();
    TNetBridge(const TNetBridge&) = delete;
    TNetBridge& operator=(const TNetBridge&) = delete;

    // Ends the session properly and both threads; the link goes at destruction.
    void Stop();

    const std::string& Link() const { return FLink; }
    TNetRadio& Radio() { return *FRadio; }
    uint64_t Dropped() const { return FDropped; }

    // The first COM number from Last down to First whose link can be made
    // for a network radio: where no link is, or where a link of an earlier
    // pseudo-port stands whose terminal is gone. A link of the user's is
    // never replaced. The bridge linked as COMn, n in PortNum. Throws
    // std::runtime_error when none is free.
    static std::unique_ptr<TNetBridge> LinkedAsCom(int First, int Last, int& PortNum, TNetRadio::TSettings Settings,
                                                   TNetRadio::TNotice Notice);

private:
    // Takes over Pseudo, a pseudo-port made at Link.
    TNetBridge(std::string Link, HANDLE Pseudo, TNetRadio::TSettings Settings, TNetRadio::TNotice Notice);
    void ToProgram(std::span<const uint8_t> Bytes);
    void FromProgram();

    const std::string FLink;
    HANDLE FPseudo = INVALID_HANDLE_VALUE;
    std::atomic<bool> FStopped{false};
    std::atomic<uint64_t> FDropped{0};
    std::unique_ptr<TNetRadio> FRadio;
    std::thread FReader;
};
