// The user's own names of bus addresses (the file names.txt), and the name
// that a frame line gives an address: the user's name first, then the radio
// table's model, then AddressName. Standard C++ only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A line of a names file that could not be taken.
struct TNamesProblem {
    int Line;         // counted from 1
    std::string Text; // what is wrong, for the user
};

class TUserNames {
public:
    // Reads the text of a names file: one name a line, the address in hex,
    // blanks, then the name, which is the rest of the line ("94 IC7300
    // shack"). Blank lines and lines that begin with "#" are ignored. A line
    // that cannot be taken is listed in Problems; the other lines count.
    static TUserNames Parse(std::string_view Text, std::vector<TNamesProblem>& Problems);

    // The user's name of the address; empty when the user gave none.
    std::string_view Find(uint8_t Address) const { return FNames[Address]; }
    std::size_t Count() const;

private:
    friend void RecodeUserNames(std::string (*Recode)(std::string_view Name));
    std::array<std::string, 256> FNames;
};

// The longest name a frame line gives an address, in characters: the
// user's names are refused beyond it, the tables' names are within it
// (checked where the tables are), and the window's console is as wide as a
// line with two such names. A name is a label, and the line must stay
// readable.
inline constexpr std::size_t MaxDeviceName = 40;
// The longest user's name taken. Names are UTF-8 text without control
// characters; the window shows each character as one.
inline constexpr std::size_t MaxUserName = MaxDeviceName;

// The names that the frame lines use from now on. Called at start, before
// frames are read: the names are read, never locked.
void SetUserNames(TUserNames Names);
// Passes every name in use through Recode, at start as SetUserNames: for a
// program that shows text in another character set than UTF-8.
void RecodeUserNames(std::string (*Recode)(std::string_view Name));

// The addresses that the names in use name, lowest first.
std::vector<uint8_t> UserNamedAddresses();

// The name a frame line gives an address: the user's name, else the radio
// table's model, else AddressName. The text lives until the next
// SetUserNames.
std::string_view DeviceName(uint8_t Address);
