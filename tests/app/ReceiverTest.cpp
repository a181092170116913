// Receiving frames: bytes written to the other end of the port, read back
// from the console's cells and their colours.
#include "MainWindowFixture.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// A frame that is always printed; it marks where printing has got to.
const std::string Marker = "\xFE\xFE\xE0\x58\xFB\xFD";
const std::string MarkerLine = "58 E0 FB " + std::string(31, ' ') + "IC706MkII-G>PC:Ok:";

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += char(v);
    return s;
}

class ReceiverTest : public MainWindowTest {
protected:
    void SetUp() override {
        // Number separators as the tests expect them, whatever the machine's settings.
        setenv("LC_ALL", "C.UTF-8", 1);
        MainWindowTest::SetUp();
        Line.LinkAs(2);
        StoreSettings("COM2", 9600, 2);
        StoreAnswerWait(60000);  // the requests among the frames are not said to go unanswered here
        Start();
        ASSERT_TRUE(Form->Serial1->Active());
    }

    int CursorRow() const { return Form->ColorConsole1->CursorPos().Y; }

    // Writes the bytes and serves messages until that many lines were printed.
    void Feed(const std::string& bytes, int lines) {
        int before = CursorRow();
        Line.Write(bytes);
        ASSERT_TRUE(WaitFor([&] { return CursorRow() >= before + lines; }))
            << "expected " << lines << " line(s), cursor stays on row " << CursorRow();
    }

    Pty Line;
};

}  // namespace

TEST_F(ReceiverTest, EveryFrameIsOneLineOfHexNamesAndReading) {
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string FirstLine;  // the line printed first (before the marker, if any)
    };
    const Case cases[] = {
        {"a frequency reply", Bytes({0xFE, 0xFE, 0xE0, 0x58, 0x03, 0x00, 0x50, 0x22, 0x45, 0x01, 0xFD}),
         "58 E0 03 00 50 22 45 01 " + std::string(16, ' ') + "IC706MkII-G>PC:read freq: 145,225.000"},
        // The marker answers the hidden request: the time it took follows.
        {"the echo of a frame from E0", Bytes({0xFE, 0xFE, 0x58, 0xE0, 0x03, 0xFD}) + Marker, MarkerLine + " (+"},
        {"a frame from E1", Bytes({0xFE, 0xFE, 0x58, 0xE1, 0x03, 0xFD}),
         "E1 58 03 " + std::string(31, ' ') + "??" ">IC706MkII-G:read freq:"},
        {"an acknowledgement", Marker, MarkerLine},
        {"the end byte where the command belongs", Bytes({0xFE, 0xFE, 0xE0, 0x58, 0xFD}) + Marker, MarkerLine},
        {"a run of FE is one preamble", Bytes({0xFE, 0xFE, 0xFE, 0xE0, 0x58, 0x03, 0xFD}),
         "58 E0 03 " + std::string(31, ' ') + "IC706MkII-G>PC:read freq:"},
        {"a broken start, then a frame", Bytes({0xFE, 0x00, 0xFE, 0xFE, 0xE0, 0x58, 0x03, 0xFD}),
         "58 E0 03 " + std::string(31, ' ') + "IC706MkII-G>PC:read freq:"},
        {"FE inside the data breaks the frame", Bytes({0xFE, 0xFE, 0xE0, 0x58, 0x1A, 0x00, 0xFE, 0x12, 0xFD}) + Marker,
         MarkerLine},
        {"a command beyond the old set", Bytes({0xFE, 0xFE, 0xE0, 0x58, 0x27, 0x10, 0x01, 0xFD}),
         "58 E0 27 10 01 " + std::string(25, ' ') + "IC706MkII-G>PC:scope:scope on"},
        {"the collision byte where the command belongs", Bytes({0xFE, 0xFE, 0xE0, 0x58, 0xFC, 0xFD}) + Marker,
         MarkerLine},
        {"ten data bytes: names at the 41st character",
         Bytes({0xFE, 0xFE, 0xE0, 0x58, 0x1F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0xFD}),
         "58 E0 1F 01 02 03 04 05 06 07 08 09 10  IC706MkII-G>PC:DV call:"},
        {"eleven data bytes: names right after the hex",
         Bytes({0xFE, 0xFE, 0xE0, 0x58, 0x1F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x11, 0xFD}),
         "58 E0 1F 01 02 03 04 05 06 07 08 09 10 11 IC706MkII-G>PC:DV call:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int row = CursorRow();
        Feed(c.Bytes, 1);
        EXPECT_EQ(Row(row).substr(0, c.FirstLine.size()), c.FirstLine);
        EXPECT_EQ(Row(row).find_first_not_of(' ', c.FirstLine.size()) == std::string::npos, !c.FirstLine.ends_with("(+"));
        // Only the frames meant to print did: the cursor is one row further.
        Settle(std::chrono::milliseconds(50));
        EXPECT_EQ(CursorRow(), row + 1);
    }
}

TEST_F(ReceiverTest, LinesAlternateBetweenTheWindowColourAndSilver) {
    Feed(Marker + Marker, 2);
    // On screen: the padding between hex text and names, in each line's colour.
    Settle(std::chrono::milliseconds(100));
    TColorConsole* console = Form->ColorConsole1;
    QImage shown = static_cast<QAbstractScrollArea*>(console->Widget())->viewport()->grab().toImage();
    TPoint cell = console->CellSize();
    ASSERT_GT(cell.X, 0);
    auto background = [&](int row) { return shown.pixelColor(cell.X * 30 + cell.X / 2, cell.Y * row + cell.Y / 2); };
    EXPECT_EQ(background(0), ToQColor(clWindow));
    EXPECT_EQ(background(1), QColor(192, 192, 192));

    Feed(Marker, 1);
    EXPECT_EQ(BkColorAt(0, 0), clWindow);
    EXPECT_EQ(BkColorAt(57, 0), clWindow);
    EXPECT_EQ(BkColorAt(0, 1), clSilver);
    EXPECT_EQ(BkColorAt(57, 1), clSilver);
    EXPECT_EQ(BkColorAt(58, 1), clWindow);  // never written: the colour it had
    EXPECT_EQ(BkColorAt(0, 2), clWindow);
}

TEST_F(ReceiverTest, AFrameSpreadOverSeveralReadsIsPrintedOnceWhenItEnds) {
    const std::string frame = Bytes({0xFE, 0xFE, 0xE0, 0x58, 0x03, 0x00, 0x50, 0x22, 0x45, 0x01, 0xFD});
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        Line.Write(frame.substr(i, 1));
        Settle(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(CursorRow(), 0);
    Feed(frame.substr(frame.size() - 1), 1);
    EXPECT_EQ(Row(0).substr(0, 24), "58 E0 03 00 50 22 45 01 ");
    Settle(std::chrono::milliseconds(50));
    EXPECT_EQ(CursorRow(), 1);
}

// On a one-wire bus the frames of a program at E0 come back: the window
// receives them whole, whatever reads they come in, pairs them with their
// answers and then keeps them off the screen; they are no frame of the
// counts and no damage.
TEST_F(ReceiverTest, AFrameFromE0IsPairedThenHiddenInAnyReads) {
    const std::string request = Bytes({0xFE, 0xFE, 0x58, 0xE0, 0x03, 0xFD});
    for (char byte : request) {
        Line.Write(std::string(1, byte));
        Settle(std::chrono::milliseconds(20));
    }
    Feed(Marker, 1);
    EXPECT_EQ(Row(0).substr(0, MarkerLine.size() + 3), MarkerLine + " (+");
    EXPECT_EQ(Form->FramesReceived(), 1u);
    EXPECT_EQ(Form->FramesHidden(), 0u);
    EXPECT_EQ(Form->FramesBroken(), 0u);
    Settle(std::chrono::milliseconds(50));
    EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ReceiverTest, ALineWiderThanTheConsoleWrapsAndOnlyItsEndStartsTheNextLine) {
    // Hex text wider than the console: a hundred data bytes.
    ASSERT_LT(Form->ColorConsole1->Cols(), 3 * 103);
    std::string frame = Bytes({0xFE, 0xFE, 0xE0, 0x58, 0x1F});
    for (int i = 0; i < 100; ++i) frame += char(i);
    frame += char(0xFD);
    Feed(frame + Marker, 3);
    const std::string line = Row(0) + Row(1);
    EXPECT_EQ(Row(0).substr(0, 12), "58 E0 1F 00 ");
    EXPECT_NE(Row(0).back(), ' ') << "the first row is full to its last column";
    EXPECT_EQ(line.substr(306, 26), "63 IC706MkII-G>PC:DV call:");  // the hex text goes on, then the names
    EXPECT_EQ(Row(2), Padded(MarkerLine));
    EXPECT_EQ(BkColorAt(0, 1), clWindow);
    EXPECT_EQ(BkColorAt(0, 2), clSilver);
}

TEST_F(ReceiverTest, AFrameWithMoreDataThanARecordHoldsIsDropped) {
    std::string frame = Bytes({0xFE, 0xFE, 0xE0, 0x58, 0x1F});
    frame += std::string(sizeof TCivFrame::Data + 1, '\x11');
    frame += char(0xFD);
    Feed(frame + Marker, 1);
    EXPECT_EQ(Row(0), Padded(MarkerLine));
    Settle(std::chrono::milliseconds(50));
    EXPECT_EQ(CursorRow(), 1);
}

namespace {

// A console writer that fails once, on the first text it is given.
struct FailingOnce {
    bool Failed = false;
    TConsole* Console = nullptr;
    void Write(TObject*, const char* buffer, uint32_t count) {
        if (!Failed) {
            Failed = true;
            throw std::runtime_error("no room to write");
        }
        Console->DefaultProcessControlCodes(buffer, count);
    }
};

}  // namespace

TEST_F(ReceiverTest, AFailureWhilePrintingLosesOnlyThatFrame) {
    FailingOnce writer;
    writer.Console = Form->ColorConsole1;
    Form->ColorConsole1->SetProcessControlCodes(Method<&FailingOnce::Write>(&writer));
    Line.Write(Marker);
    ASSERT_TRUE(WaitFor([&] { return !Dialogs.empty(); }));
    EXPECT_EQ(Dialogs[0], "A received frame could not be shown.\rno room to write");
    Feed(Marker, 1);
    EXPECT_EQ(Row(0).substr(0, 9), "58 E0 FB ");
    EXPECT_EQ(Dialogs.size(), 1u);
}

// The user's names.txt: read at start, its names first on every line, and
// all that was wrong with it in one message once the window is up.
TEST_F(MainWindowTest, NamesFromTheNamesFileComeFirstAndBadLinesAreToldInOneMessage) {
    setenv("LC_ALL", "C.UTF-8", 1);
    std::filesystem::create_directories(Home.QuarloDir());
    const std::string names = Home.QuarloDir() + "/names.txt";
    std::string text = "# my shack\n94 shack\nE0 logger\n";
    for (int i = 0; i < 30; ++i) text += "not a name line\n";  // lines 4 to 33
    std::ofstream(names) << text;
    Pty line;
    line.LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());
    ASSERT_TRUE(WaitFor([&] { return !Dialogs.empty(); }));
    Settle(std::chrono::milliseconds(100));
    ASSERT_EQ(Dialogs.size(), 1u) << "one message, however many lines are wrong";
    EXPECT_EQ(Dialogs[0].rfind(names + ", line 4: ", 0), 0u) << Dialogs[0];
    EXPECT_NE(Dialogs[0].find("and 20 more lines"), std::string::npos) << Dialogs[0];

    line.Write(Bytes({0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD}));
    ASSERT_TRUE(WaitFor([&] { return Form->ColorConsole1->CursorPos().Y == 1; }));
    EXPECT_EQ(Row(0), Padded("94 E0 19 00 94 " + std::string(25, ' ') + "shack>logger:rig id:ID: shack"));
}

TEST_F(MainWindowTest, ANamesFileThatIsAFifoIsToldAndTheWindowStartsAnyway) {
    std::filesystem::create_directories(Home.QuarloDir());
    const std::string names = Home.QuarloDir() + "/names.txt";
    ASSERT_EQ(mkfifo(names.c_str(), 0600), 0);
    Start();  // fails by itself if start-up blocked on the FIFO
    ASSERT_TRUE(WaitFor([&] { return !Dialogs.empty(); }));
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].rfind(names + ": not a plain file", 0), 0u) << Dialogs[0];
}

// Names are UTF-8 in the file and show right in the window, whose text is
// 8-bit; their 40 are characters. Saved, the lines are UTF-8 again.
TEST_F(MainWindowTest, AUtf8NameShowsRightInTheLineAndIsSavedAsUtf8) {
    setenv("LC_ALL", "C.UTF-8", 1);
    std::filesystem::create_directories(Home.QuarloDir());
    std::string umlauts;
    for (int i = 0; i < 21; ++i) umlauts += "\xC3\x84";  // 21 × Ä: 42 bytes, 21 characters
    std::ofstream(Home.QuarloDir() + "/names.txt") << "94 K\xC3\xBC" "che\n" << "96 " << umlauts << "\nE0 logger\n";
    Pty line;
    line.LinkAs(2);
    StoreSettings("COM2", 9600, 2);
    Start();
    ASSERT_TRUE(Form->Serial1->Active());
    Settle(std::chrono::milliseconds(100));
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0];

    line.Write(Bytes({0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD, 0xFE, 0xFE, 0xE0, 0x96, 0xFB, 0xFD}));
    ASSERT_TRUE(WaitFor([&] { return Form->ColorConsole1->CursorPos().Y == 2; }));
    EXPECT_EQ(Row(0), Padded("94 E0 19 00 94 " + std::string(25, ' ') + "K\xFC" "che>logger:rig id:ID: K\xFC" "che"));
    EXPECT_EQ(Row(1), Padded("96 E0 FB " + std::string(31, ' ') + std::string(21, '\xC4') + ">logger:Ok:"));

    const std::string saved = Home.Path() + "/bus.txt";
    Form->ColorConsole1->SaveToFile(saved);
    std::ifstream in(saved);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "94 E0 19 00 94 " + std::string(25, ' ') + "K\xC3\xBC" "che>logger:rig id:ID: K\xC3\xBC" "che");
}
