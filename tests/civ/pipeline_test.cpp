// The frame pipeline: the same lines and counts whichever receiver found the
// frames, with time stamps, filters and a shared port's marks.
#include "civ/quarlo_pipeline.h"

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

TEST(PipelineTest, TheBytesOfAPortAndTheFramesOfTheWindowsReceiverGiveTheSameLinesAndCounts) {
    // The numbers as the table writes them.
    if (RegionalSeparators().Thousands != English.Thousands || RegionalSeparators().Decimal != English.Decimal)
        GTEST_SKIP() << "the table's numbers are written with ',' and '.'";
    TLines FromBytes, FromFrames;
    TFramePipeline Monitor(FromBytes, TRxEcho::Hide), Window(FromFrames, TRxEcho::Hide);
    TRxState State = rsIdle;
    TCivFrame* Frame = nullptr;
    uint64_t Broken = 0;
    for (const received::Case& Case : received::Cases()) {
        SCOPED_TRACE(Case.Name);
        FromBytes.Lines.clear();
        FromFrames.Lines.clear();
        const std::vector<uint8_t> Stream(Case.Stream.begin(), Case.Stream.end());
        Monitor.Take(Stream, Noon);
        for (uint8_t Byte : Stream)
            if (TCivFrame* Done = ReceiveCivByte(State, Frame, Byte, TRxEcho::Hide, Window.Tally())) {
                Window.TakeFrame(*Done, Noon);
                delete Done;
            }
        EXPECT_EQ(FromBytes.Lines, Case.Lines);
        EXPECT_EQ(FromFrames.Lines, Case.Lines);
        Broken += uint64_t(Case.Broken);
        EXPECT_EQ(Monitor.Broken(), Broken);
        EXPECT_EQ(Window.Broken(), Broken);
        EXPECT_EQ(Window.Frames(), Monitor.Frames());
    }
    delete Frame;
}

TEST(PipelineTest, StampsFiltersAndCountsSinceTheLastReset) {
    TLines Out;
    TFramePipeline Pipeline(Out, TRxEcho::Hide);
    Pipeline.SetFilter({{}, ParseFrameSpecs("27")});
    Pipeline.Take(Bytes("FE FE E0 94 FB FD FE FE 00 94 27 00 00 01 11 FD FE FE E0 94 FE FE E0 94 FA FD"), Noon);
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
    Pipeline.Take(Bytes("FE FE E0 94 FB FD"), Noon + std::chrono::milliseconds(5));
    ASSERT_EQ(Out.Lines.size(), 1u);
    // "HH:MM:SS.005 " in local time, then the line.
    EXPECT_EQ(Out.Lines[0].substr(8, 5), ".005 ");
    EXPECT_EQ(Out.Lines[0].substr(13, 9), "94 E0 FB ");
    EXPECT_EQ(Pipeline.Frames(), 1u);
}

TEST(PipelineTest, ASharedPortsLinesCarryTheirSideAndEchoAndItsCountsOutliveTheShare) {
    TLines Out;
    TFramePipeline Pipeline(Out, TRxEcho::Hide, 9600);
    Pipeline.Take(TSide::Program, Bytes("FE FE 94 E0 03 FD"), Noon);
    EXPECT_TRUE(Out.Lines.empty()) << "waits for its echo";
    ASSERT_TRUE(Pipeline.Due());
    Pipeline.Take(TSide::Bus, Bytes("FE FE 94 E0 03 FD FE FE E0 94 03 00 40 07 14 00 FD FE FE E0 94 FE"),
                  Noon + std::chrono::milliseconds(20));
    ASSERT_EQ(Out.Lines.size(), 2u);
    EXPECT_EQ(Out.Lines[0].substr(0, 12), ">> E0 94 03 ");
    EXPECT_TRUE(Out.Lines[0].ends_with(" [echo ok]")) << Out.Lines[0];
    EXPECT_EQ(Out.Lines[1].substr(0, 12), "<< 94 E0 03 ");
    EXPECT_EQ(Pipeline.Frames(), 2u) << "an echo is no frame of its own";
    EXPECT_FALSE(Pipeline.Due());
    EXPECT_EQ(Pipeline.Broken(), 1u) << "the frame cut by an FE";
    Pipeline.Take(TSide::Program, Bytes("FE FE 94 E0 04 FD"), Noon + std::chrono::milliseconds(40));
    Pipeline.SetSpeed(19200);  // the share ends: what waits is shown, the counts stay
    ASSERT_EQ(Out.Lines.size(), 3u);
    EXPECT_EQ(Out.Lines[2].substr(0, 12), ">> E0 94 04 ");
    EXPECT_EQ(Pipeline.Broken(), 1u);
    EXPECT_EQ(Pipeline.Frames(), 3u);
}

}  // namespace
