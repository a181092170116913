// The datagrams of Icom's network protocol for remote radios (the radio's
// LAN or Wi-Fi port, and the PC servers that imitate it): their layout,
// reading them from untrusted bytes and making them, and the encoding of
// the user name and password. Plain C++: no sockets, no clock.
//
// A radio serves three UDP streams, each on a port of its own: control
// (log-in, token, capabilities, connection), CI-V (the radio's CI-V bytes
// both ways) and audio. Every datagram begins with a header of 16 bytes:
//
//   0x00  length of the datagram (32 bits; 0 in the radio's ping requests)
//   0x04  type (TPacketType)
//   0x06  sequence number
//   0x08  sender's id, 0x0c receiver's id (opaque; each side echoes the other's)
//
// Numbers are little-endian unless said otherwise. Ids are kept as read
// little-endian, so that echoing one gives back the very bytes received.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace net {

using TBytes = std::vector<uint8_t>;
using TByteView = std::span<const uint8_t>;
// Time as the owner's clock gives it (the protocol keeps no clock of its own).
using TTime = std::chrono::nanoseconds;

// The three streams, and the radio's usual ports for them.
enum class TStreamKind : uint8_t { Control, Civ, Audio };
inline constexpr uint16_t DefaultControlPort = 50001;
inline constexpr uint16_t DefaultCivPort = 50002;
inline constexpr uint16_t DefaultAudioPort = 50003;

enum TPacketType : uint16_t {
    ptData = 0,        // idle, or a packet with a payload; tracked (numbered for retransmission)
    ptRetransmit = 1,  // please send these again
    ptAreYouThere = 3,
    ptIAmHere = 4,
    ptDisconnect = 5,
    ptAreYouReady = 6,  // also the answer "I am ready"
    ptPing = 7,
};

// Sizes of the fixed packets.
inline constexpr size_t HeaderSize = 0x10;  // also idle and the other control packets
inline constexpr size_t PingSize = 0x15;
inline constexpr size_t OpenCloseSize = 0x16;
inline constexpr size_t TokenSize = 0x40;
inline constexpr size_t StatusSize = 0x50;
inline constexpr size_t LoginReplySize = 0x60;
inline constexpr size_t LoginSize = 0x80;
inline constexpr size_t ConnInfoSize = 0x90;
inline constexpr size_t CapabilitiesSize = 0x42;  // then RadioEntrySize bytes per radio
inline constexpr size_t RadioEntrySize = 0x66;
inline constexpr size_t CivHeaderSize = 0x15;     // then the CI-V bytes
inline constexpr size_t AudioHeaderSize = 0x18;   // then the samples
// Nothing longer is read: a CI-V datagram carries a scope sweep of about
// 700 bytes at most; Ethernet takes 1500.
inline constexpr size_t MaxDatagram = 1500;
inline constexpr size_t MaxCivPayload = MaxDatagram - CivHeaderSize;

// User names and passwords travel encoded, at most this many characters.
inline constexpr size_t CredentialSize = 16;
using TCredential = std::array<uint8_t, CredentialSize>;
// The radio's encoding: character i (code c) becomes entry p = c + i of a
// fixed table of 95 bytes, p wrapping to 32 + p mod 127 beyond 126; codes
// below 32 give 0. Characters beyond the 16th are not sent.
TCredential EncodeCredential(std::string_view Text);
// The text back, up to the first 0: the encoding hides nothing from whoever
// sees the datagrams. Of the characters that give the same byte, the
// printable one; a byte that no character gives stays as it is.
std::string DecodeCredential(const TCredential& Encoded);

// The id a side gives itself: the last two bytes of its IPv4 address and its
// port, as both open implementations make it.
uint32_t MakeId(uint32_t Address, uint16_t Port);

// What identifies a radio in the capabilities and the connection requests:
// 16 bytes, or a MAC address at 0x0a behind the mark 0x8010 at 0x07.
using TGuid = std::array<uint8_t, 16>;

struct THeader {
    uint32_t Length = 0;
    uint16_t Type = 0;
    uint16_t Seq = 0;
    uint32_t SenderId = 0;
    uint32_t ReceiverId = 0;
};

// The request/reply fields that the control stream's packets share (0x10..0x1f).
struct TAuthFields {
    uint8_t Direction = 0;  // 0x14: 1 request, 2 reply (03 in connection info from the radio)
    uint8_t Kind = 0;       // 0x15
    uint16_t InnerSeq = 0;  // 0x16, big-endian; echoed by the radio
    uint16_t TokenRequest = 0;  // 0x1a, the client's random number, echoed
    uint32_t Token = 0;         // 0x1c, the radio's token for the session
};

struct TPing {
    bool Reply = false;
    uint32_t Stamp = 0;  // 0x11: opaque, echoed in the reply
};

// A request to send tracked packets again: (first, last) ranges. A single
// request is a control packet with the number in its header; a list holds
// 16-bit numbers from 0x10, read in pairs as ranges (one implementation
// sends each number twice, the other sends ranges).
struct TRetransmit {
    std::vector<std::pair<uint16_t, uint16_t>> Ranges;
};

struct TLogin {
    TAuthFields Auth;
    TCredential User{};
    TCredential Password{};
    std::string ClientName;  // 0x60, plain
};

// The radio's answer to a log-in: the token, or the refusal of the user
// name or password.
struct TLoginReply {
    TAuthFields Auth;
    bool Refused = false;     // 0x30 = ff ff ff fe
    std::string Connection;  // 0x40: "FTTH" from a radio
};

enum TTokenKind : uint8_t { tkRemove = 0x01, tkConfirm = 0x02, tkStop = 0x04, tkRenew = 0x05 };

struct TToken {
    TAuthFields Auth;  // Kind is a TTokenKind
    bool Refused = false;  // in a reply: 0x30 = ff ff ff ff
};

struct TStatus {
    TAuthFields Auth;
    TGuid Guid{};
    bool Failed = false;        // 0x30 = ff ff ff ff: the connection was refused
    bool Disconnected = false;  // 0x40 = 1: the radio ended the connection
    uint16_t CivPort = 0;       // 0x42, big-endian
    uint16_t AudioPort = 0;     // 0x46, big-endian
};

// Connection info: from the radio (Auth.Direction 3), whether a radio is
// busy and with whom; from the client (Auth.Kind 3), the request for the
// streams with the client's ports.
struct TConnInfo {
    TAuthFields Auth;
    TGuid Guid{};
    std::string Name;  // 0x40, the radio's name
    // From the radio.
    uint32_t Busy = 0;        // 0x60: 0 free, 1 in use
    std::string Computer;     // 0x64, the user's computer
    uint32_t Address = 0;     // 0x84, its IPv4 address, big-endian
    // From the client.
    TCredential User{};       // 0x60
    uint8_t RxAudio = 0, TxAudio = 0, RxCodec = 0, TxCodec = 0;  // 0x70..0x73
    uint32_t RxRate = 0, TxRate = 0;                             // 0x74, 0x78, big-endian
    uint32_t CivPort = 0, AudioPort = 0;                         // 0x7c, 0x80, big-endian
    uint32_t TxBufferMs = 0;                                     // 0x84, big-endian
};

struct TRadioEntry {
    TGuid Guid{};
    std::string Name;   // +0x10
    std::string Audio;  // +0x30
    uint16_t Connection = 0x073f;  // +0x50: 073f Ethernet, 0707 Wi-Fi
    uint8_t CivAddress = 0;        // +0x52
    uint32_t Baud = 0;             // +0x5a, big-endian
};

struct TCapabilities {
    TAuthFields Auth;
    std::vector<TRadioEntry> Radios;
};

struct TOpenClose {
    bool Open = false;  // 0x15: 04 or 05 opens, 00 closes
    uint16_t CivSeq = 0;
};

struct TCivData {
    uint16_t CivSeq = 0;  // 0x13, big-endian
    TByteView Bytes;      // the CI-V bytes, inside the datagram parsed
};

enum class TKind : uint8_t {
    Invalid,  // not a packet of this stream: dropped
    AreYouThere,
    IAmHere,
    AreYouReady,  // or "I am ready"
    Disconnect,
    Idle,
    Ping,
    Retransmit,
    Login,
    LoginReply,
    Token,
    Status,
    ConnInfo,
    Capabilities,
    OpenClose,
    CivData,
    Audio,  // samples on the audio stream: tracked, their content unread
};

using TBody = std::variant<std::monostate, TPing, TRetransmit, TLogin, TLoginReply, TToken, TStatus, TConnInfo,
                           TCapabilities, TOpenClose, TCivData>;

struct TPacket {
    TKind Kind = TKind::Invalid;
    THeader Header;
    TBody Body;
    // Numbered for retransmission: every ptData packet but a ping.
    bool Tracked() const;
};

// Reads a datagram received on a stream. Anything that is not a whole,
// consistent packet of that stream is TKind::Invalid: a wrong size, a length
// field that disagrees with the datagram (only ping requests may say 0, and
// a retransmit list is read no further than the datagram reaches), a CI-V
// payload whose length field lies. Never reads outside Datagram; a TCivData
// points into it.
TPacket ParsePacket(TStreamKind Stream, TByteView Datagram);

// Making packets. Tracked packets get their sequence number when sent
// (TSender::SendTracked); the header's Seq is left 0 here.
TBytes MakeControl(TPacketType Type, uint16_t Seq, uint32_t SenderId, uint32_t ReceiverId);
inline TBytes MakeIdle(uint32_t SenderId, uint32_t ReceiverId) { return MakeControl(ptData, 0, SenderId, ReceiverId); }
// A ping request or reply. Radios send their requests with length 0.
TBytes MakePing(uint16_t Seq, uint32_t SenderId, uint32_t ReceiverId, const TPing& Ping, bool ZeroLength = false);
// One missing number as a control packet; several as a list, each number twice.
TBytes MakeRetransmitRequest(std::span<const uint16_t> Missing, uint32_t SenderId, uint32_t ReceiverId);
TBytes MakeLogin(const TLogin& Login, uint32_t SenderId, uint32_t ReceiverId);
TBytes MakeLoginReply(const TLoginReply& Reply, uint32_t SenderId, uint32_t ReceiverId);
TBytes MakeToken(const TToken& Token, const TGuid& Guid, uint32_t SenderId, uint32_t ReceiverId);
TBytes MakeStatus(const TStatus& Status, uint32_t SenderId, uint32_t ReceiverId);
// From the radio when FromRadio, else the client's request.
TBytes MakeConnInfo(const TConnInfo& Info, bool FromRadio, uint32_t SenderId, uint32_t ReceiverId);
TBytes MakeCapabilities(const TCapabilities& Caps, uint32_t SenderId, uint32_t ReceiverId);
TBytes MakeOpenClose(const TOpenClose& OpenClose, uint32_t SenderId, uint32_t ReceiverId);
TBytes MakeCivData(uint16_t CivSeq, TByteView Bytes, uint32_t SenderId, uint32_t ReceiverId);
// Samples on the audio stream, Samples.size() bytes of them.
TBytes MakeAudio(uint16_t AudioSeq, TByteView Samples, uint32_t SenderId, uint32_t ReceiverId);

// Writes the sequence number into a made packet.
void SetSeq(TBytes& Datagram, uint16_t Seq);

}  // namespace net
