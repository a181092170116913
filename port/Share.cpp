#include "port/Share.h"

#include "civ/quarlo_bytes.h"
#include "platform/win32/ReadPace.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

// While the program's bytes wait for the radio's port, the share looks
// this often whether the program is still there: one that left takes what
// waits with it.
constexpr DWORD ProgramRecheck = 50;

// Reads what has arrived, up to the buffer's size; 0 when nothing has.
// False when the port has failed.
bool ReadSome(HANDLE Port, std::span<uint8_t> Buffer, DWORD& Count) {
    OVERLAPPED Io{};
    return ReadFile(Port, Buffer.data(), DWORD(Buffer.size()), &Count, &Io);
}

// The bytes that wait to go out of the port, its driver's included.
DWORD Waiting(HANDLE Port) {
    COMSTAT Status{};
    return ClearCommError(Port, nullptr, &Status) ? Status.cbOutQue : 0;
}

void NoteMost(std::atomic<uint64_t>& Most, uint64_t Now) {
    for (uint64_t Was = Most; Now > Was && !Most.compare_exchange_weak(Was, Now);) {
    }
}

}  // namespace

TPortShare::TPortShare(const std::string& Port, TRadioLine Radio, const std::string& Link, TSink Sink, TNotice Notice)
    : FPortName(Port), FRadioLine(std::move(Radio)), FLink(Link), FSink(std::move(Sink)), FNotice(std::move(Notice)) {
    FSent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (FSent == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot share " + Port + ": " + SysErrorMessage(GetLastError()));
    FAsked = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (FAsked == INVALID_HANDLE_VALUE) {
        const DWORD Code = GetLastError();
        CloseHandle(FSent);
        throw std::runtime_error("cannot share " + Port + ": " + SysErrorMessage(Code));
    }
    try {
        FRadio = FRadioLine.Open();
    } catch (...) {
        CloseHandle(FAsked);
        CloseHandle(FSent);
        throw;
    }
    FPseudo = CreatePseudoPortA(Link.c_str());
    if (FPseudo == INVALID_HANDLE_VALUE) {
        const DWORD Code = GetLastError();
        FRadioLine.Close(FRadio);
        CloseHandle(FAsked);
        CloseHandle(FSent);
        std::string Hint = Code == EEXIST ? " (something else is there; only a link left by an earlier share is replaced)" : "";
        throw std::runtime_error("cannot share as " + Link + ": " + SysErrorMessage(Code) + Hint);
    }
    if (!SetCommMask(FRadio, EV_RXCHAR) || !SetCommMask(FPseudo, EV_RXCHAR)) {
        const DWORD Code = GetLastError();
        FRadioLine.Close(FRadio);
        CloseHandle(FPseudo);
        CloseHandle(FAsked);
        CloseHandle(FSent);
        throw std::runtime_error("cannot share " + Port + ": " + SysErrorMessage(Code));
    }
    FProgramThread = std::thread([this] { FromProgram(); });
    FRadioThread = std::thread([this] { FromRadio(); });
}

TPortShare::~TPortShare() {
    Stop();
    if (HANDLE Radio = FRadio.exchange(INVALID_HANDLE_VALUE); Radio != INVALID_HANDLE_VALUE) FRadioLine.Close(Radio);
    CloseHandle(FPseudo);
    CloseHandle(FAsked);
    CloseHandle(FSent);
}

void TPortShare::Stop() {
    FStopped = true;
    // Each ends the wait of a thread: a changed mask, the radio's port
    // taking bytes, the pause after the radio's bytes, a closed watch.
    SetCommMask(FPseudo, 0);
    if (HANDLE Radio = FRadio.load(); Radio != INVALID_HANDLE_VALUE) SetCommMask(Radio, 0);
    SetEvent(FSent);
    SetEvent(FAsked);
    if (HANDLE Watch = FWatch.exchange(INVALID_HANDLE_VALUE); Watch != INVALID_HANDLE_VALUE) CloseHandle(Watch);
    if (FProgramThread.joinable()) FProgramThread.join();
    if (FRadioThread.joinable()) FRadioThread.join();
    // The program is no longer served: its bytes do not reach the radio
    // after the share has ended.
    DropForRadio();
    SayDropped();
}

TPortShare::TCounts TPortShare::Counts() const {
    return {FMostForRadio, FMostForProgram, FDroppedForProgram, FDroppedForRadio};
}

void TPortShare::Fatal(const std::string& Text) {
    if (!FStopped) FNotice(Text, TNoticeKind::Fatal);
}

void TPortShare::FromProgram() {
    // Read no more at a time than may wait for the radio.
    std::array<uint8_t, HeldLimit> Buffer;
    while (!FStopped) {
        DWORD Count = 0;
        if (!ReadSome(FPseudo, Buffer, Count)) return Fatal(FLink + ": " + SysErrorMessage(GetLastError()));
        if (Count == 0) {
            // Woken by a hang-up too: looked at once a wait ends with nothing.
            if (!ProgramHolds()) ProgramLeft();
            DWORD Events = 0;
            if (!WaitCommEvent(FPseudo, &Events, nullptr)) return Fatal(FLink + ": " + SysErrorMessage(GetLastError()));
            continue;
        }
        const std::span<const uint8_t> Bytes(Buffer.data(), Count);
        Queue(TSide::Program, Bytes);  // before the echo can come back
        // While the radio's port is gone, the bytes go nowhere; a failing
        // port is the other thread's to notice.
        if (HANDLE Radio = FRadio.load(); Radio != INVALID_HANDLE_VALUE) {
            ToRadio(Radio, Bytes);
            SetEvent(FAsked);
        }
        Deliver();
    }
}

// Hands the program's bytes to the radio's port, and reads nothing more
// from the program until the port has taken them: a program that writes
// faster than the line is held up by its own writes, as on a serial port.
void TPortShare::ToRadio(HANDLE Radio, std::span<const uint8_t> Bytes) {
    OVERLAPPED Io{};
    Io.hEvent = FSent;
    DWORD Done = 0;
    if (WriteFile(Radio, Bytes.data(), DWORD(Bytes.size()), &Done, &Io) || GetLastError() != ERROR_IO_PENDING) return;
    NoteMost(FMostForRadio, Waiting(Radio));
    while (!FStopped && WaitForSingleObject(FSent, ProgramRecheck) == WAIT_TIMEOUT) {
        if (!ProgramHolds()) return ProgramLeft();
    }
}

bool TPortShare::ProgramHolds() const {
    DWORD Lines = 0;
    return GetCommModemStatus(FPseudo, &Lines) && (Lines & MS_RLSD_ON);
}

// The program let go of its end: what it wrote and did not see go out
// goes with it, as when a serial port is closed.
void TPortShare::ProgramLeft() {
    PurgeComm(FPseudo, PURGE_RXCLEAR);
    DropForRadio();
    SayDropped();
}

void TPortShare::DropForRadio() {
    HANDLE Radio = FRadio.load();
    if (Radio == INVALID_HANDLE_VALUE) return;
    if (const DWORD Held = Waiting(Radio)) {
        FDroppedForRadio += Held;
        PurgeComm(Radio, PURGE_TXABORT | PURGE_TXCLEAR);
    }
}

void TPortShare::FromRadio() {
    std::array<uint8_t, 4096> Buffer;
    bool Answering = false;  // the program wrote, and the radio's end byte has not come since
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
        Queue(TSide::Bus, Bytes);  // before the program can answer
        ToProgram(Bytes);
        Deliver();
        // A stream (the scope's sweeps) comes in pieces of a few bytes, one
        // every millisecond or so: what comes in the next moment waits for
        // the rest of it and goes on together, a wake-up a moment and not
        // one a piece, as where a port is read alone. Bytes after a silence
        // go on at once, and so does an answer: the program's write ends the
        // pause, and none comes until the radio's end byte. A full buffer:
        // more waits now.
        if (Answering && std::find(Bytes.begin(), Bytes.end(), civ::End) != Bytes.end()) Answering = false;
        if (!Answering && Count < Buffer.size())
            Answering = WaitForSingleObject(FAsked, DWORD(ReadPace.count())) == WAIT_OBJECT_0;
    }
}

// Hands the radio's bytes to the program. Of a program that does not read,
// at most HeldLimit wait; what comes beyond is dropped, as by a UART whose
// reader is too slow.
void TPortShare::ToProgram(std::span<const uint8_t> Bytes) {
    if (FProgramBehind) {
        const DWORD Held = Waiting(FPseudo);
        FProgramBehind = Held > 0;
        if (Held + Bytes.size() > HeldLimit) {
            FDroppedForProgram += Bytes.size();
            FUnsaid += Bytes.size();
            return;
        }
    }
    if (!FProgramBehind) SayDropped();  // caught up
    OVERLAPPED Io{};  // without an event: nobody waits for the end
    DWORD Done = 0;
    if (WriteFile(FPseudo, Bytes.data(), DWORD(Bytes.size()), &Done, &Io) || GetLastError() != ERROR_IO_PENDING) return;
    FProgramBehind = true;
    NoteMost(FMostForProgram, Waiting(FPseudo));
}

void TPortShare::SayDropped() {
    if (const uint64_t Dropped = FUnsaid.exchange(0))
        FNotice(std::to_string(Dropped) + " bytes from the radio were dropped: the program did not read them", TNoticeKind::Dropped);
}

void TPortShare::Queue(TSide Side, std::span<const uint8_t> Bytes) {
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
