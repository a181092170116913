// Lookup helpers shared by the name tables and the content decoder.
#pragma once

#include <cstdint>
#include <span>

struct TCodeText {
    uint8_t Code;
    const char* Text;
};

// Text of the row with the given code, or the fallback.
inline const char* FindText(std::span<const TCodeText> Rows, uint8_t Code, const char* Fallback) {
    for (const TCodeText& Row : Rows)
        if (Row.Code == Code)
            return Row.Text;
    return Fallback;
}
