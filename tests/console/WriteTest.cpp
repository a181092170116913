// The grid and the write path: control characters, wrapping, scrolling
// rows away, the deferred view requests, and what reaches the screen.
#include "ConsoleTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// One row of the table: what is written into a fresh grid of ten columns and four rows, and what
// it must hold afterwards. Rows may list fewer than four rows; the test expects the others to be
// blank. Trimming takes only the blanks on the right, so " B" still shows the column that a line
// feed kept. Cursor is column, then row.
struct GridCase {
    const char* Name;
    TConsoleLineBreak Break;
    std::string Input;
    std::vector<std::string> Rows;  // trimmed rows from the top
    TPoint Cursor;
};

// Wrapping happens with the character that fills the row, not with the next one. After
// "0123456789" the cursor is already at {0, 1}, so a CR that also moves down ends at {0, 2} and
// row 1 stays empty, and a BS finds itself at column 0 with nothing to erase. In the case with
// "\x1f" the literal is split before "C", because a hex escape takes in all hex digits that follow
// and C is one.
const GridCase GridCases[] = {
    {"full row then CR leaves an empty row", CR, "0123456789\r", {"0123456789", "", ""}, {0, 2}},
    {"text beyond the row goes on at column 0", CRLF, "abcdefghijKL", {"abcdefghij", "KL"}, {2, 1}},
    {"BS inside a row erases the last character", CRLF, "AB\bC", {"AC"}, {2, 0}},
    {"BS at column 0 changes nothing", CRLF, "\b\bA", {"A"}, {1, 0}},
    {"BS never goes to the row above", CRLF, "0123456789\b", {"0123456789", ""}, {0, 1}},
    {"TAB, ESC and other control characters are dropped", CRLF, "A\tB\x1b\x01\x1f" "C", {"ABC"}, {3, 0}},
    {"BEL writes nothing", CRLF, "A\aB", {"AB"}, {2, 0}},
    {"0x80..0xFF are written like letters", CRLF, "\x80\xA0\xE9\xFF", {"\x80\xA0\xE9\xFF"}, {4, 0}},
    {"CRLF: LF keeps the column", CRLF, "A\nB", {"A", " B"}, {2, 1}},
    {"CRLF: CR returns to column 0", CRLF, "A\rB", {"B"}, {1, 0}},
    {"CR: CR also moves down", CR, "A\rB", {"A", "B"}, {1, 1}},
    {"CR: LF keeps the column", CR, "A\nB", {"A", " B"}, {2, 1}},
    {"LF: LF also returns to column 0", LF, "A\nB", {"A", "B"}, {1, 1}},
    {"LF: CR returns to column 0", LF, "A\rB", {"B"}, {1, 0}},
};

class GridTest : public testing::TestWithParam<GridCase> {};

// The grid is sized before the window is shown to fit it, and the line break mode is set before
// the write, as it decides what CR and LF do to the cursor.
TEST_P(GridTest, WritesTheCells) {
    const GridCase& c = GetParam();
    TestConsole console;
    console.SetCols(10);
    console.SetRows(4);
    ShowWithCells(console, 10, 4);
    console.SetLineBreak(c.Break);

    console.WriteString(c.Input);

    // Runs over all four rows, not just the listed ones, so a character that lands on a row too
    // far down fails the case too.
    for (int y = 0; y < 4; ++y) {
        std::string expected = y < int(c.Rows.size()) ? c.Rows[size_t(y)] : "";
        EXPECT_EQ(RowTrimmed(console, y), expected) << "row " << y;
    }
    EXPECT_EQ(console.FCursorPos, c.Cursor);
}

// Test names may hold only letters, digits and underscores, so the sentences in Name cannot serve;
// the index gives case0, case1 and so on. Inserting a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Console, GridTest, testing::ValuesIn(GridCases),
                         [](const testing::TestParamInfo<GridCase>& info) { return "case" + std::to_string(info.index); });

// Pins the values a console has before anything is set. The last check reads row 24, the bottom
// one of 25, untrimmed, so it also proves the full width of 80 blanks.
TEST(ConsoleSettings, ANewConsoleHasItsDefaults) {
    TestConsole console;
    EXPECT_EQ(console.Width(), 160);
    EXPECT_EQ(console.Height(), 88);
    EXPECT_EQ(console.Options().Bits, 149);
    EXPECT_EQ(console.Cols(), 80);
    EXPECT_EQ(console.Rows(), 25);
    EXPECT_EQ(console.LineBreak(), CRLF);
    EXPECT_FALSE(console.ParentColor());
    EXPECT_EQ(console.Color(), clWindow);
    EXPECT_EQ(console.Font()->Name(), "Courier");
    EXPECT_EQ(console.Font()->BkColor(), clWindow);
    EXPECT_EQ(console.FLastFont->Handle(), StockFixedFont());
    EXPECT_TRUE(console.TabStop());
    EXPECT_FALSE(console.ProcessControlCodes().Assigned());
    EXPECT_EQ(console.FCursorPos, (TPoint{0, 0}));
    EXPECT_EQ(RowText(console, 24), std::string(80, ' '));
}

// The font changes between BeginLoading and EndLoading. Afterwards the text written earlier is
// gone and the cell has the new font's measures: average character width across, and height plus
// external leading down.
TEST(ConsoleSettings, LoadingClearsAndMeasures) {
    TestConsole console;
    console.WriteString("before");
    console.BeginLoading();
    console.Font()->SetName("DejaVu Sans Mono");
    console.Font()->SetHeight(-16);
    console.EndLoading();
    EXPECT_EQ(RowTrimmed(console, 0), "");
    TTextMetric m = GetTextMetrics(*console.Font());
    EXPECT_EQ(console.FCellSize, (TPoint{m.tmAveCharWidth, m.tmHeight + m.tmExternalLeading}));
}

// The same call acts in two ways: at run time the grid stays blank, in design mode the name
// replaces whatever text was there. The cell size is checked as well, since a console without a
// measured cell could not show the name.
TEST(ConsoleSettings, RenamedInTheDesignerItShowsItsName) {
    TestConsole console;
    console.SetName("Plain");
    EXPECT_EQ(RowTrimmed(console, 0), "") << "at run time a new name changes nothing";
    console.SetDesigning(true);
    console.WriteString("old text");
    console.SetName("ColorConsole1");
    EXPECT_EQ(RowTrimmed(console, 0), "ColorConsole1");
    EXPECT_GT(console.FCellSize.X, 0);
}

// The grid is a ring of rows: a scroll moves FFirstRow on by one and blanks the row that falls
// off, instead of copying the others. RowTrimmed counts from the top of the grid, not of the
// buffer, so with FFirstRow at 1 its row 0 is "r1".
TEST(ConsoleWrite, LineFeedOnTheLastRowScrollsTheRowsUp) {
    TestConsole console;
    console.SetCols(10);
    console.SetRows(4);
    console.SetLineBreak(LF);
    // No line feed after "r3": the cursor stays on the last row and nothing has scrolled yet.
    console.WriteString("r0\nr1\nr2\nr3");
    ASSERT_EQ(console.FFirstRow, 0);

    console.WriteString("\n");
    EXPECT_EQ(console.FCursorPos, (TPoint{0, 3}));
    EXPECT_EQ(console.FFirstRow, 1);
    EXPECT_EQ(RowTrimmed(console, 0), "r1");
    EXPECT_EQ(RowTrimmed(console, 2), "r3");
    EXPECT_EQ(RowText(console, 3), std::string(10, ' '));

    // The first row goes round the buffer.
    console.WriteString("a\nb\nc\nd");
    // Three more line feeds take the first row from 1 to 4, which in a buffer of four rows is 0
    // again.
    EXPECT_EQ(console.FFirstRow, 0);
    EXPECT_EQ(RowTrimmed(console, 0), "a");
    EXPECT_EQ(RowTrimmed(console, 3), "d");
}

TEST(ConsoleWrite, WrappingOnTheLastRowScrolls) {
    TestConsole console;
    console.SetCols(4);
    console.SetRows(2);
    // Ten characters in rows of four: "abcd" and "efgh" fill both rows, and the wrap after "h"
    // scrolls "abcd" away. "ij" then goes on the blank last row and leaves the cursor at column 2.
    console.WriteString("abcdefghij");
    EXPECT_EQ(RowTrimmed(console, 0), "efgh");
    EXPECT_EQ(RowTrimmed(console, 1), "ij");
    EXPECT_EQ(console.FCursorPos, (TPoint{2, 1}));
}

// An event handler that records what the console is about to write and, unless Forward is set,
// keeps it from the grid. The cast of Sender holds only while the handler is installed on a
// TConsole.
class Swallower : public TObject {
public:
    void Process(TObject* Sender, const char* Buffer, uint32_t Count) {
        ++Calls;
        // Appends by count, so the text needs no terminating zero and may contain one.
        Seen.append(Buffer, Count);
        if (Forward) static_cast<TConsole*>(Sender)->DefaultProcessControlCodes(Buffer, Count);
    }
    int Calls = 0;
    std::string Seen;
    bool Forward = false;
};

TEST(ConsoleWrite, AProcessControlCodesHandlerDecidesWhatIsWritten) {
    TestConsole console;
    ShowWithCells(console, 20, 5);
    Swallower handler;
    console.SetProcessControlCodes(Method<&Swallower::Process>(&handler));
    // Taken after the window is shown, so that its first paints do not count. The write that
    // follows is swallowed and must cause none, even once the events are served.
    int paints = console.Paints;

    console.WriteString("hidden\r\n");
    Serve();
    EXPECT_EQ(handler.Calls, 1);
    EXPECT_EQ(handler.Seen, "hidden\r\n");
    EXPECT_EQ(RowText(console, 0), std::string(80, ' '));
    EXPECT_EQ(console.FCursorPos, (TPoint{0, 0}));
    EXPECT_EQ(console.Paints, paints);

    // With Forward set the same handler passes the text on to the default processing. The x lands
    // at column 0 because the swallowed line end never moved the cursor.
    handler.Forward = true;
    console.WriteChar('x');
    EXPECT_EQ(RowTrimmed(console, 0), "x");
}

// An empty write still posts the request to track the cursor. The message is peeked without being
// removed, so that Serve can carry it out.
TEST(ConsoleWrite, AnEmptyStringPaintsNothingButStillTracksTheCursor) {
    TestConsole console;
    console.SetRows(40);
    ShowWithCells(console, 80, 10);
    Serve();
    int paints = console.Paints;

    console.WriteString("");
    TMessage queued;
    EXPECT_TRUE(console.PeekMessage(queued, WM_TRACKCURSOR, WM_TRACKCURSOR, PM_NOREMOVE));
    Serve();
    EXPECT_EQ(console.Paints, paints);

    // With the view away from the cursor, the same empty write brings it back.
    console.DoScroll(SB_VERT, SB_BOTTOM, 0);
    // 40 rows less the 10 visible ones put the bottom position at row 30. The cursor is still on
    // row 0, out of view, so tracking has to bring the view back there.
    ASSERT_EQ(console.FViewOrigin.Y, 30);
    console.WriteString("");
    Serve();
    EXPECT_EQ(console.FViewOrigin.Y, 0);
}

TEST(ConsoleWrite, ChangingTheGridSizeStartsOverWithABlankGrid) {
    TestConsole console;
    ShowWithCells(console, 40, 10);
    // 24 line feeds bring the cursor to the last row and the other six scroll, so both the ring
    // and the view have left their start before the size changes.
    for (int i = 0; i < 30; ++i) console.WriteString("line " + std::to_string(i) + "\r\n");
    Serve();
    ASSERT_NE(console.FFirstRow, 0);
    ASSERT_NE(console.FViewOrigin.Y, 0);

    console.SetCols(100);
    EXPECT_EQ(console.FCursorPos, (TPoint{0, 0}));
    EXPECT_EQ(console.FViewOrigin, (TPoint{0, 0}));
    EXPECT_EQ(console.FFirstRow, 0);
    // The furthest scroll position is the grid less the window: 100 - 40 columns and 25 - 10 rows.
    // With 12 rows it becomes 12 - 10 = 2.
    EXPECT_EQ(console.FScrollMax, (TPoint{60, 15}));
    for (int y = 0; y < console.Rows(); ++y) ASSERT_EQ(RowTrimmed(console, y), "");

    console.WriteString("abc");
    console.SetRows(12);
    EXPECT_EQ(console.FScrollMax, (TPoint{60, 2}));
    EXPECT_EQ(RowTrimmed(console, 0), "");
    // Two line ends lead to row 2 only if the cursor started again at {0, 0}; the "abc" written
    // before had left it at column 3.
    console.WriteString("\r\n\r\nxyz");
    EXPECT_EQ(RowTrimmed(console, 2), "xyz");
}

TEST(ConsoleWrite, GridSizesThatCannotBeHeldAreRefused) {
    TestConsole console;
    // The first pair gives the list its type, which the bare braces then take on. Either setter
    // may refuse: {80, 0} passes the columns and must fail on the rows. 100000 by 100000 is ten
    // thousand million cells, more than 32 bits can count.
    for (auto [cols, rows] : {std::pair{0, 25}, {80, 0}, {-1, 25}, {100000, 100000}}) {
        try {
            console.SetCols(cols);
            console.SetRows(rows);
            ADD_FAILURE() << cols << " x " << rows << " accepted";
        } catch (const EInvalidOperation& e) {
            EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
        }
        // Back to a valid size after each pair, since a column count accepted before the rows
        // failed would otherwise carry over into the next one.
        console.SetCols(80);
        console.SetRows(25);
    }
    console.WriteString("still fine");
    EXPECT_EQ(RowTrimmed(console, 0), "still fine");
}

TEST(ConsoleWrite, ClearBlanksEverythingAndDropsAWaitingScroll) {
    TestConsole console;
    ShowWithCells(console, 80, 20);
    // Without tracking no cursor request moves the view, so the position checked below depends on
    // the scroll request alone.
    console.SetOptions(console.Options() - coAutoTracking);
    for (int i = 0; i < 30; ++i) console.WriteString("line\r\n");
    TMessage queued;
    // 30 line feeds scroll six rows, fewer than the ten (half of 20 visible rows) that force an
    // early scroll, so the request is still waiting. Clear has to drop it: served later, it would
    // move the view off row 0.
    ASSERT_TRUE(console.PeekMessage(queued, WM_SCROLLBY, WM_SCROLLBY, PM_NOREMOVE));

    console.Clear();
    Serve();
    EXPECT_EQ(console.FViewOrigin, (TPoint{0, 0}));
    EXPECT_EQ(console.FCursorPos, (TPoint{0, 0}));
    for (int y = 0; y < console.Rows(); ++y) ASSERT_EQ(RowTrimmed(console, y), "");
}

// ---------------------------------------------------------------------------
// Scrolls and paints under coLazyWrite and the pixels they lead to.

// Every visible cell shows ink exactly where the grid holds a character.
void ExpectPixelsShowTheGrid(TestConsole& console, const QImage& image) {
    // Ink is anything that differs from the font's background, so the check needs no knowledge of
    // the glyphs. It suits only texts whose characters leave a visible mark.
    QRgb background = Rgb(console.Font()->BkColor());
    int cw = console.FCellSize.X, lh = console.FCellSize.Y;
    for (int y = 0; y < console.FVisibleSize.Y; ++y) {
        // Screen rows become grid rows by adding the view's origin; the columns below do the same.
        int row = console.FViewOrigin.Y + y;
        for (int x = 0; x < console.FVisibleSize.X; ++x) {
            int col = console.FViewOrigin.X + x;
            bool letter = *console.CellAt(col, row) != ' ';
            ASSERT_EQ(HasInk(image, QRect(x * cw, y * lh, cw, lh), background), letter)
                << "cell " << col << "," << row << " '" << *console.CellAt(col, row) << "'";
        }
    }
}

// The window shows what a fresh paint shows, and that is the grid's text.
void ExpectScreenShowsTheGrid(TestConsole& console) {
    // Two checks, because each misses something. The comparison with a fresh paint finds stale or
    // misplaced pixels; the comparison with the grid finds what both images would have wrong
    // alike.
    QImage screen = ClientPart(console, ScreenPixels(console));
    EXPECT_EQ(screen, ClientPart(console, FreshPixels(console)));
    ExpectPixelsShowTheGrid(console, screen);
}

TEST(ConsoleLazyWrite, NineLineFeedsWaitAndTheTenthScrollsTenRowsAtOnce) {
    TestConsole console;
    ShowWithCells(console, 80, 20);
    ASSERT_EQ(console.FVisibleSize.Y, 20);
    // 25 lines of different lengths fill the grid; the cursor ends on the last row.
    for (int i = 0; i < 25; ++i) {
        // The lengths run from 1 to 7 and neighbours differ, so a shift by a wrong number of rows
        // shows. The last line, i = 24, is 24 % 7 + 1 = 4 times 'Y'. It gets no line end, which
        // would already scroll.
        console.WriteString(std::string(size_t(i % 7 + 1), char('A' + i)));
        if (i < 24) console.WriteString("\r\n");
    }
    Serve();
    ASSERT_EQ(console.FCursorPos.Y, 24);
    ASSERT_EQ(console.FViewOrigin.Y, 5);
    QImage before = ScreenPixels(console);

    console.WriteString(std::string(9, '\n'));
    TMessage queued;
    // Removed rather than peeked, to see whether a second request stands behind it; then it is
    // posted again as it was.
    ASSERT_TRUE(console.PeekMessage(queued, WM_SCROLLBY, WM_SCROLLBY, PM_REMOVE));
    EXPECT_EQ(int(queued.LParam), 9);
    EXPECT_EQ(int(intptr_t(queued.WParam)), 0);
    EXPECT_FALSE(console.PeekMessage(queued, WM_SCROLLBY, WM_SCROLLBY, PM_NOREMOVE)) << "only one request waits";
    console.PostMessage(queued.Msg, queued.WParam, queued.LParam);
    // The origin goes up with the text while the pixels stay: what was on grid row 5 is now nine
    // rows higher, and the screen still shows it at its top.
    EXPECT_EQ(console.FViewOrigin.Y, 5 - 9);
    EXPECT_EQ(ScreenPixels(console), before) << "no pixel moved yet";

    console.WriteChar('\n');
    EXPECT_FALSE(console.PeekMessage(queued, WM_SCROLLBY, WM_SCROLLBY, PM_NOREMOVE));
    // The tenth line feed reaches half of the 20 visible rows, so the scroll is done inside the
    // write: the waiting request is gone and the origin returns from -5 to 5.
    EXPECT_EQ(console.FViewOrigin.Y, 5);

    Serve();
    // Ten rows up at once: what was on screen row 10 is now on row 0.
    int lh = console.FCellSize.Y, width = console.ClientWidth();
    QImage after = ScreenPixels(console);
    EXPECT_EQ(after.copy(0, 0, width, 10 * lh), before.copy(0, 10 * lh, width, 10 * lh));
    QImage screen = ClientPart(console, after);
    EXPECT_EQ(screen, ClientPart(console, FreshPixels(console)));
    ExpectPixelsShowTheGrid(console, screen);
    EXPECT_EQ(RowTrimmed(console, 24 - 10), "YYYY") << "the last line, ten rows up";
}

TEST(ConsoleLazyWrite, ManyLinesEndUpOnScreenAsTheGridHoldsThem) {
    TestConsole console;
    ShowWithCells(console, 60, 20);
    for (int i = 0; i < 300; ++i) {
        // Up to 89 stars after the number make some lines longer than the 80 columns, so wraps mix
        // with line ends. Serving only now and then lets early scrolls, waiting requests and
        // paints meet in many orders.
        console.WriteString("line " + std::to_string(i) + std::string(size_t(i % 90), '*') + "\r\n");
        if (i % 37 == 0) Serve();
    }
    Serve();
    ExpectScreenShowsTheGrid(console);
}

TEST(ConsoleLazyWrite, ABurstPaintsNothingWhileWritingAndAFewTimesOnceServed) {
    TestConsole console;
    ShowWithCells(console, 60, 20);
    // Serves the paints of showing the window first, so that the count below belongs to the burst
    // alone.
    Serve();
    int paints = console.Paints;
    // A hundred lines scroll early every ten rows (half the window), but
    // no paint runs inside a write.
    for (int i = 0; i < 100; ++i) console.WriteString("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(console.Paints, paints);
    Serve();
    EXPECT_GE(console.Paints, paints + 1);
    EXPECT_LE(console.Paints, paints + 3) << "marked areas are painted together, not once per line";
    ExpectScreenShowsTheGrid(console);
}

TEST(ConsoleLazyWrite, AScrollMovesThePixelsAndPaintsOnlyTheNewRows) {
    // A steady caret: its inverted pixels move with the rest and must not stay behind.
    QApplication::setCursorFlashTime(0);
    for (bool caret : {false, true}) {
        TestConsole console;
        if (caret) console.SetOptions(console.Options() + coFulltimeCursor);
        ShowWithCells(console, 60, 20);
        // The caret needs the focus, which the message reports to the console directly, whatever
        // window the desktop has active.
        if (caret) console.Perform(WM_SETFOCUS, 0, 0);
        ASSERT_EQ(console.CaretShown(), caret);
        for (int i = 0; i < 30; ++i)
            console.WriteString("before " + std::to_string(i) + std::string(size_t(i % 40), '#') + "\r\n");
        Serve();
        // Ten line feeds scroll ten rows at once; the rows above them keep
        // their pixels, moved up, and are not drawn again.
        console.Painted = {};
        for (int i = 0; i < 10; ++i) console.WriteString("after " + std::to_string(i) + "\r\n");
        Serve();
        // "after 0" went on the cursor's row, the last one, which moved up with the rest.
        const int firstNew = 20 - 11, lh = console.FCellSize.Y;
        // Before the ten lines the cursor was on screen row 19, where "after 0" was written; ten
        // rows up is row 9. Rows 9 to 19 hold the ten new lines and the empty row of the cursor,
        // hence the 11.
        EXPECT_EQ(RowTrimmed(console, console.FViewOrigin.Y + firstNew), "after 0");
        EXPECT_EQ(console.Painted.Top, firstNew * lh) << "painted from the first new line down";
        EXPECT_EQ(console.Painted.Bottom, console.ClientHeight());
        EXPECT_EQ(ClientPart(console, ScreenPixels(console)), ClientPart(console, FreshPixels(console)))
            << (caret ? "with" : "without") << " a caret";
    }
}

TEST(ConsoleLazyWrite, TextNotYetPaintedMovesWithTheView) {
    TestConsole console;
    console.SetRows(40);
    ShowWithCells(console, 60, 10);
    console.SetLineBreak(LF);
    for (int i = 0; i < 6; ++i) console.WriteString("row " + std::to_string(i) + "\n");
    Serve();
    // Written, marked, not painted; then the view moves two rows down,
    // taking the stale pixels of the text along.
    console.WriteString("fresh text");
    console.DoScroll(SB_VERT, SB_LINEDOWN, 0);
    console.DoScroll(SB_VERT, SB_LINEDOWN, 0);
    // The text is on grid row 6 and was marked on screen row 6; it now belongs on screen row 4.
    // The marked area has to move along, or the new row would keep its old pixels.
    ASSERT_EQ(console.FViewOrigin.Y, 2);
    Serve();
    ExpectScreenShowsTheGrid(console);
}

TEST(ConsoleLazyWrite, AnExposeBetweenAScrollAndItsPaintLeavesTheScreenRight) {
    TestConsole console;
    ShowWithCells(console, 60, 20);
    for (int i = 0; i < 30; ++i) console.WriteString("before " + std::to_string(i) + "\r\n");
    Serve();
    // Twelve lines: the view scrolls early (half the window), its pixels
    // wait for the next paint; meanwhile the window system has part of the
    // window painted, as an expose does, from the grid as it is now.
    for (int i = 0; i < 12; ++i) console.WriteString("after " + std::to_string(i) + "\r\n");
    int lh = console.FCellSize.Y;
    // repaint runs the paint at once, unlike update. Rows 12 to 15 are then current while the rest
    // still waits to be moved, so moving them as well would put them in the wrong place.
    console.ClientWidget()->repaint(QRect(0, 12 * lh, console.ClientWidth(), 4 * lh));
    Serve();
    ExpectScreenShowsTheGrid(console);
}

// Writes lines into a console from hand-overs, as the serial event thread
// has received bytes written.
class Writer : public TThread {
public:
    // The thread is created suspended and starts with Resume, after the object is complete.
    Writer(TConsole& Console, int Lines) : TThread(true), FConsole(Console), FLines(Lines) {}
    std::atomic<int> Written{0};
    std::atomic<bool> Serving{false};

protected:
    void Execute() override {
        for (int i = 0; i < FLines && !Terminated(); ++i)
            Synchronize([this, i] {
                // Asked inside the hand-over, since outside of one the answer is false, as the
                // test checks before and after.
                Serving = ServingHandover();
                FConsole.WriteString("handed over " + std::to_string(i) + "\r\n");
                // Counted after the write, so a count of 30 means that all thirty lines are in the
                // grid.
                ++Written;
            });
    }

private:
    // Only a reference: the console has to outlive the writer, which the test ensures by declaring
    // it first.
    TConsole& FConsole;
    int FLines;
};

TEST(ConsoleLazyWrite, LinesWrittenFromAHandOverArePaintedRightAfterIt) {
    TestConsole console;
    ShowWithCells(console, 60, 20);
    EXPECT_FALSE(ServingHandover());
    Writer writer(console, 30);
    writer.Resume();
    // The turn comes after each hand-over, with no wake-up of its own: the
    // loop needs nothing more than the hand-overs' events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.Written == 30 && !TCustomControl::AnyTurnPending(); }, 10000));
    EXPECT_TRUE(writer.Serving) << "writes inside a hand-over know it";
    EXPECT_FALSE(ServingHandover());
    ExpectScreenShowsTheGrid(console);
    // The last line ended with CR and LF, so its text stands one row above the cursor.
    EXPECT_EQ(RowTrimmed(console, console.FCursorPos.Y - 1), "handed over 29");
}

TEST(ConsoleEagerWrite, WithoutLazyWriteEveryLineScrollsAndPaintsAtOnce) {
    TestConsole console;
    ShowWithCells(console, 80, 20);
    console.SetOptions(console.Options() - coLazyWrite);
    for (int i = 0; i < 40; ++i) console.WriteString("row " + std::to_string(i) + "\r\n");
    TMessage queued;
    // A filter of 0, 0 lets any message through, so neither a scroll nor a tracking request may be
    // waiting. Serve is left out on purpose: it would hide a paint that came late.
    EXPECT_FALSE(console.PeekMessage(queued, 0, 0, PM_NOREMOVE)) << "nothing deferred";
    EXPECT_EQ(console.FViewOrigin.Y, 5);
    // The screen is already up to date before any event is served.
    ExpectScreenShowsTheGrid(console);
}

}  // namespace
