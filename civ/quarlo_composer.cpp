#include "civ/quarlo_composer.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"

TFieldReading ReadField(std::string_view Text) {
    uint32_t Value = 0;
    std::size_t Used = 0;
    for (char c : Text) {
        const int Hex = HexDigit(c);
        if (Hex < 0)
            break;
        const uint32_t Digit = uint32_t(Hex);
        if (Value > (UINT32_MAX - Digit) / 16)
            break;
        Value = Value * 16 + Digit;
        ++Used;
    }
    return {uint8_t(Value), Used};
}

namespace civ {

std::string BuildFrame(uint8_t To, uint8_t From, uint8_t Cmd, std::string_view Data) {
    std::string Frame{char(Preamble), char(Preamble), char(To), char(From), char(Cmd)};
    Frame += Data;
    Frame += char(End);
    return Frame;
}

} // namespace civ
