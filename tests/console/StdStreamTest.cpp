// The process's standard input and output attached to a console: C stdio
// and the C++ standard streams both. While a stream is attached, gtest's
// own output would land in the console too, so the checks mostly run after
// detaching; every console detaches when it is destroyed, also when a test
// ends early.
#include "ConsoleTestSupport.h"

#include "console/TextStream.h"
#include "platform/vcl/Forms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <typeinfo>
#include <unistd.h>

namespace {

// Points file descriptor 1 at a temporary file while it lives: what the
// process's own standard output writes can be read back.
class StdoutCapture {
public:
    StdoutCapture() {
        Flush();
        std::string path = (std::filesystem::temp_directory_path() / "quarlo-stdout-XXXXXX").string();
        FFile = mkstemp(path.data());
        unlink(path.c_str());
        FSaved = dup(1);
        dup2(FFile, 1);
    }
    ~StdoutCapture() {
        Flush();
        dup2(FSaved, 1);
        close(FSaved);
        close(FFile);
    }
    std::string Text() {
        Flush();
        std::string text(size_t(lseek(FFile, 0, SEEK_END)), '\0');
        if (pread(FFile, text.data(), text.size(), 0) != ssize_t(text.size())) text = "(unreadable)";
        return text;
    }

private:
    static void Flush() {
        std::cout.flush();
        std::fflush(stdout);
    }
    int FFile = -1;
    int FSaved = -1;
};

// Restores the exception mask of a standard stream.
class ExceptionMask {
public:
    ExceptionMask(std::ios& Stream, std::ios::iostate Mask) : FStream(Stream), FSaved(Stream.exceptions()) {
        Stream.exceptions(Mask);
    }
    ~ExceptionMask() {
        FStream.clear();
        FStream.exceptions(FSaved);
    }

private:
    std::ios& FStream;
    std::ios::iostate FSaved;
};

// Records what goes through ProcessControlCodes; raises on "boom".
struct TextRecorder {
    std::string Text;
    void Record(TObject*, const char* Buffer, uint32_t Count) {
        std::string text(Buffer, Count);
        if (text.find("boom") != std::string::npos) throw Exception("the handler failed");
        Text += text;
    }
};

class StdStreams : public testing::Test {
protected:
    void SetUp() override {
        ShowWithCells(Console, 40, 10);
        OriginalOut = stdout;
        OriginalIn = stdin;
        OriginalCoutBuf = std::cout.rdbuf();
        OriginalCinBuf = std::cin.rdbuf();
    }
    bool OwnStreamsInPlace() const {
        return stdout == OriginalOut && stdin == OriginalIn && std::cout.rdbuf() == OriginalCoutBuf &&
               std::cin.rdbuf() == OriginalCinBuf;
    }

    TApplication App;
    TestConsole Console;
    FILE* OriginalOut = nullptr;
    FILE* OriginalIn = nullptr;
    std::streambuf* OriginalCoutBuf = nullptr;
    std::streambuf* OriginalCinBuf = nullptr;
};

TEST_F(StdStreams, OutputShowsAtEveryLineEnd) {
    Console.SetOptions(Console.Options() + coStdOutput);
    std::cout << "hello" << std::endl;
    std::string afterEndl = RowTrimmed(Console, 0);
    std::printf("x\n");
    std::string afterPrintf = RowTrimmed(Console, 1);
    std::cout << "no line end";
    std::string beforeFlush = RowTrimmed(Console, 2);
    std::cout << std::flush;
    std::string afterFlush = RowTrimmed(Console, 2);
    // C and C++ share one buffer: their text stays in order.
    std::printf("\nC ");
    std::cout << "C++ ";
    std::printf("C\n");
    std::string mixed = RowTrimmed(Console, 3);
    TPoint cursor = Console.FCursorPos;
    Console.SetOptions(Console.Options() - coStdOutput);

    EXPECT_EQ(afterEndl, "hello");
    EXPECT_EQ(afterPrintf, "x");
    EXPECT_EQ(beforeFlush, "");
    EXPECT_EQ(afterFlush, "no line end");
    EXPECT_EQ(mixed, "C C++ C");
    EXPECT_EQ(cursor, (TPoint{0, 4})) << "a line end is CR LF at the console";
    EXPECT_TRUE(OwnStreamsInPlace());
}

TEST_F(StdStreams, AFullBufferGoesOutWithoutALineEnd) {
    Console.SetOptions(Console.Options() + coStdOutput);
    for (int i = 0; i < 300; ++i) std::putchar('x');
    std::string shown = RowTrimmed(Console, 0) + RowTrimmed(Console, 1) + RowTrimmed(Console, 2) + RowTrimmed(Console, 3);
    Console.SetOptions(Console.Options() - coStdOutput);
    std::string flushed = RowTrimmed(Console, 0) + RowTrimmed(Console, 1) + RowTrimmed(Console, 2) + RowTrimmed(Console, 3);
    EXPECT_EQ(shown, std::string(256, 'x')) << "in whole buffers of 128";
    EXPECT_EQ(flushed, std::string(300, 'x')) << "the rest when detaching";
}

TEST_F(StdStreams, AProcessControlCodesHandlerReceivesTheText) {
    TextRecorder recorder;
    Console.SetProcessControlCodes(Method<&TextRecorder::Record>(&recorder));
    Console.SetOptions(Console.Options() + coStdOutput);
    std::cout << "hello" << std::endl;
    std::printf("x\n");
    Console.SetOptions(Console.Options() - coStdOutput);
    EXPECT_EQ(recorder.Text, "hello\r\nx\r\n");
    EXPECT_EQ(RowTrimmed(Console, 0), "");
    EXPECT_EQ(Console.FCursorPos, (TPoint{0, 0}));
}

TEST_F(StdStreams, InputReadsLinesTypedIntoTheConsole) {
    Console.SetOptions(Console.Options() + coStdInput);
    // Typed before the program reads.
    Type(Console.Widget(), "abc\r");
    std::string early;
    std::getline(std::cin, early);
    // Typed while the program waits.
    std::string waited;
    {
        Typist typist(Console.Widget(), "hello world\r");
        std::getline(std::cin, waited);
    }
    char line[64] = "";
    {
        Typist typist(Console.Widget(), "from C\r");
        if (!std::fgets(line, sizeof line, stdin)) std::snprintf(line, sizeof line, "(nothing)");
    }
    int number = 0;
    std::string word;
    {
        Typist typist(Console.Widget(), "42 words\r");
        std::cin >> number >> word;
    }
    Console.SetOptions(Console.Options() - coStdInput);

    EXPECT_EQ(early, "abc");
    EXPECT_EQ(waited, "hello world");
    EXPECT_STREQ(line, "from C\n");
    EXPECT_EQ(number, 42);
    EXPECT_EQ(word, "words");
    EXPECT_EQ(RowTrimmed(Console, 0), "abc") << "echoed";
    EXPECT_EQ(RowTrimmed(Console, 3), "42 words");
    EXPECT_TRUE(OwnStreamsInPlace());
}

TEST_F(StdStreams, CtrlZEndsTheInputUnderCheckEOF) {
    Console.SetOptions(Console.Options() + coCheckEOF + coStdInput);
    Type(Console.Widget(), "last\x1a");
    std::string line;
    std::getline(std::cin, line);
    bool eof = std::cin.eof();
    // Once the program has seen the end, it may read on.
    std::cin.clear();
    Type(Console.Widget(), "\x1a" "more\r");
    std::string empty = "not read", more;
    std::getline(std::cin, empty);
    bool eofAgain = std::cin.eof();
    std::cin.clear();
    std::getline(std::cin, more);
    Console.SetOptions(Console.Options() - coStdInput);
    EXPECT_EQ(line, "last");
    EXPECT_TRUE(eof);
    EXPECT_EQ(empty, "") << "Ctrl+Z alone: the end at once";
    EXPECT_TRUE(eofAgain);
    EXPECT_EQ(more, "more");
    EXPECT_TRUE(std::cin.good()) << "the process's own stream is back as it was";
}

TEST_F(StdStreams, QuittingWhileReadingReachesTheReader) {
    Console.SetOptions(Console.Options() + coStdInput);
    ExceptionMask mask(std::cin, std::ios::badbit);
    WhileWaiting during([&] { App.Terminate(); });
    std::string line;
    std::string message = "no exception";
    try {
        std::getline(std::cin, line);
    } catch (const Exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "WM_Quit received during ReadKey");
    EXPECT_FALSE(ReadActive);
}

struct DetachCase {
    const char* Name;
    bool Destroy;  // destroy the console instead of clearing its options
};

TEST_F(StdStreams, DetachingPutsTheProcessStreamsBack) {
    for (DetachCase c : {DetachCase{"options cleared", false}, DetachCase{"console destroyed", true}}) {
        SCOPED_TRACE(c.Name);
        StdoutCapture capture;
        std::printf("before C\n");
        std::cout << "before C++\n";
        std::string shown;
        {
            TestConsole console;
            console.SetOptions(console.Options() + coStdInput + coStdOutput);
            std::printf("inside ");
            std::cout << "too" << std::endl;
            std::cout << "pending";
            shown = RowTrimmed(console, 0);
            if (!c.Destroy) {
                console.SetOptions(console.Options() - coStdInput - coStdOutput);
                EXPECT_EQ(RowTrimmed(console, 1), "pending") << "flushed when detaching";
            }
        }
        bool ownStreams = OwnStreamsInPlace();
        std::printf("after C\n");
        std::cout << "after C++" << std::endl;
        std::string text = capture.Text();
        EXPECT_EQ(shown, "inside too");
        EXPECT_TRUE(ownStreams);
        EXPECT_EQ(text, "before C\nbefore C++\nafter C\nafter C++\n");
        EXPECT_FALSE(StdInput().IsOpen());
        EXPECT_FALSE(StdOutput().IsOpen());
    }
}

TEST_F(StdStreams, AStreamAttachedElsewhereIsAlreadyOpen) {
    TestConsole other;
    other.SetOptions(other.Options() + coStdOutput);

    // Input is attached in the same call before output fails: it stays.
    TConsoleOptions before = Console.Options();
    try {
        Console.SetOptions(before + coStdInput + coStdOutput + coCheckEOF);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(typeid(e), typeid(Exception));
        EXPECT_STREQ(e.what(), "TConsole.SetOptions: Standard Output is already open");
    }
    EXPECT_EQ(Console.Options(), before + coStdInput);
    EXPECT_EQ(StdInput().Console, &Console);
    EXPECT_EQ(StdOutput().Console, &other);

    TestConsole third;
    TConsoleOptions thirdBefore = third.Options();
    try {
        third.SetOptions(thirdBefore + coStdInput);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(typeid(e), typeid(Exception));
        EXPECT_STREQ(e.what(), "TConsole.SetOptions: Standard Input is already open");
    }
    EXPECT_EQ(third.Options(), thirdBefore);

    // Setting what is already set attaches nothing anew.
    EXPECT_NO_THROW(other.SetOptions(other.Options()));
    // Once detached, the stream is free for another console.
    other.SetOptions(other.Options() - coStdOutput);
    EXPECT_NO_THROW(Console.SetOptions(Console.Options() + coStdOutput));
    EXPECT_EQ(StdOutput().Console, &Console);
}

TEST_F(StdStreams, AHandlerFailingOnTheFinalFlushStillDetaches) {
    TextRecorder recorder;
    Console.SetProcessControlCodes(Method<&TextRecorder::Record>(&recorder));
    Console.SetOptions(Console.Options() + coStdOutput);
    std::cout << "boom";
    std::string message = "no exception";
    try {
        Console.SetOptions(Console.Options() - coStdOutput);
    } catch (const Exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "the handler failed");
    EXPECT_TRUE(OwnStreamsInPlace());
    EXPECT_FALSE(Console.Options().Contains(coStdOutput)) << "the console no longer serves standard output";
    EXPECT_FALSE(StdOutput().IsOpen());
}

TEST_F(StdStreams, AHandlerFailingOnALineReachesTheWriter) {
    TextRecorder recorder;
    Console.SetProcessControlCodes(Method<&TextRecorder::Record>(&recorder));
    Console.SetOptions(Console.Options() + coStdOutput);
    bool bad = false;
    std::string message = "no exception";
    {
        std::cout << "boom" << std::endl;
        bad = std::cout.bad();
        std::cout.clear();
        ExceptionMask mask(std::cout, std::ios::badbit);
        try {
            std::cout << "boom again" << std::endl;
        } catch (const Exception& e) {
            message = e.what();
        }
    }
    std::cout << "fine" << std::endl;
    Console.SetOptions(Console.Options() - coStdOutput);
    EXPECT_TRUE(bad);
    EXPECT_EQ(message, "the handler failed");
    EXPECT_EQ(recorder.Text, "fine\r\n");
}

TEST_F(StdStreams, DestroyingAConsoleWithPendingOutputIsQuiet) {
    TextRecorder recorder;
    {
        TestConsole console;
        console.SetProcessControlCodes(Method<&TextRecorder::Record>(&recorder));
        console.SetOptions(console.Options() + coStdOutput);
        std::cout << "boom";
    }
    EXPECT_TRUE(OwnStreamsInPlace());
    EXPECT_FALSE(StdOutput().IsOpen());
    {
        // The final flush writes into a colour console that is half gone.
        TestColorConsole console;
        ShowWithCells(console, 20, 5);
        console.SetOptions(console.Options() + coStdOutput);
        std::cout << "pending";
    }
    EXPECT_TRUE(OwnStreamsInPlace());
}

}  // namespace
