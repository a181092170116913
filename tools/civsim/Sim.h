#pragma once

// The simulator as a whole: pseudo-terminals and radios on one bus, run on
// the real clock until a signal (or the end of standard input) stops it.

#include "NetServer.h"
#include "Radio.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace civsim {

struct RadioSpec {
    std::uint8_t Address;
    const Model* Kind;
    unsigned Baud = 0;  // its own CI-V speed; 0 follows the controller
};

struct Options {
    std::vector<int> Ports;         // COM numbers; none given means COM2
    std::vector<RadioSpec> Radios;  // none given means the default model at its address
    bool Transceive = true;
    bool Tune = true;
    bool Jam = false;
    bool Echo = true;
    bool Scope = false;  // radios with a scope stream sweeps from the start  // ports hear their own bytes, as on the one-wire bus
    bool Verbose = false;
    bool StopAtEof = false;  // stop when standard input ends
    std::optional<NetOptions> Net;  // serve the radios over the network too
};

// Prints "COMn -> /dev/pts/k" on out for every port once all are linked,
// then runs until SIGINT, SIGTERM or SIGHUP. Messages go to log.
// Returns the exit status: 0 after a clean stop, 1 when setting up failed.
int RunSimulator(const Options& options, std::FILE* out, std::FILE* log);

}  // namespace civsim
