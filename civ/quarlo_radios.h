// The radio table: every radio model known by its default CI-V address.
// The frame line, the window's "To adr." list and civsim's radios all come
// from it. Standard C++ only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct TRadioModel {
    uint8_t Address;          // the factory CI-V address; users may change it
    std::string_view Name;    // as the frame line names it: "IC7300"
    std::string_view Caption; // after the address in the "To adr." list: "7300"
};

// All models, in the order the "To adr." list offers them.
std::span<const TRadioModel> RadioModels();

// The model whose factory address this is, or null.
const TRadioModel* FindRadio(uint8_t Address);
