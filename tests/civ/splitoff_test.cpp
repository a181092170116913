// SplitOff: the text before the first separator, the rest left behind.
#include "civ/quarlo_support.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    std::string Text;
    char Sep;
    std::string Head;
    std::string Rest;
};

TEST(SplitOff, CutsAtTheFirstSeparator) {
    const std::string Long(300, 'a');
    const SplitCase Cases[] = {
        {"58, 706MkiiG", ',', "58", " 706MkiiG"},
        {"20, 2, 3", ',', "20", " 2, 3"},
        {"E0", ',', "E0", ""},
        {"", ',', "", ""},
        {",", ',', "", ""},
        {",E0", ',', "", "E0"},
        {"E0,", ',', "E0", ""},
        {"a;b,c", ';', "a", "b,c"},
        {std::string("0\0,1", 4), ',', std::string("0\0", 2), "1"}, // any byte, zero included
        // Separators at and beyond the 255th character: nothing wraps or is cut.
        {std::string(254, 'a') + ",x", ',', std::string(254, 'a'), "x"},
        {std::string(255, 'a') + ",x", ',', std::string(255, 'a'), "x"},
        {std::string(256, 'a') + ",x", ',', std::string(256, 'a'), "x"},
        {Long + "," + Long + ",y", ',', Long, Long + ",y"},
        {Long, ',', Long, ""},
    };
    for (const SplitCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << "text of " << Case.Text.size() << " chars");
        std::string Text = Case.Text;
        EXPECT_EQ(SplitOff(Text, Case.Sep), Case.Head);
        EXPECT_EQ(Text, Case.Rest);
    }
}

TEST(SplitOff, RepeatedCallsWalkThroughTheFields) {
    std::string Text = "20, 2, 3";
    EXPECT_EQ(SplitOff(Text, ','), "20");
    EXPECT_EQ(SplitOff(Text, ','), " 2");
    EXPECT_EQ(SplitOff(Text, ','), " 3");
    EXPECT_EQ(Text, "");
    EXPECT_EQ(SplitOff(Text, ','), "");
}

} // namespace
