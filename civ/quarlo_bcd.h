// Packed BCD as CI-V carries numbers: two decimal digits a byte, the high
// nibble the higher digit. Frequencies come least significant byte first,
// levels and meters most significant byte first. Standard C++ only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace civ {

enum class TBcdOrder : uint8_t { LeastFirst, MostFirst };

// True when every nibble is a decimal digit.
constexpr bool IsBcd(std::span<const uint8_t> Bytes) {
    for (uint8_t Byte : Bytes)
        if ((Byte >> 4) > 9 || (Byte & 0x0F) > 9)
            return false;
    return true;
}

// The number the bytes carry. Nibbles are not checked: A to F count as 10
// to 15 times their digit's weight, as radios' readers take them. Up to
// nine bytes; the largest value of nine FF bytes still fits.
constexpr uint64_t FromBcd(std::span<const uint8_t> Bytes, TBcdOrder Order = TBcdOrder::LeastFirst) {
    uint64_t Value = 0;
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        const uint8_t Byte = Order == TBcdOrder::MostFirst ? Bytes[i] : Bytes[Bytes.size() - 1 - i];
        Value = Value * 100 + (Byte >> 4) * 10 + (Byte & 0x0F);
    }
    return Value;
}

// Writes Value into all of Bytes; digits that do not fit are dropped.
constexpr void ToBcd(uint64_t Value, std::span<uint8_t> Bytes, TBcdOrder Order = TBcdOrder::LeastFirst) {
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        const uint8_t Pair = uint8_t(Value % 100);
        Value /= 100;
        (Order == TBcdOrder::LeastFirst ? Bytes[i] : Bytes[Bytes.size() - 1 - i]) = uint8_t((Pair / 10) << 4 | Pair % 10);
    }
}

// The same on byte strings (one char a byte), as frames travel.
inline std::span<const uint8_t> AsBytes(std::string_view Text) {
    return {reinterpret_cast<const uint8_t*>(Text.data()), Text.size()};
}

inline std::string BcdString(uint64_t Value, std::size_t Count, TBcdOrder Order = TBcdOrder::LeastFirst) {
    std::string Text(Count, '\0');
    ToBcd(Value, {reinterpret_cast<uint8_t*>(Text.data()), Count}, Order);
    return Text;
}

} // namespace civ
