#include "civ/quarlo_utf8.h"

#include <array>
#include <cstdint>

namespace {

// What a lead byte begins: the sequence's length (0: no lead byte), the
// bits it carries, and the smallest code that needs this length (a smaller
// one is overlong).
struct TLead {
    std::size_t Length;
    uint8_t Mask;
    char32_t Least;
};

constexpr std::array<TLead, 4> Leads = {{{1, 0x7F, 0}, {2, 0x1F, 0x80}, {3, 0x0F, 0x800}, {4, 0x07, 0x10000}}};

std::optional<TLead> LeadOf(uint8_t Byte) {
    if (Byte < 0x80) return Leads[0];
    if ((Byte & 0xE0) == 0xC0) return Leads[1];
    if ((Byte & 0xF0) == 0xE0) return Leads[2];
    if ((Byte & 0xF8) == 0xF0) return Leads[3];
    return std::nullopt;  // a continuation byte, or F8 to FF
}

} // namespace

std::optional<TUtf8Char> Utf8CharAt(std::string_view Text, std::size_t Pos) {
    if (Pos >= Text.size()) return std::nullopt;
    const std::optional<TLead> Lead = LeadOf(uint8_t(Text[Pos]));
    if (!Lead || Text.size() - Pos < Lead->Length) return std::nullopt;
    char32_t Code = uint8_t(Text[Pos]) & Lead->Mask;
    for (std::size_t k = 1; k < Lead->Length; ++k) {
        const uint8_t Byte = uint8_t(Text[Pos + k]);
        if ((Byte & 0xC0) != 0x80) return std::nullopt;
        Code = Code << 6 | (Byte & 0x3F);
    }
    if (Code < Lead->Least || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return std::nullopt;
    return TUtf8Char{Code, Lead->Length};
}

std::optional<std::size_t> Utf8Length(std::string_view Text) {
    std::size_t Count = 0;
    for (std::size_t Pos = 0; Pos < Text.size(); ++Count) {
        const std::optional<TUtf8Char> Char = Utf8CharAt(Text, Pos);
        if (!Char) return std::nullopt;
        Pos += Char->Length;
    }
    return Count;
}
