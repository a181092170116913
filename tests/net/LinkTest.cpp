// One stream's link: numbered packets given on in order and once, gaps
// asked for and given up, the peer's requests answered from a bounded
// window, hello and pings, and no wake-up when nothing is due.
#include "net/IcomLink.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace net;
using std::chrono::milliseconds;

constexpr uint32_t Me = 0x11111111, Peer = 0x22222222;

// A CI-V data packet of the peer with sequence number Seq, carrying Seq.
TBytes Data(uint16_t Seq) {
    const uint8_t Bytes[] = {uint8_t(Seq >> 8), uint8_t(Seq)};
    TBytes B = MakeCivData(0, Bytes, Peer, Me);
    SetSeq(B, Seq);
    return B;
}
TBytes Idle(uint16_t Seq) { return MakeControl(ptData, Seq, Peer, Me); }

struct TReceiver {
    TLink Link{TLink::TRole::Radio, TStreamKind::Civ, Me};
    TTime Now{std::chrono::seconds(10)};
    TLink::TOut Out;

    void Give(const TBytes& B) {
        const TPacket P = ParsePacket(TStreamKind::Civ, B);
        ASSERT_NE(P.Kind, TKind::Invalid);
        Link.Receive(P, B, Now, Out);
    }
    // The numbers carried by the packets given on.
    std::vector<uint16_t> Taken() {
        std::vector<uint16_t> Seqs;
        while (auto D = Link.TakeInOrder()) {
            const TPacket P = ParsePacket(TStreamKind::Civ, *D);
            const auto& C = std::get<TCivData>(P.Body);
            Seqs.push_back(uint16_t(C.Bytes[0] << 8 | C.Bytes[1]));
        }
        return Seqs;
    }
    void Advance(TTime By) {
        Now += By;
        Link.Tick(Now, Out);
    }
    // The numbers asked for in what went out, which is then forgotten.
    std::vector<uint16_t> Asked() {
        std::vector<uint16_t> Seqs;
        for (const TBytes& B : Out) {
            const TPacket P = ParsePacket(TStreamKind::Civ, B);
            if (P.Kind != TKind::Retransmit) continue;
            for (auto [First, Last] : std::get<TRetransmit>(P.Body).Ranges)
                for (uint16_t S = First;; ++S) {
                    Seqs.push_back(S);
                    if (S == Last) break;
                }
        }
        Out.clear();
        return Seqs;
    }
};

using TSeqs = std::vector<uint16_t>;

TEST(Link, GivesPacketsOnInOrderAndOnce) {
    struct Case {
        const char* Name;
        TSeqs Arrive;
        TSeqs Given;
    } Cases[] = {
        {"in order", {1, 2, 3}, {1, 2, 3}},
        {"swapped", {1, 3, 2, 4}, {1, 2, 3, 4}},
        {"repeated", {1, 1, 2, 2, 1, 3}, {1, 2, 3}},
        {"backwards", {4, 3, 2, 1}, {1, 2, 3, 4}},  // 4 is small: counted from 1
        {"numbering under way", {1000, 1001, 1003, 1002}, {1000, 1001, 1002, 1003}},
        {"across the wrap", {65534, 0, 65535, 1}, {65534, 65535, 0, 1}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TReceiver R;
        TSeqs Given;
        for (uint16_t S : C.Arrive) {
            R.Give(Data(S));
            for (uint16_t T : R.Taken()) Given.push_back(T);
        }
        EXPECT_EQ(Given, C.Given);
        EXPECT_EQ(R.Link.Duplicates(), C.Arrive.size() - C.Given.size());
        EXPECT_EQ(R.Link.Waiting(), 0u);
    }
}

// The window's start does not depend on which packet came first: a peer's
// first packets, held back behind later ones, are all given on, in order.
TEST(Link, TheFirstPacketsMayComeInAnyOrder) {
    for (const uint16_t First : {uint16_t(2), uint16_t(33), uint16_t(100), uint16_t(TLink::ReceiveWindow - 1)}) {
        SCOPED_TRACE(First);
        TReceiver R;
        TSeqs Given, Expected;
        R.Give(Data(First));
        for (uint16_t S = 1; S < First; ++S) {
            R.Give(Data(S));
            for (uint16_t T : R.Taken()) Given.push_back(T);
        }
        for (uint16_t S = 1; S <= First; ++S) Expected.push_back(S);
        EXPECT_EQ(Given, Expected);
        EXPECT_EQ(R.Link.Duplicates(), 0u);
    }
}

// A peer whose numbering the window can no longer follow (an outage of a
// few seconds, the receiver stopped, numbers far off): the link starts again
// where the peer is once two packets agree, at once, and counts what it
// gave up; a single stray packet changes nothing.
TEST(Link, FollowsThePeerAgainAfterAGapBeyondTheWindow) {
    struct Case {
        const char* Name;
        TSeqs After;   // what comes after 1 to 10
        TSeqs Given;   // what of it is given on
        uint64_t Lost;
    } Cases[] = {
        {"600 lost", {611, 612, 613}, {611, 612, 613}, 600},
        {"the first after the gap lost too", {612, 613}, {612, 613}, 601},
        {"held back behind the next", {612, 611, 613}, {611, 612, 613}, 600},
        {"just beyond the window", {uint16_t(11 + TLink::ReceiveWindow), uint16_t(12 + TLink::ReceiveWindow)},
         {uint16_t(11 + TLink::ReceiveWindow), uint16_t(12 + TLink::ReceiveWindow)}, TLink::ReceiveWindow},
        {"two strays that disagree, then two that agree", {5000, 20000, 20001}, {20000, 20001}, 20000 - 11},
        {"far off: the peer counts anew, nothing to count", {40000, 40001}, {40000, 40001}, 0},
        {"one stray, then on as before", {5000, 11, 12}, {11, 12}, 0},
        {"strays parted by the window going on", {5000, 11, 5001, 12}, {11, 12}, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TReceiver R;
        for (uint16_t S = 1; S <= 10; ++S) R.Give(Data(S));
        EXPECT_EQ(R.Taken().size(), 10u);
        TSeqs Given;
        for (uint16_t S : C.After) {
            R.Give(Data(S));
            for (uint16_t T : R.Taken()) Given.push_back(T);
        }
        EXPECT_EQ(Given, C.Given);
        EXPECT_EQ(R.Link.Lost(), C.Lost);
        EXPECT_EQ(R.Link.Waiting(), 0u);
    }
}

// A long gap inside the window from a peer that answers no request: every
// missing number is asked for in each period, and all are given up within
// two seconds, so that what follows goes on.
TEST(Link, GivesUpAWholeWindowOfGapsWithinTwoSeconds) {
    TReceiver R;
    R.Give(Data(1));
    const uint16_t After = uint16_t(TLink::ReceiveWindow - 1);
    R.Give(Data(After));
    EXPECT_EQ(R.Taken(), (TSeqs{1}));
    R.Advance(RetransmitPeriod);
    EXPECT_EQ(R.Asked().size(), size_t(After - 2));
    const TTime Start = R.Now;
    while (R.Taken().empty() && R.Now - Start < std::chrono::seconds(2)) R.Advance(RetransmitPeriod);
    EXPECT_LT(R.Now - Start, std::chrono::seconds(2));
    EXPECT_EQ(R.Link.Lost(), After - 2u);
    EXPECT_EQ(R.Link.NextWake(), TTime::max());
}

TEST(Link, IdlesFillNumbersAndGiveNothing) {
    TReceiver R;
    R.Give(Data(1));
    R.Give(Idle(3));
    R.Give(Idle(2));
    R.Give(Data(4));
    EXPECT_EQ(R.Taken(), (TSeqs{1, 4}));
    // An idle that stood in for a packet yields to the packet itself.
    TReceiver S;
    S.Give(Data(1));
    S.Give(Data(3));
    S.Give(Idle(2));  // not yet given on: 2 still waits
    S.Give(Data(2));
    EXPECT_EQ(S.Taken(), (TSeqs{1, 2, 3}));
}

TEST(Link, AsksForGapsThenGivesThemUp) {
    TReceiver R;
    R.Give(Data(1000));
    R.Give(Data(1003));
    EXPECT_EQ(R.Taken(), (TSeqs{1000}));
    EXPECT_TRUE(R.Asked().empty());  // a period for late ones first
    R.Advance(RetransmitPeriod);
    EXPECT_EQ(R.Asked(), (TSeqs{1001, 1002}));
    R.Give(Data(1002));
    for (int i = 1; i < TLink::MaxRequests; ++i) {
        R.Advance(RetransmitPeriod);
        EXPECT_EQ(R.Asked(), (TSeqs{1001})) << i;
    }
    EXPECT_TRUE(R.Taken().empty());
    R.Advance(RetransmitPeriod);
    EXPECT_TRUE(R.Asked().empty());
    EXPECT_EQ(R.Link.Lost(), 1u);
    EXPECT_EQ(R.Taken(), (TSeqs{1002, 1003}));
    EXPECT_EQ(R.Link.NextWake(), TTime::max());
}

TEST(Link, IgnoresJumpsAndOldNumbers) {
    TReceiver R;
    R.Give(Data(1000));
    R.Give(Data(uint16_t(1000 + TLink::ReceiveWindow)));  // too far ahead
    R.Give(Data(30000));
    R.Give(Data(999));  // behind
    R.Give(Data(1001));
    EXPECT_EQ(R.Taken(), (TSeqs{1000, 1001}));
    EXPECT_EQ(R.Link.OutOfWindow(), 2u);
    EXPECT_EQ(R.Link.Duplicates(), 1u);
    EXPECT_EQ(R.Link.Waiting(), 0u);
    EXPECT_EQ(R.Link.NextWake(), TTime::max());  // nothing missing
}

TEST(Link, KeepsTheReorderingBounded) {
    TReceiver R;
    R.Give(Data(1));
    // Everything the window holds arrives, but the one after 1.
    for (uint16_t S = 3; S < 1 + TLink::ReceiveWindow; ++S) R.Give(Data(S));
    EXPECT_EQ(R.Taken(), (TSeqs{1}));
    EXPECT_EQ(R.Link.Waiting(), TLink::ReceiveWindow - 2);
    R.Give(Data(uint16_t(2 + TLink::ReceiveWindow)));
    EXPECT_EQ(R.Link.OutOfWindow(), 1u);
    R.Give(Data(2));
    EXPECT_EQ(R.Taken().size(), TLink::ReceiveWindow - 1);
}

struct TSender {
    TLink Link{TLink::TRole::Radio, TStreamKind::Civ, Me};
    TTime Now{std::chrono::seconds(10)};
    TLink::TOut Out;

    void SendFrames(int N) {
        for (int i = 0; i < N; ++i) {
            const uint8_t B[] = {uint8_t(i)};
            Link.SendTracked(MakeCivData(0, B, Me, Peer), Now, Out);
        }
        Out.clear();
        Now += std::chrono::seconds(1);
    }
    TLink::TOut Request(uint16_t First, uint16_t Last) {
        TBytes B = MakeControl(ptRetransmit, 0, Peer, Me);
        B[0] = 0x14;
        B.insert(B.end(), {uint8_t(First), uint8_t(First >> 8), uint8_t(Last), uint8_t(Last >> 8)});
        const TPacket P = ParsePacket(TStreamKind::Civ, B);
        Link.Receive(P, B, Now, Out);
        return std::exchange(Out, {});
    }
};

TEST(Link, AnswersRequestsFromItsWindow) {
    TSender S;
    S.SendFrames(TLink::SendWindow + 100);  // numbers 1 .. 612
    // Kept: sent again as it was.
    TLink::TOut A = S.Request(600, 600);
    ASSERT_EQ(A.size(), 1u);
    TPacket P = ParsePacket(TStreamKind::Civ, A[0]);
    EXPECT_EQ(P.Kind, TKind::CivData);
    EXPECT_EQ(P.Header.Seq, 600);
    EXPECT_EQ(std::get<TCivData>(P.Body).Bytes[0], uint8_t(599));
    // Asked again at once (the request came twice): one answer serves.
    EXPECT_TRUE(S.Request(600, 600).empty());
    // No longer kept: an idle stands in, so that the peer stops waiting.
    A = S.Request(5, 6);
    ASSERT_EQ(A.size(), 2u);
    P = ParsePacket(TStreamKind::Civ, A[1]);
    EXPECT_EQ(P.Kind, TKind::Idle);
    EXPECT_EQ(P.Header.Seq, 6);
    // Never sent, or a range longer than anything kept: nothing.
    EXPECT_TRUE(S.Request(700, 710).empty());
    EXPECT_TRUE(S.Request(1, 1 + TLink::SendWindow).empty());
    EXPECT_EQ(S.Link.Resent(), 1u);
}

TEST(Link, AnswersAFloodOfRequestsWithinItsBudget) {
    TSender S;
    S.SendFrames(300);
    size_t Answers = 0;
    for (int i = 0; i < 100000; ++i) {
        S.Now += std::chrono::microseconds(10);  // a second of 10^5 requests
        Answers += S.Request(uint16_t(1 + i % 250), uint16_t(50 + i % 250)).size();
    }
    EXPECT_LE(Answers, size_t(TLink::AnswerBudget) * 11);
    EXPECT_GT(Answers, 0u);
}

TEST(Link, SaysHelloUntilAnswered) {
    TLink Client(TLink::TRole::Client, TStreamKind::Control, Me);
    TLink Radio(TLink::TRole::Radio, TStreamKind::Control, Peer);
    EXPECT_EQ(Radio.NextWake(), TTime::max());  // nothing to do until someone comes
    TTime Now{std::chrono::seconds(1)};
    TLink::TOut Out, Back;
    Client.Start(Now, Out);
    ASSERT_EQ(Out.size(), 1u);
    EXPECT_EQ(ParsePacket(TStreamKind::Control, Out[0]).Kind, TKind::AreYouThere);
    Out.clear();
    EXPECT_EQ(Client.NextWake(), Now + AreYouTherePeriod);
    Client.Tick(Now + AreYouTherePeriod, Out);  // lost: said again
    ASSERT_EQ(Out.size(), 1u);
    Now += AreYouTherePeriod;
    // Passes the datagrams between the two until both are quiet.
    for (int Round = 0; Round < 4; ++Round) {
        for (const TBytes& B : Out) Radio.Receive(ParsePacket(TStreamKind::Control, B), B, Now, Back);
        Out.clear();
        for (const TBytes& B : Back) Client.Receive(ParsePacket(TStreamKind::Control, B), B, Now, Out);
        Back.clear();
    }
    EXPECT_TRUE(Client.Ready());
    EXPECT_TRUE(Radio.Ready());
    EXPECT_EQ(Client.PeerId(), Peer);
    EXPECT_EQ(Radio.PeerId(), Me);
    EXPECT_EQ(Client.NextWake(), TTime::max());
}

TEST(Link, PingsAndAnswersPings) {
    TLink Radio(TLink::TRole::Radio, TStreamKind::Civ, Me);
    TTime Now{std::chrono::seconds(1)};
    TLink::TOut Out;
    // The peer's ping is answered at once, its stamp echoed.
    TBytes Ping = MakePing(77, Peer, Me, {false, 0xabcdef01});
    Radio.Receive(ParsePacket(TStreamKind::Civ, Ping), Ping, Now, Out);
    ASSERT_EQ(Out.size(), 1u);
    TPacket P = ParsePacket(TStreamKind::Civ, Out[0]);
    ASSERT_EQ(P.Kind, TKind::Ping);
    EXPECT_TRUE(std::get<TPing>(P.Body).Reply);
    EXPECT_EQ(std::get<TPing>(P.Body).Stamp, 0xabcdef01u);
    EXPECT_EQ(P.Header.Seq, 77);
    Out.clear();
    // Its own pings, in the radio's form (length 0), every PingPeriod.
    Radio.KeepAlive(Now, false);
    Radio.Tick(Now, Out);
    ASSERT_EQ(Out.size(), 1u);
    EXPECT_EQ(Out[0][0], 0);
    EXPECT_EQ(ParsePacket(TStreamKind::Civ, Out[0]).Kind, TKind::Ping);
    EXPECT_EQ(Radio.NextWake(), Now + PingPeriod);
}

TEST(Link, IdlesWhenNothingElseGoesOut) {
    TLink L(TLink::TRole::Radio, TStreamKind::Civ, Me);
    TTime Now{std::chrono::seconds(1)};
    TLink::TOut Out;
    L.KeepAlive(Now, true);
    L.Tick(Now, Out);
    Out.clear();
    const uint8_t B[] = {1};
    L.SendTracked(MakeCivData(0, B, Me, Peer), Now + milliseconds(50), Out);
    Out.clear();
    L.Tick(Now + milliseconds(140), Out);  // 90 ms after the data: no idle yet
    for (const TBytes& D : Out) EXPECT_NE(ParsePacket(TStreamKind::Civ, D).Kind, TKind::Idle);
    Out.clear();
    L.Tick(Now + milliseconds(150), Out);
    ASSERT_FALSE(Out.empty());
    EXPECT_EQ(ParsePacket(TStreamKind::Civ, Out.back()).Kind, TKind::Idle);
    EXPECT_EQ(ParsePacket(TStreamKind::Civ, Out.back()).Header.Seq, 3);  // numbered as all tracked ones
}

}  // namespace
