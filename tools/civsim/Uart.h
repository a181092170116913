#pragma once

// The receiving half of a UART that reads the line at a speed of its own.
//
// The line idles high. A byte sent at some speed is ten bits on it: a low
// start bit, eight data bits (least significant first) and a high stop bit.
// The receiver waits for a falling edge, then samples the line in the middle
// of each of its own ten bit times and hands on the eight data bits, also
// when the stop bit it sampled is low (a framing error: without INPCK the
// Linux terminal layer passes such a byte on as it was read). Then it waits
// for the next falling edge; after a framing error that comes only once the
// line has gone high again, as after a break. A start bit that is high again
// at its middle sample was a glitch and is passed over. The middle is taken
// a sixteenth of a bit late: a UART on a sixteen-times clock notices the
// edge at its next tick. (This also keeps samples off the exact bit edges
// of a sender whose speed is a whole multiple of the reader's.)
//
// So a byte sent at the receiver's speed is read as sent, and bytes sent at
// another speed turn into other bytes, as many as the edges make: a slow
// byte read fast gives a few bytes, mostly 00 and FF-like patterns with
// framing errors; fast bytes read slowly merge into fewer bytes whose bits
// are samples of several of them.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace civsim {

using Time = std::chrono::nanoseconds;

class Uart {
public:
    // A byte's ten bits on the line, from start to end, at rate. Bytes are
    // added in the order they go on the line, none before the end of the one before.
    void Add(Time start, Time end, unsigned rate, std::uint8_t value);

    // Reads at rate what the line carried before `known` (idle where no byte
    // was added) and calls got(byte, at) for each byte it read, at the
    // moment of its stop-bit sample.
    template <class Got>
    void Read(unsigned rate, Time known, Got&& got) {
        while (auto b = Next(rate, known)) got(b->Value, b->At);
    }

    // The moment of the last sample of the byte it is reading; empty while it
    // waits for a start bit.
    std::optional<Time> Pending() const;

    // When sample k (0 the start bit .. 9 the stop bit) of a byte falls,
    // counted from its falling edge: 9/16 into bit k.
    static Time Sample(int k, unsigned rate);

private:
    struct Segment {
        Time Start, End;
        unsigned Rate;
        std::uint8_t Value;
        bool Level(Time at) const;  // high outside the byte
        std::optional<Time> FallAfter(Time after) const;
    };
    struct Read_ {
        std::uint8_t Value;
        Time At;
    };
    std::optional<Read_> Next(unsigned rate, Time known);
    bool Level(Time at) const;

    std::deque<Segment> FLine;   // the bytes it may still sample
    bool FInByte = false;
    Time FAt = Time::min();      // the falling edge of the byte it reads, or where it waits from
    unsigned FRate = 0;          // the speed it reads the current byte at
};

}  // namespace civsim
