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

// The characters that set the direction of the text around them (Unicode
// UAX #9, "Directional Formatting Characters": ALM, LRM and RLM, the
// embeddings and overrides U+202A to U+202E, the isolates U+2066 to
// U+2069). One of them can make a line read in another order than its
// bytes come, as U+202E does.
constexpr bool DirectionChar(char32_t Code) {
    return Code == 0x061C || Code == 0x200E || Code == 0x200F || (Code >= 0x202A && Code <= 0x202E) ||
           (Code >= 0x2066 && Code <= 0x2069);
}

// A control character: C0 (below U+0020), DEL, C1 (U+0080 to U+009F,
// among them U+009B, the one-character CSI of a terminal), or one that
// steers the direction of the text.
constexpr bool ControlChar(char32_t Code) {
    return Code < 0x20 || (Code >= 0x7F && Code < 0xA0) || DirectionChar(Code);
}
