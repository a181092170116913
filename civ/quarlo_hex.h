// Bytes written and read as hexadecimal text, as every file, option and
// line of Quarlo shows them. (The composer's fields follow a rule of their
// own: civ/quarlo_composer.h.) Standard C++ only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// Byte as two upper-case hex digits, "0A", after Text.
inline void AppendHex(std::string& Text, uint8_t Byte) {
    Text += HexDigits[Byte >> 4];
    Text += HexDigits[Byte & 0x0F];
}

// Byte as two upper-case hex digits: "0A".
inline std::string HexText(uint8_t Byte) { return {HexDigits[Byte >> 4], HexDigits[Byte & 0x0F]}; }

// The value of a hex digit in either case, or -1.
constexpr int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

// One or two hex digits and nothing else, such as "E0" or "5": the byte.
constexpr std::optional<uint8_t> HexByte(std::string_view Text) {
    if (Text.empty() || Text.size() > 2) return std::nullopt;
    int Value = 0;
    for (char C : Text) {
        const int Digit = HexDigit(C);
        if (Digit < 0) return std::nullopt;
        Value = Value * 16 + Digit;
    }
    return uint8_t(Value);
}
