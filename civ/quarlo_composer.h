// What the frame composer shares with the monitor: the rule that turns a
// typed field into a byte, the fixed memory-content block, and a frame's
// bytes. Standard C++ only.
#pragma once

#include "civ/quarlo_support.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A typed field read as hexadecimal from its first character on: digits
// 0-9, A-F and a-f, up to the first other character or the digit that would
// take the value past 32 bits. Used: how many characters were read.
struct TFieldReading {
    uint8_t Byte;     // the low 8 bits of the value; 0 when no digit was read
    std::size_t Used;
};
TFieldReading ReadField(std::string_view Text);

// The byte of a typed field: "E0" gives E0, "5c" 5C, "5G" 05, "123" 23;
// text that is no number gives 0, and nothing is reported.
inline uint8_t FieldByte(std::string_view Text) { return ReadField(Text).Byte; }

// The memory-channel content the composer can append: 145.225 MHz as five
// BCD bytes, settings, and the name "Test1234".
inline constexpr std::array<uint8_t, 20> MemContent = {0x00, 0x50, 0x22, 0x45, 0x01, 0x01, 0x01,
                                                       0x13, 0x15, 0x01, 0x00, 0x00, 0x54, 0x65,
                                                       0x73, 0x74, 0x31, 0x32, 0x33, 0x34};

namespace civ {

// FE FE To From Cmd Data FD, one char a byte.
std::string BuildFrame(uint8_t To, uint8_t From, uint8_t Cmd, std::string_view Data = {});
// A frame's bytes, as BuildFrame gives them.
std::string FrameBytes(const TCivFrame& Frame);
// The frame that Bytes hold, whole, as the frame receiver reads it (a frame
// of the controller's own included); none where they hold no whole frame or
// more than one.
std::optional<TCivFrame> ParseFrame(std::string_view Bytes);

} // namespace civ
