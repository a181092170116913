#pragma once

// A full-duplex link between computers and the radios: a radio's USB port
// unlinked from its one-wire jack, or a radio reached over the network.
// Two lines, one each way: what the computer sends never meets what the
// radios send, and nobody hears their own bytes.
//
// How a kind of port uses it: the radios attach with Radio::Attach(link);
// the computer's end is a Tap(link.FromRadios(), link.ToRadios(), listener,
// rate, false): the listener hears what the radios send, and the tap's
// Send carries the computer's bytes to them. The simulator's loop runs the
// link with RunUntil and wakes for NextEvent, as it does the bus.

#include "Bus.h"

#include <algorithm>
#include <optional>

namespace civsim {

class Duplex {
public:
    // throughUarts: the radios read what reaches them through their UART
    // at their own speed, as on a USB port, so that a computer at another
    // speed garbles it. A network link carries the bytes as they were sent.
    explicit Duplex(bool throughUarts = true) : FThroughUarts(throughUarts) {}

    Bus& ToRadios() { return FToRadios; }
    Bus& FromRadios() { return FFromRadios; }
    bool ThroughUarts() const { return FThroughUarts; }

    void RunUntil(Time t) {
        FToRadios.RunUntil(t);
        FFromRadios.RunUntil(t);
    }
    std::optional<Time> NextEvent() const {
        auto a = FToRadios.NextEvent(), b = FFromRadios.NextEvent();
        if (a && b) return std::min(*a, *b);
        return a ? a : b;
    }

private:
    bool FThroughUarts;
    Bus FToRadios, FFromRadios;
};

}  // namespace civsim
