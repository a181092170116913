// The BCD codec: frequencies least significant byte first, levels most
// significant byte first.
#include "civ/quarlo_bcd.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using civ::TBcdOrder;

TEST(Bcd, ReadsAndWritesBothOrders) {
    struct Case {
        uint64_t Value;
        std::vector<uint8_t> Bytes;
        TBcdOrder Order;
    } Cases[] = {
        {14'074'000, {0x00, 0x40, 0x07, 0x14, 0x00}, TBcdOrder::LeastFirst},
        {145'225'000, {0x00, 0x50, 0x22, 0x45, 0x01}, TBcdOrder::LeastFirst},
        {7'074'000, {0x00, 0x40, 0x07, 0x07}, TBcdOrder::LeastFirst},
        {9'999'999'999, {0x99, 0x99, 0x99, 0x99, 0x99}, TBcdOrder::LeastFirst},
        {255, {0x02, 0x55}, TBcdOrder::MostFirst},
        {120, {0x01, 0x20}, TBcdOrder::MostFirst},
        {0, {0x00}, TBcdOrder::MostFirst},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Value);
        EXPECT_TRUE(civ::IsBcd(C.Bytes));
        EXPECT_EQ(civ::FromBcd(C.Bytes, C.Order), C.Value);
        std::vector<uint8_t> Written(C.Bytes.size(), 0xEE);
        civ::ToBcd(C.Value, Written, C.Order);
        EXPECT_EQ(Written, C.Bytes);
        EXPECT_EQ(civ::BcdString(C.Value, C.Bytes.size(), C.Order), std::string(C.Bytes.begin(), C.Bytes.end()));
    }
}

TEST(Bcd, NonDecimalNibblesAreFlaggedButStillRead) {
    const std::array<uint8_t, 5> Tenth{0x0A, 0x00, 0x00, 0x00, 0x00};  // nibble A in the lowest digit
    EXPECT_FALSE(civ::IsBcd(Tenth));
    EXPECT_EQ(civ::FromBcd(Tenth), 10u);
    const std::array<uint8_t, 5> High{0x00, 0x00, 0xF0, 0x00, 0x00};
    EXPECT_FALSE(civ::IsBcd(High));
    EXPECT_EQ(civ::FromBcd(High), 1'500'000u);
    // Nine FF bytes: the largest the reader takes, without wrapping.
    const std::array<uint8_t, 9> Most{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(civ::FromBcd(Most), 1'666'666'666'666'666'665u);
}

TEST(Bcd, DigitsThatDoNotFitAreDropped) {
    std::array<uint8_t, 2> Two{};
    civ::ToBcd(123'456, Two);
    EXPECT_EQ(Two, (std::array<uint8_t, 2>{0x56, 0x34}));
    civ::ToBcd(123'456, Two, TBcdOrder::MostFirst);
    EXPECT_EQ(Two, (std::array<uint8_t, 2>{0x34, 0x56}));
}

}  // namespace
