// A shared port's conversation: every frame once, in order, with its side,
// the echo of the program's frames matched on a one-wire bus.
#include "civ/quarlo_echoes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> Bytes(const std::string& Hex) {
    std::vector<uint8_t> out;
    for (std::size_t at = 0; at + 1 < Hex.size() + 1; at += 3) out.push_back(uint8_t(std::stoi(Hex.substr(at, 2), nullptr, 16)));
    return out;
}

// ">> E0 58 03 ok": side, the frame's addresses, command and data, and
// what came back of it.
std::string Text(const TSharedFrame& F) {
    std::string text = F.Side == TSide::Program ? ">>" : "<<";
    char hex[4];
    auto put = [&](uint8_t b) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        text += hex;
    };
    put(F.Frame.FmAdr);
    put(F.Frame.ToAdr);
    put(F.Frame.Cmd);
    for (int i = 0; i < F.Frame.Len; ++i) put(F.Frame.Data[i]);
    static const char* const notes[] = {"", " ok", " changed", " missing"};
    return text + notes[int(F.Echo)];
}

// What the conversation shows, collected.
TShareConversation::TShow Collect(std::vector<TSharedFrame>& Out) {
    return [&Out](const TSharedFrame& Shown) { Out.push_back(Shown); };
}

struct Step {
    TSide Side;
    std::string Hex;
    int Ms;  // arrival, from the start
};

struct Case {
    const char* Name;
    std::vector<Step> Steps;
    std::vector<std::string> Shown;  // after the last step, before the end
    std::vector<std::string> AtEnd;  // what the end gives out
};

constexpr TSide P = TSide::Program, B = TSide::Bus;

const Case Cases[] = {
    {"a one-wire bus: the echo is noted on the frame and is no line of its own",
     {{P, "FE FE 58 E0 03 FD", 0}, {B, "FE FE 58 E0 03 FD", 5}, {B, "FE FE E0 58 03 00 40 07 14 00 FD", 20}},
     {">> E0 58 03 ok", "<< 58 E0 03 00 40 07 14 00"},
     {}},
    {"frames split anywhere and noise between them, on both sides",
     {{P, "00 FE", 0}, {P, "FE 58 E0", 1}, {P, "05 00 40 07 14 00 FD 33", 2}, {B, "FE FE 58", 8}, {B, "E0 05 00 40 07", 9},
      {B, "14 00 FD 11 FE FE E0", 15}, {B, "58 FB FD", 16}},
     {">> E0 58 05 00 40 07 14 00 ok", "<< 58 E0 FB"},
     {}},
    {"a line without echo: the answer comes first and the frame is shown before it",
     {{P, "FE FE 58 E0 04 FD", 0}, {B, "FE FE E0 58 04 01 01 FD", 12}},
     {">> E0 58 04", "<< 58 E0 04 01 01"},
     {}},
    {"a collision: the frame came back changed, and what came is shown too",
     {{P, "FE FE 58 E0 03 FD", 0}, {B, "FE FE 58 E0 01 FD", 5}},
     {">> E0 58 03 changed", "<< E0 58 01"},
     {}},
    {"no answer and no echo: the frame is shown once its echo is overdue",
     {{P, "FE FE 58 E0 03 FD", 0}, {B, "00", 500}},
     {">> E0 58 03"},
     {}},
    {"frames the program sends one after the other each find their echo",
     {{P, "FE FE 58 E0 03 FD FE FE 58 E0 04 FD", 0}, {B, "FE FE 58 E0 03 FD", 5}, {B, "FE FE 58 E0 04 FD", 10}},
     {">> E0 58 03 ok", ">> E0 58 04 ok"},
     {}},
    {"frames from E0 on the bus alone are shown: they are not ours",
     {{B, "FE FE 58 E0 03 FD", 0}},
     {"<< E0 58 03"},
     {}},
    {"a frame that still waits for its echo is shown at the end",
     {{P, "FE FE 58 E0 03 FD", 0}},
     {},
     {">> E0 58 03"}},
    {"the echo of the first frame garbled, the second's whole: each frame gets its own",
     {{P, "FE FE 94 E1 15 02 FD FE FE 94 E1 1B 00 FD", 0}, {B, "FE 94 E0 14 02 FC", 3}, {B, "FE FE 94 E1 1B 00 FD", 6}},
     {">> E1 94 15 02 changed", ">> E1 94 1B 00 ok"},
     {}},
    {"a garbled echo and nothing else: changed once it is due",
     {{P, "FE FE 94 E1 15 02 FD", 0}, {B, "FE FE 94 E0 14 02 FC", 3}, {B, "00", 400}},
     {">> E1 94 15 02 changed"},
     {}},
    {"a few stray bytes are no echo",
     {{P, "FE FE 94 E1 15 02 FD", 0}, {B, "11 22", 3}, {B, "00", 400}},
     {">> E1 94 15 02"},
     {}},
    {"a radio frame that was under way before the echo: shown after the frame, which keeps its note",
     {{P, "FE FE 94 E1 03 FD", 0}, {B, "FE FE 00 94 00 00 40 07 14 00 FD", 1}, {B, "FE FE 94 E1 03 FD", 4}},
     {">> E1 94 03 ok", "<< 94 00 00 00 40 07 14 00"},
     {}},
    {"on a line that echoes, an echo that never came is said",
     {{P, "FE FE 94 E1 03 FD", 0}, {B, "FE FE 94 E1 03 FD", 2}, {P, "FE FE 94 E1 04 FD", 50}, {B, "00", 500}},
     {">> E1 94 03 ok", ">> E1 94 04 missing"},
     {}},
    {"two frames in a row, only the second's echo: the first's will not come any more",
     {{P, "FE FE 94 E1 03 FD FE FE 94 E1 04 FD", 0}, {B, "FE FE 94 E1 04 FD", 6}},
     {">> E1 94 03 missing", ">> E1 94 04 ok"},
     {}},
    {"the radio's answer to a frame whose echo was garbled",
     {{P, "FE FE 94 E1 03 FD", 0}, {B, "FE 94 E1 03 FC", 2}, {B, "FE FE E1 94 03 00 40 07 14 00 FD", 20}},
     {">> E1 94 03 changed", "<< 94 E1 03 00 40 07 14 00"},
     {}},
};

}  // namespace

TEST(ShareConversationTest, EveryFrameOnceInOrderWithItsSideAndEcho) {
    const TWallTime start{std::chrono::seconds(1765966530)};
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TSharedFrame> out;
        TShareConversation conversation(9600, Collect(out));
        for (const Step& s : c.Steps) conversation.Arrived(s.Side, Bytes(s.Hex), start + std::chrono::milliseconds(s.Ms));
        std::vector<std::string> shown;
        for (const TSharedFrame& f : out) shown.push_back(Text(f));
        EXPECT_EQ(shown, c.Shown);
        out.clear();
        conversation.Flush();
        shown.clear();
        for (const TSharedFrame& f : out) shown.push_back(Text(f));
        EXPECT_EQ(shown, c.AtEnd);
        EXPECT_EQ(conversation.EchoDue(), std::nullopt);
    }
}

TEST(ShareConversationTest, TheEchoIsAwaitedForTheFramesTimeOnTheLineAndNoLonger) {
    const TWallTime start{std::chrono::seconds(1765966530)};
    for (uint32_t speed : {1200u, 9600u, 115200u}) {
        SCOPED_TRACE(speed);
        std::vector<TSharedFrame> out;
        TShareConversation conversation(speed, Collect(out));
        EXPECT_EQ(conversation.EchoDue(), std::nullopt);
        conversation.Arrived(P, Bytes("FE FE 58 E0 05 00 40 07 14 00 FD"), start);
        ASSERT_TRUE(conversation.EchoDue());
        const auto wait = *conversation.EchoDue() - start;
        const auto onLine = std::chrono::microseconds(11 * 10 * 1000000LL / speed);
        EXPECT_GT(wait, onLine);
        EXPECT_LE(wait, onLine + 200ms) << "not much more than the frame takes";
        conversation.Expire(*conversation.EchoDue() - 1us);
        EXPECT_TRUE(out.empty()) << "still waiting";
        conversation.Expire(*conversation.EchoDue());
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].At, start) << "shown with the time it came";
    }
}

// Frames written in one go pass the line one after the other: the echo of
// the last comes when all of them have passed, and is still awaited.
TEST(ShareConversationTest, TheEchoesOfFramesWrittenInOneGoAreAwaitedInTurn) {
    const TWallTime start{std::chrono::seconds(1765966530)};
    std::vector<TSharedFrame> out;
    TShareConversation conversation(9600, Collect(out));
    constexpr int Frames = 30;  // 180 bytes: 188 ms at 9600 baud
    std::string burst;
    for (int i = 0; i < Frames; ++i) burst += (i ? " " : "") + std::string("FE FE 58 E0 03 FD");
    conversation.Arrived(P, Bytes(burst), start);
    for (int i = 1; i <= Frames; ++i) {
        const auto passed = start + std::chrono::microseconds(i * 6 * 10 * 1000000LL / 9600);
        conversation.Expire(passed);
        conversation.Arrived(B, Bytes("FE FE 58 E0 03 FD"), passed + 2ms);
    }
    std::vector<std::string> shown;
    for (const TSharedFrame& f : out) shown.push_back(Text(f));
    EXPECT_EQ(shown, std::vector<std::string>(Frames, ">> E0 58 03 ok"));
}

// A program that writes far faster than the line, and a bus that answers
// nothing: what waits for an echo stays bounded, and every frame is shown
// once, in order.
TEST(ShareConversationTest, AFloodOfFramesWithoutEchoesStaysBounded) {
    const TWallTime start{std::chrono::seconds(1765966530)};
    std::vector<TSharedFrame> out;
    TShareConversation conversation(9600, Collect(out));
    const std::vector<uint8_t> frame = Bytes("FE FE 58 E0 03 FD");
    std::size_t shown = 0;
    for (int i = 0; i < 100000; ++i) {
        conversation.Arrived(P, frame, start);  // all at once: none is due yet
        shown += out.size();
        out.clear();
    }
    EXPECT_GE(shown, 100000u - 300u) << "no more than a few hundred are held";
    conversation.Flush();
    EXPECT_EQ(shown + out.size(), 100000u);
}

// Many frames in one piece (what a share reads at once: up to 4 KB, some
// 680 short frames): however they come, no more than MaxHeld are held at
// any moment, and each is shown once.
TEST(ShareConversationTest, ManyFramesInOnePieceAreNeverHeldBeyondTheBound) {
    const TWallTime start{std::chrono::seconds(1765966530)};
    struct Piece {
        const char* Name;
        const char* Before;  // a frame of the program that waits for its echo first, or none
        TSide Side;
    };
    const Piece pieces[] = {
        {"the program's frames", "", P},
        {"the bus's frames, nothing waiting", "", B},
        {"the bus's frames behind one that waits for its echo", "FE FE 58 E0 04 FD", B},
    };
    constexpr std::size_t Frames = 4092 / 6;
    std::string piece;
    for (std::size_t i = 0; i < Frames; ++i) piece += (i ? " " : "") + std::string("FE FE 94 E0 03 FD");
    for (const Piece& p : pieces) {
        SCOPED_TRACE(p.Name);
        const TShareConversation* watched = nullptr;
        std::size_t shown = 0, mostHeld = 0;
        TShareConversation conversation(115200, [&](const TSharedFrame&) {
            ++shown;
            mostHeld = std::max(mostHeld, watched->Held());
        });
        watched = &conversation;
        std::size_t sent = Frames;
        if (*p.Before) {
            conversation.Arrived(P, Bytes(p.Before), start);
            ++sent;
        }
        conversation.Arrived(p.Side, Bytes(piece), start + 1ms);
        mostHeld = std::max(mostHeld, conversation.Held());
        EXPECT_LE(mostHeld, TShareConversation::MaxHeld);
        conversation.Flush();
        EXPECT_EQ(shown, sent) << "each frame once";
        EXPECT_EQ(conversation.Held(), 0u);
    }
}
