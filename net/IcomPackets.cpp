/*
 * Turns received datagrams into typed packets, and typed values into datagrams ready to send.
 * ParsePacket checks size, type and length field, settles pings, retransmit requests and bare
 * control packets itself, and hands ptData payloads to the parser of their stream. The Make
 * functions all start from a zero-filled buffer with its header written and then put fields at
 * fixed offsets; tracked packets leave with number 0, which SetSeq replaces at sending. The byte
 * helpers check no bounds, so a size must be settled before any field is read. Nothing is kept
 * between calls.
 */
#include "net/IcomPackets.h"

#include <algorithm>
#include <cstring>

namespace net {

namespace {

// Offsets of the fields the control stream's packets share.
constexpr size_t OffPayloadSize = 0x10;  // big-endian: the length less the header
constexpr size_t OffDirection = 0x14;
constexpr size_t OffKind = 0x15;
constexpr size_t OffInnerSeq = 0x16;
constexpr size_t OffTokenRequest = 0x1a;
constexpr size_t OffToken = 0x1c;
constexpr size_t OffGuid = 0x20;
constexpr size_t OffError = 0x30;

// The markers of the CI-V stream's packets.
constexpr uint8_t CivDataMark = 0xc1;
constexpr uint8_t OpenCloseMark[2] = {0xc0, 0x01};
constexpr uint8_t OpenMagic = 0x04;  // one client sends 04, the other 05: both open
constexpr uint8_t CloseMagic = 0x00;
// Only written, by MakeAudio: the reader goes by an audio packet's size and does not look at this
// field.
constexpr uint16_t AudioIdent = 0x0080;

// The caller guarantees At + 2 bytes (At + 4 for the 32-bit readers): indexing a span is not
// checked.
uint16_t Le16(TByteView B, size_t At) { return uint16_t(B[At] | B[At + 1] << 8); }
uint32_t Le32(TByteView B, size_t At) {
    // Each byte is widened before its shift: left as an int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}
uint16_t Be16(TByteView B, size_t At) { return uint16_t(B[At] << 8 | B[At + 1]); }
uint32_t Be32(TByteView B, size_t At) {
    return uint32_t(B[At]) << 24 | uint32_t(B[At + 1]) << 16 | uint32_t(B[At + 2]) << 8 | uint32_t(B[At + 3]);
}
void PutLe16(TBytes& B, size_t At, uint16_t V) {
    B[At] = uint8_t(V);
    B[At + 1] = uint8_t(V >> 8);
}
void PutLe32(TBytes& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) B[At + i] = uint8_t(V >> (8 * i));
}
void PutBe16(TBytes& B, size_t At, uint16_t V) {
    B[At] = uint8_t(V >> 8);
    B[At + 1] = uint8_t(V);
}
void PutBe32(TBytes& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) B[At + i] = uint8_t(V >> (8 * (3 - i)));
}

// A text field: up to its first NUL (a field may hold stale bytes after it).
std::string Text(TByteView B, size_t At, size_t Size) {
    // A field without any NUL gives all Size bytes, so the reader accepts one character more than
    // PutText ever writes.
    auto Field = B.subspan(At, Size);
    auto End = std::find(Field.begin(), Field.end(), uint8_t(0));
    return std::string(Field.begin(), End);
}
void PutText(TBytes& B, size_t At, size_t Size, std::string_view S) {
    // Longer text is cut: a field of 16 carries 15 characters. Nothing is written after the text,
    // so the padding and the closing NUL are the zeros that Header put there; on a reused buffer
    // old bytes would remain.
    std::memcpy(B.data() + At, S.data(), std::min(S.size(), Size - 1));  // keeps a NUL at the end
}
template <size_t N>
std::array<uint8_t, N> Bytes(TByteView B, size_t At) {
    // A copy, so what is parsed into arrays outlives the datagram, unlike the view in TCivData.
    std::array<uint8_t, N> A;
    std::copy_n(B.begin() + At, N, A.begin());
    return A;
}
template <size_t N>
void PutBytes(TBytes& B, size_t At, const std::array<uint8_t, N>& A) {
    std::copy(A.begin(), A.end(), B.begin() + At);
}

// Size must be the final size of the datagram, since it goes into the length field here and
// ParsePacket refuses most packets whose length differs. The zero fill matters too: the Make
// functions write only the fields they know and leave the gaps 0.
TBytes Header(size_t Size, uint16_t Type, uint16_t Seq, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B(Size, 0);
    PutLe32(B, 0x00, uint32_t(Size));
    PutLe16(B, 0x04, Type);
    PutLe16(B, 0x06, Seq);
    PutLe32(B, 0x08, SenderId);
    PutLe32(B, 0x0c, ReceiverId);
    return B;
}

TAuthFields ReadAuth(TByteView B) {
    // Filled by position, so the order must stay that of TAuthFields. The byte orders are mixed:
    // InnerSeq is big-endian, the two token fields little-endian. Reads up to 0x1f, which the
    // smallest control payload (0x40 bytes) covers.
    return {B[OffDirection], B[OffKind], Be16(B, OffInnerSeq), Le16(B, OffTokenRequest), Le32(B, OffToken)};
}
TBytes AuthPacket(size_t Size, const TAuthFields& A, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = Header(Size, ptData, 0, SenderId, ReceiverId);
    // For a token packet of 0x40 bytes this is 0x30. The length in the header counts the whole
    // datagram, this one only what follows the header.
    PutBe32(B, OffPayloadSize, uint32_t(Size - HeaderSize));
    B[OffDirection] = A.Direction;
    B[OffKind] = A.Kind;
    PutBe16(B, OffInnerSeq, A.InnerSeq);
    PutLe16(B, OffTokenRequest, A.TokenRequest);
    PutLe32(B, OffToken, A.Token);
    return B;
}

// The control stream's packets with a payload, told apart by their size.
TPacket ParseControlPayload(TPacket P, TByteView B) {
    const size_t Size = B.size();
    // No fixed size here can be taken for a capabilities packet: those are 66, 168, 270 and so on
    // bytes long, the fixed ones 64, 80, 96, 128 and 144.
    switch (Size) {
    case LoginSize: {
        TLogin L{ReadAuth(B), Bytes<CredentialSize>(B, 0x40), Bytes<CredentialSize>(B, 0x50), Text(B, 0x60, 16)};
        P.Kind = TKind::Login;
        P.Body = std::move(L);
        return P;
    }
    case LoginReplySize: {
        // Read little-endian, the bytes ff ff ff fe become 0xfeffffff. A refused log-in differs in
        // that last byte from a refused token or a failed status, which have ff four times.
        TLoginReply R{ReadAuth(B), Le32(B, OffError) == 0xfeffffff, Text(B, 0x40, 16)};
        P.Kind = TKind::LoginReply;
        P.Body = std::move(R);
        return P;
    }
    case TokenSize:
        P.Kind = TKind::Token;
        P.Body = TToken{ReadAuth(B), Le32(B, OffError) == 0xffffffff};
        return P;
    case StatusSize:
        P.Kind = TKind::Status;
        P.Body = TStatus{ReadAuth(B), Bytes<16>(B, OffGuid), Le32(B, OffError) == 0xffffffff, B[0x40] == 1,
                         Be16(B, 0x42), Be16(B, 0x46)};
        return P;
    case ConnInfoSize: {
        TConnInfo C;
        C.Auth = ReadAuth(B);
        C.Guid = Bytes<16>(B, OffGuid);
        C.Name = Text(B, 0x40, 32);
        // Both readings: the direction says which one the sender meant.
        C.Busy = Le32(B, 0x60);
        C.Computer = Text(B, 0x64, 16);
        C.Address = Be32(B, 0x84);
        // These 16 bytes lie over Busy and most of Computer, and TxBufferMs below over Address.
        // Half of the result is therefore meaningless, and the user of a TConnInfo must look at
        // Auth before trusting either half.
        C.User = Bytes<CredentialSize>(B, 0x60);
        C.RxAudio = B[0x70];
        C.TxAudio = B[0x71];
        C.RxCodec = B[0x72];
        C.TxCodec = B[0x73];
        C.RxRate = Be32(B, 0x74);
        C.TxRate = Be32(B, 0x78);
        C.CivPort = Be32(B, 0x7c);
        C.AudioPort = Be32(B, 0x80);
        C.TxBufferMs = Be32(B, 0x84);
        P.Kind = TKind::ConnInfo;
        P.Body = std::move(C);
        return P;
    }
    default:
        break;
    }
    if (Size >= CapabilitiesSize && (Size - CapabilitiesSize) % RadioEntrySize == 0) {
        TCapabilities Caps{ReadAuth(B), {}};
        // The size gives the count, and the packet's own count must agree. With two radios the
        // datagram has 66 + 2 * 102 = 270 bytes and the second entry starts at 168.
        const size_t Count = (Size - CapabilitiesSize) / RadioEntrySize;
        if (Be16(B, 0x40) != Count) return TPacket{};  // the count lies
        for (size_t i = 0; i < Count; ++i) {
            auto E = B.subspan(CapabilitiesSize + i * RadioEntrySize, RadioEntrySize);
            Caps.Radios.push_back({Bytes<16>(E, 0), Text(E, 0x10, 32), Text(E, 0x30, 32), Le16(E, 0x50), E[0x52],
                                   Be32(E, 0x5a)});
        }
        P.Kind = TKind::Capabilities;
        P.Body = std::move(Caps);
        return P;
    }
    return TPacket{};
}

TPacket ParseCivPayload(TPacket P, TByteView B) {
    // A CI-V packet with a single data byte is also 0x16 bytes long, so the size alone does not
    // settle it: the mark at 0x10 does, c0 here and c1 for data.
    if (B.size() == OpenCloseSize && B[0x10] == OpenCloseMark[0] && B[0x11] == OpenCloseMark[1]) {
        P.Kind = TKind::OpenClose;
        // Anything but 00 counts as open, which takes in both 04 and 05.
        P.Body = TOpenClose{B[0x15] != CloseMagic, Be16(B, 0x13)};
        return P;
    }
    // The size test comes first, as it makes the reads up to 0x14 valid; it also refuses a data
    // packet with no CI-V bytes. A datagram of 27 bytes must say 6 at 0x11.
    if (B.size() > CivHeaderSize && B[0x10] == CivDataMark && CivHeaderSize + Le16(B, 0x11) == B.size()) {
        P.Kind = TKind::CivData;
        P.Body = TCivData{Be16(B, 0x13), B.subspan(CivHeaderSize)};
        return P;
    }
    return TPacket{};
}

}  // namespace

namespace {

// The radio's substitution for the codes 32..126.
constexpr uint8_t CredentialTable[95] = {
        0x47, 0x5d, 0x4c, 0x42, 0x66, 0x20, 0x23, 0x46, 0x4e, 0x57, 0x45, 0x3d, 0x67, 0x76, 0x60, 0x41,
        0x62, 0x39, 0x59, 0x2d, 0x68, 0x7e, 0x7c, 0x65, 0x7d, 0x49, 0x29, 0x72, 0x73, 0x78, 0x21, 0x6e,
        0x5a, 0x5e, 0x4a, 0x3e, 0x71, 0x2c, 0x2a, 0x54, 0x3c, 0x3a, 0x63, 0x4f, 0x43, 0x75, 0x27, 0x79,
        0x5b, 0x35, 0x70, 0x48, 0x6b, 0x56, 0x6f, 0x34, 0x32, 0x6c, 0x30, 0x61, 0x6d, 0x7b, 0x2f, 0x4b,
        0x64, 0x38, 0x2b, 0x2e, 0x50, 0x40, 0x3f, 0x55, 0x33, 0x37, 0x25, 0x77, 0x24, 0x26, 0x74, 0x6a,
        0x28, 0x53, 0x4d, 0x69, 0x22, 0x5c, 0x44, 0x31, 0x36, 0x58, 0x3b, 0x7a, 0x51, 0x5f, 0x52};

}  // namespace

// Text shorter than 16 characters leaves zeros behind it, and DecodeCredential stops at the first
// of them.
TCredential EncodeCredential(std::string_view Text) {
    TCredential Out{};
    for (size_t i = 0; i < Text.size() && i < CredentialSize; ++i) {
        unsigned P = uint8_t(Text[i]) + unsigned(i);
        // Wraps past the last printable code: '~' (126) at position 1 gives 127, which becomes 32
        // + 0 and takes the first entry of the table.
        if (P > 126) P = 32 + P % 127;
        Out[i] = P >= 32 ? CredentialTable[P - 32] : 0;
    }
    return Out;
}

std::string DecodeCredential(const TCredential& Encoded) {
    std::string Out;
    for (size_t i = 0; i < CredentialSize && Encoded[i] != 0; ++i) {
        const uint8_t* Entry = std::find(std::begin(CredentialTable), std::end(CredentialTable), Encoded[i]);
        if (Entry == std::end(CredentialTable)) {
            Out += char(Encoded[i]);
            continue;
        }
        // P = code + i, or code + i - 95 past 126: every printable code comes back.
        const int P = int(Entry - CredentialTable) + 32, Code = P - int(i);
        Out += char(Code >= 32 ? Code : Code + 95);
    }
    return Out;
}

// The low half of the address goes on top: 0x0102 with port 50001 (0xc351) gives 0x0102c351.
uint32_t MakeId(uint32_t Address, uint16_t Port) { return (Address & 0xffff) << 16 | Port; }

bool TPacket::Tracked() const {
    // The Kind must be tested as well as the type: a refused packet is a default TPacket, whose
    // type 0 equals ptData, and would otherwise count as tracked.
    return Header.Type == ptData && Kind != TKind::Ping && Kind != TKind::Invalid;
}

TPacket ParsePacket(TStreamKind Stream, TByteView B) {
    // Must come before the header is read. Every refusal below returns an empty packet too, so the
    // caller gets no header from a datagram that failed.
    if (B.size() < HeaderSize || B.size() > MaxDatagram) return {};
    TPacket P;
    P.Header = {Le32(B, 0x00), Le16(B, 0x04), Le16(B, 0x06), Le32(B, 0x08), Le32(B, 0x0c)};
    const THeader& H = P.Header;

    // Handled before the general length check, which would drop the radio's requests with length
    // 0. A reply must state its true length. A ptPing packet of another size falls through and is
    // refused further down.
    if (B.size() == PingSize && H.Type == ptPing) {
        TPing Ping{B[0x10] != 0, Le32(B, 0x11)};
        if (H.Length != PingSize && !(H.Length == 0 && !Ping.Reply)) return {};
        P.Kind = TKind::Ping;
        P.Body = Ping;
        return P;
    }
    if (H.Type == ptRetransmit) {
        // One implementation claims 0x18 for a list of 4 bytes: the list is
        // what the datagram holds, never more than the length field says.
        if (H.Length < HeaderSize) return {};
        TRetransmit R;
        if (B.size() == HeaderSize) {
            if (H.Length != HeaderSize) return {};
            R.Ranges.push_back({H.Seq, H.Seq});
        } else {
            // For 20 bytes that claim 0x18, End is 20 and one range is read. Up to three bytes
            // left over at the end are ignored, but a list without one whole pair is refused.
            const size_t End = std::min<size_t>(B.size(), H.Length);
            for (size_t At = HeaderSize; At + 4 <= End; At += 4) R.Ranges.push_back({Le16(B, At), Le16(B, At + 2)});
            if (R.Ranges.empty()) return {};
        }
        P.Kind = TKind::Retransmit;
        P.Body = std::move(R);
        return P;
    }
    // From here on the length field must be exact; the two kinds with exceptions are done with.
    if (H.Length != B.size()) return {};
    if (B.size() == HeaderSize) {
        switch (H.Type) {
        case ptData: P.Kind = TKind::Idle; return P;
        case ptAreYouThere: P.Kind = TKind::AreYouThere; return P;
        case ptIAmHere: P.Kind = TKind::IAmHere; return P;
        case ptAreYouReady: P.Kind = TKind::AreYouReady; return P;
        case ptDisconnect: P.Kind = TKind::Disconnect; return P;
        default: return {};
        }
    }
    // Only ptData may carry more than the header, so a hello or disconnect with extra bytes is
    // dropped.
    if (H.Type != ptData) return {};
    switch (Stream) {
    case TStreamKind::Control: return ParseControlPayload(std::move(P), B);
    case TStreamKind::Civ: return ParseCivPayload(std::move(P), B);
    case TStreamKind::Audio:
        // A packet with a header and no samples still passes. Body stays empty: whoever wants the
        // samples takes them from the datagram.
        if (B.size() < AudioHeaderSize) return {};
        P.Kind = TKind::Audio;
        return P;
    }
    return {};
}

TBytes MakeControl(TPacketType Type, uint16_t Seq, uint32_t SenderId, uint32_t ReceiverId) {
    return Header(HeaderSize, Type, Seq, SenderId, ReceiverId);
}

TBytes MakePing(uint16_t Seq, uint32_t SenderId, uint32_t ReceiverId, const TPing& Ping, bool ZeroLength) {
    TBytes B = Header(PingSize, ptPing, Seq, SenderId, ReceiverId);
    // A reply keeps its length even when ZeroLength is set, as ParsePacket takes 0 only in a
    // request.
    if (ZeroLength && !Ping.Reply) PutLe32(B, 0x00, 0);
    B[0x10] = Ping.Reply ? 1 : 0;
    PutLe32(B, 0x11, Ping.Stamp);
    return B;
}

TBytes MakeRetransmitRequest(std::span<const uint16_t> Missing, uint32_t SenderId, uint32_t ReceiverId) {
    // A lone number travels in the header's sequence field, which is where ParsePacket looks when
    // the datagram is only a header.
    if (Missing.size() == 1) return MakeControl(ptRetransmit, Missing[0], SenderId, ReceiverId);
    TBytes B = Header(HeaderSize + 4 * Missing.size(), ptRetransmit, 0, SenderId, ReceiverId);
    size_t At = HeaderSize;
    for (uint16_t Seq : Missing) {
        PutLe16(B, At, Seq);
        // The number twice is a range of one: missing 5 and 9 go out as 5 5 9 9, in 24 bytes.
        PutLe16(B, At + 2, Seq);
        At += 4;
    }
    return B;
}

TBytes MakeLogin(const TLogin& L, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = AuthPacket(LoginSize, L.Auth, SenderId, ReceiverId);
    PutBytes(B, 0x40, L.User);
    PutBytes(B, 0x50, L.Password);
    PutText(B, 0x60, 16, L.ClientName);
    return B;
}

TBytes MakeLoginReply(const TLoginReply& R, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = AuthPacket(LoginReplySize, R.Auth, SenderId, ReceiverId);
    if (R.Refused) PutLe32(B, OffError, 0xfeffffff);
    PutText(B, 0x40, 16, R.Connection);
    return B;
}

TBytes MakeToken(const TToken& T, const TGuid& Guid, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = AuthPacket(TokenSize, T.Auth, SenderId, ReceiverId);
    // Only sent: ParsePacket does not give the Guid of a token packet back.
    PutBytes(B, OffGuid, Guid);
    if (T.Refused) PutLe32(B, OffError, 0xffffffff);
    return B;
}

TBytes MakeStatus(const TStatus& S, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = AuthPacket(StatusSize, S.Auth, SenderId, ReceiverId);
    PutBytes(B, OffGuid, S.Guid);
    if (S.Failed) PutLe32(B, OffError, 0xffffffff);
    B[0x40] = S.Disconnected ? 1 : 0;
    PutBe16(B, 0x42, S.CivPort);
    PutBe16(B, 0x46, S.AudioPort);
    return B;
}

TBytes MakeConnInfo(const TConnInfo& C, bool FromRadio, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = AuthPacket(ConnInfoSize, C.Auth, SenderId, ReceiverId);
    PutBytes(B, OffGuid, C.Guid);
    PutText(B, 0x40, 32, C.Name);
    // The two layouts overlap from 0x60 on, so only one is written. FromRadio picks the layout
    // alone: Auth goes out as the caller filled it, and its Direction and Kind must fit, as the
    // receiver tells the layouts apart by them.
    if (FromRadio) {
        PutLe32(B, 0x60, C.Busy);
        PutText(B, 0x64, 16, C.Computer);
        PutBe32(B, 0x84, C.Address);
    } else {
        PutBytes(B, 0x60, C.User);
        B[0x70] = C.RxAudio;
        B[0x71] = C.TxAudio;
        B[0x72] = C.RxCodec;
        B[0x73] = C.TxCodec;
        PutBe32(B, 0x74, C.RxRate);
        PutBe32(B, 0x78, C.TxRate);
        PutBe32(B, 0x7c, C.CivPort);
        PutBe32(B, 0x80, C.AudioPort);
        PutBe32(B, 0x84, C.TxBufferMs);
    }
    return B;
}

TBytes MakeCapabilities(const TCapabilities& Caps, uint32_t SenderId, uint32_t ReceiverId) {
    // ParsePacket reads at most MaxDatagram bytes, which leaves room for 14 radios (66 + 14 * 102
    // = 1494).
    TBytes B = AuthPacket(CapabilitiesSize + RadioEntrySize * Caps.Radios.size(), Caps.Auth, SenderId, ReceiverId);
    PutBe16(B, 0x40, uint16_t(Caps.Radios.size()));
    size_t At = CapabilitiesSize;
    for (const TRadioEntry& R : Caps.Radios) {
        PutBytes(B, At, R.Guid);
        PutText(B, At + 0x10, 32, R.Name);
        PutText(B, At + 0x30, 32, R.Audio);
        PutLe16(B, At + 0x50, R.Connection);
        B[At + 0x52] = R.CivAddress;
        PutBe32(B, At + 0x5a, R.Baud);
        At += RadioEntrySize;
    }
    return B;
}

TBytes MakeOpenClose(const TOpenClose& O, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = Header(OpenCloseSize, ptData, 0, SenderId, ReceiverId);
    B[0x10] = OpenCloseMark[0];
    B[0x11] = OpenCloseMark[1];
    PutBe16(B, 0x13, O.CivSeq);
    B[0x15] = O.Open ? OpenMagic : CloseMagic;
    return B;
}

TBytes MakeCivData(uint16_t CivSeq, TByteView Bytes, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = Header(CivHeaderSize + Bytes.size(), ptData, 0, SenderId, ReceiverId);
    B[0x10] = CivDataMark;
    // The length is little-endian while the CI-V number after it is big-endian. More than
    // MaxCivPayload (1479) bytes would make a datagram that ParsePacket refuses.
    PutLe16(B, 0x11, uint16_t(Bytes.size()));
    PutBe16(B, 0x13, CivSeq);
    std::copy(Bytes.begin(), Bytes.end(), B.begin() + CivHeaderSize);
    return B;
}

TBytes MakeAudio(uint16_t AudioSeq, TByteView Samples, uint32_t SenderId, uint32_t ReceiverId) {
    TBytes B = Header(AudioHeaderSize + Samples.size(), ptData, 0, SenderId, ReceiverId);
    PutLe16(B, 0x10, AudioIdent);
    PutBe16(B, 0x12, AudioSeq);
    // Counts the samples in bytes, without the header. At most 1476 fit in a datagram that
    // ParsePacket still reads.
    PutBe16(B, 0x16, uint16_t(Samples.size()));
    std::copy(Samples.begin(), Samples.end(), B.begin() + AudioHeaderSize);
    return B;
}

// Changes the datagram in place, which must hold at least a header. No other field depends on the
// number, so nothing has to be computed again.
void SetSeq(TBytes& Datagram, uint16_t Seq) { PutLe16(Datagram, 0x06, Seq); }

}  // namespace net
