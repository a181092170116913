// Finding a radio whose speed and address are not known: at each speed from
// 115200 down to 1200 baud, ask who is there (rig ID, 19 00, to all) and
// listen; only where anything arrived, ask each known address in turn. Only
// a well-formed rig-ID reply counts as a radio: bytes sent at another speed
// arrive garbled and can look like frames. On a line that carries no speed
// (a network radio, a raw TCP serial server, reached through a bridge's
// pseudo-port) speeds mean nothing: the rig ID is asked once, to all. The
// window and quarlo-monitor both search through this. Standard C++ on the CI-V unit and the Win32
// layer.
#pragma once

#include "civ/quarlo_speeds.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The speeds tried, in order: fastest first.
inline constexpr const auto& FindSpeeds = civ::SearchSpeeds;
// The whole search ends after this, with what was found so far.
inline constexpr std::chrono::seconds FindLimit{30};

struct TFoundRadio {
    uint8_t Address;
    std::string Name;  // as the frame line names it: the user's name, the model, "??"
    uint32_t Speed;  // 0 on a line without a speed
};

struct TFindResult {
    std::string OpenError;                  // not empty: the port could not be opened
    std::vector<TFoundRadio> Radios;        // in the order they answered, each address once
    std::vector<uint32_t> SpeedsWithBytes;  // where anything arrived
    bool Echo = false;                      // our own frames came back
    bool Transceive = false;                // a radio sent frames to all unasked
    bool Cancelled = false;
    bool TimedOut = false;
    bool AskedOnce = false;                 // a line without a speed: asked once, no speeds searched
};

// What the search saw, in plain words, one sentence a line.
std::vector<std::string> DescribeFindResult(const TFindResult& Result);

class TRadioFinder {
public:
    // Port: "COMn" or a device path. Addresses: those asked one by one at a
    // speed where bytes arrived (the radio table's and the user's names).
    // LineHasSpeed false: the port leads to a line without a speed, where
    // the rig ID is asked once instead.
    TRadioFinder(std::string Port, std::vector<uint8_t> Addresses, bool RaiseLines = true, bool LineHasSpeed = true);

    // Searches on the calling thread. Progress, if given, hears each step
    // and each radio found as they happen ("Trying 115200 baud").
    TFindResult Run(const std::function<void(const std::string&)>& Progress = {});

    // From any thread: Run ends soon with what it has found so far.
    void Cancel();

private:
    std::string FPort;
    std::vector<uint8_t> FAddresses;
    bool FRaiseLines;
    bool FLineHasSpeed;
    std::atomic<bool> FCancelled{false};
    std::mutex FLock;
    std::condition_variable FWake;  // bytes arrived, or Cancel
    bool FArrived = false;
    friend class TFindSession;
};

// The addresses asked one by one: the radio table's, in its order, then
// those of the user's names that the table does not hold.
std::vector<uint8_t> FindAddresses();
