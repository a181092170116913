#include "Frame.h"

namespace civsim {

std::optional<Frame> FrameReader::Feed(std::uint8_t byte) {
    switch (FState) {
    case State::Idle:
        if (byte == civ::Preamble) FState = State::Sync;
        return std::nullopt;
    case State::Sync:
        FState = byte == civ::Preamble ? State::Body : State::Idle;
        FBody.clear();
        return std::nullopt;
    case State::Body:
        break;
    }
    if (byte == civ::Preamble) {
        if (!FBody.empty()) FState = State::Sync;  // a new start: the frame in progress is lost
        return std::nullopt;
    }
    if (byte == civ::Jam || FBody.size() == kMaxBody) {
        FState = State::Idle;
        return std::nullopt;
    }
    if (byte != civ::End) {
        FBody += char(byte);
        return std::nullopt;
    }
    FState = State::Idle;
    if (FBody.size() < 3) return std::nullopt;  // no command: nobody to answer
    return Frame{std::uint8_t(FBody[0]), std::uint8_t(FBody[1]), std::uint8_t(FBody[2]), FBody.substr(3)};
}

}  // namespace civsim
