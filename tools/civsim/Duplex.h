#pragma once

// A full-duplex link between computers and the radios: a radio's USB port
// unlinked from its one-wire jack, or a radio reached over the network.
// Two lines, one each way: what the computer sends never meets what the
// radios send, and nobody hears their own bytes.
//
// How a kind of port uses it: make the link of its kind (Duplex::Kind::Usb
// or Network); the radios attach with Radio::Attach(link);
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
    enum class Kind {
        // A USB port: the radios read what reaches them through their UART
        // at their own speed, so that a computer at another speed garbles
        // it; a scope sweep goes as its frames of 50 points.
        Usb,
        // The network: the bytes arrive as they were sent, and a scope sweep
        // is one long frame (wfview icomudpcivdata.cpp, dataReceived: 490
        // bytes from the scope's number to FD on the IC-705).
        Network,
    };
    explicit Duplex(Kind kind = Kind::Usb) : FKind(kind) {}

    Bus& ToRadios() { return FToRadios; }
    Bus& FromRadios() { return FFromRadios; }
    Kind GetKind() const { return FKind; }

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
    Kind FKind;
    Bus FToRadios, FFromRadios;
};

}  // namespace civsim
