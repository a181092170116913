#include "port/NetBridge.h"

#include "platform/win32/ComNames.h"

#include <array>
#include <filesystem>
#include <stdexcept>

namespace {

HANDLE MakePseudoPort(const std::string& Link) {
    HANDLE Pseudo = CreatePseudoPortA(Link.c_str());
    if (Pseudo == INVALID_HANDLE_VALUE) {
        const DWORD Code = GetLastError();
        throw std::runtime_error("cannot make the port " + Link + ": " + SysErrorMessage(Code) +
                                 (Code == EEXIST ? " (something else is there, and is left as it is)" : ""));
    }
    return Pseudo;
}

}  // namespace

TNetBridge::TNetBridge(const std::string& Link, TNetRadio::TSettings Settings, TNetRadio::TNotice Notice)
    : TNetBridge(Link, MakePseudoPort(Link), std::move(Settings), std::move(Notice)) {}

TNetBridge::TNetBridge(std::string Link, HANDLE Pseudo, TNetRadio::TSettings Settings, TNetRadio::TNotice Notice)
    : FLink(std::move(Link)), FPseudo(Pseudo) {
    try {
        if (!SetCommMask(FPseudo, EV_RXCHAR)) throw std::runtime_error("cannot use the port " + FLink + ": " + SysErrorMessage(GetLastError()));
        FRadio = std::make_unique<TNetRadio>(
            std::move(Settings), [this](std::span<const uint8_t> Bytes, TWallTime) { ToProgram(Bytes); }, std::move(Notice));
        FReader = std::thread([this] { FromProgram(); });
    } catch (...) {
        FRadio.reset();
        CloseHandle(FPseudo);
        throw;
    }
}

TNetBridge::~TNetBridge() {
    Stop();
    CloseHandle(FPseudo);
}

void TNetBridge::Stop() {
    FStopped = true;
    SetCommMask(FPseudo, 0);  // ends the reader's wait
    if (FReader.joinable()) FReader.join();
    FRadio->Stop();
}

// The radio's bytes, from the radio's thread: queued behind those before
// them, never waited for, so that a program that reads slowly holds up
// nothing but itself.
void TNetBridge::ToProgram(std::span<const uint8_t> Bytes) {
    DWORD Errors = 0;
    COMSTAT Status{};
    if (ClearCommError(FPseudo, &Errors, &Status) && Status.cbOutQue + Bytes.size() > MaxUnread) {
        FDropped += Bytes.size();
        return;
    }
    OVERLAPPED Io{};  // without an event: nobody waits for the end
    DWORD Done = 0;
    WriteFile(FPseudo, Bytes.data(), DWORD(Bytes.size()), &Done, &Io);
}

// The program's bytes go to the radio as they come.
void TNetBridge::FromProgram() {
    std::array<uint8_t, 4096> Buffer;
    while (!FStopped) {
        OVERLAPPED Io{};
        DWORD Count = 0;
        if (!ReadFile(FPseudo, Buffer.data(), DWORD(Buffer.size()), &Count, &Io)) return;
        if (Count > 0) {
            FRadio->Send(std::span<const uint8_t>(Buffer.data(), Count));
            continue;
        }
        DWORD Events = 0;
        if (!WaitCommEvent(FPseudo, &Events, nullptr)) return;
    }
}

std::unique_ptr<TNetBridge> TNetBridge::LinkedAsCom(int First, int Last, int& PortNum, TNetRadio::TSettings Settings,
                                                    TNetRadio::TNotice Notice) {
    const std::filesystem::path Dir = win32::ComLink(Last).parent_path();
    if (Dir.empty()) throw std::runtime_error("there is no home folder for the COM links (HOME is not set)");
    std::error_code Error;
    std::filesystem::create_directories(Dir, Error);
    if (Error) throw std::runtime_error("cannot make the folder " + Dir.string() + ": " + Error.message());
    for (int n = Last; n >= First; --n) {
        const std::string Link = win32::ComLink(n).string();
        HANDLE Pseudo = CreatePseudoPortA(Link.c_str());
        if (Pseudo == INVALID_HANDLE_VALUE) {
            if (GetLastError() == EEXIST) continue;  // a link of the user's, or one in use
            throw std::runtime_error("cannot make the port " + Link + ": " + SysErrorMessage(GetLastError()));
        }
        PortNum = n;
        return std::unique_ptr<TNetBridge>(new TNetBridge(Link, Pseudo, std::move(Settings), std::move(Notice)));
    }
    throw std::runtime_error("no COM number from " + win32::ComName(First) + " to " + win32::ComName(Last) +
                             " is free for the network radio: each leads to a device of yours (" + Dir.string() + ")");
}
