// The monitor's core: received bytes in, one line per frame out, counted.
#pragma once

#include "monitor/Capture.h"

#include "civ/quarlo_receiver.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// What came back to a frame the monitor sent.
enum class TAnswer : uint8_t { None, Ng, Ok };

class TMonitor {
public:
    // Lines go to Out; with Time each begins with the local time of its
    // frame's end byte, "HH:MM:SS.mmm ".
    TMonitor(std::FILE* Out, bool Time, TRxEcho Echo);

    // A frame was sent to To from From: its answers are looked for.
    void Expect(uint8_t To, uint8_t From);

    // Bytes that arrived at At: prints the line of every frame they end and
    // flushes the output, so that a pipe or a file sees each line at once.
    // Throws std::runtime_error when the output cannot take them.
    void Take(std::span<const uint8_t> Bytes, TWallTime At);

    uint64_t Frames() const { return FReceiver.Frames(); }
    uint64_t Bytes() const { return FBytes; }
    uint64_t Broken() const { return FReceiver.Broken(); }
    // The best answer seen: any reply beats FA, FA beats nothing.
    TAnswer Answer() const { return FAnswer; }

    // "12 frames, 140 bytes, 0 broken frames".
    std::string Summary() const;

private:
    void AppendTime(TWallTime At);
    void Check(const TCivFrame& Frame);

    std::FILE* FOut;
    bool FTime;
    TCivReceiver FReceiver;
    TNumberSeparators FSeparators;
    std::string FText;  // the lines of one chunk; keeps its buffer
    uint64_t FBytes = 0;
    bool FExpecting = false;
    uint8_t FTo = 0, FFrom = 0;
    TAnswer FAnswer = TAnswer::None;
    int64_t FClockSecond = -1;  // the second whose local clock text is in FClock
    char FClock[9] = {};        // "HH:MM:SS"
};
