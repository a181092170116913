// The frame pipeline: the same lines and counts whichever receiver found the
// frames, with time stamps, filters and a shared port's marks.
#include "civ/quarlo_pipeline.h"

#include "civ/quarlo_composer.h"

#include "ReceivedLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr TNumberSeparators English{',', '.'};

struct TLines : TLineSink {
    std::vector<std::string> Lines;
    void Line(const std::string& Text, TLineKind) override { Lines.push_back(Text); }
};

std::vector<uint8_t> Bytes(const std::string& Hex) {
    const std::string Text = received::Bytes(Hex);
    return {Text.begin(), Text.end()};
}

const TWallTime Noon{std::chrono::seconds(1765972800)};  // 2025-12-17 12:00:00 UTC

// What the window and the monitor do with the bytes of a read: a receiver of
// their own hands each frame on with the counts of the bytes that led to it,
// and the counts of the bytes after the last frame.
struct TFeed {
    TRxState State = rsIdle;
    TCivFrame* Frame = nullptr;
    TRxTally Tally;
    ~TFeed() { delete Frame; }
    void operator()(TFramePipeline& Pipeline, const std::vector<uint8_t>& Read, TWallTime At) {
        for (uint8_t Byte : Read)
            if (TCivFrame* Done = ReceiveCivByte(State, Frame, Byte, Tally)) {
                Pipeline.Received({Done, Tally.Collect(), At});
                delete Done;
            }
        if (Tally.Bytes > 0) Pipeline.Received({nullptr, Tally.Collect(), At});
    }
};

TEST(PipelineTest, TheReceiversRunsGiveTheLinesAndCountsWhereverAReadEnds) {
    // The numbers as the table writes them.
    if (RegionalSeparators().Thousands != English.Thousands || RegionalSeparators().Decimal != English.Decimal)
        GTEST_SKIP() << "the table's numbers are written with ',' and '.'";
    TLines Whole, Bytewise;
    TFramePipeline Reads(Whole, TControllerFrames::Hide), ByteReads(Bytewise, TControllerFrames::Hide);
    TFeed FeedReads, FeedBytes;
    uint64_t Broken = 0, Bytes = 0;
    for (const received::Case& Case : received::Cases()) {
        SCOPED_TRACE(Case.Name);
        Whole.Lines.clear();
        Bytewise.Lines.clear();
        const std::vector<uint8_t> Stream(Case.Stream.begin(), Case.Stream.end());
        FeedReads(Reads, Stream, Noon);
        for (uint8_t Byte : Stream) FeedBytes(ByteReads, {Byte}, Noon);  // a read for each byte
        EXPECT_EQ(Whole.Lines, Case.Lines);
        EXPECT_EQ(Bytewise.Lines, Case.Lines);
        Broken += uint64_t(Case.Broken);
        Bytes += Stream.size();
        EXPECT_EQ(Reads.Broken(), Broken);
        EXPECT_EQ(ByteReads.Broken(), Broken);
        EXPECT_EQ(Reads.Bytes(), Bytes);
        EXPECT_EQ(ByteReads.Bytes(), Bytes);
        EXPECT_EQ(ByteReads.Frames(), Reads.Frames());
        EXPECT_EQ(ByteReads.Stray(), Reads.Stray());
    }
}

TEST(PipelineTest, StampsFiltersAndCountsSinceTheLastReset) {
    TLines Out;
    TFramePipeline Pipeline(Out, TControllerFrames::Hide);
    TFeed Take;
    Pipeline.SetFilter({{}, ParseFrameSpecs("27")});
    Take(Pipeline, Bytes("FE FE E0 94 FB FD FE FE 00 94 27 00 00 01 11 FD FE FE E0 94 FE FE E0 94 FA FD"), Noon);
    ASSERT_EQ(Out.Lines.size(), 2u);
    EXPECT_EQ(Out.Lines[0].substr(0, 9), "94 E0 FB ");
    EXPECT_EQ(Pipeline.Frames(), 3u);
    EXPECT_EQ(Pipeline.Hidden(), 1u);
    EXPECT_EQ(Pipeline.Broken(), 1u);
    EXPECT_EQ(Pipeline.Bytes(), 26u);

    Pipeline.ResetCounts();
    EXPECT_EQ(Pipeline.Frames(), 0u);
    EXPECT_EQ(Pipeline.Broken(), 0u);
    Pipeline.SetStamps(true);
    Pipeline.SetFilter({});
    Out.Lines.clear();
    Take(Pipeline, Bytes("FE FE E0 94 FB FD"), Noon + std::chrono::milliseconds(5));
    ASSERT_EQ(Out.Lines.size(), 1u);
    // "HH:MM:SS.005 " in local time, then the line.
    EXPECT_EQ(Out.Lines[0].substr(8, 5), ".005 ");
    EXPECT_EQ(Out.Lines[0].substr(13, 9), "94 E0 FB ");
    EXPECT_EQ(Pipeline.Frames(), 1u);
}

TEST(PipelineTest, ASharedPortsLinesCarryTheirSideAndEchoAndItsCountsOutliveTheShare) {
    TLines Out;
    TFramePipeline Pipeline(Out, TControllerFrames::Hide, 9600);
    TFeed Take;
    Pipeline.SharedBytes(TSide::Program, Bytes("FE FE 94 E0 03 FD"), Noon);
    EXPECT_TRUE(Out.Lines.empty()) << "waits for its echo";
    ASSERT_TRUE(Pipeline.Due());
    Pipeline.SharedBytes(TSide::Bus, Bytes("FE FE 94 E0 03 FD FE FE E0 94 03 00 40 07 14 00 FD FE FE E0 94 FE"),
                         Noon + std::chrono::milliseconds(20));
    ASSERT_EQ(Out.Lines.size(), 2u);
    EXPECT_EQ(Out.Lines[0].substr(0, 12), ">> E0 94 03 ");
    EXPECT_TRUE(Out.Lines[0].ends_with(" [echo ok]")) << Out.Lines[0];
    EXPECT_EQ(Out.Lines[1].substr(0, 12), "<< 94 E0 03 ");
    EXPECT_EQ(Pipeline.Frames(), 2u) << "an echo is no frame of its own";
    EXPECT_FALSE(Pipeline.Due());
    EXPECT_EQ(Pipeline.Broken(), 1u) << "the frame cut by an FE";
    Pipeline.SharedBytes(TSide::Program, Bytes("FE FE 94 E0 04 FD"), Noon + std::chrono::milliseconds(40));
    Pipeline.SetSpeed(19200);  // the share ends: what waits is shown, the counts stay
    ASSERT_EQ(Out.Lines.size(), 3u);
    EXPECT_EQ(Out.Lines[2].substr(0, 12), ">> E0 94 04 ");
    EXPECT_EQ(Pipeline.Broken(), 1u);
    EXPECT_EQ(Pipeline.Frames(), 3u);
}

}  // namespace

namespace {

// One piece of a conversation: bytes that arrived (or were sent, or
// nothing but the clock) at a time.
struct Step {
    enum { Bus, Sent, Clock } Kind;
    int Ms;
    const char* Hex = "";
};

struct Conversation {
    const char* Name;
    std::vector<Step> Steps;
    std::vector<std::string> Lines;  // the frame lines cut after the names, and the notes
};

// "94 E0 03 ...   IC7300>PC:read freq:..." -> "IC7300>PC:read freq ..." plus what follows the reading.
std::string Short(const std::string& Line) {
    if (Line.starts_with("no answer")) return Line;
    const std::size_t Names = Line.find_first_not_of("0123456789ABCDEF ");
    std::string Rest = Line.substr(Names);
    // The reading itself is the decoder's; keep the notes after it.
    const std::size_t Note = Rest.find(" (+");
    const std::size_t Colon = Rest.find(':', Rest.find(':') + 1);
    return Rest.substr(0, Colon) + (Note == std::string::npos ? "" : Rest.substr(Note));
}

const Conversation Conversations[] = {
    {"a request and its answer, with the time it took",
     {{Step::Bus, 0, "FE FE 94 E0 03 FD"}, {Step::Bus, 18, "FE FE E0 94 03 00 40 07 14 00 FD"}},
     {"IC7300>PC:read freq (+18 ms)"}},
    {"a refusal names what was refused",
     {{Step::Bus, 0, "FE FE 94 E1 05 00 40 07 14 00 FD"}, {Step::Bus, 7, "FE FE E1 94 FA FD"}},
     {"??" ">IC7300:write freq", "IC7300>?" "?:Error (+7.0 ms) [refused: write freq]"}},
    {"silence: a line of its own when the wait is over",
     {{Step::Bus, 0, "FE FE 94 E1 03 FD"}, {Step::Clock, 499}, {Step::Clock, 500}},
     {"??" ">IC7300:read freq", "no answer from IC7300 to read freq after 500 ms"}},
    {"an answer after the wait answers nothing",
     {{Step::Bus, 0, "FE FE 94 E1 03 FD"}, {Step::Bus, 600, "FE FE E1 94 03 00 40 07 14 00 FD"}},
     {"??" ">IC7300:read freq", "no answer from IC7300 to read freq after 500 ms", "IC7300>?" "?:read freq"}},
    {"transceive frames and a scope sweep between a request and its answer",
     {{Step::Bus, 0, "FE FE 94 E1 03 FD"},
      {Step::Bus, 5, "FE FE 00 94 00 00 40 07 14 00 FD FE FE E1 94 27 00 00 01 11 FD"},
      {Step::Bus, 20, "FE FE E1 94 03 00 40 07 14 00 FD"}},
     {"??" ">IC7300:read freq", "IC7300>All:freq", "IC7300>?" "?:scope", "IC7300>?" "?:read freq (+20 ms)"}},
    {"two controllers ask one radio; each answer finds its own",
     {{Step::Bus, 0, "FE FE 94 E1 03 FD"}, {Step::Bus, 2, "FE FE 94 E2 04 FD"},
      {Step::Bus, 10, "FE FE E2 94 04 01 01 FD"}, {Step::Bus, 12, "FE FE E1 94 03 00 40 07 14 00 FD"}},
     {"??" ">IC7300:read freq", "??" ">IC7300:read mode", "IC7300>?" "?:read mode (+8.0 ms)", "IC7300>?" "?:read freq (+12 ms)"}},
    {"a one-wire bus: the echo of the controller's own frame is hidden and is no second request",
     {{Step::Sent, 0, "FE FE 94 E0 03 FD"}, {Step::Bus, 1, "FE FE 94 E0 03 FD"},
      {Step::Bus, 9, "FE FE E0 94 03 00 40 07 14 00 FD"}},
     {"IC7300>PC:read freq (+9.0 ms)"}},
    {"a USB port: no echo, the frame sent is paired all the same",
     {{Step::Sent, 0, "FE FE 94 E0 03 FD"}, {Step::Bus, 4, "FE FE E0 94 03 00 40 07 14 00 FD"}},
     {"IC7300>PC:read freq (+4.0 ms)"}},
};

}  // namespace

TEST(PipelineTest, EachAnswerIsPairedWithItsRequestAndASilenceIsSaid) {
    for (const Conversation& C : Conversations) {
        SCOPED_TRACE(C.Name);
        TLines Out;
        TFramePipeline Pipeline(Out, TControllerFrames::Hide);
        TFeed Take;
        for (const Step& S : C.Steps) {
            const TWallTime At = Noon + std::chrono::milliseconds(S.Ms);
            switch (S.Kind) {
            case Step::Bus: Take(Pipeline, Bytes(S.Hex), At); break;
            case Step::Sent: Pipeline.Sent(*civ::ParseFrame(received::Bytes(S.Hex)), At); break;
            case Step::Clock: Pipeline.Expire(At); break;
            }
        }
        std::vector<std::string> Shown;
        for (const std::string& Line : Out.Lines) Shown.push_back(Short(Line));
        EXPECT_EQ(Shown, C.Lines);
    }
}

TEST(PipelineTest, TheStatisticsCountWhatTheConversationsDid) {
    TLines Out;
    TFramePipeline Pipeline(Out, TControllerFrames::Hide, 9600);
    TFeed Take;
    TWallTime At = Noon;
    // Ten reads answered after 10 ms, two refused, three unanswered; a jam
    // code; noise.
    for (int i = 0; i < 10; ++i) {
        Take(Pipeline, Bytes("FE FE 94 E0 03 FD"), At);
        Take(Pipeline, Bytes("FE FE E0 94 03 00 40 07 14 00 FD"), At + std::chrono::milliseconds(10));
        At += std::chrono::seconds(1);
    }
    for (int i = 0; i < 2; ++i) {
        Take(Pipeline, Bytes("FE FE 94 E0 1A 05 00 71 FD"), At);
        Take(Pipeline, Bytes("FE FE E0 94 FA FD"), At + std::chrono::milliseconds(3));
        At += std::chrono::seconds(1);
    }
    for (int i = 0; i < 3; ++i) {
        Take(Pipeline, Bytes("FE FE 94 E0 15 02 FD"), At);
        At += std::chrono::seconds(1);
    }
    Take(Pipeline, Bytes("FE FE E0 94 FC FC FC FD 11 22"), At);
    const std::vector<std::string> Report = Pipeline.Statistics();
    const auto Row = [&](const std::string& Start) {
        for (const std::string& Line : Report)
            if (Line.starts_with(Start)) return Line;
        return std::string("no row " + Start);
    };
    EXPECT_EQ(Row("IC7300 > PC"), "IC7300 > PC                  15       12        2         3    10 ms    10 ms    10 ms");
    EXPECT_EQ(Row("03 read freq"), "03 read freq                 10       10        0         0    10 ms    10 ms    10 ms");
    EXPECT_EQ(Row("1A 05 ext."), "1A 05 ext.                    2        2        2         0   3.0 ms   3.0 ms   3.0 ms");
    EXPECT_EQ(Row("15 02 read"), "15 02 read                    3        0        0         3        -        -        -");
    std::string Bus;
    for (const std::string& Line : Report) Bus += Line + "\n";
    EXPECT_NE(Bus.find("1 collisions"), std::string::npos) << Bus;
    EXPECT_NE(Bus.find("1 broken frames"), std::string::npos) << Bus;
    EXPECT_NE(Bus.find("bytes in no frame"), std::string::npos) << Bus;
    EXPECT_FALSE(Pipeline.MostlyNoise());
}

// On a shared port a silence is said in the order of the line: after the
// program's frame that came before it and waited for its echo, and an
// answer that waits behind such a frame is no silence.
TEST(PipelineTest, ASilenceOnASharedPortWaitsForTheFramesHeldBeforeIt) {
    using std::chrono::milliseconds;
    TLines Out;
    TFramePipeline Pipeline(Out, TControllerFrames::Show, 9600);
    TFeed Take;
    Pipeline.SetAnswerWait(milliseconds(500));
    Pipeline.SharedBytes(TSide::Program, Bytes("FE FE 94 E0 03 FD"), Noon);
    Pipeline.SharedBytes(TSide::Bus, Bytes("FE FE 94 E0 03 FD"), Noon + milliseconds(10));
    // The next request, 490 ms later, waits for its echo past the first one's wait.
    Pipeline.SharedBytes(TSide::Program, Bytes("FE FE 94 E0 04 FD"), Noon + milliseconds(490));
    ASSERT_TRUE(Pipeline.Due());
    EXPECT_GT(*Pipeline.Due(), Noon + milliseconds(500)) << "nothing to say before the held frame is shown";
    Pipeline.Expire(Noon + milliseconds(505));
    EXPECT_EQ(Out.Lines.size(), 1u) << "the silence waits for the frame held before it";
    Pipeline.SharedBytes(TSide::Bus, Bytes("FE FE 94 E0 04 FD FE FE E0 94 04 01 01 FD"), Noon + milliseconds(520));
    Pipeline.Expire(Noon + milliseconds(520));
    std::vector<std::string> Shown;
    for (const std::string& Line : Out.Lines) Shown.push_back(Line.substr(0, 12));
    EXPECT_EQ(Shown, (std::vector<std::string>{">> E0 94 03 ", ">> E0 94 04 ", "no answer fr", "<< 94 E0 04 "}));
    EXPECT_EQ(Out.Lines[2], "no answer from IC7300 to read freq after 500 ms");
    EXPECT_NE(Out.Lines[3].find("(+30 ms)"), std::string::npos) << "the answer to the second request: " << Out.Lines[3];
}

// On a shared port the line's load is the bus's bytes: the program's own
// come back as their echo and would count twice.
TEST(PipelineTest, AShareLoadsTheLineWithTheBussBytesOnly) {
    TLines Out;
    TFramePipeline Pipeline(Out, TControllerFrames::Show, 9600);
    TFeed Take;
    for (int i = 0; i < 10; ++i) {
        const TWallTime At = Noon + std::chrono::seconds(i);
        Pipeline.SharedBytes(TSide::Program, Bytes("FE FE 94 E0 03 FD"), At);
        Pipeline.SharedBytes(TSide::Bus, Bytes("FE FE 94 E0 03 FD FE FE E0 94 03 00 40 07 14 00 FD"),
                      At + std::chrono::milliseconds(100));
    }
    std::string Report;
    for (const std::string& Line : Pipeline.Statistics()) Report += Line + "\n";
    // 170 bytes of the bus over 9 s, 1,700 bits of 9,600 a second.
    EXPECT_NE(Report.find("the bus over 9.0 s\n"), std::string::npos) << Report;
    EXPECT_NE(Report.find(", 19 bytes/s, the line 2 % busy at 9600 baud"), std::string::npos) << Report;
}

TEST(PipelineTest, BytesAtTheWrongSpeedAreSaidToFormNoFrames) {
    TLines Out;
    TFramePipeline Pipeline(Out, TControllerFrames::Hide, 115200);
    TFeed Take;
    std::vector<uint8_t> Garbled;
    for (int i = 0; i < 200; ++i) Garbled.push_back(uint8_t(0x80 | (i * 37 % 0x70)));  // no FE, no FD
    Take(Pipeline, Bytes("FE FE 94 E0 03 FD"), Noon);
    Take(Pipeline, Garbled, Noon + std::chrono::milliseconds(5));
    EXPECT_TRUE(Pipeline.MostlyNoise());
    EXPECT_EQ(Pipeline.Stray(), 200u);
    EXPECT_EQ(Pipeline.Statistics().back(), NoiseWarning);
}

// However many requests go unanswered, what waits stays bounded, and each
// is said once.
TEST(PipelineTest, UnansweredRequestsKeepNoMemory) {
    TLines Out;
    TFramePipeline Pipeline(Out, TControllerFrames::Hide);
    TFeed Take;
    for (int i = 0; i < 100000; ++i) {
        const uint8_t Sub = uint8_t(i % 100);
        std::vector<uint8_t> Request = Bytes("FE FE 94 E0 14");
        Request.push_back(uint8_t(Sub / 10 * 16 + Sub % 10));
        Request.push_back(0xFD);
        Take(Pipeline, Request, Noon + std::chrono::microseconds(i * 100));
    }
    Pipeline.Expire(Noon + std::chrono::seconds(60));
    std::size_t Notes = 0;
    for (const std::string& Line : Out.Lines) Notes += Line.starts_with("no answer") ? 1 : 0;
    EXPECT_EQ(Notes, 100000u - 0u) << "every request is said once";
    EXPECT_FALSE(Pipeline.Due());
}
