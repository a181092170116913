#include "Frame.h"

namespace civsim {

std::string BuildFrame(std::uint8_t to, std::uint8_t from, std::uint8_t cmd, std::string_view data) {
    std::string f{char(kPreamble), char(kPreamble), char(to), char(from), char(cmd)};
    f += data;
    f += char(kEnd);
    return f;
}

std::string ToBcd(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        unsigned low = value % 10;
        value /= 10;
        unsigned high = value % 10;
        value /= 10;
        out += char(high << 4 | low);
    }
    return out;
}

std::optional<std::uint64_t> FromBcd(std::string_view bcd) {
    std::uint64_t value = 0;
    for (auto it = bcd.rbegin(); it != bcd.rend(); ++it) {
        unsigned b = static_cast<unsigned char>(*it);
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
        value = value * 100 + (b >> 4) * 10 + (b & 0x0F);
    }
    return value;
}

std::optional<Frame> FrameReader::Feed(std::uint8_t byte) {
    switch (FState) {
    case State::Idle:
        if (byte == kPreamble) FState = State::Sync;
        return std::nullopt;
    case State::Sync:
        FState = byte == kPreamble ? State::Body : State::Idle;
        FBody.clear();
        return std::nullopt;
    case State::Body:
        break;
    }
    if (byte == kPreamble) {
        if (!FBody.empty()) FState = State::Sync;  // a new start: the frame in progress is lost
        return std::nullopt;
    }
    if (byte == kJam || FBody.size() == kMaxBody) {
        FState = State::Idle;
        return std::nullopt;
    }
    if (byte != kEnd) {
        FBody += char(byte);
        return std::nullopt;
    }
    FState = State::Idle;
    if (FBody.size() < 3) return std::nullopt;  // no command: nobody to answer
    return Frame{std::uint8_t(FBody[0]), std::uint8_t(FBody[1]), std::uint8_t(FBody[2]), FBody.substr(3)};
}

}  // namespace civsim
