#include "port/Share.h"

#include <array>
#include <stdexcept>

namespace {

// Reads what has arrived, up to the buffer's size; 0 when nothing has.
// False when the port has failed.
bool ReadSome(HANDLE Port, std::span<uint8_t> Buffer, DWORD& Count) {
    OVERLAPPED Io{};
    return ReadFile(Port, Buffer.data(), DWORD(Buffer.size()), &Count, &Io);
}

// Queues the bytes behind those before them and returns at once: a side
// that takes them slowly must not hold up the other direction.
bool Forward(HANDLE Port, std::span<const uint8_t> Bytes) {
    OVERLAPPED Io{};  // without an event: nobody waits for the end
    DWORD Done = 0;
    return WriteFile(Port, Bytes.data(), DWORD(Bytes.size()), &Done, &Io) || GetLastError() == ERROR_IO_PENDING;
}

}  // namespace

TPortShare::TPortShare(const std::string& Port, TRadioLine Radio, const std::string& Link, TSink Sink, TNotice Notice)
    : FPortName(Port), FRadioLine(std::move(Radio)), FLink(Link), FSink(std::move(Sink)), FNotice(std::move(Notice)) {
    FRadio = FRadioLine.Open();
    FPseudo = CreatePseudoPortA(Link.c_str());
    if (FPseudo == INVALID_HANDLE_VALUE) {
        const DWORD Code = GetLastError();
        FRadioLine.Close(FRadio);
        std::string Hint = Code == EEXIST ? " (something else is there; only a link left by an earlier share is replaced)" : "";
        throw std::runtime_error("cannot share as " + Link + ": " + SysErrorMessage(Code) + Hint);
    }
    if (!SetCommMask(FRadio, EV_RXCHAR) || !SetCommMask(FPseudo, EV_RXCHAR)) {
        const DWORD Code = GetLastError();
        FRadioLine.Close(FRadio);
        CloseHandle(FPseudo);
        throw std::runtime_error("cannot share " + Port + ": " + SysErrorMessage(Code));
    }
    FProgramThread = std::thread([this] { FromProgram(); });
    FRadioThread = std::thread([this] { FromRadio(); });
}

TPortShare::~TPortShare() {
    Stop();
    if (HANDLE Radio = FRadio.exchange(INVALID_HANDLE_VALUE); Radio != INVALID_HANDLE_VALUE) FRadioLine.Close(Radio);
    CloseHandle(FPseudo);
}

void TPortShare::Stop() {
    FStopped = true;
    // Each ends the wait of a thread: a changed mask, a closed watch.
    SetCommMask(FPseudo, 0);
    if (HANDLE Radio = FRadio.load(); Radio != INVALID_HANDLE_VALUE) SetCommMask(Radio, 0);
    if (HANDLE Watch = FWatch.exchange(INVALID_HANDLE_VALUE); Watch != INVALID_HANDLE_VALUE) CloseHandle(Watch);
    if (FProgramThread.joinable()) FProgramThread.join();
    if (FRadioThread.joinable()) FRadioThread.join();
}

void TPortShare::Fatal(const std::string& Text) {
    if (!FStopped) FNotice(Text, TNoticeKind::Fatal);
}

void TPortShare::FromProgram() {
    std::array<uint8_t, 4096> Buffer;
    while (!FStopped) {
        DWORD Count = 0;
        if (!ReadSome(FPseudo, Buffer, Count)) return Fatal(FLink + ": " + SysErrorMessage(GetLastError()));
        if (Count == 0) {
            DWORD Events = 0;
            if (!WaitCommEvent(FPseudo, &Events, nullptr)) return Fatal(FLink + ": " + SysErrorMessage(GetLastError()));
            continue;
        }
        const std::span<const uint8_t> Bytes(Buffer.data(), Count);
        Take(TSide::Program, Bytes);  // before the echo can come back
        // While the radio's port is gone, the bytes go nowhere; a failing
        // port is the other thread's to notice.
        if (HANDLE Radio = FRadio.load(); Radio != INVALID_HANDLE_VALUE) Forward(Radio, Bytes);
        Deliver();
    }
}

void TPortShare::FromRadio() {
    std::array<uint8_t, 4096> Buffer;
    while (!FStopped) {
        HANDLE Radio = FRadio.load();
        DWORD Count = 0;
        bool Alive = ReadSome(Radio, Buffer, Count);
        if (Alive && Count == 0) {
            DWORD Events = 0;
            Alive = WaitCommEvent(Radio, &Events, nullptr);
            if (Alive) continue;
        }
        if (!Alive) {
            if (FStopped) return;
            FNotice(FPortName + " is gone: " + SysErrorMessage(GetLastError()) + "; waiting for it to come back", TNoticeKind::Gone);
            FRadio = INVALID_HANDLE_VALUE;
            FRadioLine.Close(Radio);
            if (!AwaitRadio()) return;
            FNotice(FPortName + " is back", TNoticeKind::Back);
            continue;
        }
        const std::span<const uint8_t> Bytes(Buffer.data(), Count);
        Take(TSide::Bus, Bytes);  // before the program can answer
        Forward(FPseudo, Bytes);
        Deliver();
    }
}

void TPortShare::Take(TSide Side, std::span<const uint8_t> Bytes) {
    const TWallTime At = std::chrono::system_clock::now();
    std::lock_guard Lock(FTakenLock);
    FTaken.push_back({Side, At, std::vector<uint8_t>(Bytes.begin(), Bytes.end())});
}

void TPortShare::Deliver() {
    std::lock_guard Sinking(FSinkLock);
    for (;;) {
        TChunk Chunk;
        {
            std::lock_guard Lock(FTakenLock);
            if (FTaken.empty()) return;
            Chunk = std::move(FTaken.front());
            FTaken.pop_front();
        }
        FSink(Chunk.Side, Chunk.Bytes, Chunk.At);
    }
}

// Waits, without looking again and again, until the port opens again
// (true) or the share stops (false).
bool TPortShare::AwaitRadio() {
    HANDLE Watch = CreateDeviceWatchA(FPortName.c_str());
    if (Watch == INVALID_HANDLE_VALUE) {
        Fatal("cannot watch for " + FPortName + ": " + SysErrorMessage(GetLastError()));
        return false;
    }
    FWatch = Watch;
    bool Back = false;
    // Looked at once before the first wait: it may be back already.
    while (!FStopped) {
        try {
            HANDLE Radio = FRadioLine.Open();
            if (!SetCommMask(Radio, EV_RXCHAR)) {
                FRadioLine.Close(Radio);
                throw std::runtime_error(SysErrorMessage(GetLastError()));
            }
            FRadio = Radio;
            Back = true;
            break;
        } catch (const std::runtime_error&) {
            // Not yet: a node made but not yet given to its group, or still missing.
        }
        if (WaitForSingleObject(Watch, INFINITE) != WAIT_OBJECT_0) break;
    }
    if (HANDLE Mine = FWatch.exchange(INVALID_HANDLE_VALUE); Mine != INVALID_HANDLE_VALUE) CloseHandle(Mine);
    // Stopped meanwhile: Stop may have missed the new port.
    if (Back && FStopped) SetCommMask(FRadio.load(), 0);
    return Back && !FStopped;
}
