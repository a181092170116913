// Text in UTF-8, as the user writes names: the one rule for where a
// character begins and ends and which characters steer a terminal, shared
// by the names file, the monitor's messages and the window. Standard C++
// only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct TUtf8Char {
    char32_t Code;
    std::size_t Length;  // in bytes, 1 to 4
};

// The character that begins at byte Pos of Text; none where no well-formed
// character begins there: a byte that cannot begin one, a sequence cut
// short, an overlong form, a surrogate or a code beyond U+10FFFF.
std::optional<TUtf8Char> Utf8CharAt(std::string_view Text, std::size_t Pos);

// The number of characters of Text; none when it is not well-formed UTF-8.
std::optional<std::size_t> Utf8Length(std::string_view Text);

// A control character: C0 (below U+0020), DEL, or C1 (U+0080 to U+009F,
// among them U+009B, the one-character CSI of a terminal).
constexpr bool ControlChar(char32_t Code) { return Code < 0x20 || (Code >= 0x7F && Code < 0xA0); }
