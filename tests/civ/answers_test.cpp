// Which frame answers which request.
#include "civ/quarlo_answers.h"

#include "ReceivedLines.h"
#include "civ/quarlo_receiver.h"

#include <gtest/gtest.h>

namespace {

TCivFrame FrameOf(const std::string& Hex) {
    TCivReceiver Receiver;
    for (char Byte : received::Bytes(Hex))
        if (const TCivFrame* Frame = Receiver.Receive(uint8_t(Byte))) return *Frame;
    ADD_FAILURE() << Hex << " is no frame";
    return {};
}

struct Pair {
    const char* Request;
    const char* Reply;
    bool Answers;
};

constexpr Pair Pairs[] = {
    {"FE FE 94 E0 03 FD", "FE FE E0 94 03 00 40 07 14 00 FD", true},
    {"FE FE 94 E0 03 FD", "FE FE E0 94 FB FD", true},
    {"FE FE 94 E0 05 00 40 07 14 00 FD", "FE FE E0 94 FA FD", true},
    // What else the radio sends meanwhile is no answer.
    {"FE FE 94 E0 03 FD", "FE FE E0 94 27 00 00 01 11 FD", false},
    {"FE FE 94 E0 03 FD", "FE FE 00 94 00 00 40 07 14 00 FD", false},
    {"FE FE 94 E0 03 FD", "FE FE E0 94 04 01 01 FD", false},
    // Another radio, another controller, the request's own echo.
    {"FE FE 94 E0 03 FD", "FE FE E0 A4 03 00 40 07 14 00 FD", false},
    {"FE FE 94 E0 03 FD", "FE FE E1 94 03 00 40 07 14 00 FD", false},
    {"FE FE 94 E0 03 FD", "FE FE 94 E0 03 FD", false},
    // The sub-command names what was asked.
    {"FE FE 94 E0 14 01 FD", "FE FE E0 94 14 01 00 80 FD", true},
    {"FE FE 94 E0 14 01 FD", "FE FE E0 94 14 02 00 80 FD", false},
    {"FE FE 94 E0 15 02 FD", "FE FE E0 94 15 02 01 20 FD", true},
    {"FE FE 94 E0 15 02 FD", "FE FE E0 94 15 11 01 20 FD", false},
    // A menu item: its number too.
    {"FE FE 94 E0 1A 05 00 71 FD", "FE FE E0 94 1A 05 00 71 01 FD", true},
    {"FE FE 94 E0 1A 05 00 71 FD", "FE FE E0 94 1A 05 00 72 01 FD", false},
    {"FE FE 94 E0 1A 06 FD", "FE FE E0 94 1A 06 01 01 FD", true},
    // A command for the main or sub receiver: the receiver and the inner command.
    {"FE FE 98 E0 29 01 14 01 FD", "FE FE E0 98 29 01 14 01 00 80 FD", true},
    {"FE FE 98 E0 29 01 14 01 FD", "FE FE E0 98 29 00 14 01 00 80 FD", false},
    {"FE FE 98 E0 29 01 14 01 FD", "FE FE E0 98 29 01 14 02 00 80 FD", false},
    // Commands that carry their value at once.
    {"FE FE 94 E0 11 FD", "FE FE E0 94 11 20 FD", true},
    {"FE FE 94 E0 0F FD", "FE FE E0 94 0F 01 FD", true},
    // A request to all is answered by anyone but its sender.
    {"FE FE 00 E0 19 00 FD", "FE FE E0 94 19 00 94 FD", true},
    {"FE FE 00 E0 19 00 FD", "FE FE E0 E0 19 00 94 FD", false},
};

TEST(AnswersTest, AReplyAnswersOnlyTheRequestItRepeats) {
    for (const Pair& P : Pairs) {
        SCOPED_TRACE(std::string(P.Request) + " / " + P.Reply);
        EXPECT_EQ(Answers(FrameOf(P.Request), FrameOf(P.Reply)), P.Answers);
    }
}

TEST(AnswersTest, ARequestGoesFromAControllerToOneRadio) {
    EXPECT_TRUE(IsRequest(FrameOf("FE FE 94 E0 03 FD")));
    EXPECT_TRUE(IsRequest(FrameOf("FE FE 94 EF 14 01 FD")));
    EXPECT_FALSE(IsRequest(FrameOf("FE FE 00 E0 19 00 FD"))) << "to all";
    EXPECT_FALSE(IsRequest(FrameOf("FE FE E1 E0 03 FD"))) << "to another controller";
    EXPECT_FALSE(IsRequest(FrameOf("FE FE E0 94 03 00 40 07 14 00 FD"))) << "a radio's answer";
    EXPECT_FALSE(IsRequest(FrameOf("FE FE 94 E0 FB FD"))) << "an acknowledgement";
}

// A clock that goes back between a request and its answer gives no
// negative time; where the bytes end, every request still waiting is out,
// with the time it had waited by then (its whole wait when that ran out).
TEST(AnswersTest, TimesNeverGoBelowNothingAndTheEndLeavesNoRequestWaiting) {
    using namespace std::chrono_literals;
    const TWallTime T0{1000s};
    TRequestPairing Pairing(500ms);
    const TCivFrame Request = FrameOf("FE FE 94 E0 03 FD");
    const TCivFrame Reply = FrameOf("FE FE E0 94 03 00 40 07 14 00 FD");
    ASSERT_TRUE(Pairing.Seen(Request, T0).Request);
    const TPaired Back = Pairing.Seen(Reply, T0 - 10s);
    ASSERT_TRUE(Back.Answer);
    EXPECT_EQ(Back.Answer->After, 0us);

    struct Case {
        std::chrono::milliseconds Asked;  // after T0
        std::chrono::milliseconds Waited;
    };
    const Case Cases[] = {{0ms, 500ms}, {300ms, 200ms}, {500ms, 0ms}, {900ms, 0ms}};
    for (const Case& C : Cases) Pairing.Seen(Request, T0 + C.Asked);
    std::vector<TUnanswered> Out;
    Pairing.End(T0 + 500ms, Out);
    EXPECT_EQ(Pairing.Waiting(), 0u);
    ASSERT_EQ(Out.size(), std::size(Cases));
    for (std::size_t i = 0; i < Out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Out[i].Waited, Cases[i].Waited);
        EXPECT_EQ(Out[i].At, std::max(T0 + 500ms, T0 + Cases[i].Asked));
    }
}

}  // namespace
