// The radio table. Addresses as the radios' manuals and the rig-control
// libraries' model tables give them; a model whose address no source gives
// with certainty is left out (an unknown address reads "??", and the user's
// names file can name it).
#include "civ/quarlo_radios.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_support.h"
#include "civ/quarlo_tables.h"
#include "civ/quarlo_usernames.h"

#include <array>
#include <string>

namespace {

constexpr TRadioModel Models[] = {
    // The models that the "To adr." list has always offered, with its
    // captions and spellings. Their names are those of AddressName.
    {0x20, "IC271", "271"},
    {0x10, "IC275", "275"},
    {0x12, "IC375", "375"},
    {0x22, "IC471", "471"},
    {0x14, "IC475", "475"},
    {0x16, "IC575", "575"},
    {0x48, "IC706", "706"},
    {0x4E, "IC706MkII", "706Mkii", "4e"},
    {0x58, "IC706MkII-G", "706MkiiG"},
    {0x3E, "IC707", "707", "3e"},
    {0x5E, "IC718", "718", "5e"},
    {0x28, "IC725", "725"},
    {0x30, "IC726", "726"},
    {0x38, "IC728", "728"},
    {0x3A, "IC729", "729", "3a"},
    {0x04, "IC735", "735"},
    {0x40, "IC736", "736"},
    {0x3C, "IC737", "737", "3c"},
    {0x56, "IC746", "746", {}, TExtendedNames::Transceiver},
    {0x66, "IC746Pro", "746Pro", {}, TExtendedNames::Transceiver},
    {0x1C, "IC751a", "751a", "1c"},
    {0x50, "IC756", "756"},
    {0x5C, "IC756Pro", "756Pro", {}, TExtendedNames::Transceiver},
    {0x64, "IC756Pro2", "756ProII", {}, TExtendedNames::Transceiver},
    {0x1E, "IC761", "761", "1e"},
    {0x2C, "IC765", "765", "2c"},
    {0x46, "IC775", "775"},
    {0x26, "IC781", "781"},
    {0x62, "IC78", "78"},
    {0x42, "IC820", "820"},
    {0x4C, "IC821", "821", "4c"},
    {0x60, "IC910", "910"},
    {0x2E, "IC970", "970", "2e"},
    {0x24, "IC1271", "1271"},
    {0x18, "IC1275", "1275"},
    {0xEE, "R2", "R2"},
    {0x52, "R10", "R10"},
    {0x1A, "R71", "R71", "1a"},
    {0x32, "R72", "R72"},
    {0x5A, "R75", "R75", "5a", TExtendedNames::R75},
    {0x08, "R7000", "R7000"},
    {0x34, "R7100", "R7100"},
    {0x4A, "R8500", "R8500", "4a", TExtendedNames::R8500},
    {0x2A, "R9000", "R9000", "2a"},
    // The others, by address.
    {0x01, "ID1", "ID1"},
    {0x44, "IC738", "738"},
    {0x68, "IC703", "703"},
    {0x6A, "IC7800", "7800"},
    {0x6C, "R20", "R20"},
    {0x6E, "IC756Pro3", "756ProIII"},
    {0x70, "IC7000", "7000"},
    {0x72, "R9500", "R9500"},
    {0x74, "IC7700", "7700"},
    {0x76, "IC7200", "7200"},
    {0x78, "RX7", "RX7"},
    {0x7A, "IC7600", "7600"},
    {0x7C, "IC9100", "9100"},
    {0x7E, "R6", "R6"},
    {0x80, "IC7410", "7410"},
    {0x86, "ID51", "ID51"},
    {0x88, "IC7100", "7100"},
    {0x8A, "ICF8101", "F8101"},
    {0x8C, "ID5100", "ID5100"},
    {0x8E, "IC7851", "7851"},
    {0x90, "IC2730", "2730"},
    {0x94, "IC7300", "7300"},
    {0x96, "R8600", "R8600"},
    {0x98, "IC7610", "7610"},
    {0x9A, "ID4100", "ID4100"},
    {0x9C, "R30", "R30"},
    {0xA0, "ID31", "ID31"},
    {0xA2, "IC9700", "9700"},
    {0xA4, "IC705", "705"},
    {0xAC, "IC905", "905"},
    {0xB2, "IC7760", "7760"},
    {0xB4, "ID52Plus", "ID52Plus"},
    {0xB6, "IC7300MK2", "7300MK2"},
};

// Commands that the older name table leaves without a name, as the
// rig-control libraries' command lists name them (Hamlib icom_defs.h;
// 26 and 29 from its icom.c and wfview).
constexpr TCodeText NewerCommands[] = {
    {0x0C, "read offs"},          {0x0D, "write offs"},      {civ::CmdSplit, "split"},  {0x17, "send CW"},
    {civ::CmdTone, "tone"},       {civ::CmdTransmit, "tx"},  {0x1E, "tx edges"},        {0x1F, "DV call"},
    {0x20, "DV"},                 {civ::CmdRit, "RIT"},      {0x22, "DV data"},         {civ::CmdRxFreq, "rx freq"},
    {civ::CmdRxMode, "rx mode"},  {civ::CmdScope, "scope"},  {0x28, "voice tx"},        {civ::CmdMainSub, "main/sub"},
};

// The frame line's width counts on its names.
constexpr bool NamesFit() {
    for (const TRadioModel& Model : Models)
        if (Model.Name.size() > MaxDeviceName)
            return false;
    for (const TCodeText& Row : NewerCommands)
        if (std::char_traits<char>::length(Row.Text) > MaxCommandName)
            return false;
    return true;
}
static_assert(NamesFit());

constexpr std::array<const TRadioModel*, 256> ByAddress = [] {
    std::array<const TRadioModel*, 256> Table{};
    for (const TRadioModel& Model : Models)
        if (!Table[Model.Address])
            Table[Model.Address] = &Model;
    return Table;
}();

} // namespace

std::span<const TRadioModel> RadioModels() { return Models; }

const TRadioModel* FindRadio(uint8_t Address) { return ByAddress[Address]; }

std::string RadioListItem(const TRadioModel& Model) {
    std::string Item;
    if (Model.Spelling.empty())
        AppendHex(Item, Model.Address);
    else
        Item += Model.Spelling;
    Item += ", ";
    Item += Model.Caption;
    return Item;
}

std::string_view RadioCommandName(uint8_t Command) {
    const std::string_view Name = CommandName(Command);
    if (Name.front() != '$')
        return Name;
    const char* Newer = FindText(NewerCommands, Command, nullptr);
    return Newer ? std::string_view(Newer) : Name;
}
