#pragma once

// CI-V frames as they travel on the bus: FE FE to from command data FD.
// Byte strings are std::string, one char per byte, zero bytes included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace civsim {

constexpr std::uint8_t kPreamble = 0xFE;
constexpr std::uint8_t kEnd = 0xFD;
constexpr std::uint8_t kJam = 0xFC;
constexpr std::uint8_t kOk = 0xFB;
constexpr std::uint8_t kNotOk = 0xFA;
constexpr std::uint8_t kBroadcast = 0x00;
constexpr std::uint8_t kController = 0xE0;

struct Frame {
    std::uint8_t To = 0;
    std::uint8_t From = 0;
    std::uint8_t Cmd = 0;
    std::string Data;  // everything between the command and FD
};

std::string BuildFrame(std::uint8_t to, std::uint8_t from, std::uint8_t cmd, std::string_view data = {});

// Packed BCD, least significant byte first, low nibble the lower digit.
std::string ToBcd(std::uint64_t value, int bytes);
// Empty when a nibble is not a decimal digit.
std::optional<std::uint64_t> FromBcd(std::string_view bcd);

// Finds frames in a byte stream the way a radio does: FE FE starts a frame
// (more FE before the addresses are allowed), FD ends it, a jam (FC) or a
// new preamble inside a frame drops the frame in progress.
class FrameReader {
public:
    std::optional<Frame> Feed(std::uint8_t byte);

private:
    static constexpr std::size_t kMaxBody = 64;  // longer than any frame we answer; a runaway stream is dropped
    enum class State { Idle, Sync, Body } FState = State::Idle;
    std::string FBody;
};

}  // namespace civsim
