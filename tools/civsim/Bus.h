#pragma once

// The one-wire CI-V bus. Every byte that a node sends reaches every node,
// the sender included, when its ten bits (start, eight data, stop) have
// gone over the line at the sender's speed. Bytes that overlap in time
// collide: the nodes hear one garbled byte (the wired AND of all of them).
// A node that reads the line at a speed of its own reads it through a UART
// at that speed (Uart.h): bytes sent at another speed reach it garbled.
//
// A radio listens to its own bytes as it sends them. When one of them comes
// back garbled, its frame is lost: it sends no more of it, waits for a quiet
// line, sends the jam code if told to, and then the whole frame again
// ("Computer Control of Icom Amateur Gear", TUCoPS icciiv3.txt: a rig that
// does not receive exactly what it sent waits until the network is idle and
// sends the jammer code; a rig that hears it ignores the broken packet).
// A controller's UART does none of that: it sends what it is given, and the
// program behind it notices the collision in its echo and asks again.
//
// Time is passed in, never read from a clock, so that tests can run the
// bus on virtual time.

#include "Uart.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace civsim {

class Listener {
public:
    virtual ~Listener() = default;
    virtual void Hear(std::uint8_t byte, Time at) = 0;
    // The speed it reads the line at; 0 hears every byte as it was sent,
    // at whatever speed (a node that follows its sender's speed).
    virtual unsigned ListenRate() const { return 0; }
};

class Bus {
public:
    // The jam code's run. wfview takes a run of five FC as a radio's word
    // that a collision happened and sends its command again (commhandler.cpp,
    // receiveDataIn); Hamlib takes an echo that ends in FC for one
    // (rigs/icom/frame.c, icom_one_transaction).
    static constexpr int kJamBytes = 5;
    // How often a radio sends a frame again that collisions broke, before it
    // gives the frame up (our choice: enough to get through a controller's
    // polling, never a frame sent for ever).
    static constexpr int kRetries = 3;

    // jam: a radio whose frame collided sends the jam code before it sends
    // the frame again.
    explicit Bus(bool jam = false);

    // Who hears every byte (may be null for a node that only sends).
    // listenFirst marks a radio: it starts a frame only on a quiet line and
    // sends its frame again when a byte of it collides. A PC's UART does
    // neither: it sends whatever it is given, at once.
    int Join(Listener* who, unsigned rate, bool listenFirst);
    // The node hears nothing more and what it had still to send is dropped.
    void Leave(int node);
    void SetRate(int node, unsigned rate);
    unsigned Rate(int node) const { return FNodes.at(node).Rate; }

    // Queues bytes behind what the node is still sending; none goes out before now.
    void Send(int node, std::string_view bytes, Time now);
    // Carries out everything that happens on the line up to and including t.
    void RunUntil(Time t);
    // When the next thing happens on the line; empty while all is quiet.
    std::optional<Time> NextEvent() const;

    // Bytes the node has queued that are not on the line yet.
    std::size_t Backlog(int node) const { return FNodes.at(node).Tx.size(); }
    unsigned Collisions() const { return FCollisions; }

    // How long one byte takes on the line at this speed.
    static Time ByteTime(unsigned rate);

private:
    struct Node {
        Listener* Who = nullptr;
        unsigned Rate = 9600;
        bool ListenFirst = false;
        std::deque<std::uint8_t> Tx;
        Time ReadyAt{};        // its previous byte has left the line
        bool InFrame = false;  // sent a part of a frame (or the jam before it), not yet its FD
        Uart Reader;           // for a node with a speed of its own
        // A radio's frame as far as it went on the line, to send again after a collision.
        std::string Sent;
        int Retries = 0;       // of the frame being sent
        int JamLeft = 0;       // jam bytes at the front of Tx
        bool JamOnLine = false;  // its byte on the line is one of the jam
    };
    struct Wire {  // the byte on the line
        bool Busy = false;
        Time Start{}, End{};
        unsigned Rate = 0;  // its first sender's
        std::uint8_t Value = 0;
        std::vector<int> From;
    };

    int NextSender() const;
    void StartByte(int node);
    void EndByte();
    // A radio's byte on the line came back garbled: the frame goes out again
    // once the line is quiet, or is given up.
    void Collided(Node& n, Time quiet);
    // The first moment a node's UART needs the line to stay idle for.
    std::optional<Time> NextSample() const;
    // Nothing went on the line up to and including t: the UARTs read so far.
    void ReadIdleLine(Time t);

    std::vector<Node> FNodes;
    Wire FWire;
    Time FNow{};
    bool FJam;
    unsigned FCollisions = 0;
};

// A node's place on the line: where it hears and where it sends. On the
// one-wire bus both are one node of one bus, so that it hears itself; on a
// full-duplex link (Duplex.h) each is a node of its own line.
class Tap {
public:
    Tap(Bus& hears, Bus& sends, Listener* who, unsigned rate, bool listenFirst);
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    void Send(std::string_view bytes, Time now) { FSends.Send(FSendNode, bytes, now); }
    std::size_t Backlog() const { return FSends.Backlog(FSendNode); }
    void SetRate(unsigned rate) { FSends.SetRate(FSendNode, rate); }
    unsigned Rate() const { return FSends.Rate(FSendNode); }

private:
    Bus& FHears;
    Bus& FSends;
    int FHearNode, FSendNode;
};

}  // namespace civsim
