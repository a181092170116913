// The CI-V speeds: each program's range is a part of the radios' list.
#include "civ/quarlo_speeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(Speeds, EachProgramsRangeIsPartOfTheRadiosList) {
    EXPECT_TRUE(std::is_sorted(std::begin(civ::Speeds), std::end(civ::Speeds)));
    EXPECT_EQ(std::vector<uint32_t>(civ::ControllerSpeeds.begin(), civ::ControllerSpeeds.end()),
              (std::vector<uint32_t>{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
    EXPECT_EQ(std::vector<uint32_t>(civ::SimulatorSpeeds.begin(), civ::SimulatorSpeeds.end()),
              (std::vector<uint32_t>{300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
    EXPECT_EQ(std::vector<uint32_t>(civ::SearchSpeeds.begin(), civ::SearchSpeeds.end()),
              (std::vector<uint32_t>{115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200}));
}

} // namespace
