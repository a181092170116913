#include "Uart.h"

#include <algorithm>

namespace civsim {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// The level of bit k of a byte on the line: start low, data, stop high.
bool Bit(std::uint8_t value, int k) {
    if (k <= 0) return false;
    if (k >= 9) return true;
    return (value >> (k - 1)) & 1;
}

}  // namespace

Time Uart::Sample(int k, unsigned rate) { return Time((16 * k + 9) * kSecond / (16 * std::int64_t(std::max(rate, 50u)))); }

bool Uart::Segment::Level(Time at) const {
    if (at < Start || at >= End) return true;
    return Bit(Value, int((at - Start).count() * std::int64_t(Rate) / kSecond));
}

// The first falling edge after `after`: the start bit, and every data bit
// that goes low after a high one.
std::optional<Time> Uart::Segment::FallAfter(Time after) const {
    for (int k = 0; k < 9; ++k) {
        if (k > 0 && !(Bit(Value, k - 1) && !Bit(Value, k))) continue;
        Time edge = Start + Time((k * kSecond + Rate - 1) / Rate);  // the first moment of bit k
        if (edge >= End) break;
        if (edge > after) return edge;
    }
    return std::nullopt;
}

void Uart::Add(Time start, Time end, unsigned rate, std::uint8_t value) {
    FLine.push_back(Segment{start, end, std::max(rate, 50u), value});
}

bool Uart::Level(Time at) const {
    for (const Segment& s : FLine)
        if (at < s.End) return s.Level(at);
    return true;
}

std::optional<Time> Uart::Pending() const {
    if (!FInByte) return std::nullopt;
    return FAt + Sample(9, FRate);
}

std::optional<Uart::Read_> Uart::Next(unsigned rate, Time known) {
    if (!FInByte) {
        std::optional<Time> edge;
        for (const Segment& s : FLine)
            if ((edge = s.FallAfter(FAt))) break;
        if (!edge || *edge >= known) {
            // No start bit yet: what lies before the last edge can never be sampled.
            while (!FLine.empty() && (!edge || FLine.front().End <= *edge)) FLine.pop_front();
            return std::nullopt;
        }
        FInByte = true;
        FAt = *edge;
        FRate = std::max(rate, 50u);
    }
    if (FAt + Sample(9, FRate) >= known) return std::nullopt;
    const Time start = FAt;
    FInByte = false;
    if (Level(start + Sample(0, FRate))) {  // a glitch, not a start bit
        FAt = start + Sample(0, FRate);
        return Next(rate, known);
    }
    std::uint8_t value = 0;
    for (int k = 1; k <= 8; ++k)
        if (Level(start + Sample(k, FRate))) value |= std::uint8_t(1u << (k - 1));
    FAt = start + Sample(9, FRate);
    while (!FLine.empty() && FLine.front().End <= FAt) FLine.pop_front();
    return Read_{value, FAt};
}

}  // namespace civsim
