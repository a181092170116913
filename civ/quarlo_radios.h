// The radio table: every radio model known by its default CI-V address.
// The frame line, the window's "To adr." list and civsim's radios all come
// from it. Standard C++ only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Which names of command 1A's sub-commands a model's frames are read with:
// the older radios each had their own set; the others read as current radios do.
enum class TExtendedNames : uint8_t { Current, R8500, R75, Transceiver };

struct TRadioModel {
    uint8_t Address;          // the factory CI-V address; users may change it
    std::string_view Name;    // as the frame line names it: "IC7300"
    std::string_view Caption; // after the address in the "To adr." list: "7300"
    // The address as the "To adr." list spells it, where the list has long
    // spelt it in lower case ("4e"); empty: two upper-case hex digits.
    std::string_view Spelling = {};
    TExtendedNames Extended = TExtendedNames::Current;
};

// All models, in the order the "To adr." list offers them: the models that
// the list has always offered, in their old order, then the others by
// address.
std::span<const TRadioModel> RadioModels();

// The model whose factory address this is, or null.
const TRadioModel* FindRadio(uint8_t Address);

// The model's item of the "To adr." list: the address in hex, a comma, a
// blank and the caption, as in "94, 7300". The text before the comma is
// what the composer sends to.
std::string RadioListItem(const TRadioModel& Model);

// The command's name as the frame line shows it: CommandName's, or for a
// command that CommandName leaves as "$" and hex, the name that current
// radios give it ("$25" is "rx freq"); "$" and hex when neither knows it.
std::string_view RadioCommandName(uint8_t Command);
