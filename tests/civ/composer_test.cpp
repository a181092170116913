// What the composer shares with the monitor: the byte rule of a typed
// field, the memory-content block and a frame's bytes.
#include "civ/quarlo_bcd.h"
#include "civ/quarlo_composer.h"

#include <gtest/gtest.h>

#include <span>

namespace {

TEST(FieldByte, ReadsHexFromTheFirstCharacterAndKeepsTheLowByte) {
    struct Case {
        const char* Text;
        uint8_t Byte;
        std::size_t Used;
    } Cases[] = {
        {"E0", 0xE0, 2},       {"5c", 0x5C, 2},      {"5G", 0x05, 1},  {"123", 0x23, 3},
        {"", 0x00, 0},         {"G5", 0x00, 0},      {" 12", 0x00, 0}, {"-1", 0x00, 0},
        {"0x12", 0x00, 1},     {"1FF", 0xFF, 3},     {"fe", 0xFE, 2},  {"58, 706MkiiG", 0x58, 2},
        {"FFFFFFFF", 0xFF, 8}, {"123456789", 0x78, 8},  // the ninth digit would pass 32 bits
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(FieldByte(C.Text), C.Byte);
        EXPECT_EQ(ReadField(C.Text).Used, C.Used);
    }
}

TEST(Composer, TheMemoryBlockHolds145225MHzAndItsName) {
    EXPECT_EQ(civ::FromBcd(std::span(MemContent).first(5)), 145'225'000u);
    EXPECT_EQ(std::string(MemContent.end() - 8, MemContent.end()), "Test1234");
}

TEST(Composer, BuildFrameFramesTheBytes) {
    EXPECT_EQ(civ::BuildFrame(0x58, 0xE0, 0x03), std::string("\xFE\xFE\x58\xE0\x03\xFD", 6));
    EXPECT_EQ(civ::BuildFrame(0x00, 0xE0, 0x19, std::string(1, '\0')), std::string("\xFE\xFE\x00\xE0\x19\x00\xFD", 7));
}

}  // namespace
