// Reading the keyboard: the key buffer, ReadKey's wait inside the running
// application, and ReadBuf's edited line with echo.
#include "ConsoleTestSupport.h"

#include "platform/vcl/Forms.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

namespace {

// Gives the console's window the keyboard focus for real.
void Focus(TConsole& Console) {
    QWidget* w = Console.Widget();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    Console.SetFocus();
    Serve();
    ASSERT_TRUE(w->hasFocus());
}

class ConsoleInput : public testing::Test {
protected:
    void SetUp() override { ShowWithCells(Console, 40, 10); }
    QWidget* Window() { return Console.Widget(); }

    TApplication App;
    TestConsole Console;
};

TEST_F(ConsoleInput, SeventyTypedKeysKeepTheFirst64InOrder) {
    std::string typed;
    for (int i = 0; i < 70; ++i) typed += char('0' + i);
    Type(Window(), typed);
    ASSERT_EQ(Console.FKeyCount, 64);
    std::string read;
    while (Console.KeyPressed()) read += Console.ReadKey();
    EXPECT_EQ(read, typed.substr(0, 64));
}

TEST_F(ConsoleInput, CtrlCBreaksUnderCheckBreakAndIsQueuedEitherWay) {
    for (bool checkBreak : {true, false}) {
        SCOPED_TRACE(checkBreak ? "coCheckBreak" : "without coCheckBreak");
        Console.SetOptions(checkBreak ? Console.Options() + coCheckBreak : Console.Options() - coCheckBreak);
        Console.Breaks = 0;
        Type(Window(), "a\x03");
        EXPECT_EQ(Console.Breaks, checkBreak ? 1 : 0);
        ASSERT_TRUE(Console.KeyPressed());
        EXPECT_EQ(Console.ReadKey(), 'a');
        EXPECT_EQ(Console.ReadKey(), '\x03');
        EXPECT_FALSE(Console.KeyPressed());
    }
}

TEST_F(ConsoleInput, ReadKeyWaitsWithTheCaretShownWhileTheApplicationRuns) {
    for (bool fulltime : {false, true}) {
        SCOPED_TRACE(fulltime ? "coFulltimeCursor" : "caret only while reading");
        Console.SetOptions(fulltime ? Console.Options() + coFulltimeCursor : Console.Options() - coFulltimeCursor);
        Focus(Console);
        Console.WriteString("ab");
        bool reading = false, active = false, caret = false;
        TRect caretRect;
        WhileWaiting during([&] {
            reading = Console.FReading;
            active = ReadActive;
            caret = Console.CaretShown();
            caretRect = Console.CaretRect();
            Type(Window(), "q");
        });
        EXPECT_EQ(Console.ReadKey(), 'q');
        EXPECT_TRUE(reading);
        EXPECT_TRUE(active);
        EXPECT_TRUE(caret);
        EXPECT_EQ(caretRect.Left, 2 * Console.FCellSize.X) << "at the cursor";
        EXPECT_FALSE(Console.FReading);
        EXPECT_FALSE(ReadActive);
        EXPECT_EQ(Console.CaretShown(), fulltime) << "the caret goes with the wait unless it is shown full-time";
        Console.Clear();
    }
}

TEST_F(ConsoleInput, ASecondReadKeyWhileOneWaitsIsRefused) {
    TestConsole other;
    ShowWithCells(other, 20, 5);
    std::vector<std::string> refusals;
    bool unchanged = false;
    WhileWaiting during([&] {
        for (TConsole* c : {static_cast<TConsole*>(&Console), static_cast<TConsole*>(&other)}) {
            try {
                c->ReadKey();
                refusals.push_back("no exception");
            } catch (const EInvalidOperation& e) {
                refusals.push_back(e.what());
            }
        }
        unchanged = Console.FReading && ReadActive && !other.FReading;
        Type(Window(), "k");
    });
    EXPECT_EQ(Console.ReadKey(), 'k') << "the first wait goes on";
    EXPECT_EQ(refusals, (std::vector<std::string>{"Read already active", "Read already active"}));
    EXPECT_TRUE(unchanged);
    EXPECT_FALSE(ReadActive);
}

TEST(ConsoleReadKey, QuittingTheApplicationEndsTheWaitWithAnException) {
    for (bool fulltime : {false, true}) {
        SCOPED_TRACE(fulltime ? "coFulltimeCursor" : "caret only while reading");
        TApplication app;
        TestConsole console;
        ShowWithCells(console, 40, 10);
        if (fulltime) console.SetOptions(console.Options() + coFulltimeCursor);
        Focus(console);
        bool caretDuring = false;
        WhileWaiting during([&] {
            caretDuring = console.CaretShown();
            // As closing the main form does.
            app.Terminate();
        });
        try {
            console.ReadKey();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(typeid(e), typeid(Exception));
            EXPECT_STREQ(e.what(), "WM_Quit received during ReadKey");
        }
        EXPECT_TRUE(caretDuring);
        EXPECT_FALSE(console.FReading);
        EXPECT_FALSE(ReadActive);
        EXPECT_EQ(console.CaretShown(), fulltime);
        // A quitting application has nothing more to wait for.
        EXPECT_THROW(console.ReadKey(), Exception);
        EXPECT_FALSE(ReadActive);
    }
}

// Records what goes through ProcessControlCodes and shows it.
struct EchoRecorder {
    TConsole* Console;
    std::string Text;
    void Record(TObject*, const char* Buffer, uint32_t Count) {
        Text.append(Buffer, Count);
        Console->DefaultProcessControlCodes(Buffer, Count);
    }
};

struct LineCase {
    const char* Name;
    TConsoleOptions Options;
    TConsoleLineBreak LineBreak;
    std::string Before;  // written before the line is read
    std::string Keys;
    std::string Line;  // what ReadBuf stores
    std::string Echo;  // what went through ProcessControlCodes
    std::string Row0;
    TPoint Cursor;
};

const std::string Long(130, 'x');

const LineCase LineCases[] = {
    {"editing", DefaultConsoleOptions, CRLF, "", "ab\bc\r", "ac\r\n", "ab\bc", "ac", {0, 1}},
    {"BS first is not echoed", DefaultConsoleOptions, CRLF, "xy", "\ba\r", "a\r\n", "a", "xya", {0, 1}},
    {"other control characters", DefaultConsoleOptions, CRLF, "", "a\x1b\x01\x03" "b\r", "ab\r\n", "ab", "ab", {0, 1}},
    {"Ctrl+Z under coCheckEOF", DefaultConsoleOptions + coCheckEOF, CRLF, "", "ab\x1a", "ab\x1a", "ab", "ab", {2, 0}},
    {"Ctrl+Z without coCheckEOF", DefaultConsoleOptions, CRLF, "", "a\x1a" "b\r", "ab\r\n", "ab", "ab", {0, 1}},
    {"LineBreak CR", DefaultConsoleOptions, CR, "", "ab\r", "ab\r\n", "ab", "ab", {0, 2}},
    {"LineBreak LF", DefaultConsoleOptions, LF, "", "ab\r", "ab\r\n", "ab", "ab", {0, 1}},
    {"longer than the buffer", DefaultConsoleOptions, CRLF, "", Long + "\r", Long.substr(0, 126) + "\r\n",
     Long.substr(0, 126), Long.substr(0, 80), {0, 2}},
};

TEST_F(ConsoleInput, ReadBufReadsOneEditedLineWithEcho) {
    for (const LineCase& c : LineCases) {
        SCOPED_TRACE(c.Name);
        TestConsole console;
        ShowWithCells(console, 40, 10);
        console.SetOptions(c.Options);
        console.SetLineBreak(c.LineBreak);
        console.WriteString(c.Before);
        EchoRecorder echo{&console, ""};
        console.SetProcessControlCodes(Method<&EchoRecorder::Record>(&echo));

        Typist typist(console.Widget(), c.Keys);
        char buffer[128];
        uint32_t n = console.ReadBuf(buffer, sizeof buffer);
        EXPECT_TRUE(typist.Done());
        EXPECT_EQ(std::string(buffer, n), c.Line);
        EXPECT_EQ(echo.Text, c.Echo);
        EXPECT_EQ(RowTrimmed(console, 0), c.Row0);
        EXPECT_EQ(console.FCursorPos, c.Cursor);
    }
}

TEST_F(ConsoleInput, ReadBufRefusesABufferWithoutRoomForTheLineEnd) {
    Type(Window(), "a\r");
    char buffer[2];
    for (uint32_t count : {0u, 1u, 2u}) EXPECT_THROW(Console.ReadBuf(buffer, count), EInvalidOperation) << count;
    EXPECT_EQ(Console.FKeyCount, 2) << "nothing was read";
}

}  // namespace
