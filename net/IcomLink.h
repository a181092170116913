// One side of one stream of Icom's network protocol (IcomPackets.h): the
// hello of the stream (are-you-there, I-am-here, are-you-ready, I-am-ready),
// numbering and keeping what it sends so that the peer may ask for it again,
// giving the peer's numbered packets on in order, each once, whatever the
// network did to them (asking again for the lost ones), pings both ways and
// idle packets. Driven by the packets received and a clock passed in; what
// it sends goes into an output list. Plain C++: no sockets, no clock.
#pragma once

#include "net/IcomPackets.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace net {

// An IPv4 address (host order) and a UDP port.
struct TEndpoint {
    uint32_t Address = 0;
    uint16_t Port = 0;
    bool operator==(const TEndpoint&) const = default;
};

// A datagram to send: from the socket of Stream, to To.
struct TOutgoing {
    TStreamKind Stream;
    TEndpoint To;
    TBytes Bytes;
};

// The periods of the protocol, as both open implementations keep them.
inline constexpr TTime AreYouTherePeriod = std::chrono::milliseconds(500);  // hello again until answered
inline constexpr TTime IdlePeriod = std::chrono::milliseconds(100);         // an idle packet when nothing else went out
inline constexpr TTime PingPeriod = std::chrono::milliseconds(500);
inline constexpr TTime RetransmitPeriod = std::chrono::milliseconds(100);   // how often missing packets are asked for
inline constexpr TTime SilenceLimit = std::chrono::seconds(15);         // a peer silent this long is gone

class TLink {
public:
    // The client says hello; the radio answers.
    enum class TRole : uint8_t { Client, Radio };

    // What it keeps of its own packets, and how far ahead of a gap it keeps
    // the peer's: a second of a busy stream and more. A peer's packet
    // further off than this, ahead or behind, is one the window cannot
    // follow: a stray, unless the next such one agrees with it (then the
    // peer went on there, and so does the link: Hamlib resynchronises on a
    // loss burst wider than its buffer, rigs/icom/ICOM.md section 4).
    static constexpr size_t SendWindow = 512;
    static constexpr size_t ReceiveWindow = 512;
    // A missing packet is asked for this many times, once a period, then
    // given up (counted in Lost) so that what follows it is not held up:
    // every missing number is asked for each period, in as many requests
    // as it takes, so a whole window of gaps is given up within a second.
    static constexpr int MaxRequests = 10;
    static constexpr size_t MaxNumbersPerRequest = 64;
    // Packets sent again for the peer's requests, at most per RetransmitPeriod.
    static constexpr int AnswerBudget = 256;

    using TOut = std::vector<TBytes>;

    // On the audio stream the peer's numbered packets are not put in order.
    TLink(TRole Role, TStreamKind Stream, uint32_t MyId);

    uint32_t MyId() const { return FMyId; }
    uint32_t PeerId() const { return FPeerId; }
    TStreamKind Stream() const { return FStream; }

    // Client: says are-you-there now and every AreYouTherePeriod until the
    // peer answers, then are-you-ready until it is ready.
    void Start(TTime Now, TOut& Out);
    // The hello is done.
    bool Ready() const { return FReady; }
    // Starts pings (every PingPeriod) and, with Idle, idle packets.
    void KeepAlive(TTime Now, bool Idle);
    bool Alive() const { return FPing; }

    // Numbers a packet (SetSeq), keeps it for the peer's retransmit
    // requests and puts it out.
    void SendTracked(TBytes Packet, TTime Now, TOut& Out);
    // Disconnect, said twice (one may be lost).
    void SendDisconnect(TOut& Out) const;

    // A packet of this stream from the peer (never TKind::Invalid). Answers
    // what the link answers (hello, pings, retransmit requests); numbered
    // packets wait for TakeInOrder.
    void Receive(const TPacket& Packet, TByteView Datagram, TTime Now, TOut& Out);
    // The peer's next numbered packet with a payload, in order; empty while
    // the next one has not come.
    std::optional<TBytes> TakeInOrder();

    // Does what is due at Now: hello again, idle, ping, retransmit requests,
    // giving up missing packets.
    void Tick(TTime Now, TOut& Out);
    // When Tick is next due; TTime::max() when nothing is.
    TTime NextWake() const;

    TTime LastHeard() const { return FLastHeard; }
    // When the last new numbered packet of the peer was taken into the
    // window (or the hello ended): pings and packets the window cannot
    // follow keep a link heard but not followed.
    TTime LastFollowed() const { return FLastFollowed; }
    bool PeerSaidDisconnect() const { return FPeerDisconnected; }

    // Counts, for tests and benchmarks.
    uint64_t Lost() const { return FLost; }              // the peer's numbers given up, never given on
    uint64_t Duplicates() const { return FDuplicates; }  // the peer's packets received again
    uint64_t OutOfWindow() const { return FOutOfWindow; }
    uint64_t Resent() const { return FResent; }          // ours, sent again on request
    uint64_t Requested() const { return FRequested; }    // numbers asked for
    // The peer's packets that wait for one before them.
    size_t Waiting() const;

private:
    struct TSent {
        bool Valid = false;
        uint16_t Seq = 0;
        TTime LastSent{};
        TBytes Datagram;
    };
    struct TSlot {
        bool Filled = false;
        bool Payload = false;  // an idle fills its number but gives nothing on
        uint16_t Seq = 0;
        int Requests = 0;
        TBytes Datagram;
    };

    void Accept(uint16_t Seq, bool Payload, TByteView Datagram, TTime Now);
    // The peer's packet with Seq is one the window cannot follow.
    void Stray(uint16_t Seq, bool Payload, TByteView Datagram, TTime Now);
    // Gives up all the window waits for and starts it at Seq.
    void StartAt(uint16_t Seq);
    void Answer(const TRetransmit& Request, TTime Now, TOut& Out);
    void RequestMissing(TTime Now, TOut& Out);
    TSlot& Slot(uint16_t Seq) { return FSlots[Seq % ReceiveWindow]; }

    TRole FRole;
    TStreamKind FStream;
    uint32_t FMyId;
    uint32_t FPeerId = 0;

    // Hello.
    bool FHeard = false;  // client: I-am-here came
    bool FReady = false;
    TTime FNextHello = TTime::max();

    // Keeping alive.
    bool FIdle = false;
    bool FPing = false;
    TTime FLastTracked{};
    TTime FNextPing = TTime::max();
    uint16_t FPingSeq = 0;
    TTime FLastHeard{};
    TTime FLastFollowed{};
    bool FPeerDisconnected = false;

    // Sending.
    uint16_t FNextSeq = 1;  // tracked packets count from 1
    uint64_t FSentCount = 0;
    std::vector<TSent> FSent;
    int FBudget = AnswerBudget;
    TTime FBudgetSince{};

    // Receiving.
    bool FReceiving = false;  // the first numbered packet came
    uint16_t FNext = 0;       // the number given on next
    uint16_t FAhead = 0;      // numbers from FNext on that are held or missing
    size_t FMissing = 0;      // of those, the missing ones
    std::vector<TSlot> FSlots;
    TTime FNextRequest = TTime::max();
    struct TStray {
        uint16_t Seq;
        bool Payload;
        TBytes Datagram;
    };
    std::optional<TStray> FStray;  // the last packet the window could not follow

    uint64_t FLost = 0, FDuplicates = 0, FOutOfWindow = 0, FResent = 0, FRequested = 0;
};

}  // namespace net
