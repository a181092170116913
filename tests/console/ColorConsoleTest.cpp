// The colour console: attributes per cell, their reference-counted table,
// metrics over several fonts, and the colours that reach the screen.
#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <utility>

namespace {

// Every cell names a live attribute and every count is the number of
// cells that name it.
void ExpectConsistentTable(TestColorConsole& console) {
    std::map<uint32_t, uint32_t> cells;
    for (int y = 0; y < console.Rows(); ++y)
        for (int x = 0; x < console.Cols(); ++x) ++cells[*console.AttrAt(x, y)];
    TAttrManager& table = *console.FAttrManager;
    for (auto [index, n] : cells) {
        TAttr* attr = table.GetAttr(int(index));
        ASSERT_NE(attr, nullptr) << "cell names free slot " << index;
        EXPECT_EQ(attr->FRefCount, n) << "attribute " << index;
    }
    for (int i = 0; i < table.Count(); ++i)
        if (table.GetAttr(i)) {
            EXPECT_TRUE(cells.count(uint32_t(i))) << "attribute " << i << " is used by no cell";
        }
}

int LiveAttributes(TAttrManager& table) {
    int n = 0;
    for (int i = 0; i < table.Count(); ++i) n += table.GetAttr(i) != nullptr;
    return n;
}

TColor BkOf(TestColorConsole& console, int x, int y) {
    return console.FAttrManager->GetAttr(int(*console.AttrAt(x, y)))->BkColor();
}

class ColorConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        console.SetCols(20);
        console.SetRows(4);
        console.SetLineBreak(CR);
        console.HandleNeeded();
    }
    TestColorConsole console;
};

TEST_F(ColorConsoleTest, EachTextKeepsTheBackgroundItWasWrittenWith) {
    console.Font()->SetBkColor(clSilver);
    console.WriteString("AB");
    console.Font()->SetBkColor(clWindow);
    console.WriteString("CD");

    EXPECT_EQ(RowTrimmed(console, 0), "ABCD");
    EXPECT_EQ(BkOf(console, 0, 0), clSilver);
    EXPECT_EQ(BkOf(console, 1, 0), clSilver);
    for (int x = 2; x < 20; ++x) EXPECT_EQ(BkOf(console, x, 0), clWindow) << x;
    EXPECT_EQ(BkOf(console, 5, 3), clWindow);
    EXPECT_EQ(LiveAttributes(*console.FAttrManager), 2);
    ExpectConsistentTable(console);
}

TEST_F(ColorConsoleTest, ABackgroundChangeAloneChangesNoCellAndPaintsNothing) {
    ShowWithCells(console, 20, 4);
    console.WriteString("text");
    Serve();
    int paints = console.Paints;
    std::vector<uint32_t> before(console.AttrAt(0, 0), console.AttrAt(0, 0) + 20);
    console.Font()->SetBkColor(clSilver);
    Serve();
    EXPECT_EQ(console.Paints, paints);
    EXPECT_EQ(std::vector<uint32_t>(console.AttrAt(0, 0), console.AttrAt(0, 0) + 20), before);
}

TEST_F(ColorConsoleTest, AFreedAttributesSlotGoesToTheNextNewOne) {
    console.Font()->SetBkColor(clSilver);
    console.WriteString("AB");
    uint32_t silver = *console.AttrAt(0, 0);
    // Overwriting every silver cell frees the attribute.
    console.Font()->SetBkColor(clWindow);
    console.WriteString("\b\bxy");
    EXPECT_EQ(console.FAttrManager->GetAttr(int(silver)), nullptr);
    ExpectConsistentTable(console);

    console.Font()->SetBkColor(clRed);
    console.WriteString("z");
    EXPECT_EQ(*console.AttrAt(2, 0), silver);
    EXPECT_EQ(BkOf(console, 2, 0), clRed);
    EXPECT_EQ(console.FAttrManager->Count(), 2);
    ExpectConsistentTable(console);
}

TEST_F(ColorConsoleTest, ALineFeedOnTheBottomRowBlanksWithTheAttributeOfThatMoment) {
    console.WriteString("1\r2\r3\r4");
    console.Font()->SetBkColor(clSilver);
    console.WriteString("\r");
    EXPECT_EQ(RowTrimmed(console, 3), "");
    for (int x = 0; x < 20; ++x) EXPECT_EQ(BkOf(console, x, 3), clSilver) << x;
    for (int x = 0; x < 20; ++x) EXPECT_EQ(BkOf(console, x, 2), clWindow) << x;
    ExpectConsistentTable(console);
}

TEST_F(ColorConsoleTest, ClearAndANewGridStartOverWithTheCurrentFont) {
    console.Font()->SetBkColor(clSilver);
    console.WriteString("abc");
    console.Font()->SetBkColor(clRed);
    console.Clear();
    EXPECT_EQ(LiveAttributes(*console.FAttrManager), 1);
    EXPECT_EQ(BkOf(console, 0, 0), clRed);
    ExpectConsistentTable(console);

    console.Font()->SetBkColor(clSilver);
    console.SetRows(6);
    EXPECT_EQ(console.FAttrManager->Count(), 1);
    EXPECT_EQ(BkOf(console, 19, 5), clSilver);
    ExpectConsistentTable(console);
}

TEST_F(ColorConsoleTest, ManyWritesInManyColoursKeepTheCountsRight) {
    const TColor colours[] = {clWindow, clSilver, clRed, clBlack};
    for (int i = 0; i < 200; ++i) {
        console.Font()->SetBkColor(colours[i % 4]);
        console.Font()->SetColor(colours[(i / 4) % 4]);
        console.WriteString(std::string(size_t(i % 23), char('a' + i % 26)) + (i % 5 ? "\b" : "\r"));
        ASSERT_NO_FATAL_FAILURE(ExpectConsistentTable(console)) << "after write " << i;
    }
}

TEST(AttrManager, TheMostRecentlyFreedSlotIsReusedFirst) {
    TAttrManager table;
    TFixedFont fonts[5];
    const TColor colours[] = {clWindow, clSilver, clRed, clBlack, clBtnFace};
    for (int i = 0; i < 5; ++i) {
        fonts[i].SetBkColor(colours[i]);
        EXPECT_EQ(table.AttrIndex(&fonts[i]), i);
        table.AddRefs(i, 1);
    }
    EXPECT_EQ(table.AttrIndex(&fonts[1]), 1) << "found again, not created";
    table.AddRefs(1, -1);
    table.AddRefs(3, -1);
    table.AddRefs(0, -1);
    EXPECT_EQ(table.GetAttr(3), nullptr);

    TFixedFont fresh[4];
    fresh[0].SetColor(clRed);
    fresh[1].SetColor(clSilver);
    fresh[2].SetColor(clBlack);
    fresh[3].SetColor(clBtnFace);
    EXPECT_EQ(table.AttrIndex(&fresh[0]), 0);
    EXPECT_EQ(table.AttrIndex(&fresh[1]), 3);
    EXPECT_EQ(table.AttrIndex(&fresh[2]), 1);
    EXPECT_EQ(table.AttrIndex(&fresh[3]), 5) << "no free slot left: a new one at the end";
    EXPECT_EQ(table.Count(), 6);

    table.Clear();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.AttrIndex(&fonts[2]), 0);
}

TEST(AttrManager, AttributesMatchOnDescriptionAndBothColours) {
    TAttrManager table;
    TFixedFont a, b;
    int first = table.AttrIndex(&a);
    table.AddRefs(first, 1);
    EXPECT_EQ(table.AttrIndex(&b), first);
    b.SetHeight(-20);
    EXPECT_NE(table.AttrIndex(&b), first);
    TAttr* attr = table.GetAttr(first);
    EXPECT_EQ(attr->Handle(), a.Handle());
    EXPECT_EQ(attr->FRefCount, 1u);
    EXPECT_EQ(attr->FXOffset, 0);
}

// ---------------------------------------------------------------------------
// Metrics over several fonts

// The fixed-pitch faces of the machine differ in height at one size: the
// test takes the lowest and the tallest.
std::pair<std::string, std::string> LowAndTallFaces() {
    std::string low, tall;
    int lowHeight = INT_MAX, tallHeight = 0;
    for (const char* name : {"Courier", "Courier New", "DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Nimbus Mono PS"}) {
        TFont font;
        font.SetName(name);
        font.SetHeight(-13);
        TTextMetric m = GetTextMetrics(font);
        if (m.tmPitchAndFamily & TMPF_FIXED_PITCH) continue;
        if (m.tmHeight < lowHeight) lowHeight = m.tmHeight, low = name;
        if (m.tmHeight > tallHeight) tallHeight = m.tmHeight, tall = name;
    }
    if (lowHeight >= tallHeight) return {};
    return {low, tall};
}

TEST(ColorConsoleMetrics, ALargerFaceOfTheSameSizeGrowsTheCellsUntilTheSizeChanges) {
    auto [lowFace, tallFace] = LowAndTallFaces();
    if (lowFace.empty()) GTEST_SKIP() << "all fixed-pitch faces here have one height";
    TestColorConsole console;
    console.Font()->SetName(lowFace);
    console.Font()->SetHeight(-13);
    ShowWithCells(console, 40, 10);
    TTextMetric small = GetTextMetrics(*console.Font());
    ASSERT_EQ(console.FCellSize.Y, small.tmHeight + small.tmExternalLeading);
    console.WriteString("small");

    console.Font()->SetName(tallFace);
    TTextMetric tall = GetTextMetrics(*console.Font());
    TPoint grown{std::max(small.tmAveCharWidth, tall.tmAveCharWidth),
                 std::max(small.tmHeight + small.tmExternalLeading, tall.tmHeight + tall.tmExternalLeading)};
    EXPECT_EQ(console.FCellSize, grown);
    EXPECT_EQ(console.FAscent, std::max(small.tmAscent, tall.tmAscent));
    console.WriteString("tall");

    console.Font()->SetName(lowFace);
    EXPECT_EQ(console.FCellSize, grown) << "grow only";

    console.Font()->SetHeight(-20);
    TTextMetric big = GetTextMetrics(*console.Font());
    EXPECT_EQ(console.FCellSize, (TPoint{big.tmAveCharWidth, big.tmHeight + big.tmExternalLeading}));
    for (int w : console.FCellWidths) ASSERT_EQ(w, big.tmAveCharWidth);
    TAttrManager& table = *console.FAttrManager;
    for (int i = 0; i < table.Count(); ++i)
        if (TAttr* attr = table.GetAttr(i)) {
            EXPECT_EQ(attr->Height(), -20) << "attribute " << i;
        }
}

// ---------------------------------------------------------------------------
// Pixels

TEST(ColorConsolePaint, AlternatingLinesShowTheirBackgrounds) {
    TestColorConsole console;
    console.SetLineBreak(CR);
    ShowWithCells(console, 80, 10);
    // As the frame display prints: background, the line, back to the window
    // colour, CR.
    const char* lines[] = {"FE FE E0 58 03 FD", "FE FE 58 E0 03 00 50 22 45 01 FD"};
    TColor backgrounds[] = {clWindow, clSilver};
    for (int i = 0; i < 2; ++i) {
        console.Font()->SetBkColor(backgrounds[i]);
        console.WriteString(lines[i]);
        console.Font()->SetBkColor(clWindow);
        console.WriteString("\r");
    }
    Serve();
    QImage screen = ScreenPixels(console);
    int cw = console.FCellSize.X, lh = console.FCellSize.Y;
    for (int i = 0; i < 2; ++i) {
        int length = int(strlen(lines[i]));
        QRect text(0, i * lh, length * cw, lh);
        EXPECT_EQ(Dominant(screen, text), Rgb(backgrounds[i])) << "line " << i;
        EXPECT_TRUE(HasInk(screen, text, Rgb(backgrounds[i])));
        // The rest of the row was never written: the window colour.
        EXPECT_FALSE(HasInk(screen, QRect((length + 1) * cw, i * lh, cw * 10, lh), Rgb(clWindow))) << "line " << i;
    }
    EXPECT_EQ(Rgb(clSilver), qRgb(192, 192, 192));
    EXPECT_EQ(Dominant(screen, QRect(0, lh, 10, lh)), qRgb(192, 192, 192));
}

TEST(ColorConsolePaint, OutsideTheGridShowsTheControlsColour) {
    TestColorConsole console;
    console.SetCols(10);
    console.SetRows(3);
    console.SetColor(clRed);
    console.Font()->SetBkColor(clSilver);
    console.Clear();
    ShowWithPixels(console, 300, 200);
    console.WriteString("ABC");
    Serve();
    QImage screen = ScreenPixels(console);
    int cw = console.FCellSize.X, lh = console.FCellSize.Y;
    EXPECT_FALSE(HasInk(screen, QRect(10 * cw, 0, 300 - 10 * cw, 200), Rgb(clRed)));
    EXPECT_FALSE(HasInk(screen, QRect(0, 3 * lh, 300, 200 - 3 * lh), Rgb(clRed)));
    EXPECT_FALSE(HasInk(screen, QRect(3 * cw, 0, 7 * cw, 3 * lh), Rgb(clSilver)));
    EXPECT_EQ(Dominant(screen, QRect(0, 0, 3 * cw, lh)), Rgb(clSilver));
}

TEST(ColorConsolePaint, ScrolledLinesInTwoColoursMatchAFreshPaint) {
    TestColorConsole console;
    console.SetLineBreak(CR);
    ShowWithCells(console, 60, 15);
    for (int i = 0; i < 200; ++i) {
        console.Font()->SetBkColor(i % 2 ? clSilver : clWindow);
        console.WriteString("frame " + std::to_string(i) + std::string(size_t(i % 70), '#'));
        console.Font()->SetBkColor(clWindow);
        console.WriteString("\r");
        if (i % 29 == 0) Serve();
    }
    Serve();
    for (int code : {SB_PAGEUP, SB_LINEDOWN, SB_TOP}) {
        console.DoScroll(SB_VERT, code, 0);
        console.DoScroll(SB_HORZ, SB_PAGEDOWN, 0);
        Serve();
        ASSERT_EQ(ClientPart(console, ScreenPixels(console)), ClientPart(console, FreshPixels(console)));
    }
}

}  // namespace
