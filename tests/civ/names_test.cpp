// Device and command names for every one of the 256 codes.
#include "civ/quarlo_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

const std::map<int, std::string> NamedAddresses = {
    {0x00, "All"},       {0x04, "IC735"},       {0x08, "R7000"},    {0x10, "IC275"},
    {0x12, "IC375"},     {0x14, "IC475"},       {0x16, "IC575"},    {0x18, "IC1275"},
    {0x1A, "R71"},       {0x1C, "IC751a"},      {0x1E, "IC761"},    {0x20, "IC271"},
    {0x22, "IC471"},     {0x24, "IC1271"},      {0x26, "IC781"},    {0x28, "IC725"},
    {0x2A, "R9000"},     {0x2C, "IC765"},       {0x2E, "IC970"},    {0x30, "IC726"},
    {0x32, "R72"},       {0x34, "R7100"},       {0x38, "IC728"},    {0x3A, "IC729"},
    {0x3C, "IC737"},     {0x3E, "IC707"},       {0x40, "IC736"},    {0x42, "IC820"},
    {0x44, "IC738"},     {0x46, "IC775"},       {0x48, "IC706"},    {0x4A, "R8500"},
    {0x4C, "IC821"},     {0x4E, "IC706MkII"},   {0x50, "IC756"},    {0x52, "R10"},
    {0x56, "IC746"},     {0x58, "IC706MkII-G"}, {0x5A, "R75"},      {0x5C, "IC756Pro"},
    {0x5E, "IC718"},     {0x60, "IC910"},       {0x62, "IC78"},     {0x64, "IC756Pro2"},
    {0x66, "IC746Pro"},  {0x68, "future"},      {0x6A, "future"},   {0x6C, "future"},
    {0xE0, "PC"},        {0xEE, "R2"},
};

const std::map<int, std::string> NamedCommands = {
    {0x00, "freq"},      {0x01, "mode"},        {0x02, "read edges"}, {0x03, "read freq"},
    {0x04, "read mode"}, {0x05, "write freq"},  {0x06, "write mode"}, {0x07, "sel. vfo"},
    {0x08, "sel. mem"},  {0x09, "write mem"},   {0x0A, "mem>vfo"},    {0x0B, "clr mem"},
    {0x0E, "scan"},      {0x10, "step"},        {0x11, "att."},       {0x12, "ant"},
    {0x13, "voice"},     {0x14, "level"},       {0x15, "read"},       {0x16, "set"},
    {0x18, "rig"},       {0x19, "rig id"},      {0x1A, "ext."},       {0xFA, "Error"},
    {0xFB, "Ok"},
};

TEST(AddressName, EveryAddressHasItsName) {
    int Unknown = 0;
    for (int Address = 0; Address < 256; ++Address) {
        SCOPED_TRACE(Address);
        const auto Named = NamedAddresses.find(Address);
        const std::string Expected = Named == NamedAddresses.end() ? "??" : Named->second;
        EXPECT_EQ(AddressName(uint8_t(Address)), Expected);
        Unknown += AddressName(uint8_t(Address)) == "??";
    }
    EXPECT_EQ(Unknown, 206);
    EXPECT_EQ(NamedAddresses.size(), 50u);
}

TEST(AddressName, NeighboursOfNamedAddressesAreUnknown) {
    for (int Address : {0x05, 0x36, 0x54, 0x69, 0x6E, 0xE1, 0xFF})
        EXPECT_EQ(AddressName(uint8_t(Address)), "??") << Address;
}

TEST(CommandName, EveryCommandHasItsName) {
    for (int Command = 0; Command < 256; ++Command) {
        SCOPED_TRACE(Command);
        const auto Named = NamedCommands.find(Command);
        char Hex[4];
        std::snprintf(Hex, sizeof Hex, "$%02X", Command);
        EXPECT_EQ(CommandName(uint8_t(Command)), Named == NamedCommands.end() ? Hex : Named->second);
    }
    EXPECT_EQ(NamedCommands.size(), 25u);
}

TEST(CommandName, UnknownCodesAreTwoUpperCaseHexDigits) {
    const std::pair<int, const char*> Cases[] = {
        {0x0C, "$0C"}, {0x0F, "$0F"}, {0x17, "$17"}, {0x1B, "$1B"}, {0x1C, "$1C"},
        {0x1F, "$1F"}, {0xFC, "$FC"}, {0xAB, "$AB"}, {0xFF, "$FF"},
    };
    for (auto [Command, Text] : Cases)
        EXPECT_EQ(CommandName(uint8_t(Command)), Text);
}

} // namespace
