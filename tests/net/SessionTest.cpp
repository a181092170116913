// The client's and the radio's sessions against each other on a simulated
// network: log-in, the busy radio, the end of a session, silence, and the
// CI-V bytes that arrive whole and in order whatever the network does.
#include "FakeNetwork.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace net;
using namespace nettest;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Frame number i from one address to another, of 1 to 30 data bytes; every
// hundredth a scope sweep as the network carries it, one long frame.
TBytes Frame(uint8_t To, uint8_t From, int i) {
    TBytes F{0xfe, 0xfe, To, From, uint8_t(i % 100 == 0 ? 0x27 : 0x03)};
    const int N = i % 100 == 0 ? 490 : 1 + i % 30;
    for (int k = 0; k < N; ++k) F.push_back(uint8_t((i + k) % 0xa0));
    F.push_back(0xfd);
    return F;
}

void Append(TBytes& To, const TBytes& B) { To.insert(To.end(), B.begin(), B.end()); }

bool Opened(TFakeNetwork& Net, TIcomClient& C) {
    return Net.RunUntil(Net.Now + seconds(5), [&] { return C.State() == TClientState::Open && Net.Server.Listening(0); });
}

TEST(Session, OpensAndTellsTheRadio) {
    TFakeNetwork Net;
    TIcomClient& C = Net.AddClient(ClientSettings());
    ASSERT_TRUE(Opened(Net, C));
    EXPECT_EQ(C.Radio().Name, "IC-705");
    EXPECT_EQ(C.Radio().CivAddress, 0xa4);
    EXPECT_EQ(C.Radio().Baud, 115200u);
    EXPECT_TRUE(Net.Server.Held(0));
    EXPECT_EQ(Net.Server.Clients(), 1u);
}

TEST(Session, FramesArriveWholeAndInOrderWhateverTheNetworkDoes) {
    TFakeNetwork Net;
    Net.SetTrouble(0.05);
    TIcomClient& C = Net.AddClient(ClientSettings());
    ASSERT_TRUE(Opened(Net, C));
    TBytes SentUp, SentDown, GotUp, GotDown;
    auto Take = [&] {
        Append(GotDown, C.TakeCiv());
        Append(GotUp, Net.Server.TakeCiv(0));
    };
    for (int i = 0; i < 10000; ++i) {
        const TBytes Up = Frame(0xa4, 0xe0, i), Down = Frame(0xe0, 0xa4, i);
        ASSERT_TRUE(C.SendCiv(Up, Net.Now));
        // The radio's frames in pieces: a frame may be cut between datagrams.
        const size_t Cut = size_t(i) % Down.size();
        ASSERT_TRUE(Net.Server.SendCiv(0, TByteView(Down).first(Cut), Net.Now) || Cut == 0);
        ASSERT_TRUE(Net.Server.SendCiv(0, TByteView(Down).subspan(Cut), Net.Now));
        Append(SentUp, Up);
        Append(SentDown, Down);
        Net.Collect();
        Net.Run(milliseconds(2));
        Take();
    }
    Net.RunUntil(Net.Now + seconds(5), [&] {
        Take();
        return GotUp.size() >= SentUp.size() && GotDown.size() >= SentDown.size();
    });
    EXPECT_TRUE(GotUp == SentUp);
    EXPECT_TRUE(GotDown == SentDown);
    EXPECT_EQ(C.State(), TClientState::Open);
    // The trouble was real, and mended.
    EXPECT_GT(C.CivLink()->Requested(), 100u);
    EXPECT_GT(C.CivLink()->Resent(), 100u);
    EXPECT_GT(C.CivLink()->Duplicates(), 100u);
    EXPECT_EQ(C.CivLink()->Lost(), 0u);
}

TEST(Session, SequenceNumbersWrapAndTheTokenIsRenewed) {
    TFakeNetwork Net;
    Net.SetTrouble(0.02);
    TIcomClient& C = Net.AddClient(ClientSettings());
    ASSERT_TRUE(Opened(Net, C));
    TBytes Sent, Got;
    for (int i = 0; i < 70000; ++i) {  // more numbered packets than 16 bits count
        const TBytes Up = Frame(0xa4, 0xe0, i % 100 == 0 ? 1 : i);
        ASSERT_TRUE(C.SendCiv(Up, Net.Now));
        Append(Sent, Up);
        Net.Collect();
        Net.Run(milliseconds(1));
        Append(Got, Net.Server.TakeCiv(0));
    }
    Net.RunUntil(Net.Now + seconds(5), [&] {
        Append(Got, Net.Server.TakeCiv(0));
        return Got.size() >= Sent.size();
    });
    EXPECT_TRUE(Got == Sent);
    EXPECT_EQ(C.State(), TClientState::Open);  // 70 s: the token was renewed on the way
    EXPECT_EQ(C.CivLink()->Lost(), 0u);
}

// More datagrams lost in a row than either side keeps (an outage of a few
// seconds, a stopped program): each side follows the other's numbering
// again by itself within two seconds of the first datagram after the gap,
// says what it gave up, and the radio's frame that the gap cut is dropped,
// not handed over in pieces.
TEST(Session, AGapLongerThanTheWindowIsFollowedAgainWithinTwoSecondsEachWay) {
    constexpr int Gap = 600;
    struct Case {
        const char* Name;
        bool FromRadio;
    } Cases[] = {{"radio to client", true}, {"client to radio", false}};
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        TFakeNetwork Net;
        TIcomClient& C = Net.AddClient(ClientSettings());
        ASSERT_TRUE(Opened(Net, C));
        const uint8_t To = K.FromRadio ? 0xe0 : 0xa4, From = K.FromRadio ? 0xa4 : 0xe0;
        auto Send = [&](TByteView B) {
            return K.FromRadio ? Net.Server.SendCiv(0, B, Net.Now) : C.SendCiv(B, Net.Now);
        };
        TBytes Got, Expected;
        std::optional<TTime> FirstAfter;  // when the first bytes after the gap came
        auto Take = [&] {
            const size_t Had = Got.size();
            Append(Got, K.FromRadio ? C.TakeCiv() : Net.Server.TakeCiv(0));
            if (!FirstAfter && Got.size() > Had && Had > 0) FirstAfter = Net.Now;
        };
        const TBytes Before = Frame(To, From, 1), Cut = Frame(To, From, 29);  // 36 bytes
        ASSERT_TRUE(Send(Before));
        Append(Expected, Before);
        Net.Collect();
        Net.RunUntil(Net.Now + seconds(1), [&] {
            Take();
            return Got.size() == Before.size();
        });
        ASSERT_EQ(Got.size(), Before.size());
        // A frame begun before the gap, that the gap cuts.
        const TBytes Begun = Frame(To, From, 28);
        ASSERT_TRUE(Send(TByteView(Begun).first(10)));
        if (!K.FromRadio) Append(Expected, TBytes(Begun.begin(), Begun.begin() + 10));  // the radio's side takes bytes as they come
        Net.Collect();
        Net.Run(milliseconds(50));
        // The gap: what the sender sent meanwhile goes nowhere, the last of
        // it the beginning of a frame.
        if (K.FromRadio)
            Net.ServerMute = true;
        else
            Net.MutedClients.insert(ClientSettings().LocalControlPort);
        for (int i = 0; i < Gap; ++i) ASSERT_TRUE(Send(Frame(To, From, 3 + i)));
        ASSERT_TRUE(Send(TByteView(Cut).first(10)));
        Net.Collect();
        Net.ServerMute = false;
        Net.MutedClients.clear();
        // After it, 50 frames a second, the first datagram beginning with
        // the cut frame's end.
        const TTime Resumed = Net.Now;
        TBytes First(Cut.begin() + 10, Cut.end());
        const TBytes After0 = Frame(To, From, 1000);
        Append(First, After0);
        ASSERT_TRUE(Send(First));
        Append(Expected, K.FromRadio ? After0 : First);
        for (int i = 1; i < 100; ++i) {
            Net.Collect();
            Net.RunUntil(Net.Now + milliseconds(20), [&] {
                Take();
                return false;
            });
            const TBytes Next = Frame(To, From, 1000 + i);
            ASSERT_TRUE(Send(Next));
            Append(Expected, Next);
        }
        const bool Followed = Net.RunUntil(Net.Now + seconds(3), [&] {
            Take();
            return Got.size() >= Expected.size();
        });
        EXPECT_TRUE(Followed);
        EXPECT_TRUE(Got == Expected) << Got.size() << " bytes, expected " << Expected.size();
        EXPECT_TRUE(FirstAfter && *FirstAfter - Resumed < seconds(2));
        EXPECT_EQ(C.State(), TClientState::Open);
        if (K.FromRadio) {
            EXPECT_GE(C.CivLost(), uint64_t(Gap));
            EXPECT_EQ(C.CivCutBytes(), 10 + Cut.size() - 10);  // one's beginning, the other's end
        }
    }
}

TEST(Session, AWrongPasswordIsRefused) {
    TFakeNetwork Net;
    TClientSettings S = ClientSettings();
    S.Password = "wrong";
    TIcomClient& C = Net.AddClient(S);
    Net.RunUntil(Net.Now + seconds(5), [&] { return C.Ended(); });
    EXPECT_EQ(C.State(), TClientState::Refused);
    EXPECT_FALSE(Net.Server.Held(0));
    Net.Run(milliseconds(10));
    EXPECT_EQ(Net.Server.Clients(), 0u);  // it said goodbye
}

TEST(Session, ARepeatedHelloKeepsTheSessionAndAClientStartedAgainGetsANewOne) {
    TFakeNetwork Net;
    TClientSettings S = ClientSettings();
    TIcomClient& First = Net.AddClient(S);
    ASSERT_TRUE(Opened(Net, First));
    // The network brings a hello again, late, on every stream.
    for (TStreamKind On : {TStreamKind::Control, TStreamKind::Civ, TStreamKind::Audio})
        Net.Inject(On, TFakeNetwork::ClientEndpoint(S, On), Net.ServerEndpoint(On), MakeControl(ptAreYouThere, 0, 1, 0));
    Net.Run(milliseconds(300));
    const TBytes Frame{0xfe, 0xfe, 0xe0, 0xa4, 0x03, 0xfd};
    ASSERT_TRUE(Net.Server.SendCiv(0, Frame, Net.Now));
    Net.Collect();
    Net.Run(milliseconds(300));
    EXPECT_EQ(First.TakeCiv(), Frame);
    EXPECT_EQ(First.State(), TClientState::Open);
    EXPECT_EQ(Net.Server.Clients(), 1u);

    // The program ends without a word and starts again on the same ports a
    // second later: its new session replaces the old one, which held the radio.
    Net.Run(TIcomServer::RestartAfter);
    S.Seed = 99;
    TIcomClient& Again = Net.AddClient(S);
    EXPECT_TRUE(Opened(Net, Again));
    EXPECT_EQ(Net.Server.Clients(), 1u);
    // Sooner, the old session still stands: the log-in, numbered as one the
    // radio had already, goes again until it counts.
    Net.Run(milliseconds(100));
    S.Seed = 100;
    TIcomClient& Soon = Net.AddClient(S);
    EXPECT_TRUE(Net.RunUntil(Net.Now + seconds(5), [&] { return Soon.State() == TClientState::Open; }));
}

TEST(Session, ASecondClientIsToldWhoHoldsTheRadio) {
    TFakeNetwork Net;
    TIcomClient& First = Net.AddClient(ClientSettings(40001, "shack-pc"));
    ASSERT_TRUE(Opened(Net, First));
    TIcomClient& Second = Net.AddClient(ClientSettings(41001, "laptop"));
    Net.RunUntil(Net.Now + seconds(5), [&] { return Second.Ended(); });
    EXPECT_EQ(Second.State(), TClientState::Busy);
    EXPECT_EQ(Second.Holder().Computer, "shack-pc");
    EXPECT_EQ(Second.Holder().Address, ClientAddress);
    EXPECT_EQ(First.State(), TClientState::Open);

    // Closing frees the radio at once for the next one.
    First.Close(Net.Now);
    EXPECT_EQ(First.State(), TClientState::Closed);
    Net.Collect();
    Net.Run(milliseconds(5));
    EXPECT_FALSE(Net.Server.Held(0));
    EXPECT_EQ(Net.Server.Clients(), 0u);
    TIcomClient& Third = Net.AddClient(ClientSettings(42001, "laptop"));
    EXPECT_TRUE(Opened(Net, Third));
}

// A radio played by hand: its answers up to its connection info.
struct TScriptedRadio {
    TIcomClient Client{ClientSettings()};
    TTime Now{seconds(1)};
    uint16_t Seq = 1;
    TEndpoint Radio{ServerAddress, DefaultControlPort};

    std::vector<TPacket> Sent(std::vector<TBytes>& Keep) {
        std::vector<TPacket> Packets;
        for (TOutgoing& O : Client.TakeOutgoing()) {
            Keep.push_back(std::move(O.Bytes));
            Packets.push_back(ParsePacket(O.Stream, Keep.back()));
        }
        return Packets;
    }
    void Say(TBytes B, bool Tracked = true) {
        if (Tracked) SetSeq(B, Seq++);
        Client.Receive(TStreamKind::Control, Radio, B, Now);
    }
    // Hello and log-in; the token request that the client sent.
    uint16_t LogIn() {
        Client.Start(Now);
        Say(MakeControl(ptIAmHere, 0, 7, 0), false);
        Say(MakeControl(ptAreYouReady, 1, 7, 0), false);
        std::vector<TBytes> Keep;
        uint16_t TokenRequest = 0;
        for (const TPacket& P : Sent(Keep))
            if (P.Kind == TKind::Login) TokenRequest = std::get<TLogin>(P.Body).Auth.TokenRequest;
        Say(MakeLoginReply({{2, 0, 0, TokenRequest, 0x1234}, false, "FTTH"}, 7, 0));
        TCapabilities Caps;
        Caps.Radios.push_back({GuidOf(0xa4), "IC-705", "", 0x073f, 0xa4, 115200});
        Say(MakeCapabilities(Caps, 7, 0));
        return TokenRequest;
    }
};

TEST(Session, ARadioThatIsNotReadyIsAskedForAllTheSame) {
    // A PC server says 2 in the busy field while its radio is not ready;
    // a radio says 1 while someone holds it.
    struct Case {
        uint32_t Busy;
        std::string Computer;
        bool Requested;
    } Cases[] = {{0, "", true}, {2, "", true}, {1, "", false}, {1, "other-pc", false}, {1, "shack-pc", true}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Busy << " " << C.Computer);
        TScriptedRadio R;
        const uint16_t TokenRequest = R.LogIn();
        TConnInfo Info;
        Info.Auth = {3, 0, 0, TokenRequest, 0x1234};
        Info.Guid = GuidOf(0xa4);
        Info.Name = "IC-705";
        Info.Busy = C.Busy;
        Info.Computer = C.Computer;
        R.Say(MakeConnInfo(Info, true, 7, 0));
        std::vector<TBytes> Keep;
        bool Requested = false;
        for (const TPacket& P : R.Sent(Keep))
            if (P.Kind == TKind::ConnInfo) Requested = std::get<TConnInfo>(P.Body).Auth.Kind == 3;
        EXPECT_EQ(Requested, C.Requested);
        EXPECT_EQ(R.Client.State(), C.Requested ? TClientState::Connecting : TClientState::Busy);
    }
}

// We never send audio, but a PC server sets up its transmit path from the
// format in the request whether it is turned on or not, and wfserver falls
// over on a rate of 0: the request names a format for both directions, as
// the other clients' requests do.
TEST(Session, TheStreamRequestNamesAnAudioFormatBothWays) {
    TScriptedRadio R;
    const uint16_t TokenRequest = R.LogIn();
    TConnInfo Info;
    Info.Auth = {3, 0, 0, TokenRequest, 0x1234};
    Info.Guid = GuidOf(0xa4);
    Info.Name = "IC-705";
    R.Say(MakeConnInfo(Info, true, 7, 0));
    std::vector<TBytes> Keep;
    std::optional<TConnInfo> Request;
    for (const TPacket& P : R.Sent(Keep))
        if (P.Kind == TKind::ConnInfo) Request = std::get<TConnInfo>(P.Body);
    ASSERT_TRUE(Request);
    EXPECT_EQ(Request->RxAudio, 1);
    EXPECT_EQ(Request->TxAudio, 0);  // nothing to transmit
    EXPECT_NE(Request->RxCodec, 0);
    EXPECT_NE(Request->RxRate, 0u);
    EXPECT_EQ(Request->TxCodec, Request->RxCodec);
    EXPECT_EQ(Request->TxRate, Request->RxRate);
}

TEST(Session, ALoginAnsweredAndThenNothingEndsAsLost) {
    TFakeNetwork Net;
    TIcomClient& C = Net.AddClient(ClientSettings());
    ASSERT_TRUE(Net.RunUntil(Net.Now + seconds(5), [&] { return C.State() == TClientState::Connecting; }));
    Net.ServerMute = true;
    const TTime Muted = Net.Now;
    Net.RunUntil(Net.Now + seconds(30), [&] { return C.Ended(); });
    // The first of the two limits to run out: the setup, or the silence.
    EXPECT_TRUE(C.State() == TClientState::Failed || C.State() == TClientState::Lost);
    EXPECT_LE(Net.Now - Muted, SilenceLimit);
    EXPECT_EQ(C.NextWake(), TTime::max());
    Net.Run(milliseconds(10));  // what was on its way
    const uint64_t Before = Net.Delivered;
    Net.Run(seconds(60));
    EXPECT_EQ(Net.Delivered, Before);  // an ended session says nothing more
}

TEST(Session, ARadioThatFallsSilentIsLostAfterFifteenSeconds) {
    TFakeNetwork Net;
    TIcomClient& C = Net.AddClient(ClientSettings());
    ASSERT_TRUE(Opened(Net, C));
    Net.ServerMute = true;
    Net.Run(SilenceLimit - milliseconds(200));
    EXPECT_EQ(C.State(), TClientState::Open);
    Net.Run(milliseconds(400));
    EXPECT_EQ(C.State(), TClientState::Lost);
}

TEST(Session, NoAnswerWithinTenSeconds) {
    TFakeNetwork Net;
    Net.ServerMute = true;
    TIcomClient& C = Net.AddClient(ClientSettings());
    Net.Run(TIcomClient::NoAnswerLimit - milliseconds(100));
    EXPECT_EQ(C.State(), TClientState::Searching);
    Net.Run(milliseconds(200));
    EXPECT_EQ(C.State(), TClientState::NoAnswer);
}

TEST(Session, TheServerDropsASilentClientAndFreesItsRadio) {
    TFakeNetwork Net;
    TIcomClient& C = Net.AddClient(ClientSettings(40001));
    ASSERT_TRUE(Opened(Net, C));
    Net.MutedClients.insert(40001);
    Net.Run(SilenceLimit - milliseconds(200));
    EXPECT_TRUE(Net.Server.Held(0));
    Net.Run(milliseconds(400));
    EXPECT_FALSE(Net.Server.Held(0));
    EXPECT_EQ(Net.Server.Clients(), 0u);
}

// A stranger that logs in and then says nothing more.
TEST(Session, AClientThatOnlyLogsInIsDropped) {
    TFakeNetwork Net;
    const TEndpoint Stranger{ClientAddress + 7, 5555};
    const TEndpoint Control = Net.ServerEndpoint(TStreamKind::Control);
    Net.Inject(TStreamKind::Control, Stranger, Control, MakeControl(ptAreYouThere, 0, 99, 0));
    Net.Inject(TStreamKind::Control, Stranger, Control, MakeControl(ptAreYouReady, 1, 99, 0));
    TLogin L;
    L.User = EncodeCredential("op");
    L.Password = EncodeCredential("secret");
    TBytes Login = MakeLogin(L, 99, 0);
    SetSeq(Login, 1);
    Net.Inject(TStreamKind::Control, Stranger, Control, Login);
    Net.Run(seconds(1));
    EXPECT_EQ(Net.Server.Clients(), 1u);
    Net.Run(SilenceLimit);
    EXPECT_EQ(Net.Server.Clients(), 0u);
    EXPECT_EQ(Net.Server.NextWake(), TTime::max());  // nothing left to do
}

TEST(Session, ClientsThatOnlyLogInDoNotLockOutTheNext) {
    TFakeNetwork Net;
    for (uint16_t i = 0; i < TIcomServer::MaxClients + 2; ++i) {
        const uint16_t Port = uint16_t(41000 + 10 * i);
        TIcomClient& Idle = Net.AddClient(ClientSettings(Port, "idle"));
        ASSERT_TRUE(Net.RunUntil(Net.Now + seconds(2), [&] { return Idle.State() >= TClientState::Connecting; }));
        Net.MutedClients.insert(Port);  // and says nothing more
        Net.Run(milliseconds(100));
    }
    EXPECT_EQ(Net.Server.Clients(), TIcomServer::MaxClients);
    TIcomClient& C = Net.AddClient(ClientSettings(40001));
    EXPECT_TRUE(Opened(Net, C));
    EXPECT_EQ(Net.Server.Clients(), TIcomServer::MaxClients);
}

TEST(Session, DatagramsFromStrangersAreIgnored) {
    TFakeNetwork Net;
    TClientSettings S = ClientSettings();
    TIcomClient& C = Net.AddClient(S);
    ASSERT_TRUE(Opened(Net, C));
    const TEndpoint ClientCiv = TFakeNetwork::ClientEndpoint(S, TStreamKind::Civ);
    const TEndpoint ServerCiv = Net.ServerEndpoint(TStreamKind::Civ);
    const uint8_t Bogus[] = {0xfe, 0xfe, 0xe0, 0x66, 0x03, 0xfd};
    // Right address, wrong port; wrong address, right port; the other stream's port.
    for (TEndpoint From : {TEndpoint{ServerAddress, 50009}, TEndpoint{ServerAddress + 1, ServerCiv.Port},
                           Net.ServerEndpoint(TStreamKind::Control)}) {
        for (uint16_t Seq = 0; Seq < 40; ++Seq) {
            TBytes B = MakeCivData(0, Bogus, 1, 2);
            SetSeq(B, Seq);
            Net.Inject(TStreamKind::Civ, From, ClientCiv, B);
            Net.Inject(TStreamKind::Civ, {ClientAddress, uint16_t(S.LocalCivPort + 10)}, ServerCiv, B);
        }
    }
    Net.Run(seconds(1));
    EXPECT_TRUE(C.TakeCiv().empty());
    EXPECT_TRUE(Net.Server.TakeCiv(0).empty());
    EXPECT_EQ(C.Foreign(), 120u);
    EXPECT_GE(Net.Server.Ignored(), 120u);
    EXPECT_EQ(C.State(), TClientState::Open);
}

TEST(Session, AFloodChangesNothing) {
    TFakeNetwork Net;
    TClientSettings S = ClientSettings();
    TIcomClient& C = Net.AddClient(S);
    ASSERT_TRUE(Opened(Net, C));
    std::mt19937 Random(3);
    const TEndpoint Control = Net.ServerEndpoint(TStreamKind::Control), Civ = Net.ServerEndpoint(TStreamKind::Civ);
    const TEndpoint ClientCiv = TFakeNetwork::ClientEndpoint(S, TStreamKind::Civ);
    // 10^5 datagrams in a second: strangers saying hello, junk of every
    // size, and requests to send everything again in the client's name.
    for (int i = 0; i < 100000; ++i) {
        const TEndpoint Stranger{0x0b000000u + uint32_t(i % 251), uint16_t(1024 + i)};
        switch (i % 4) {
        case 0: Net.Inject(TStreamKind::Control, Stranger, Control, MakeControl(ptAreYouThere, 0, uint32_t(i), 0)); break;
        case 1: {
            TBytes Junk(std::uniform_int_distribution<size_t>(0, 700)(Random));
            for (uint8_t& B : Junk) B = uint8_t(Random());
            Net.Inject(TStreamKind::Civ, Stranger, i % 8 == 1 ? Civ : Control, Junk);
            break;
        }
        case 2: {
            TBytes Request = MakeControl(ptRetransmit, 0, 1, 2);
            Request[0] = 0x14;
            Request.insert(Request.end(), {0x00, 0x00, 0xff, 0x01});
            Net.Inject(TStreamKind::Civ, ClientCiv, Civ, Request);
            break;
        }
        default: {
            TBytes Junk = MakeCivData(0, TBytes(20, 0xfd), 5, 6);
            SetSeq(Junk, uint16_t(Random()));
            Net.Inject(TStreamKind::Civ, Stranger, Civ, Junk);
            break;
        }
        }
        if (i % 100 == 99) Net.Run(milliseconds(1));
        EXPECT_LE(Net.Server.Clients(), TIcomServer::MaxClients);
    }
    // The client is still served, and frames still flow whole.
    TBytes Sent, Got;
    for (int i = 0; i < 100; ++i) {
        const TBytes F = Frame(0xe0, 0xa4, i);
        Net.Server.SendCiv(0, F, Net.Now);
        Append(Sent, F);
        Net.Collect();
        Net.Run(milliseconds(5));
        Append(Got, C.TakeCiv());
    }
    Net.Run(seconds(2));
    Append(Got, C.TakeCiv());
    EXPECT_EQ(C.State(), TClientState::Open);
    EXPECT_TRUE(Got == Sent);
    EXPECT_TRUE(Net.Server.Held(0));
}

}  // namespace
