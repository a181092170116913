// The CI-V speeds that radios offer, and the part of them that each
// program offers. Standard C++ only.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace civ {

// The speeds of the radios' CI-V baud rate setting, slowest first: 300 for
// the oldest radios, 1200 up to 19200 for the older ones, up to 115200 on
// a current radio's USB port (Hamlib's rig caps, serial_rate_min and _max).
inline constexpr uint32_t Speeds[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The window's Baudrate menu and the radio search: 1200 baud up. (The
// menu's items are the form's own; a test ties them to these.)
inline constexpr std::span<const uint32_t> ControllerSpeeds{Speeds + 1, std::size(Speeds) - 1};

// civsim's radios take every one of them, 300 baud too.
inline constexpr std::span<const uint32_t> SimulatorSpeeds{Speeds};

// The radio search tries the controller's speeds fastest first.
inline constexpr auto SearchSpeeds = [] {
    std::array<uint32_t, ControllerSpeeds.size()> Order{};
    for (std::size_t i = 0; i < Order.size(); ++i)
        Order[i] = ControllerSpeeds[ControllerSpeeds.size() - 1 - i];
    return Order;
}();

} // namespace civ
