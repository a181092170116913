// The numbers that answer "why does my program time out": per radio and
// controller and per command, how many requests got an answer, a refusal
// or none, and how long the answers took; and how the bus itself is doing.
// Standard C++ only.
#pragma once

#include "civ/quarlo_answers.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Answer times, kept as counts in buckets that grow by a tenth from 0.1 ms
// to about a minute: the quantiles are right to a tenth, and the memory of a
// row stays the same however many answers come.
class TAnswerTimes {
public:
    void Add(std::chrono::microseconds After);
    uint64_t Count() const { return FCount; }
    // The time below which the share Q (0 to 1) of the answers came; the
    // upper edge of its bucket.
    std::chrono::microseconds Quantile(double Q) const;
    std::chrono::microseconds Largest() const { return FLargest; }

private:
    static constexpr int Buckets = 142;
    std::array<uint32_t, Buckets> FCounts{};
    uint64_t FCount = 0;
    std::chrono::microseconds FLargest{0};
};

struct TRequestRow {
    uint64_t Requests = 0, Answers = 0, Refused = 0, Unanswered = 0;
    TAnswerTimes Times;
};

class TBusStatistics {
public:
    // Bytes that arrived at At.
    void Bytes(uint64_t Count, TWallTime At);
    // A whole frame seen at At (an echo is no frame of its own), and what it
    // meant to the pairing.
    void Frame(const TCivFrame& Frame, const TPaired& Paired, TWallTime At);
    // A request that waits for its answer; Frame counts those it sees.
    void Request(const TAsked& Asked);
    void Unanswered(const TUnanswered& Request);
    // What the receivers counted so far: frames given up, bytes in no frame,
    // collisions (jam codes, echoes that came back changed).
    void SetDamage(uint64_t Broken, uint64_t Stray, uint64_t Collisions);

    uint64_t Frames() const { return FFrames; }
    uint64_t TotalBytes() const { return FBytes; }
    uint64_t Stray() const { return FStray; }
    // Whether the bytes that form no frame far outnumber those that do: what
    // a wrong speed gives.
    bool MostlyNoise() const;

    // The tables as lines of text, for the monitor and the window; Speed
    // (0: not known) makes the line's load known.
    // Speed: the line's, 0 where there is none (the network, or not known);
    // OverNetwork: bytes in no frame cannot come of a wrong speed.
    std::vector<std::string> Report(uint32_t Speed, bool OverNetwork) const;

private:
    TRequestRow& PairRow(const TAsked& Asked);
    TRequestRow& CommandRow(const TAsked& Asked);

    std::map<uint16_t, TRequestRow> FPairs;     // radio << 8 | controller
    std::map<uint32_t, TRequestRow> FCommands;  // command << 16 | sub-command + 1
    uint64_t FFrames = 0, FBytes = 0, FFrameBytes = 0, FUnsolicited = 0;
    uint64_t FBroken = 0, FStray = 0, FCollisions = 0;
    std::optional<TWallTime> FFirst;
    TWallTime FLast;
};

// "bytes arrive but form no frames: is the speed right?"
extern const char* const NoiseWarning;

// A time as the answers' lines and the statistics write it: "8.1 ms", "27 ms".
std::string Milliseconds(std::chrono::microseconds Time);
