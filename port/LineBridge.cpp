#include "port/LineBridge.h"

#include "platform/win32/ComNames.h"
#include "platform/win32/Devices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::string_view FolderPrefix = "quarlo-net-";

// The process that made a bridge's folder, from its name
// "quarlo-net-PID-XXXXXX"; 0 for any other name.
pid_t FolderMaker(std::string_view Name) {
    if (!Name.starts_with(FolderPrefix)) return 0;
    Name.remove_prefix(FolderPrefix.size());
    pid_t Pid = 0;
    const auto [End, Error] = std::from_chars(Name.data(), Name.data() + Name.size(), Pid);
    if (Error != std::errc() || Pid <= 0 || End == Name.data() + Name.size() || *End != '-') return 0;
    return Pid;
}

// Removes the bridges' folders in Dir that a process of this user made
// and left behind when it died. Only real folders of ours: a link or what
// another user made there stays.
void RemoveLeftFolders(const std::filesystem::path& Dir) {
    std::error_code Error;
    for (std::filesystem::directory_iterator It(Dir, Error), End; !Error && It != End; It.increment(Error)) {
        const std::filesystem::path& Folder = It->path();
        const pid_t Maker = FolderMaker(Folder.filename().string());
        if (Maker <= 0 || Maker == getpid() || win32::ProcessAlive(Maker)) continue;
        struct stat Status;
        if (lstat(Folder.c_str(), &Status) != 0 || !S_ISDIR(Status.st_mode) || Status.st_uid != geteuid()) continue;
        std::error_code Ignored;
        std::filesystem::remove_all(Folder, Ignored);
    }
}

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

TBridgeFolder::TBridgeFolder() {
    const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string Dir = Runtime && *Runtime == '/' ? Runtime : "/tmp";
    RemoveLeftFolders(Dir);
    std::string Pattern = Dir + "/" + std::string(FolderPrefix) + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("cannot make a folder for the radio's port: " + std::string(std::strerror(errno)));
    FPath = Pattern;
}

TBridgeFolder::~TBridgeFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
}

TLineBridge::TLineBridge(const std::string& Link, const TOpenLine& Open) : TLineBridge(Link, MakePseudoPort(Link), Open) {}

TLineBridge::TLineBridge(std::string Link, HANDLE Pseudo, const TOpenLine& Open)
    : FLink(std::move(Link)), FPseudo(Pseudo) {
    try {
        if (!SetCommMask(FPseudo, EV_RXCHAR)) throw std::runtime_error("cannot use the port " + FLink + ": " + SysErrorMessage(GetLastError()));
        FLine = Open([this](std::span<const uint8_t> Bytes, TWallTime) { ToProgram(Bytes); });
        FReader = std::thread([this] { FromProgram(); });
    } catch (...) {
        FLine.reset();
        CloseHandle(FPseudo);
        throw;
    }
}

TLineBridge::~TLineBridge() {
    Stop();
    CloseHandle(FPseudo);
}

void TLineBridge::Stop() {
    FStopped = true;
    SetCommMask(FPseudo, 0);  // ends the reader's wait
    if (FReader.joinable()) FReader.join();
    FLine->Stop();
}

// The radio's bytes, from the line's thread: queued behind those before
// them, never waited for, so that a program that reads slowly holds up
// nothing but itself.
void TLineBridge::ToProgram(std::span<const uint8_t> Bytes) {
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

// The program's bytes go to the line as they come.
void TLineBridge::FromProgram() {
    std::array<uint8_t, 4096> Buffer;
    while (!FStopped) {
        OVERLAPPED Io{};
        DWORD Count = 0;
        if (!ReadFile(FPseudo, Buffer.data(), DWORD(Buffer.size()), &Count, &Io)) return;
        if (Count > 0) {
            FLine->Send(std::span<const uint8_t>(Buffer.data(), Count));
            continue;
        }
        DWORD Events = 0;
        if (!WaitCommEvent(FPseudo, &Events, nullptr)) return;
    }
}

std::unique_ptr<TLineBridge> TLineBridge::LinkedAsCom(int First, int Last, int& PortNum, const TOpenLine& Open) {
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
        return std::unique_ptr<TLineBridge>(new TLineBridge(Link, Pseudo, Open));
    }
    throw std::runtime_error("no COM number from " + win32::ComName(First) + " to " + win32::ComName(Last) +
                             " is free for the radio's line: each leads to a device of yours (" + Dir.string() + ")");
}
