// The history of a colour console: rows kept after they leave the grid,
// the view scrolled over them while lines arrive, pause, selection of whole
// lines, the clipboard and saving.
#include "ConsoleTestSupport.h"

#include "console/TextStream.h"
#include "TempConfigHome.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

class HistoryConsole : public TestColorConsole {
public:
    using TestColorConsole::TestColorConsole;
    using TConsole::FHistory;
    using TConsole::RowChars;
};

// A window-sized console as the main window has it: 80 columns, 25 rows,
// CR ends a line, a history of Lines lines; 60 x 20 cells in view.
struct Fixture {
    explicit Fixture(int Lines) {
        console.SetLineBreak(CR);
        console.SetHistoryLines(Lines);
        ShowWithCells(console, 60, 20);
    }
    // Lines "line N" for N in [From, To], on alternating backgrounds.
    void Write(int From, int To) {
        for (int n = From; n <= To; ++n) {
            console.Font()->SetBkColor(n % 2 ? clSilver : clWindow);
            console.WriteString("line " + std::to_string(n));
            console.Font()->SetBkColor(clWindow);
            console.WriteString("\r");
        }
    }
    // The text of view row Row, without trailing blanks.
    std::string ViewRow(int Row) {
        std::string s(console.RowChars(Row), size_t(console.Cols()));
        return s.erase(s.find_last_not_of(' ') + 1);
    }
    std::string TopRow() { return ViewRow(console.ViewOrigin().Y); }
    QWidget* Window() { return console.Widget(); }
    QWidget* Viewport() { return static_cast<QAbstractScrollArea*>(console.Widget())->viewport(); }
    bool ScreenIsFresh() { return ClientPart(console, ScreenPixels(console)) == ClientPart(console, FreshPixels(console)); }

    HistoryConsole console;
};

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

TEST(ConsoleHistory, KeepsTheLastLinesAndCtrlHomeReachesTheFirst) {
    Fixture f(10000);
    f.Write(1, 10000);
    Serve();
    EXPECT_EQ(f.TopRow(), "line 9982") << "the view follows the live end";
    // Painted within one turn of the event loop, once the paints' pace allows one.
    QTest::qWait(TCustomControl::MinPaintInterval + 2);
    QTest::keyClick(f.Window(), Qt::Key_Home, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(f.console.PaintPending());
    EXPECT_EQ(f.console.ViewOrigin().Y, 0);
    EXPECT_EQ(f.TopRow(), "line 1");
    EXPECT_TRUE(f.ScreenIsFresh());
    EXPECT_EQ(FirstLine(f.console.Text()), "line 1");

    f.Write(10001, 10001);
    Serve();
    EXPECT_EQ(FirstLine(f.console.Text()), "line 2") << "the 10,001st line pushes the first out";
    EXPECT_EQ(f.TopRow(), "line 2") << "the view at the top shows the new first line";
    EXPECT_TRUE(f.ScreenIsFresh());
    std::istringstream lines(f.console.Text());
    int count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    EXPECT_EQ(count, 10000);
}

TEST(ConsoleHistory, WithoutAHistoryTheGridAloneIsKept) {
    Fixture f(0);
    f.Write(1, 100);
    Serve();
    EXPECT_EQ(f.console.HistoryRows(), 0);
    EXPECT_EQ(FirstLine(f.console.Text()), "line 77") << "24 lines above the cursor's row";
}

TEST(ConsoleHistory, TheViewStaysWhileScrolledBackAndFollowsAtTheLiveEnd) {
    struct Case {
        const char* Name;
        int Lines;  // history limit: 1000 still grows, 60 drops rows on every line
    };
    for (Case c : {Case{"growing", 1000}, Case{"full", 60}}) {
        SCOPED_TRACE(c.Name);
        Fixture f(c.Lines);
        f.Write(1, 150);
        Serve();
        QTest::keyClick(f.Window(), Qt::Key_PageUp);
        Serve();
        const std::string top = f.TopRow();
        EXPECT_FALSE(f.console.Following());
        f.Write(151, 160);
        Serve();
        EXPECT_EQ(f.TopRow(), top) << "new lines went below the view";
        EXPECT_TRUE(f.ScreenIsFresh());

        QTest::keyClick(f.Window(), Qt::Key_End, Qt::ControlModifier);
        Serve();
        EXPECT_TRUE(f.console.Following());
        f.Write(161, 170);
        Serve();
        EXPECT_EQ(f.ViewRow(f.console.ViewOrigin().Y + 18), "line 170") << "the last line above the cursor's row";
        EXPECT_EQ(f.console.ViewOrigin().Y, f.console.FScrollMax.Y);
        EXPECT_TRUE(f.ScreenIsFresh());
    }
}

TEST(ConsoleHistory, LinesDroppedFromUnderTheViewLeaveItAtTheTop) {
    Fixture f(60);
    f.Write(1, 100);
    Serve();
    QTest::keyClick(f.Window(), Qt::Key_Home, Qt::ControlModifier);
    Serve();
    f.Write(101, 130);
    Serve();
    EXPECT_EQ(f.console.ViewOrigin().Y, 0);
    EXPECT_EQ(f.TopRow(), "line 71");
    EXPECT_TRUE(f.ScreenIsFresh());
}

TEST(ConsoleHistory, TheWheelAndTheBarScrollBackToo) {
    Fixture f(1000);
    f.Write(1, 200);
    Serve();
    int live = f.console.ViewOrigin().Y;
    QPoint at(10, 10);
    QWheelEvent wheel(at, f.Viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.Viewport(), &wheel);
    Serve();
    EXPECT_LT(f.console.ViewOrigin().Y, live);
    EXPECT_FALSE(f.console.Following());
    auto* bar = static_cast<QAbstractScrollArea*>(f.Window())->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), live);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    Serve();
    EXPECT_EQ(f.TopRow(), "line 1");
}

TEST(ConsoleHistory, AThumbBeyondSixteenBitsMovesTheViewThere) {
    Fixture f(36000);
    f.Write(1, 36000);
    Serve();
    auto* bar = static_cast<QAbstractScrollArea*>(f.Window())->verticalScrollBar();
    // The bar catches up with the growing history at its own pace.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 36000 - 20; }, 5000)) << bar->maximum();
    EXPECT_EQ(bar->value(), bar->maximum()) << "following: the thumb is at the end";
    bar->setSliderPosition(35000);  // a drag of the thumb
    Serve();
    EXPECT_EQ(f.console.ViewOrigin().Y, 35000);
    EXPECT_EQ(f.TopRow(), "line 35001");
}

TEST(ConsoleHistory, PausedFramesAllArriveAndResumeShowsTheLiveEnd) {
    Fixture f(1000);
    f.Write(1, 50);
    Serve();
    f.console.SetPaused(true);
    const std::string top = f.TopRow();
    f.Write(51, 130);
    Serve();
    EXPECT_EQ(f.TopRow(), top) << "the view is frozen";
    EXPECT_EQ(f.console.PausedLines(), 80);
    f.console.SetPaused(false);
    Serve();
    EXPECT_EQ(f.console.PausedLines(), 0);
    EXPECT_EQ(f.ViewRow(f.console.ViewOrigin().Y + 18), "line 130");
    std::string text = f.console.Text();
    for (int n = 1; n <= 130; ++n) EXPECT_NE(text.find("line " + std::to_string(n) + "\n"), std::string::npos) << n;
    EXPECT_TRUE(f.ScreenIsFresh());
}

TEST(ConsoleHistory, ThreeLinesSelectedWithTheMouseAreCopiedAsShown) {
    Fixture f(1000);
    f.Write(1, 100);
    // A line longer than the grid is wide: it wraps, and is copied whole.
    const std::string wide = "wide " + std::string(100, 'w');
    f.console.WriteString(wide + "\r");
    f.Write(101, 110);
    Serve();
    QTest::keyClick(f.Window(), Qt::Key_Home, Qt::ControlModifier);
    Serve();
    const int lh = f.console.CellSize().Y;
    QTest::mouseClick(f.Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 4 * lh + 2));
    QTest::mouseClick(f.Viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 6 * lh + 2));
    f.console.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "line 5\nline 6\nline 7\n");
    Serve();
    EXPECT_TRUE(f.ScreenIsFresh()) << "the selection is painted";
    const QImage shown = ClientPart(f.console, ScreenPixels(f.console));
    EXPECT_EQ(Dominant(shown, QRect(0, 4 * lh, 200, lh)), Rgb(clHighlight));
    EXPECT_NE(Dominant(shown, QRect(0, 3 * lh, 200, lh)), Rgb(clHighlight));

    // Dragging from the wide line's second row down one line.
    QTest::keyClick(f.Window(), Qt::Key_End, Qt::ControlModifier);
    Serve();
    int wideRow = -1;
    for (int r = 0; r < f.console.HistoryRows() + 25; ++r)
        if (f.ViewRow(r).rfind("wwww", 0) == 0) wideRow = r;
    const int y = (wideRow - f.console.ViewOrigin().Y) * lh + 2;
    ASSERT_GE(y, 0);
    QTest::mousePress(f.Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, y + lh), f.Viewport()->mapToGlobal(QPointF(5, y + lh)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.Viewport(), &move);
    QTest::mouseRelease(f.Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, y + lh));
    f.console.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), wide + "\nline 101\n");
}

TEST(ConsoleHistory, SelectAllTakesEveryLine) {
    Fixture f(1000);
    f.Write(1, 40);
    f.console.SelectAll();
    std::string expected;
    for (int n = 1; n <= 40; ++n) expected += "line " + std::to_string(n) + "\n";
    EXPECT_EQ(f.console.SelectedText(), expected);
    EXPECT_EQ(f.console.Text(), expected);
}

TEST(ConsoleHistory, SavedFileEqualsTheHistory) {
    Fixture f(1000);
    f.Write(1, 500);
    TempConfigHome dir;
    std::string path = dir.Path() + "/bus.txt";
    f.console.SaveToFile(path);
    std::ifstream in(path);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), f.console.Text());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRUSR, 0u);
}

TEST(ConsoleHistory, AFailedSaveSaysWhyAndLeavesTheOldFile) {
    Fixture f(1000);
    f.Write(1, 500);
    TempConfigHome dir;
    std::string path = dir.Path() + "/bus.txt";
    {
        std::ofstream(path) << "old\n";
    }
    // A full disk: the file may grow no further than a few bytes.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        f.console.SaveToFile(path);
        ADD_FAILURE() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + path + ": File too large");
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    std::ifstream in(path);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "old\n");
    EXPECT_NE(f.console.Text().find("line 500\n"), std::string::npos) << "the history is all there";

    // A folder where nothing may be written (root may write anywhere).
    if (geteuid() != 0) {
        chmod(dir.Path().c_str(), 0555);
        EXPECT_THROW(f.console.SaveToFile(path), EInOutError);
        chmod(dir.Path().c_str(), 0755);
    }
    EXPECT_THROW(f.console.SaveToFile(dir.Path() + "/missing/bus.txt"), EInOutError);
}

TEST(ConsoleHistorySave, APipeOrADeviceIsNotReplacedAndALinkIsFollowed) {
    Fixture f(1000);
    f.Write(1, 20);
    TempConfigHome dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.Path()}) {
        try {
            f.console.SaveToFile(path);  // must neither block nor replace it
            ADD_FAILURE() << path;
        } catch (const EInOutError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + path + ": not a regular file");
        }
    }
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat("/dev/zero", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // Through a link: the file it names is replaced, keeping its mode.
    const std::string file = dir.Path() + "/bus.txt", link = dir.Path() + "/latest.txt";
    std::ofstream(file) << "old\n";
    chmod(file.c_str(), 0640);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    f.console.SaveToFile(link);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::ifstream in(file);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), f.console.Text());
}

TEST(ConsoleHistory, LongLinesStayWithinTheMemoryLimit) {
    Fixture f(10000);
    // The longest frame line: 259 bytes in hex, then names and a reading.
    const std::string longest = std::string(3 * 259, 'F') + std::string(60, 'n');
    for (int n = 0; n < 10000; ++n) f.console.WriteString(std::to_string(n) + longest + "\r");
    EXPECT_LE(f.console.HistoryBytes(), TConsole::MaxHistoryBytes);
    EXPECT_GT(f.console.HistoryBytes(), TConsole::MaxHistoryBytes * 9 / 10);
    std::string text = f.console.Text();
    EXPECT_NE(text.find("9999" + longest + "\n"), std::string::npos);
    EXPECT_EQ(text.find("\n" + longest), std::string::npos) << "only whole lines are dropped";
    EXPECT_TRUE(text[0] >= '0' && text[0] <= '9') << "the first line is whole too";
}

}  // namespace

// Saving over a link to a file of another user never makes that file ours:
// it is refused with a message, and the file stays as it was, its owner's.
TEST(ConsoleHistorySave, AFileOfAnotherUserBehindALinkIsLeftAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user here";
    Fixture f(1000);
    f.Write(1, 20);
    TempConfigHome dir;
    const std::string theirs = dir.Path() + "/theirs.txt", link = dir.Path() + "/latest.txt";
    std::ofstream(theirs) << "their notes\n";
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);  // writable by anyone, and still theirs
    ASSERT_EQ(symlink(theirs.c_str(), link.c_str()), 0);
    for (const std::string& path : {link, theirs}) {
        try {
            f.console.SaveToFile(path);
            ADD_FAILURE() << "saved over " << path;
        } catch (const EInOutError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + path + ": the file belongs to another user");
        }
    }
    struct stat st {};
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "the file became ours";
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    std::ifstream in(theirs);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "their notes\n");
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
