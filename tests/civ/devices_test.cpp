// DescribeSerialDevice: what a serial device's words say of a radio.
#include "civ/quarlo_devices.h"

#include <gtest/gtest.h>

namespace {

TEST(DescribeSerialDevice, PutsTheRadioFirstAndMarksTheCiVPort) {
    const struct {
        const char* Words;
        const char* Description;
    } Cases[] = {
        {"Silicon Labs CP2102 USB to UART Bridge Controller IC-7300 03011354", "IC-7300 03011354, Silicon Labs CP2102"},
        {"Silicon Labs CP2102 USB to UART Bridge Controller IC-7610 13001375 A", "IC-7610 13001375 A (CI-V), Silicon Labs CP2102"},
        {"Silicon Labs CP2102 USB to UART Bridge Controller IC-7100 02007519 B", "IC-7100 02007519 B, Silicon Labs CP2102"},
        {"Icom Inc. IC-705 IC-705 16001096", "IC-705 16001096, Icom Inc. IC-705"},  // the last IC- that begins a word
        {"IC-705 16001096", "IC-705 16001096"},                                      // nothing before it: no maker to name
        {"Maker XIC-7300 1234", "Maker XIC-7300 1234"},                              // not at the start of a word
        {"FTDI FT232R USB UART A50285BI", "FTDI FT232R USB UART A50285BI"},
        {"USB serial device", "USB serial device"},
        {"", ""},
    };
    for (const auto& Case : Cases) EXPECT_EQ(DescribeSerialDevice(Case.Words), Case.Description) << Case.Words;
}

} // namespace
