// Frame filters: the parser and the matcher against the shared tables.
#include "FilterCases.h"

#include "civ/quarlo_filter.h"
#include "civ/quarlo_pipeline.h"

#include <gtest/gtest.h>

namespace {

// Every spec of the list, through the parser of lists.
std::vector<TFrameSpec> Parse(const std::vector<std::string>& Texts) {
    std::vector<TFrameSpec> Specs;
    for (const std::string& Text : Texts)
        for (const TFrameSpec& Spec : ParseFrameSpecs(Text)) Specs.push_back(Spec);
    return Specs;
}

struct TFrameLines : TLineSink {
    int Frames = 0;
    void Line(const std::string&, TLineKind Kind) override { Frames += Kind == TLineKind::Frame; }
};

// Through the pipeline, as the window and the monitor filter.
TEST(FrameFilter, TheTableOfSpecsAgainstTheTableOfFrames) {
    for (const FilterCase& Case : FilterCases) {
        TFrameLines Lines;
        TFramePipeline Pipeline(Lines, TControllerFrames::Hide);
        Pipeline.SetFilter({Parse(Case.Only), Parse(Case.Hide)});
        TCivReceiver Receiver;
        std::string Shown;
        for (const FilterFrame& F : FilterFrames) {
            const int Before = Lines.Frames;
            for (uint8_t Byte : F.Bytes)
                if (const TCivFrame* Frame = Receiver.Receive(Byte)) Pipeline.Received({Frame, Receiver.Collect(), {}});
            if (Lines.Frames > Before) Shown += F.Name;
        }
        EXPECT_EQ(Shown, Case.Shown) << "only " << ::testing::PrintToString(Case.Only) << " hide "
                                     << ::testing::PrintToString(Case.Hide);
    }
}

TEST(FrameFilter, SpecsParseIntoTheirKinds) {
    EXPECT_EQ(ParseFrameSpec("27"), (TFrameSpec{TFrameSpec::Command, 0x27, 0, 0}));
    EXPECT_EQ(ParseFrameSpec("27.00"), (TFrameSpec{TFrameSpec::SubCommand, 0x27, 0x00, 0}));
    EXPECT_EQ(ParseFrameSpec("@94"), (TFrameSpec{TFrameSpec::Address, 0, 0, 0x94}));
    EXPECT_EQ(ParseFrameSpec("f"), (TFrameSpec{TFrameSpec::Command, 0x0F, 0, 0}));
    EXPECT_EQ(ParseFrameSpecs(" 03, @58\t1A.05 ").size(), 3u);
    EXPECT_TRUE(ParseFrameSpecs(" , ").empty());
}

TEST(FrameFilter, BadSpecsAreRefusedWithTheirText) {
    for (const std::string& Bad : BadFilterSpecs) {
        try {
            ParseFrameSpec(Bad);
            ADD_FAILURE() << Bad << " was taken";
        } catch (const TFrameSpecError& E) {
            EXPECT_NE(std::string(E.what()).find("\"" + Bad + "\""), std::string::npos) << E.what();
        }
    }
    EXPECT_THROW(ParseFrameSpec(""), TFrameSpecError);
    EXPECT_THROW(ParseFrameSpecs("03 zz"), TFrameSpecError);
}

TEST(FrameFilter, ASubCommandNeedsAFirstDataByte) {
    TCivFrame Frame{};
    Frame.Cmd = 0x14;
    Frame.Len = 0;  // Data[0] reads 0, but no byte came
    EXPECT_FALSE(ParseFrameSpec("14.00").Matches(Frame));
    Frame.Len = 1;
    EXPECT_TRUE(ParseFrameSpec("14.00").Matches(Frame));
}

} // namespace
