#include "port/RadioFinder.h"

#include "civ/quarlo_bytes.h"
#include "civ/quarlo_composer.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_radios.h"
#include "civ/quarlo_receiver.h"
#include "civ/quarlo_support.h"
#include "civ/quarlo_usernames.h"
#include "platform/win32/Win32.h"
#include "port/CivLine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long to listen: a fixed wait for the radio to answer, plus the time
// of the bytes on the line (ten bits each).
Clock::duration ListenTime(uint32_t Speed, Clock::duration Base, int Bytes) {
    return Base + std::chrono::microseconds(int64_t(Bytes) * 10'000'000 / Speed);
}


// A line without a speed is a radio on the network or behind a serial
// server: its answer comes after a round trip, not after the bytes' time.
constexpr Clock::duration AskOnceWait = 1s;

// The rig-ID question to an address.
std::string WhoIs(uint8_t To) {
    return civ::BuildFrame(To, civ::Controller, civ::CmdRigId, std::string(1, char(civ::RigIdRead)));
}

}  // namespace

// One search on an open port.
class TFindSession {
public:
    TFindSession(TRadioFinder& Finder, HANDLE Port) : FFinder(Finder), FPort(Port) {
        FIo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        SetCommMask(FPort, EV_RXCHAR);
        FWaiter = std::thread([this] { WaitForBytes(); });
    }
    ~TFindSession() {
        FStop = true;
        SetCommMask(FPort, 0);  // ends the waiter's wait
        FWaiter.join();
        if (FIo) CloseHandle(FIo);
    }

    bool SetSpeed(uint32_t Speed) {
        const DCB dcb = CivLineDcb(Speed);
        if (!SetCommState(FPort, &dcb)) return false;
        PurgeComm(FPort, PURGE_RXCLEAR | PURGE_TXCLEAR);
        Restart(Speed);
        return true;
    }
    // A fresh receiver for what comes now; Speed is what a radio found is reported at.
    void Restart(uint32_t Speed) {
        FReceiver = std::make_unique<TCivReceiver>();
        FSpeed = Speed;
        FBytes = false;
    }

    void Send(const std::string& Frame) {
        FSent = Frame;
        OVERLAPPED io{};
        io.hEvent = FIo;
        DWORD done = 0;
        if (!WriteFile(FPort, Frame.data(), DWORD(Frame.size()), &done, &io) && GetLastError() == ERROR_IO_PENDING)
            WaitForSingleObject(FIo, 2000);
    }

    // Takes what arrives until Until, the search's end or a cancel.
    void Listen(Clock::time_point Until, TFindResult& Result) {
        for (;;) {
            std::array<uint8_t, 512> buffer;
            DWORD got = 0;
            OVERLAPPED io{};
            while (ReadFile(FPort, buffer.data(), DWORD(buffer.size()), &got, &io) && got > 0) {
                FBytes = true;
                for (DWORD i = 0; i < got; ++i)
                    if (const TCivFrame* frame = FReceiver->Receive(buffer[i])) Heard(*frame, Result);
            }
            std::unique_lock lock(FFinder.FLock);
            if (FFinder.FCancelled || Clock::now() >= Until) return;
            FFinder.FWake.wait_until(lock, Until, [this] { return FFinder.FArrived || FFinder.FCancelled.load(); });
            FFinder.FArrived = false;
        }
    }

    bool BytesArrived() const { return FBytes; }
    // A radio set to follow the controller's speed answers at every speed:
    // it counts once, at the first (highest) speed.
    bool Found(uint8_t Address, const TFindResult& Result) const {
        return std::any_of(Result.Radios.begin(), Result.Radios.end(),
                           [&](const TFoundRadio& r) { return r.Address == Address; });
    }
    std::function<void(const TFoundRadio&)> OnFound;

private:
    void Heard(const TCivFrame& Frame, TFindResult& Result) {
        if (civ::FrameBytes(Frame) == FSent) {
            Result.Echo = true;
            return;
        }
        // FE FE E0 aa 19 00 aa FD: the radio at aa, and nothing else.
        const bool rigId = Frame.ToAdr == civ::Controller && Frame.Cmd == civ::CmdRigId && Frame.Len == 2 &&
                           Frame.Data[0] == civ::RigIdRead && Frame.Data[1] == Frame.FmAdr &&
                           Frame.FmAdr != civ::Broadcast && Frame.FmAdr < civ::Controller;
        if (rigId) {
            if (Found(Frame.FmAdr, Result)) return;
            Result.Radios.push_back({Frame.FmAdr, std::string(DeviceName(Frame.FmAdr)), FSpeed});
            if (OnFound) OnFound(Result.Radios.back());
            return;
        }
        if (Frame.ToAdr == civ::Broadcast && Frame.FmAdr < civ::Controller && Frame.Cmd != civ::CmdRigId)
            FTransceive = true;
    }

    void WaitForBytes() {
        while (!FStop) {
            DWORD events = 0;
            if (!WaitCommEvent(FPort, &events, nullptr)) break;
            if (events & EV_RXCHAR) {
                std::lock_guard lock(FFinder.FLock);
                FFinder.FArrived = true;
                FFinder.FWake.notify_all();
            }
        }
    }

public:
    bool FTransceive = false;  // frames to all at this speed

private:
    TRadioFinder& FFinder;
    HANDLE FPort;
    HANDLE FIo = nullptr;
    std::atomic<bool> FStop{false};
    std::thread FWaiter;
    std::unique_ptr<TCivReceiver> FReceiver;
    uint32_t FSpeed = 0;
    bool FBytes = false;
    std::string FSent;
};

TRadioFinder::TRadioFinder(std::string Port, std::vector<uint8_t> Addresses, bool RaiseLines, bool LineHasSpeed)
    : FPort(std::move(Port)), FAddresses(std::move(Addresses)), FRaiseLines(RaiseLines), FLineHasSpeed(LineHasSpeed) {}

void TRadioFinder::Cancel() {
    std::lock_guard lock(FLock);
    FCancelled = true;
    FWake.notify_all();
}

TFindResult TRadioFinder::Run(const std::function<void(const std::string&)>& Progress) {
    TFindResult result;
    const auto say = [&](const std::string& Text) {
        if (Progress) Progress(Text);
    };
    HANDLE port;
    try {
        // At the slowest speed, which every device takes: each speed is set
        // in turn below, and one the device refuses is passed over.
        port = OpenCivLine(FPort, FindSpeeds[std::size(FindSpeeds) - 1], FRaiseLines);
    } catch (const TPortError& e) {
        result.OpenError = e.what();
        return result;
    }
    const Clock::time_point end = Clock::now() + FindLimit;
    {
        TFindSession session(*this, port);
        session.OnFound = [&](const TFoundRadio& r) {
            say(r.Name + " (" + HexText(r.Address) + ") answered" +
                (r.Speed ? " at " + std::to_string(r.Speed) + " baud" : std::string()));
        };
        auto stopped = [&] { return FCancelled || Clock::now() >= end; };
        if (!FLineHasSpeed) {
            result.AskedOnce = true;
            session.Restart(0);
            say("Asking who is there, once: the line has no speed to search");
            session.Send(WhoIs(civ::Broadcast));
            session.Listen(std::min(end, Clock::now() + AskOnceWait), result);
        }
        for (uint32_t speed : FLineHasSpeed ? std::span<const uint32_t>(FindSpeeds) : std::span<const uint32_t>()) {
            if (stopped()) break;
            if (!session.SetSpeed(speed)) continue;  // a rate the device cannot take
            say("Trying " + std::to_string(speed) + " baud");
            session.Send(WhoIs(civ::Broadcast));
            session.Listen(std::min(end, Clock::now() + ListenTime(speed, 250ms, 40)), result);
            if (!session.BytesArrived()) continue;
            result.SpeedsWithBytes.push_back(speed);
            for (uint8_t address : FAddresses) {
                if (stopped()) break;
                if (session.Found(address, result)) continue;
                session.Send(WhoIs(address));
                session.Listen(std::min(end, Clock::now() + ListenTime(speed, 80ms, 20)), result);
            }
            // Frames to all count as the radio's own only where a radio answered.
            if (session.FTransceive && std::any_of(result.Radios.begin(), result.Radios.end(),
                                                   [&](const TFoundRadio& r) { return r.Speed == speed; }))
                result.Transceive = true;
        }
        result.Cancelled = FCancelled;
        result.TimedOut = !FCancelled && Clock::now() >= end;
    }
    CloseCivLine(port);
    return result;
}

std::vector<std::string> DescribeFindResult(const TFindResult& Result) {
    std::vector<std::string> lines;
    if (!Result.OpenError.empty()) return {Result.OpenError};
    for (const TFoundRadio& r : Result.Radios)
        lines.push_back("Found " + r.Name + " at address " + HexText(r.Address) +
                        (r.Speed ? ", " + std::to_string(r.Speed) + " baud." : std::string(".")));
    if (Result.Radios.empty()) {
        if (Result.AskedOnce)
            lines.push_back("No radio answered the question who is there (rig ID, to all).");
        else if (Result.SpeedsWithBytes.empty())
            lines.push_back("No radio answered: no frame came at any speed.");
        else {
            std::string speeds;
            for (uint32_t s : Result.SpeedsWithBytes) speeds += (speeds.empty() ? "" : ", ") + std::to_string(s);
            lines.push_back("No radio answered; bytes came at " + speeds + " baud.");
        }
    }
    if (Result.Echo)
        lines.push_back("The frames sent came back: a one-wire bus, or the radio's CI-V echo is on.");
    else if (!Result.Radios.empty())
        lines.push_back("The frames sent did not come back (no echo).");
    if (Result.Transceive) lines.push_back("The radio sends frames on its own (CI-V transceive is on).");
    if (Result.Cancelled) lines.push_back("The search was ended before it was done.");
    if (Result.TimedOut) lines.push_back("The search stopped after " + std::to_string(FindLimit.count()) + " seconds.");
    return lines;
}

std::vector<uint8_t> FindAddresses() {
    std::vector<uint8_t> addresses;
    for (const TRadioModel& model : RadioModels()) addresses.push_back(model.Address);
    for (uint8_t address : UserNamedAddresses())
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    return addresses;
}
