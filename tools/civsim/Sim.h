#pragma once

// The simulator as a whole: pseudo-terminals and radios on one bus (or each
// port on a full-duplex link of its own to the radios), run on the real
// clock until a signal (or the end of standard input) stops it.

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

// The COM numbers a port may take: those the window opens. Without --port,
// the port the window shows when it has no settings.
inline constexpr int FirstPort = 1, LastPort = 9, DefaultPort = 2;

struct Options {
    std::vector<int> Ports;         // COM numbers; none given means DefaultPort
    std::vector<RadioSpec> Radios;  // none given means the default model at its address
    bool Transceive = true;
    bool Tune = true;
    bool Jam = false;
    // Ports on the one-wire bus, hearing their own bytes; otherwise each is a
    // radio's USB port, a full-duplex link of its own to every radio.
    bool Echo = true;
    bool Scope = false;  // radios with a scope stream sweeps from the start
    // How long radios take to answer.
    int AnswerDelayMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(Radio::Settings{}.AnswerDelay).count());
    int DropPercent = 0;    // the share of answers radios never send
    bool Verbose = false;
    bool StopAtEof = false;  // stop when standard input ends
    std::optional<NetOptions> Net;  // serve the radios over the network too
};

// Prints "COMn -> /dev/pts/k" on out for every port once all are linked,
// then runs until SIGINT, SIGTERM or SIGHUP. Messages go to log.
// Returns the exit status: 0 after a clean stop, 1 when setting up failed.
int RunSimulator(const Options& options, std::FILE* out, std::FILE* log);

}  // namespace civsim
