#include "monitor/Printable.h"

#include "civ/quarlo_utf8.h"

#include <cstdio>

std::string Printable(std::string_view Text) {
    std::string Out;
    for (std::size_t i = 0; i < Text.size();) {
        const std::optional<TUtf8Char> Char = Utf8CharAt(Text, i);
        if (Char && !ControlChar(Char->Code)) {
            Out.append(Text.substr(i, Char->Length));
            i += Char->Length;
            continue;
        }
        char Hex[5];
        std::snprintf(Hex, sizeof Hex, "\\x%02x", static_cast<unsigned char>(Text[i]));
        Out += Hex;
        ++i;
    }
    return Out;
}
