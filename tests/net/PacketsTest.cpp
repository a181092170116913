// The packets of the network protocol: datagrams that real radios sent
// (kept as examples in kappanhang's sources) read as they should, what we
// make reads back the same, and every malformed datagram is refused.
#include "net/IcomPackets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace net;

TBytes Zeros(size_t N) { return TBytes(N, 0); }

// Writes bytes into a datagram at an offset.
void Put(TBytes& B, size_t At, std::initializer_list<uint8_t> Bytes) { std::copy(Bytes.begin(), Bytes.end(), B.begin() + At); }

TEST(Credential, EncodesAsTheRadioDoes) {
    struct Case {
        const char* Text;
        std::vector<uint8_t> Encoded;  // the first bytes; the rest are 0
    } Cases[] = {
        // A user "beer" and password "beerbeer", as a client sent them to an IC-705.
        {"beer", {0x2b, 0x3f, 0x55, 0x5c}},
        {"beerbeer", {0x2b, 0x3f, 0x55, 0x5c, 0x3f, 0x25, 0x77, 0x58}},
        {" ", {0x47}},        // the first entry of the table
        {"~", {0x52}},        // the last
        {"a~", {0x38, 0x47}}, // 126 + 1 wraps to 32
        {"\x01", {0x00}},     // no table entry below 32
        {"", {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        TCredential Expected{};
        std::copy(C.Encoded.begin(), C.Encoded.end(), Expected.begin());
        EXPECT_EQ(EncodeCredential(C.Text), Expected);
    }
    // Only 16 characters count.
    EXPECT_EQ(EncodeCredential("0123456789abcdefXYZ"), EncodeCredential("0123456789abcdef"));
    EXPECT_NE(EncodeCredential("0123456789abcde"), EncodeCredential("0123456789abcdef"));
}

TEST(Packets, ReadsTheRadiosLoginReply) {
    TBytes B = Zeros(0x60);
    Put(B, 0x00, {0x60, 0, 0, 0, 0, 0, 0x01, 0x00, 0xe6, 0xb2, 0x7b, 0x7b, 0xbb, 0x41, 0x3f, 0x2b});
    Put(B, 0x10, {0, 0, 0, 0x50, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5d, 0x37, 0x12, 0x82, 0x3b, 0xde});
    Put(B, 0x40, {0x46, 0x54, 0x54, 0x48});
    B[0x50] = 0x01;
    const TPacket P = ParsePacket(TStreamKind::Control, B);
    ASSERT_EQ(P.Kind, TKind::LoginReply);
    EXPECT_TRUE(P.Tracked());
    EXPECT_EQ(P.Header.Seq, 1);
    const auto& R = std::get<TLoginReply>(P.Body);
    EXPECT_FALSE(R.Refused);
    EXPECT_EQ(R.Connection, "FTTH");
    EXPECT_EQ(R.Auth.Direction, 0x02);
    EXPECT_EQ(R.Auth.TokenRequest, 0x375d);
    EXPECT_EQ(R.Auth.Token, 0xde3b8212u);

    Put(B, 0x30, {0xff, 0xff, 0xff, 0xfe});  // wrong user or password
    EXPECT_TRUE(std::get<TLoginReply>(ParsePacket(TStreamKind::Control, B).Body).Refused);
}

TEST(Packets, ReadsTheRadiosPingAndAnswersIt) {
    // The radio's requests say length 0.
    const TBytes Request{0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x1c, 0x0e, 0xe4, 0x35, 0xdd,
                         0x72, 0xbe, 0xd9, 0xf2, 0x63, 0x00, 0x57, 0x2b, 0x12, 0x00};
    const TPacket P = ParsePacket(TStreamKind::Control, Request);
    ASSERT_EQ(P.Kind, TKind::Ping);
    EXPECT_FALSE(P.Tracked());
    const auto& Ping = std::get<TPing>(P.Body);
    EXPECT_FALSE(Ping.Reply);
    // The answer a client gave: ids swapped, the reply flag, the rest echoed.
    const TBytes Answer{0x15, 0x00, 0x00, 0x00, 0x07, 0x00, 0x1c, 0x0e, 0xbe, 0xd9, 0xf2,
                        0x63, 0xe4, 0x35, 0xdd, 0x72, 0x01, 0x57, 0x2b, 0x12, 0x00};
    EXPECT_EQ(MakePing(P.Header.Seq, P.Header.ReceiverId, P.Header.SenderId, {true, Ping.Stamp}), Answer);
    // A reply must say its length.
    TBytes ZeroReply = Answer;
    ZeroReply[0] = 0;
    EXPECT_EQ(ParsePacket(TStreamKind::Control, ZeroReply).Kind, TKind::Invalid);
}

TEST(Packets, ReadsTheRadiosTokenStatusConnectionAndCapabilities) {
    TBytes Token = Zeros(0x40);
    Put(Token, 0x00, {0x40, 0, 0, 0, 0, 0, 0x10, 0x00, 0x33, 0x60, 0xd4, 0xe5, 0xf4, 0x67, 0x86, 0xe1});
    Put(Token, 0x10, {0, 0, 0, 0x30, 0x02, 0x05, 0x00, 0x02, 0x00, 0x00, 0x35, 0x34, 0x76, 0x11, 0xb9, 0xd0});
    TPacket P = ParsePacket(TStreamKind::Control, Token);
    ASSERT_EQ(P.Kind, TKind::Token);
    EXPECT_EQ(std::get<TToken>(P.Body).Auth.Kind, tkRenew);
    EXPECT_EQ(std::get<TToken>(P.Body).Auth.InnerSeq, 2);
    EXPECT_FALSE(std::get<TToken>(P.Body).Refused);

    TBytes Status = Zeros(0x50);
    Put(Status, 0x00, {0x50, 0, 0, 0, 0, 0, 0x03, 0x00, 0x86, 0x1f, 0x2f, 0xcc, 0x03, 0x03, 0x89, 0x29});
    Put(Status, 0x10, {0, 0, 0, 0x40, 0x02, 0x03, 0x00, 0x52, 0x00, 0x00, 0xf8, 0xad, 0x06, 0x8d, 0xda, 0x7b});
    Put(Status, 0x20, {0, 0, 0, 0, 0, 0, 0, 0x10, 0x80, 0, 0, 0x90, 0xc7, 0x0e, 0x86, 0x01, 0xff, 0xff, 0xff, 0xff});
    P = ParsePacket(TStreamKind::Control, Status);
    ASSERT_EQ(P.Kind, TKind::Status);
    EXPECT_TRUE(std::get<TStatus>(P.Body).Failed);

    TBytes Info = Zeros(0x90);
    Put(Info, 0x00, {0x90, 0, 0, 0, 0, 0, 0x19, 0x00, 0xc6, 0x5f, 0x6f, 0x0c, 0x5f, 0x8b, 0x1e, 0x89});
    Put(Info, 0x10, {0, 0, 0, 0x80, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x31, 0x30, 0x31, 0x47, 0x39, 0x07});
    Put(Info, 0x20, {0, 0, 0, 0, 0, 0, 0, 0x10, 0x80, 0, 0, 0x90, 0xc7, 0x0e, 0x86, 0x01});
    Put(Info, 0x40, {0x49, 0x43, 0x2d, 0x37, 0x30, 0x35});
    Put(Info, 0x60, {0x01, 0x00, 0x00, 0x00, 0x69, 0x63, 0x6f, 0x6d, 0x2d, 0x70, 0x63});
    Put(Info, 0x84, {0xc0, 0xa8, 0x03, 0x03});
    P = ParsePacket(TStreamKind::Control, Info);
    ASSERT_EQ(P.Kind, TKind::ConnInfo);
    const auto& C = std::get<TConnInfo>(P.Body);
    EXPECT_EQ(C.Auth.Direction, 0x03);
    EXPECT_EQ(C.Name, "IC-705");
    EXPECT_EQ(C.Busy, 1u);
    EXPECT_EQ(C.Computer, "icom-pc");
    EXPECT_EQ(C.Address, 0xc0a80303u);

    TBytes Caps = Zeros(0xa8);
    Put(Caps, 0x00, {0xa8, 0, 0, 0, 0, 0, 0x02, 0x00, 0x01, 0x13, 0x11, 0x18, 0x38, 0xff, 0x55, 0x7d});
    Put(Caps, 0x10, {0, 0, 0, 0x98, 0x02, 0x02, 0x00, 0x07, 0x00, 0x00, 0x7f, 0x91, 0x00, 0x00, 0x4f, 0x0d});
    Put(Caps, 0x40, {0x00, 0x01, 0x93, 0x8a, 0x01, 0x24, 0x17, 0x64, 0xbc, 0x4b, 0xa3, 0xa0, 0x13, 0x58, 0x41, 0x04});
    Put(Caps, 0x50, {0x58, 0x2d, 0x49, 0x43, 0x2d, 0x37, 0x30, 0x35});
    Put(Caps, 0x70, {0x00, 0x00, 0x49, 0x43, 0x4f, 0x4d, 0x5f, 0x56, 0x41, 0x55, 0x44, 0x49, 0x4f});
    Put(Caps, 0x90, {0x00, 0x00, 0x3f, 0x3f, 0xa4, 0x01, 0xff, 0x01, 0xff, 0x01, 0x01, 0x01, 0x00, 0x00, 0x4b, 0x00});
    Put(Caps, 0xa0, {0x01, 0x50, 0x00, 0xb8, 0x0b});
    P = ParsePacket(TStreamKind::Control, Caps);
    ASSERT_EQ(P.Kind, TKind::Capabilities);
    const auto& Radios = std::get<TCapabilities>(P.Body).Radios;
    ASSERT_EQ(Radios.size(), 1u);
    EXPECT_EQ(Radios[0].Name, "IC-705");
    EXPECT_EQ(Radios[0].Audio, "ICOM_VAUDIO");
    EXPECT_EQ(Radios[0].CivAddress, 0xa4);
    EXPECT_EQ(Radios[0].Baud, 19200u);
    EXPECT_EQ(Radios[0].Guid[0], 0x93);
    EXPECT_EQ(Radios[0].Guid[15], 0x2d);
}

TEST(Packets, MakesTheLoginAsAClientDid) {
    // A client's log-in: inner number 1, token request 0xa1b2, user "beer",
    // password "beerbeer", computer "icom-pc".
    TBytes Expected = Zeros(0x80);
    Put(Expected, 0x00, {0x80, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    Put(Expected, 0x10, {0, 0, 0, 0x70, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0xb2, 0xa1});
    Put(Expected, 0x40, {0x2b, 0x3f, 0x55, 0x5c});
    Put(Expected, 0x50, {0x2b, 0x3f, 0x55, 0x5c, 0x3f, 0x25, 0x77, 0x58});
    Put(Expected, 0x60, {0x69, 0x63, 0x6f, 0x6d, 0x2d, 0x70, 0x63});
    TLogin L;
    L.Auth = {0x01, 0x00, 1, 0xa1b2, 0};
    L.User = EncodeCredential("beer");
    L.Password = EncodeCredential("beerbeer");
    L.ClientName = "icom-pc";
    EXPECT_EQ(MakeLogin(L, 0x44332211, 0x88776655), Expected);
}

TEST(Packets, WhatIsMadeReadsBack) {
    const uint32_t A = 0x01020304, B = 0x0a0b0c0d;
    TGuid Guid{};
    Guid[3] = 0x42;

    TConnInfo Request;
    Request.Auth = {1, 3, 7, 0x1234, 0xdeadbeef};
    Request.Guid = Guid;
    Request.Name = "IC-705";
    Request.User = EncodeCredential("op");
    Request.RxAudio = 1;
    Request.RxCodec = 1;
    Request.RxRate = 8000;
    Request.CivPort = 50102;
    Request.AudioPort = 50103;
    TPacket P = ParsePacket(TStreamKind::Control, MakeConnInfo(Request, false, A, B));
    ASSERT_EQ(P.Kind, TKind::ConnInfo);
    EXPECT_EQ(P.Header.SenderId, A);
    EXPECT_EQ(P.Header.ReceiverId, B);
    const auto& R = std::get<TConnInfo>(P.Body);
    EXPECT_EQ(R.Auth.Kind, 3);
    EXPECT_EQ(R.Auth.InnerSeq, 7);
    EXPECT_EQ(R.Auth.TokenRequest, 0x1234);
    EXPECT_EQ(R.Auth.Token, 0xdeadbeefu);
    EXPECT_EQ(R.Guid, Guid);
    EXPECT_EQ(R.User, Request.User);
    EXPECT_EQ(R.RxRate, 8000u);
    EXPECT_EQ(R.CivPort, 50102u);
    EXPECT_EQ(R.AudioPort, 50103u);

    TStatus S{{2, 3, 0, 0, 0}, Guid, false, false, 50002, 50003};
    P = ParsePacket(TStreamKind::Control, MakeStatus(S, A, B));
    ASSERT_EQ(P.Kind, TKind::Status);
    EXPECT_EQ(std::get<TStatus>(P.Body).CivPort, 50002);
    EXPECT_EQ(std::get<TStatus>(P.Body).AudioPort, 50003);
    EXPECT_FALSE(std::get<TStatus>(P.Body).Failed);

    TCapabilities Caps;
    Caps.Radios.push_back({Guid, "IC-705", "ICOM_VAUDIO", 0x073f, 0xa4, 115200});
    Caps.Radios.push_back({TGuid{1}, "IC-7300", "ICOM_VAUDIO", 0x073f, 0x94, 115200});
    P = ParsePacket(TStreamKind::Control, MakeCapabilities(Caps, A, B));
    ASSERT_EQ(P.Kind, TKind::Capabilities);
    ASSERT_EQ(std::get<TCapabilities>(P.Body).Radios.size(), 2u);
    EXPECT_EQ(std::get<TCapabilities>(P.Body).Radios[1].CivAddress, 0x94);

    const uint8_t Frame[] = {0xfe, 0xfe, 0xe0, 0xa4, 0x03, 0xfd};
    const TBytes Civ = MakeCivData(0x0102, Frame, A, B);  // the payload is read in place
    P = ParsePacket(TStreamKind::Civ, Civ);
    ASSERT_EQ(P.Kind, TKind::CivData);
    EXPECT_EQ(std::get<TCivData>(P.Body).CivSeq, 0x0102);
    EXPECT_TRUE(std::ranges::equal(std::get<TCivData>(P.Body).Bytes, Frame));

    for (bool Open : {true, false}) {
        P = ParsePacket(TStreamKind::Civ, MakeOpenClose({Open, 9}, A, B));
        ASSERT_EQ(P.Kind, TKind::OpenClose);
        EXPECT_EQ(std::get<TOpenClose>(P.Body).Open, Open);
    }
    // One client opens with 05 where the other says 04.
    TBytes Open5 = MakeOpenClose({true, 0}, A, B);
    Open5[0x15] = 0x05;
    EXPECT_TRUE(std::get<TOpenClose>(ParsePacket(TStreamKind::Civ, Open5).Body).Open);

    const uint16_t Missing[] = {5, 9};
    P = ParsePacket(TStreamKind::Civ, MakeRetransmitRequest(Missing, A, B));
    ASSERT_EQ(P.Kind, TKind::Retransmit);
    const std::vector<std::pair<uint16_t, uint16_t>> Both{{5, 5}, {9, 9}};
    EXPECT_EQ(std::get<TRetransmit>(P.Body).Ranges, Both);
    P = ParsePacket(TStreamKind::Civ, MakeRetransmitRequest(std::span(Missing, 1), A, B));
    const std::vector<std::pair<uint16_t, uint16_t>> One{{5, 5}};
    EXPECT_EQ(std::get<TRetransmit>(P.Body).Ranges, One);
}

TEST(Packets, ReadsARangeRequestWhoseLengthSaysMore) {
    // One client asks for a range in 20 bytes that claim to be 24.
    TBytes B = MakeControl(ptRetransmit, 0, 1, 2);
    B[0] = 0x18;
    B.insert(B.end(), {0x10, 0x00, 0x14, 0x00});
    const TPacket P = ParsePacket(TStreamKind::Civ, B);
    ASSERT_EQ(P.Kind, TKind::Retransmit);
    const std::vector<std::pair<uint16_t, uint16_t>> Range{{0x10, 0x14}};
    EXPECT_EQ(std::get<TRetransmit>(P.Body).Ranges, Range);
    // A length that says less cuts the list.
    B.insert(B.end(), {0x20, 0x00, 0x20, 0x00});
    B[0] = 0x14;
    EXPECT_EQ(std::get<TRetransmit>(ParsePacket(TStreamKind::Civ, B).Body).Ranges, Range);
    // Less than a header says nothing.
    B[0] = 0x0f;
    EXPECT_EQ(ParsePacket(TStreamKind::Civ, B).Kind, TKind::Invalid);
}

// Datagrams of every size up to well past the longest packet, with a
// header that agrees with the size: only the sizes of real packets read.
TEST(Packets, OnlyTheSizesOfPacketsRead) {
    for (TStreamKind Stream : {TStreamKind::Control, TStreamKind::Civ, TStreamKind::Audio}) {
        for (size_t Size = 0; Size <= 0x300; ++Size) {
            SCOPED_TRACE(testing::Message() << "stream " << int(Stream) << " size " << Size);
            TBytes B = Zeros(Size);
            if (Size >= 4) B[0] = uint8_t(Size), B[1] = uint8_t(Size >> 8);
            const TKind Kind = ParsePacket(Stream, B).Kind;
            TKind Expected = TKind::Invalid;
            if (Size == HeaderSize)
                Expected = TKind::Idle;
            else if (Size == PingSize)
                Expected = TKind::Invalid;  // type 0 of that size is nothing
            else if (Size > HeaderSize && Stream == TStreamKind::Control) {
                switch (Size) {
                case TokenSize: Expected = TKind::Token; break;
                case StatusSize: Expected = TKind::Status; break;
                case LoginReplySize: Expected = TKind::LoginReply; break;
                case LoginSize: Expected = TKind::Login; break;
                case ConnInfoSize: Expected = TKind::ConnInfo; break;
                case CapabilitiesSize: Expected = TKind::Capabilities; break;  // of no radio
                default: break;  // capabilities of radios must count them
                }
            } else if (Size >= AudioHeaderSize && Stream == TStreamKind::Audio)
                Expected = TKind::Audio;
            EXPECT_EQ(Kind, Expected);
            // A length field one off never reads.
            if (Size >= 4) {
                for (int Off : {-1, 1}) {
                    B[0] = uint8_t(Size + Off);
                    B[1] = uint8_t((Size + Off) >> 8);
                    EXPECT_EQ(ParsePacket(Stream, B).Kind, TKind::Invalid);
                }
            }
        }
    }
    EXPECT_EQ(ParsePacket(TStreamKind::Civ, Zeros(MaxDatagram + 1)).Kind, TKind::Invalid);
}

TEST(Packets, RefusesPayloadsThatLie) {
    const uint8_t Frame[] = {0xfe, 0xfe, 0xa4, 0xe0, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xfd};
    TBytes Civ = MakeCivData(1, Frame, 1, 2);
    ASSERT_EQ(ParsePacket(TStreamKind::Civ, Civ).Kind, TKind::CivData);
    for (int Off : {-1, 1, 0x100}) {
        TBytes Lying = Civ;
        const uint16_t N = uint16_t(sizeof Frame + Off);
        Lying[0x11] = uint8_t(N);
        Lying[0x12] = uint8_t(N >> 8);
        EXPECT_EQ(ParsePacket(TStreamKind::Civ, Lying).Kind, TKind::Invalid) << Off;
    }
    // On the control stream the same bytes are no CI-V.
    EXPECT_EQ(ParsePacket(TStreamKind::Control, Civ).Kind, TKind::Invalid);

    TCapabilities Caps;
    Caps.Radios.push_back({TGuid{1}, "IC-705", "", 0x073f, 0xa4, 19200});
    TBytes C = MakeCapabilities(Caps, 1, 2);
    C[0x41] = 2;  // says two radios, holds one
    EXPECT_EQ(ParsePacket(TStreamKind::Control, C).Kind, TKind::Invalid);

    // Unknown types of a control packet's size.
    for (uint16_t Type : {2, 8, 0xffff}) {
        TBytes B = MakeControl(TPacketType(Type), 0, 1, 2);
        EXPECT_EQ(ParsePacket(TStreamKind::Control, B).Kind, TKind::Invalid) << Type;
    }
    // Text fields without a NUL stop at their end.
    TLogin L;
    L.ClientName = std::string(40, 'x');
    TBytes Login = MakeLogin(L, 1, 2);
    std::fill(Login.begin() + 0x60, Login.begin() + 0x70, uint8_t('y'));
    EXPECT_EQ(std::get<TLogin>(ParsePacket(TStreamKind::Control, Login).Body).ClientName, std::string(16, 'y'));
}

}  // namespace
