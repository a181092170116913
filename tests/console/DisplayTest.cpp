// The screen side: fonts and metrics, the view over the grid, scroll bars,
// keys, the caret and the paint.
#include "ConsoleTestSupport.h"

#include "platform/vcl/Forms.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The cast is unchecked and relies on the console's widget being a scroll area. Any value other
// than SB_HORZ gives the vertical bar.
QScrollBar* Bar(TConsole& console, int which) {
    auto* area = static_cast<QAbstractScrollArea*>(console.Widget());
    return which == SB_HORZ ? area->horizontalScrollBar() : area->verticalScrollBar();
}

// ---------------------------------------------------------------------------
// Fonts

struct FaceCase {
    const char* Name;
    bool Fixed;
};

TEST(ConsoleFont, ClassicTypewriterFacesResolveToFixedPitchFaces) {
    for (FaceCase c : {FaceCase{"Courier", true}, {"Courier New", true}, {"Liberation Sans", false},
                       {"DejaVu Sans", false}, {"Liberation Serif", false}}) {
        TFont font;
        font.SetName(c.Name);
        font.SetHeight(-13);
        TTextMetric m = GetTextMetrics(font);
        // Despite its name this bit is set for a variable-pitch font and clear for a fixed one, so
        // a fixed face must give 0.
        EXPECT_EQ(m.tmPitchAndFamily & TMPF_FIXED_PITCH, c.Fixed ? 0 : TMPF_FIXED_PITCH) << c.Name;
        if (c.Fixed) {
            EXPECT_EQ(m.tmPitchAndFamily & 0xF0, FF_MODERN) << c.Name;
            EXPECT_EQ(m.tmMaxCharWidth, m.tmAveCharWidth) << c.Name;
        } else {
            // FF_ROMAN (0x10) and FF_SWISS (0x20) both fall within the mask, so faces with and
            // without serifs pass alike.
            EXPECT_NE(m.tmPitchAndFamily & 0x30, 0) << c.Name;
        }
        EXPECT_GT(m.tmAveCharWidth, 0);
        EXPECT_EQ(m.tmHeight, m.tmAscent + m.tmDescent);
    }
}

TEST(ConsoleFont, CreatedWindowMeasuresCourier) {
    TestConsole console;
    EXPECT_EQ(console.Font()->Name(), "Courier");
    EXPECT_EQ(console.FCellSize, (TPoint{0, 0})) << "nothing measured before the window exists";
    console.HandleNeeded();
    TTextMetric m = GetTextMetrics(*console.Font());
    // A cell is as high as the line distance, external leading included, not just as high as the
    // characters.
    EXPECT_EQ(console.FCellSize, (TPoint{m.tmAveCharWidth, m.tmHeight + m.tmExternalLeading}));
    EXPECT_EQ(console.FAscent, m.tmAscent);
    EXPECT_EQ(console.FOverhang, 0);
}

// The refusal has to leave no trace: name, cell size and ascent are as before, and MetricsChanged
// is not even called for the refused font.
TEST(ConsoleFont, AProportionalFontIsRefusedAndTheTypefaceRestored) {
    TestConsole console;
    ShowWithCells(console, 40, 10);
    TPoint cell = console.FCellSize;
    int ascent = console.FAscent;
    int measured = console.MetricsCalls;

    try {
        console.Font()->SetName("Liberation Sans");
        // Reached only when SetName does not throw; FAIL also leaves the test here.
        FAIL() << "no exception";
    } catch (const EInvalidFont& e) {
        EXPECT_STREQ(e.what(), "TConsole: Liberation Sans is not fixed-pitch");
    }
    EXPECT_EQ(console.Font()->Name(), "Courier");
    EXPECT_EQ(console.FCellSize, cell);
    EXPECT_EQ(console.FAscent, ascent);
    EXPECT_EQ(console.MetricsCalls, measured);
    // Equal handles show that the console's copy of the last font describes the restored typeface
    // and not the refused one.
    EXPECT_EQ(console.Font()->Handle(), console.FLastFont->Handle());

    // Without the option the same font is taken.
    console.SetOptions(console.Options() - coFixedPitchOnly);
    console.Font()->SetName("Liberation Sans");
    EXPECT_EQ(console.MetricsCalls, measured + 1);
}

TEST(ConsoleFont, AChangeOfColourAloneMeasuresAndPaintsNothing) {
    TestConsole console;
    ShowWithCells(console, 40, 10);
    console.WriteString("text");
    Serve();
    int measured = console.MetricsCalls, paints = console.Paints;

    console.Font()->SetColor(clRed);
    console.Font()->SetBkColor(clSilver);
    // Setting the same colour again still raises a change notice, so this also checks that a
    // notice without any real change costs no measurement and no paint.
    console.Font()->SetBkColor(clSilver);
    Serve();
    EXPECT_EQ(console.MetricsCalls, measured);
    EXPECT_EQ(console.Paints, paints);
    EXPECT_EQ(console.FLastFont->BkColor(), clSilver) << "the last font copies the colours too";

    // The next paint uses them.
    console.Invalidate();
    Serve();
    QImage screen = ScreenPixels(console);
    // The bottom right corner is far from the word in row 0, so only background can be there.
    EXPECT_EQ(screen.pixel(console.ClientWidth() - 2, console.ClientHeight() - 2), Rgb(clSilver));
}

TEST(ConsoleFont, AnotherFixedFaceOrHeightIsMeasured) {
    TestConsole console;
    ShowWithCells(console, 40, 10);
    int measured = console.MetricsCalls;
    console.Font()->SetHeight(-20);
    EXPECT_EQ(console.MetricsCalls, measured + 1);
    TTextMetric m = GetTextMetrics(*console.Font());
    EXPECT_EQ(console.FCellSize.Y, m.tmHeight + m.tmExternalLeading);
    // The division drops a partial cell: in a window of unchanged size, higher cells mean fewer
    // visible rows.
    EXPECT_EQ(console.FVisibleSize.Y, console.ClientHeight() / console.FCellSize.Y);

    TFixedFont other;
    other.SetName("DejaVu Sans Mono");
    other.SetHeight(-13);
    other.SetBkColor(clSilver);
    console.SetFont(&other);
    EXPECT_EQ(console.Font()->Name(), "DejaVu Sans Mono");
    EXPECT_EQ(console.Font()->BkColor(), clSilver);
    EXPECT_NE(console.Font(), &other) << "the console keeps its own font object";
    // Name, height and background all change in the one SetFont, yet it adds a single measurement
    // to the one made for the new height.
    EXPECT_EQ(console.MetricsCalls, measured + 2);
}

TEST(FixedFont, CopyTakesTheBackgroundAndPutsItBackWhenTheCopyFails) {
    TFixedFont font;
    EXPECT_EQ(font.Name(), "Courier New");
    EXPECT_EQ(font.BkColor(), clWindow);

    TFixedFont source;
    source.SetBkColor(clSilver);
    source.SetColor(clRed);
    font.Assign(&source);
    EXPECT_EQ(font.BkColor(), clSilver);
    EXPECT_EQ(font.Color(), clRed);

    TFont plain;
    plain.SetName("Courier");
    font.Assign(&plain);
    EXPECT_EQ(font.BkColor(), clSilver) << "a plain font leaves the background";

    TBrush notAFont;
    // The brush cannot be copied into a font. The silver background set earlier must outlast the
    // attempt, so a failed copy leaves nothing half changed.
    EXPECT_THROW(font.Assign(&notAFont), EConvertError);
    EXPECT_EQ(font.BkColor(), clSilver);

    // Colours are no part of the description.
    TFixedFont a, b;
    b.SetBkColor(clSilver);
    b.SetColor(clRed);
    // Because colours stay out of the handle, comparing handles tells a change of typeface from a
    // mere change of colour.
    EXPECT_EQ(a.Handle(), b.Handle());
}

TEST(FixedFont, SettingTheBackgroundAlwaysNotifies) {
    struct Counter : TObject {
        int Changes = 0;
        void Changed(TObject*) { ++Changes; }
    } counter;
    TFixedFont font;
    font.OnChange = Method<&Counter::Changed>(&counter);
    font.SetBkColor(clWindow);
    font.SetBkColor(clWindow);
    // A new font already has clWindow as its background, so neither call changes the value. The
    // count of 2 shows that no test for equality holds back the notice.
    EXPECT_EQ(counter.Changes, 2);
}

// ---------------------------------------------------------------------------
// The view

TEST(ConsoleView, AGridSmallerThanTheWindowKeepsBothBarsAndDoesNotMove) {
    TestConsole console;
    console.SetCols(20);
    console.SetRows(5);
    ShowWithPixels(console, 400, 300);
    // All 20 x 5 cells fit into 400 x 300 pixels, so there is nowhere to scroll. The bars still
    // get the range 0 to 1 below, which keeps them visible.
    EXPECT_EQ(console.FScrollMax, (TPoint{0, 0}));
    for (int bar : {SB_HORZ, SB_VERT}) {
        int min = -1, max = -1;
        console.GetScrollRange(bar, min, max);
        EXPECT_EQ(min, 0);
        EXPECT_EQ(max, 1);
        EXPECT_TRUE(Bar(console, bar)->isVisible());
    }
    // The range of 0 to 1 leaves room for a thumb position of 1, so such a message can arrive. The
    // view has to clamp it to FScrollMax, which is 0 here.
    console.Perform(WM_VSCROLL, MakeWParam(SB_THUMBTRACK, 1), 0);
    console.Perform(WM_HSCROLL, MakeWParam(SB_THUMBPOSITION, 1), 0);
    EXPECT_EQ(console.FViewOrigin, (TPoint{0, 0}));
}

struct KeyCase {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    TPoint Expected;  // from the start (10, 2), 80 x 25 cells in 50 x 20 visible
};

// The view origin can go no further than (30, 5), since 80 - 50 = 30 and 25 - 20 = 5. From column
// 10, Ctrl+Right aims half a screen on, at 10 + 25 = 35, and stops at 30; Ctrl+Left aims at -15
// and stops at 0. With Shift held as well, Ctrl+Right moves a single column. Ctrl+Up and a letter
// leave the view alone.
const KeyCase KeyCases[] = {
    {Qt::Key_Left, Qt::NoModifier, {9, 2}},           {Qt::Key_Right, Qt::NoModifier, {11, 2}},
    {Qt::Key_Left, Qt::ControlModifier, {0, 2}},      {Qt::Key_Right, Qt::ControlModifier, {30, 2}},
    {Qt::Key_Right, Qt::ShiftModifier, {11, 2}},      {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, {11, 2}},
    {Qt::Key_Home, Qt::NoModifier, {0, 2}},           {Qt::Key_End, Qt::NoModifier, {30, 2}},
    {Qt::Key_Up, Qt::NoModifier, {10, 1}},            {Qt::Key_Down, Qt::NoModifier, {10, 3}},
    {Qt::Key_PageUp, Qt::NoModifier, {10, 0}},        {Qt::Key_PageDown, Qt::NoModifier, {10, 5}},
    {Qt::Key_Home, Qt::ControlModifier, {10, 0}},     {Qt::Key_End, Qt::ControlModifier, {10, 5}},
    {Qt::Key_Up, Qt::ControlModifier, {10, 2}},       {Qt::Key_A, Qt::NoModifier, {10, 2}},
};

TEST(ConsoleView, NavigationKeysMoveTheViewOnly) {
    TestConsole console;
    ShowWithCells(console, 50, 20);
    ASSERT_EQ(console.FVisibleSize, (TPoint{50, 20}));
    console.WriteString("cursor");
    Serve();
    for (const KeyCase& c : KeyCases) {
        // Each case starts again from the same origin, so the order of the table does not matter.
        console.ScrollTo(10, 2);
        QTest::keyClick(console.Widget(), c.Key, c.Modifiers);
        EXPECT_EQ(console.FViewOrigin, c.Expected) << "key " << c.Key << " modifiers " << c.Modifiers.toInt();
        // Column 6 is where writing the six letters left the cursor; scrolling must not take it
        // along.
        EXPECT_EQ(console.FCursorPos, (TPoint{6, 0}));
    }
}

TEST(ConsoleView, CtrlRightMovesHalfAScreenThenStopsAtTheEnd) {
    TestConsole console;
    ShowWithCells(console, 50, 20);
    // The first Ctrl+Right goes 50 / 2 = 25 columns. The second would reach 50 and is held at 30.
    ASSERT_EQ(console.FScrollMax, (TPoint{30, 5}));
    QWidget* w = console.Widget();
    QTest::keyClick(w, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(console.FViewOrigin.X, 25);
    QTest::keyClick(w, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(console.FViewOrigin.X, 30);
    QTest::keyClick(w, Qt::Key_Home);
    EXPECT_EQ(console.FViewOrigin.X, 0);
    QTest::keyClick(w, Qt::Key_PageDown);
    EXPECT_EQ(console.FViewOrigin.Y, 5) << "clamped, not 20";
    // The bars must show the clamped origin, or the next drag would start from a position the view
    // does not have.
    EXPECT_EQ(Bar(console, SB_VERT)->value(), 5);
    EXPECT_EQ(Bar(console, SB_HORZ)->value(), 0);
}

struct ScrollCase {
    int Bar, Code, Pos;
    TPoint Expected;  // from the start (10, 2) with maximum (30, 5) and 50 x 20 visible
};

// Pos counts only for the two thumb codes: 99 is cut to 30 and -3 to 0, while the 5 given with
// SB_ENDSCROLL is ignored. The last entry names bar 2, which is neither SB_HORZ (0) nor SB_VERT
// (1), and must move nothing.
const ScrollCase ScrollCases[] = {
    {SB_HORZ, SB_LINEUP, 0, {9, 2}},          {SB_HORZ, SB_LINEDOWN, 0, {11, 2}},
    {SB_HORZ, SB_PAGEUP, 0, {0, 2}},          {SB_HORZ, SB_PAGEDOWN, 0, {30, 2}},
    {SB_HORZ, SB_THUMBPOSITION, 17, {17, 2}}, {SB_HORZ, SB_THUMBTRACK, 99, {30, 2}},
    {SB_HORZ, SB_TOP, 0, {0, 2}},             {SB_HORZ, SB_BOTTOM, 0, {30, 2}},
    {SB_HORZ, SB_ENDSCROLL, 5, {10, 2}},      {SB_VERT, SB_LINEUP, 0, {10, 1}},
    {SB_VERT, SB_LINEDOWN, 0, {10, 3}},       {SB_VERT, SB_PAGEUP, 0, {10, 0}},
    {SB_VERT, SB_PAGEDOWN, 0, {10, 5}},       {SB_VERT, SB_THUMBTRACK, 4, {10, 4}},
    {SB_VERT, SB_THUMBPOSITION, -3, {10, 0}}, {SB_VERT, SB_TOP, 0, {10, 0}},
    {SB_VERT, SB_BOTTOM, 0, {10, 5}},         {2, SB_LINEDOWN, 0, {10, 2}},
};

TEST(ConsoleView, DoScrollFollowsTheScrollCommands) {
    TestConsole console;
    ShowWithCells(console, 50, 20);
    for (const ScrollCase& c : ScrollCases) {
        console.ScrollTo(10, 2);
        console.DoScroll(c.Bar, c.Code, c.Pos);
        EXPECT_EQ(console.FViewOrigin, c.Expected) << "bar " << c.Bar << " code " << c.Code;
    }
}

TEST(ConsoleView, ScrollBarActionsArriveAsScrollMessages) {
    TestConsole console;
    ShowWithCells(console, 50, 20);
    QScrollBar* vertical = Bar(console, SB_VERT);
    vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(console.FViewOrigin.Y, 1);
    vertical->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page down from row 1 would pass the end, so both the view and the bar stop at 5.
    EXPECT_EQ(console.FViewOrigin.Y, 5);
    EXPECT_EQ(vertical->value(), 5);
    vertical->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(console.FViewOrigin.Y, 0);
    // Dragging the thumb: the view follows.
    QScrollBar* horizontal = Bar(console, SB_HORZ);
    // While the slider counts as held down, setSliderPosition acts as a drag and emits
    // sliderMoved.
    horizontal->setSliderDown(true);
    horizontal->setSliderPosition(12);
    EXPECT_EQ(console.FViewOrigin.X, 12);
    // Letting go ends the drag and must not move the view a second time.
    horizontal->setSliderDown(false);
    EXPECT_EQ(console.FViewOrigin.X, 12);
    EXPECT_EQ(horizontal->value(), 12);
}

TEST(ConsoleView, GrowingTheWindowMovesTheViewUp) {
    TestConsole console;
    ShowWithCells(console, 50, 20);
    console.DoScroll(SB_VERT, SB_BOTTOM, 0);
    ASSERT_EQ(console.FViewOrigin.Y, 5);
    int cw = console.FCellSize.X, lh = console.FCellSize.Y;
    QWidget* w = console.Widget();
    // Three more rows make 20 + 3 = 23 visible, so the largest origin falls to 25 - 23 = 2. A view
    // left at 5 would show three empty rows below the grid.
    console.SetBounds(0, 0, w->width(), w->height() + 3 * lh);
    Serve();
    EXPECT_EQ(console.FVisibleSize.Y, 23);
    EXPECT_EQ(console.FScrollMax.Y, 2);
    EXPECT_EQ(console.FViewOrigin.Y, 2);
    EXPECT_EQ(Bar(console, SB_VERT)->maximum(), 2);
    (void)cw;
}

TEST(ConsoleView, ScrollingAroundLeavesNoStalePixels) {
    TestConsole console;
    console.SetCols(120);
    console.SetRows(60);
    ShowWithCells(console, 50, 20);
    console.SetLineBreak(LF);
    // Row i holds its number and i * 7 % 110 copies of one letter; row 20, for example, gets 140 %
    // 110 = 30 times 'u'. Neighbouring rows thus differ in length and letter, and a strip moved to
    // the wrong place shows. No row reaches 120 columns, so none wraps, and the last has no line
    // feed because the 60 rows are then full.
    for (int i = 0; i < 60; ++i) console.WriteString(std::to_string(i) + std::string(size_t(i * 7 % 110), char('a' + i % 26)) + (i < 59 ? "\n" : ""));
    Serve();
    // The moves form one path: each starts where the one before ended, mixing single steps with
    // long jumps on both axes. Expected is not read here.
    const ScrollCase moves[] = {
        {SB_VERT, SB_TOP, 0, {}},        {SB_VERT, SB_LINEDOWN, 0, {}},   {SB_HORZ, SB_LINEDOWN, 0, {}},
        {SB_HORZ, SB_PAGEDOWN, 0, {}},   {SB_VERT, SB_PAGEDOWN, 0, {}},   {SB_HORZ, SB_LINEUP, 0, {}},
        {SB_VERT, SB_THUMBTRACK, 33, {}}, {SB_HORZ, SB_BOTTOM, 0, {}},    {SB_VERT, SB_LINEUP, 0, {}},
        {SB_HORZ, SB_PAGEUP, 0, {}},     {SB_VERT, SB_BOTTOM, 0, {}},     {SB_HORZ, SB_TOP, 0, {}},
    };
    for (const ScrollCase& m : moves) {
        console.DoScroll(m.Bar, m.Code, m.Pos);
        Serve();
        // The screen image holds whatever earlier scrolling left there, while the fresh one is
        // painted whole from the current state. Any pixel that was moved wrongly or not repainted
        // makes them differ.
        ASSERT_EQ(ClientPart(console, ScreenPixels(console)), ClientPart(console, FreshPixels(console)))
            << "after bar " << m.Bar << " code " << m.Code << " at " << console.FViewOrigin.X << ","
            << console.FViewOrigin.Y;
    }
}

TEST(ConsoleInAForm, ABottomAlignedConsoleLaysOutInTheFormsClientArea) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 742, 500);
    auto* console = new TestColorConsole(&form);
    console->SetParent(&form);
    console->SetBounds(0, 0, 726, 333);
    // The alignment overrides part of the bounds just given: the width becomes that of the form's
    // client area, and the bottom edge settles on the form's.
    console->SetAlign(alBottom);
    form.CreateChildHandles();
    form.Show();
    Serve();
    ASSERT_TRUE(console->HandleAllocated());
    EXPECT_EQ(console->Width(), form.ClientWidth());
    EXPECT_EQ(console->Top() + console->Height(), form.ClientHeight());
    EXPECT_EQ(console->FVisibleSize.X, console->ClientWidth() / console->FCellSize.X);
    EXPECT_EQ(console->FVisibleSize.Y, console->ClientHeight() / console->FCellSize.Y);
    for (int i = 0; i < 60; ++i) console->WriteString("line " + std::to_string(i) + "\r\n");
    Serve();
    // Sixty lines are more than the window shows, so the view must have followed the output down
    // to its last position.
    EXPECT_EQ(console->FViewOrigin.Y, console->FScrollMax.Y);
    QImage fresh = console->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int lh = console->FCellSize.Y;
    // Every line ends in a line break, so the cursor stands on the empty row below the text, and
    // the last written row is one higher. Taking off the view origin gives its place in the
    // window: cursor row 24 and origin 5 would give 24 - 1 - 5 = 18.
    int lastRow = console->FCursorPos.Y - 1 - console->FViewOrigin.Y;
    EXPECT_TRUE(HasInk(fresh, QRect(0, lastRow * lh, 10 * console->FCellSize.X, lh), Rgb(clWindow)));
}

TEST(ConsolePaint, ThePlainConsolePaintsTheFontBackgroundEverywhere) {
    TestConsole console;
    console.SetCols(10);
    console.SetRows(3);
    console.Font()->SetBkColor(clSilver);
    ShowWithPixels(console, 300, 200);
    console.WriteString("ABC");
    Serve();
    QImage screen = ScreenPixels(console);
    int cw = console.FCellSize.X, lh = console.FCellSize.Y;
    EXPECT_TRUE(HasInk(screen, QRect(0, 0, 3 * cw, lh), Rgb(clSilver)));
    // Three areas must be plain background: the seven unwritten cells of row 0, everything right
    // of the ten columns, and everything below the three rows. The last two lie outside the grid,
    // so the paint has to reach the edges of the client area.
    EXPECT_FALSE(HasInk(screen, QRect(3 * cw, 0, 7 * cw, lh), Rgb(clSilver)));
    EXPECT_FALSE(HasInk(screen, QRect(10 * cw, 0, 300 - 10 * cw, 200), Rgb(clSilver)));
    EXPECT_FALSE(HasInk(screen, QRect(0, 3 * lh, 300, 200 - 3 * lh), Rgb(clSilver)));
}

// ---------------------------------------------------------------------------
// Caret, focus and keys typed

TEST(ConsoleCaret, ShownOnlyWithTheFocusAndTheFullTimeOption) {
    TestConsole console;
    ShowWithCells(console, 40, 10);
    console.WriteString("abc");
    Serve();
    // Sending the message directly makes this test independent of whether the window system grants
    // the focus.
    console.Perform(WM_SETFOCUS, 0, 0);
    EXPECT_FALSE(console.CaretExists()) << "no caret without coFulltimeCursor and no read waiting";
    console.Perform(WM_KILLFOCUS, 0, 0);

    console.SetOptions(console.Options() + coFulltimeCursor);
    console.Perform(WM_SETFOCUS, 0, 0);
    ASSERT_TRUE(console.CaretShown());
    int cw = console.FCellSize.X;
    // The caret is one cell wide and two pixels high, with its top at the ascent, so it underlines
    // the cell. After three letters it stands in column 3, from 3 * cw to 4 * cw.
    EXPECT_EQ(console.CaretRect(), (TRect{3 * cw, console.FAscent, 4 * cw, console.FAscent + 2}));
    console.WriteString("\r\nx");
    EXPECT_EQ(console.CaretRect().Top, console.FCellSize.Y + console.FAscent) << "the caret follows the cursor";
    EXPECT_EQ(console.CaretRect().Left, cw);
    console.Perform(WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(console.CaretExists());
}

TEST(ConsoleCaret, RealFocusReachesTheConsole) {
    TestConsole console;
    console.SetOptions(console.Options() + coFulltimeCursor);
    ShowWithCells(console, 40, 10);
    QWidget* w = console.Widget();
    w->activateWindow();
    // A widget reports focus only within the active window, so the window is made active before
    // SetFocus.
    QApplication::setActiveWindow(w);
    console.SetFocus();
    Serve();
    ASSERT_TRUE(w->hasFocus());
    EXPECT_TRUE(console.CaretShown());
    // The caret is drawn inverted over the cell.
    QImage screen = ScreenPixels(console);
    TRect caret = console.CaretRect();
    // Nothing has been written, so the cell under the caret is blank, and a pixel unlike the
    // background can only come from the caret.
    EXPECT_NE(screen.pixel(caret.Left + 1, caret.Top), Rgb(clWindow));
}

TEST(ConsoleKeys, TypedCharactersAreQueuedWithTheirCodes) {
    TestConsole console;
    ShowWithCells(console, 40, 10);
    QWidget* w = console.Widget();
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClick(w, Qt::Key_Return);
    QTest::keyClicks(w, "a!");
    QTest::keyClick(w, Qt::Key_Left);  // types nothing
    // Ctrl+C, Ctrl+Z, Backspace, Return, 'a' and '!' make six; the arrow key adds none.
    ASSERT_EQ(console.FKeyCount, 6);
    // The literal is split because \x takes as many hex digits as follow: joined up, the 'a' would
    // become part of \x0d. Code 3 at the front shows that Ctrl+C is queued as well as counted as a
    // break.
    EXPECT_EQ(std::string(console.FKeyBuffer.data(), 6), std::string("\x03\x1a\x08\x0d" "a!"));
    EXPECT_EQ(console.Breaks, 1) << "Ctrl+C under coCheckBreak";
    QTest::keyClick(w, Qt::Key_Pause, Qt::ControlModifier);
    EXPECT_EQ(console.Breaks, 2) << "Ctrl+Break";

    for (int i = 0; i < 70; ++i) QTest::keyClick(w, Qt::Key_X);
    // The buffer already holds the first six keys, so 70 more cannot fit into its 64 places. The
    // count stays at 64 instead of wrapping round or growing.
    EXPECT_EQ(console.FKeyCount, 64) << "a full buffer drops what comes more";
}

TEST(ConsoleKeys, TabIsLeftToTheFocusChain) {
    TestConsole console;
    ShowWithCells(console, 40, 10);
    // The answer is compared as a whole, not bit by bit, so adding DLGC_WANTTAB, which would keep
    // Tab in the console, fails here.
    EXPECT_EQ(console.Perform(WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
}

}  // namespace
