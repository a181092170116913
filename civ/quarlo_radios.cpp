// The radio table. Addresses as the radios' manuals and the rig-control
// libraries' model tables give them.
#include "civ/quarlo_radios.h"

#include <array>

namespace {

constexpr TRadioModel Models[] = {
    {0x88, "IC7100", "7100"},     {0x8E, "IC7851", "7851"},   {0x94, "IC7300", "7300"},
    {0x96, "R8600", "R8600"},     {0x98, "IC7610", "7610"},   {0xA2, "IC9700", "9700"},
    {0xA4, "IC705", "705"},       {0xAC, "IC905", "905"},     {0xB2, "IC7760", "7760"},
    {0xB6, "IC7300MK2", "7300MK2"},
};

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
