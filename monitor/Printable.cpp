#include "monitor/Printable.h"

#include <cstdio>

std::string Printable(std::string_view Text) {
    std::string Out;
    for (std::size_t i = 0; i < Text.size();) {
        const auto Byte = [&](std::size_t k) { return static_cast<unsigned char>(Text[k]); };
        const unsigned char c = Byte(i);
        const std::size_t Length = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
        bool Valid = Length > 0 && i + Length <= Text.size();
        for (std::size_t k = 1; Valid && k < Length; ++k) Valid = Byte(i + k) >> 6 == 2;
        const bool Control = c < 0x20 || c == 0x7F || (Valid && c == 0xC2 && Byte(i + 1) < 0xA0);
        if (Valid && !Control) {
            Out.append(Text.substr(i, Length));
            i += Length;
            continue;
        }
        char Hex[5];
        std::snprintf(Hex, sizeof Hex, "\\x%02x", c);
        Out += Hex;
        ++i;
    }
    return Out;
}
