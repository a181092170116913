#pragma once

// CI-V frames as they travel on the bus: FE FE to from command data FD.
// Byte strings are std::string, one char per byte, zero bytes included.
// The protocol's bytes, the BCD codec and the framing are civ's.

#include "civ/quarlo_bcd.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_composer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace civsim {

using civ::BuildFrame;

struct Frame {
    std::uint8_t To = 0;
    std::uint8_t From = 0;
    std::uint8_t Cmd = 0;
    std::string Data;  // everything between the command and FD
};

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
