// The monitor's core: received bytes in, one line per frame out, counted.
#pragma once

#include "monitor/Capture.h"

#include "port/Conversation.h"

#include "civ/quarlo_filter.h"
#include "civ/quarlo_receiver.h"
#include "civ/quarlo_timestamp.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// What came back to a frame the monitor sent.
enum class TAnswer : uint8_t { None, Ng, Ok };

class TMonitor {
public:
    // Lines go to Out; with Time each begins with the local time of its
    // frame's end byte, "HH:MM:SS.mmm ". Speed: the bus's, for the bytes of
    // a shared port.
    TMonitor(std::FILE* Out, bool Time, TRxEcho Echo, uint32_t Speed = 9600);

    // Frames the filter does not show are counted, not printed.
    void SetFilter(TFrameFilter Filter) { FFilter = std::move(Filter); }

    // A frame was sent to To from From: its answers are looked for.
    void Expect(uint8_t To, uint8_t From);

    // Bytes that arrived at At: prints the line of every frame they end and
    // flushes the output, so that a pipe or a file sees each line at once.
    // Throws std::runtime_error when the output cannot take them.
    void Take(std::span<const uint8_t> Bytes, TWallTime At);
    // Bytes of one side of a shared port: each frame's line is marked ">> "
    // (the program) or "<< " (the bus) before its hex, and a frame of the
    // program ends with " [echo ok]" or " [echo changed]" when the bus gave
    // it back. Frames from E0 are shown.
    void Take(TSide Side, std::span<const uint8_t> Bytes, TWallTime At);
    // When a frame of the program stops waiting for its echo; Expire then shows it.
    std::optional<TWallTime> EchoDue() const { return FConversation.EchoDue(); }
    void Expire(TWallTime Now);
    // Shows what still waits (at the end).
    void Flush();

    uint64_t Frames() const { return FReceiver.Frames() + FConversation.Frames(); }
    uint64_t Bytes() const { return FBytes; }
    uint64_t Broken() const { return FReceiver.Broken() + FConversation.Broken(); }
    uint64_t Hidden() const { return FHidden; }
    // The best answer seen: any reply beats FA, FA beats nothing.
    TAnswer Answer() const { return FAnswer; }

    // "12 frames, 140 bytes, 0 broken frames", and with a filter
    // ", 3 hidden".
    std::string Summary() const;

private:
    void Check(const TCivFrame& Frame);
    void Show(const std::vector<TSharedFrame>& Frames);
    void Write();

    std::FILE* FOut;
    bool FTime;
    TCivReceiver FReceiver;
    TShareConversation FConversation;
    std::vector<TSharedFrame> FShared;  // keeps its buffer
    TNumberSeparators FSeparators;
    std::string FText;  // the lines of one chunk; keeps its buffer
    uint64_t FBytes = 0;
    bool FExpecting = false;
    uint8_t FTo = 0, FFrom = 0;
    TAnswer FAnswer = TAnswer::None;
    TTimeStamp FStamp;
    TFrameFilter FFilter;
    uint64_t FHidden = 0;
};
