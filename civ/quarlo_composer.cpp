#include "civ/quarlo_composer.h"
#include "civ/quarlo_bytes.h"

TFieldReading ReadField(std::string_view Text) {
    uint32_t Value = 0;
    std::size_t Used = 0;
    for (char c : Text) {
        uint32_t Digit;
        if (c >= '0' && c <= '9')
            Digit = uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            Digit = uint32_t(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            Digit = uint32_t(c - 'a' + 10);
        else
            break;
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
