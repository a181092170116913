// The frame receiver and the display line: byte streams in, lines out.
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_receiver.h"

#include "ReceivedLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr TNumberSeparators English{',', '.'};

std::vector<std::string> LinesOf(TCivReceiver& Receiver, const std::string& Stream) {
    std::vector<std::string> Lines;
    for (char Byte : Stream)
        if (const TCivFrame* Frame = Receiver.Receive(uint8_t(Byte))) {
            Lines.emplace_back();
            AppendFrameLine(Lines.back(), *Frame, English);
        }
    return Lines;
}

TEST(Receiver, EveryStreamGivesItsLinesAndCountsItsBrokenFrames) {
    // One receiver for the whole table: every stream leaves it idle. Frames
    // of the controller (E0) are received as any other.
    TCivReceiver Receiver;
    uint64_t Frames = 0, Broken = 0, Bytes = 0;
    for (const received::Case& Case : received::Cases()) {
        SCOPED_TRACE(Case.Name);
        const std::vector<std::string>& Expected = Case.EchoLines.empty() ? Case.Lines : Case.EchoLines;
        EXPECT_EQ(LinesOf(Receiver, Case.Stream), Expected);
        EXPECT_EQ(Receiver.State(), rsIdle);
        Frames += Expected.size();
        Broken += uint64_t(Case.Broken);
        Bytes += Case.Stream.size();
        EXPECT_EQ(Receiver.Frames(), Frames);
        EXPECT_EQ(Receiver.Broken(), Broken);
        EXPECT_EQ(Receiver.Tally().Bytes, Bytes);
    }
    // Collect hands the counts on and begins them again.
    const TRxCounts Counts = Receiver.Collect();
    EXPECT_EQ(Counts.Frames, Frames);
    EXPECT_EQ(Counts.Broken, Broken);
    EXPECT_EQ(Counts.Bytes, Bytes);
    EXPECT_EQ(Receiver.Frames(), 0u);
    EXPECT_EQ(Receiver.Tally().Bytes, 0u);
}

TEST(Receiver, AFrameSpreadOverManyCallsEndsWithItsEndByte) {
    TCivReceiver Receiver;
    const std::string Stream = received::Bytes("FE FE E0 58 03 00 50 22 45 01 FD");
    const std::vector<TRxState> States = {rsSync, rsToAdr, rsFmAdr, rsCmd, rsData, rsData,
                                          rsData, rsData, rsData, rsData, rsIdle};
    for (std::size_t i = 0; i < Stream.size(); ++i) {
        const TCivFrame* Frame = Receiver.Receive(uint8_t(Stream[i]));
        EXPECT_EQ(Frame != nullptr, i + 1 == Stream.size()) << i;
        EXPECT_EQ(Receiver.State(), States[i]) << i;
    }
}

TEST(Receiver, TheRecordHoldsTheFrameWithItsFirstDataBytesZeroed) {
    TRxState State = rsIdle;
    TCivFrame* Frame = nullptr;
    TCivFrame* Done = nullptr;
    for (char Byte : received::Bytes("FE FE E0 58 14 01 FD")) {
        ASSERT_EQ(Done, nullptr);
        Done = ReceiveCivByte(State, Frame, uint8_t(Byte));
    }
    ASSERT_NE(Done, nullptr);
    EXPECT_EQ(Frame, nullptr) << "the completed record is handed over";
    EXPECT_EQ(Done->FmAdr, 0x58);
    EXPECT_EQ(Done->ToAdr, civ::Controller);
    EXPECT_EQ(Done->Cmd, civ::CmdLevel);
    EXPECT_EQ(Done->Len, 1);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(Done->Data[i], 0) << i;  // the decoder reads them without Len
    EXPECT_EQ(Done->Next, nullptr);
    delete Done;

    // Abandoned midway: the record under construction is released.
    for (char Byte : received::Bytes("FE FE E0 58 14 01")) ReceiveCivByte(State, Frame, uint8_t(Byte));
    ASSERT_NE(Frame, nullptr);
    EXPECT_EQ(Frame->Len, 1);
    State = rsFmAdr;  // as if a from-address were due: F5 is none
    EXPECT_EQ(ReceiveCivByte(State, Frame, 0xF5), nullptr);
    EXPECT_EQ(Frame, nullptr);
    EXPECT_EQ(State, rsIdle);

    // An FE in the data ends the frame; it may be the next frame's first.
    for (char Byte : received::Bytes("FE FE E0 58 14 01")) ReceiveCivByte(State, Frame, uint8_t(Byte));
    ASSERT_NE(Frame, nullptr);
    EXPECT_EQ(ReceiveCivByte(State, Frame, 0xFE), nullptr);
    EXPECT_EQ(Frame, nullptr);
    EXPECT_EQ(State, rsSync);
    // A run of FE keeps one record for the frame to come.
    EXPECT_EQ(ReceiveCivByte(State, Frame, 0xFE), nullptr);
    TCivFrame* const Record = Frame;
    ASSERT_NE(Record, nullptr);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(ReceiveCivByte(State, Frame, 0xFE), nullptr);
    EXPECT_EQ(Frame, Record);
    EXPECT_EQ(State, rsToAdr);
    ReceiveCivByte(State, Frame, 0xFD);
    EXPECT_EQ(Frame, nullptr);
}

TEST(Receiver, TheControllerAddressIsTakenAsSenderAndReceiver) {
    TCivReceiver Receiver;
    EXPECT_EQ(LinesOf(Receiver, received::Bytes("FE FE E0 58 FB FD")).size(), 1u);
    EXPECT_EQ(LinesOf(Receiver, received::Bytes("FE FE 58 E0 FB FD")).size(), 1u);
    EXPECT_EQ(Receiver.Broken(), 0u);
}

// Over the network a scope sweep is one frame of about 700 data bytes.
TEST(Receiver, AFrameHoldsAThousandDataBytesAndNoMore) {
    TCivReceiver Receiver;
    const std::string Whole = received::LongFrame(1024);
    const TCivFrame* Frame = nullptr;
    for (char Byte : Whole) Frame = Receiver.Receive(uint8_t(Byte));
    ASSERT_NE(Frame, nullptr);
    EXPECT_EQ(Frame->Len, 1024);
    std::string Line;
    AppendFrameLine(Line, *Frame, English);
    EXPECT_EQ(Line, received::LongLine(1024));
    for (char Byte : received::LongFrame(1025)) EXPECT_EQ(Receiver.Receive(uint8_t(Byte)), nullptr);
    EXPECT_EQ(Receiver.Broken(), 1u);
}

// Bytes that belong to no frame: what a wrong speed or a collision leaves.
TEST(Receiver, CountsTheBytesThatBelongToNoFrame) {
    struct Stray {
        const char* Stream;
        uint64_t Bytes;
    };
    const Stray Cases[] = {
        {"FE FE E0 58 03 FD", 0},
        {"11 22 FD FB FE FE E0 58 03 FD", 4},
        {"FE 94 E0 14 02 FC", 6},                    // a frame that lost an FE
        {"FE FE E0 58 14 01 FE FE E0 58 03 FD", 6},  // cut short by the next
        {"FE FE FE FE FE E0 58 03 FD", 0},           // a long preamble is part of its frame
        {"FE FE 58 E0 03 00 FD", 0},                 // the controller's own
        {"FE FE 58 E0 03 00 FD 33", 1},
        {"FE FE E0 58 FC FD", 6},  // the jam code where the command belongs
    };
    for (const Stray& Case : Cases) {
        SCOPED_TRACE(Case.Stream);
        TCivReceiver Receiver;
        for (char Byte : received::Bytes(Case.Stream)) Receiver.Receive(uint8_t(Byte));
        EXPECT_EQ(Receiver.Tally().Stray, Case.Bytes);
    }
}

TEST(FrameLine, AppendsToWhatTheLineHoldsAndPadsFromThere) {
    TCivFrame Frame;
    Frame.FmAdr = 0x58;
    Frame.ToAdr = civ::Controller;
    Frame.Cmd = civ::Ok;
    std::string Line = "12:00:00.000 ";
    AppendFrameLine(Line, Frame, English);
    EXPECT_EQ(Line, "12:00:00.000 " + received::MarkerLine);
    // The same text with the regional separators; this frame has no number.
    std::string Plain;
    AppendFrameLine(Plain, Frame);
    EXPECT_EQ(Plain, received::MarkerLine);
}

}  // namespace
