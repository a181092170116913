// The user's names of bus addresses and the device name of the frame line.
#include "civ/quarlo_usernames.h"

#include "civ/quarlo_hex.h"
#include "civ/quarlo_radios.h"
#include "civ/quarlo_support.h"
#include "civ/quarlo_utf8.h"

#include <algorithm>
#include <utility>

namespace {

TUserNames& Current() {
    static TUserNames Names;
    return Names;
}

bool Blank(char C) { return C == ' ' || C == '\t'; }

std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && Blank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && Blank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

// The address, or -1: one or two hex digits.
int Address(std::string_view Text) {
    const std::optional<uint8_t> Value = HexByte(Text);
    return Value ? *Value : -1;
}

// A name shows on one line of a terminal or the window: no control
// character, C1 included (U+009B alone starts a terminal's commands).
bool HasControl(std::string_view Name) {
    for (std::size_t Pos = 0; Pos < Name.size();) {
        const std::optional<TUtf8Char> Char = Utf8CharAt(Name, Pos);
        if (!Char || ControlChar(Char->Code))
            return true;
        Pos += Char->Length;
    }
    return false;
}

} // namespace

TUserNames TUserNames::Parse(std::string_view Text, std::vector<TNamesProblem>& Problems) {
    TUserNames Names;
    std::array<int, 256> NamedOn{};
    int Number = 0;
    while (!Text.empty()) {
        const std::size_t End = Text.find('\n');
        std::string_view Line = Text.substr(0, End);
        Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
        ++Number;
        if (!Line.empty() && Line.back() == '\r')
            Line.remove_suffix(1);
        Line = Trimmed(Line);
        if (Line.empty() || Line.front() == '#')
            continue;
        const std::size_t Gap = std::min(Line.find(' '), Line.find('\t'));
        const std::string_view Hex = Line.substr(0, Gap);
        const std::string_view Name = Gap == std::string_view::npos ? std::string_view() : Trimmed(Line.substr(Gap));
        const int At = Address(Hex);
        auto Bad = [&](std::string Why) { Problems.push_back({Number, std::move(Why)}); };
        if (At < 0)
            Bad("the line does not begin with an address in hex, 00 to FF, and a name after it");
        else if (Name.empty())
            Bad("address " + std::string(Hex) + " has no name after it");
        else if (!Utf8Length(Name))
            Bad("the name is not UTF-8 text");
        else if (HasControl(Name))
            Bad("the name holds a control character");
        else if (*Utf8Length(Name) > MaxUserName)
            Bad("the name is longer than " + std::to_string(MaxUserName) + " characters");
        else if (NamedOn[At])
            Bad("address " + std::string(Hex) + " was already named on line " + std::to_string(NamedOn[At]));
        else {
            NamedOn[At] = Number;
            Names.FNames[At] = Name;
        }
    }
    return Names;
}

std::size_t TUserNames::Count() const {
    return std::size_t(std::count_if(FNames.begin(), FNames.end(), [](const std::string& Name) { return !Name.empty(); }));
}

void SetUserNames(TUserNames Names) { Current() = std::move(Names); }

void RecodeUserNames(std::string (*Recode)(std::string_view Name)) {
    for (std::string& Name : Current().FNames)
        if (!Name.empty()) Name = Recode(Name);
}

std::vector<uint8_t> UserNamedAddresses() {
    std::vector<uint8_t> Addresses;
    for (int Address = 0; Address < 256; ++Address)
        if (!Current().Find(uint8_t(Address)).empty()) Addresses.push_back(uint8_t(Address));
    return Addresses;
}

std::string_view DeviceName(uint8_t Address) {
    if (const std::string_view Name = Current().Find(Address); !Name.empty())
        return Name;
    if (const TRadioModel* Model = FindRadio(Address))
        return Model->Name;
    return AddressName(Address);
}
