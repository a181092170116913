// AddressName and CommandName: the device and command name tables.
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_support.h"
#include "civ/quarlo_tables.h"

#include <algorithm>
#include <array>

namespace {

// Devices by CI-V address. An address not listed is "??"; neighbours of a
// listed address are not folded onto it.
constexpr TCodeText AddressTable[] = {
    {civ::Broadcast, "All"}, {civ::IC735, "IC735"}, {civ::R7000, "R7000"},     {0x10, "IC275"},
    {0x12, "IC375"},      {0x14, "IC475"},     {0x16, "IC575"},     {0x18, "IC1275"},
    {0x1A, "R71"},        {0x1C, "IC751a"},    {0x1E, "IC761"},     {0x20, "IC271"},
    {0x22, "IC471"},      {0x24, "IC1271"},    {0x26, "IC781"},     {0x28, "IC725"},
    {0x2A, "R9000"},      {0x2C, "IC765"},     {0x2E, "IC970"},     {0x30, "IC726"},
    {0x32, "R72"},        {0x34, "R7100"},     {0x38, "IC728"},     {0x3A, "IC729"},
    {0x3C, "IC737"},      {0x3E, "IC707"},     {0x40, "IC736"},     {0x42, "IC820"},
    {0x44, "IC738"},      {0x46, "IC775"},     {0x48, "IC706"},     {0x4A, "R8500"},
    {0x4C, "IC821"},      {0x4E, "IC706MkII"}, {0x50, "IC756"},     {0x52, "R10"},
    {0x56, "IC746"},      {0x58, "IC706MkII-G"}, {0x5A, "R75"},     {0x5C, "IC756Pro"},
    {0x5E, "IC718"},      {0x60, "IC910"},     {0x62, "IC78"},      {0x64, "IC756Pro2"},
    {0x66, "IC746Pro"},   {0x68, "future"},    {0x6A, "future"},    {0x6C, "future"},
    {civ::Controller, "PC"}, {0xEE, "R2"},
};

constexpr TCodeText CommandTable[] = {
    {civ::CmdFreq, "freq"},          {civ::CmdMode, "mode"},           {civ::CmdReadEdges, "read edges"},
    {civ::CmdReadFreq, "read freq"}, {civ::CmdReadMode, "read mode"},  {civ::CmdWriteFreq, "write freq"},
    {civ::CmdWriteMode, "write mode"}, {civ::CmdSelectVfo, "sel. vfo"}, {0x08, "sel. mem"},
    {0x09, "write mem"},             {0x0A, "mem>vfo"},                {0x0B, "clr mem"},
    {civ::CmdScan, "scan"},          {civ::CmdStep, "step"},           {civ::CmdAttenuator, "att."},
    {civ::CmdAntenna, "ant"},        {civ::CmdAnnounce, "voice"},     {civ::CmdLevel, "level"},
    {civ::CmdMeter, "read"},         {civ::CmdSwitch, "set"},          {civ::CmdPower, "rig"},
    {civ::CmdRigId, "rig id"},       {civ::CmdExtended, "ext."},       {civ::Ng, "Error"},
    {civ::Ok, "Ok"},
};

// "$" and two upper-case hex digits for every code, for the commands
// without a name.
struct THexCodes {
    char Text[256][4] = {};
};

constexpr THexCodes MakeHexCodes() {
    THexCodes Codes;
    for (int Code = 0; Code < 256; ++Code) {
        Codes.Text[Code][0] = '$';
        Codes.Text[Code][1] = HexDigits[Code >> 4];
        Codes.Text[Code][2] = HexDigits[Code & 0x0F];
    }
    return Codes;
}

constexpr THexCodes HexCodes = MakeHexCodes();

// Every line of the display names two addresses and one command, so the
// tables are spread over all 256 codes once, at compile time, into texts
// that live as long as the program.
template <std::size_t N>
constexpr std::array<std::string_view, 256> ByCode(const TCodeText (&Rows)[N], const char* Fallback) {
    std::array<std::string_view, 256> Texts{};
    for (int Code = 0; Code < 256; ++Code)
        Texts[Code] = Fallback ? std::string_view(Fallback) : std::string_view(HexCodes.Text[Code], 3);
    for (const TCodeText& Row : Rows)
        Texts[Row.Code] = Row.Text;
    return Texts;
}

constexpr auto AddressTexts = ByCode(AddressTable, "??");
constexpr auto CommandTexts = ByCode(CommandTable, nullptr);

constexpr std::size_t Longest(const std::array<std::string_view, 256>& Texts) {
    std::size_t Length = 0;
    for (std::string_view Text : Texts)
        Length = std::max(Length, Text.size());
    return Length;
}
static_assert(Longest(AddressTexts) <= MaxDeviceName, "a frame line's width counts on it");
static_assert(Longest(CommandTexts) <= MaxCommandName, "a frame line's width counts on it");

} // namespace

std::string_view AddressName(uint8_t Address) { return AddressTexts[Address]; }

std::string_view CommandName(uint8_t Command) { return CommandTexts[Command]; }
