// A radio's line of the kind the user gave: the line (port/RadioLine.h) is
// all that reads, shows or shares a radio sees of it.
#pragma once

#include "port/NetRadio.h"
#include "port/RadioLine.h"
#include "port/SerialServer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct TLineChoice {
    // A radio on the network, or behind a serial server; without either,
    // Device names the line.
    std::optional<TNetRadio::TSettings> Net;
    std::optional<TSerialServerAddress> Server;
    std::string Device;  // "COMn" or the path of a device
    uint32_t Speed = 0;  // the line's speed; 0 for a line that carries none (a network radio, raw TCP)
    bool RaiseLines = true;  // DTR and RTS high, else kept low
    // A serial device that goes away ends the line instead of being waited
    // for: for what asks once and must not wait.
    bool GoneEnds = false;
};

// Opens the line and starts it; its bytes and notices come from its own
// thread. Throws TPortError (a serial port that cannot be opened),
// std::runtime_error with a message for the user.
std::unique_ptr<TRadioLine> OpenRadioLine(const TLineChoice& Choice, TRadioLine::TBytesSink Sink, TRadioLine::TNotice Notice);

// Whether the line is a serial device that a share opens itself (and closes
// while the device is gone); any other line is shared through a bridge.
bool OpensAsDevice(const TLineChoice& Choice);
