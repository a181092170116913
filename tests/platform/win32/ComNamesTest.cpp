// What a COM name is, for every program, and the link that names its device.
#include "platform/win32/ComNames.h"

#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace win32;

TEST(ComNamesTest, ANameIsComAndANumberFromOneWithoutLeadingZero) {
    struct Case {
        const char* Name;
        int Number;
    } cases[] = {
        {"COM1", 1},       {"COM9", 9},         {"com2", 2},       {"Com12", 12},        {"COM255", 255},
        {"COM256", 256},   {"\\\\.\\COM3", 3},  {"\\\\.\\com10", 10},
        {"COM0", 0},       {"COM", 0},          {"COM03", 0},      {"COM3x", 0},         {"COM 3", 0},
        {"COM-1", 0},      {"COM+1", 0},        {"LPT1", 0},       {"CON1", 0},          {"", 0},
        {"\\\\.\\", 0},    {"\\\\.\\COM", 0},   {"\\\\?\\COM3", 0}, {" COM3", 0},        {"COM3 ", 0},
        {"/dev/ttyS0", 0}, {"ttyUSB0", 0},      {"COM99999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ComNumber(c.Name), c.Number) << '"' << c.Name << '"';
}

TEST(ComNamesTest, TheNameOfANumberIsReadBackAsThatNumber) {
    EXPECT_EQ(ComName(2), "COM2");
    for (int n : {1, 9, 10, 99, 255, 1000, INT_MAX}) EXPECT_EQ(ComNumber(ComName(n)), n) << n;
}

TEST(ComNamesTest, TheLinkOfAPortIsInTheConfigurationFolder) {
    TempConfigHome home;
    EXPECT_EQ(ComLink(3), home.QuarloDir() + "/dosdevices/com3");
    EXPECT_EQ(ComLink(12), home.QuarloDir() + "/dosdevices/com12");
}
