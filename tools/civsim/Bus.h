#pragma once

// The one-wire CI-V bus. Every byte that a node sends reaches every node,
// the sender included, when its ten bits (start, eight data, stop) have
// gone over the line at the sender's speed. Bytes that overlap in time
// collide: the nodes hear one garbled byte (the wired AND of all of them).
// A node that reads the line at a speed of its own reads it through a UART
// at that speed (Uart.h): bytes sent at another speed reach it garbled.
//
// Time is passed in, never read from a clock, so that tests can run the
// bus on virtual time.

#include "Uart.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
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
    static constexpr int kJamBytes = 3;

    // jam: after a collision the bus carries a few FC bytes, as a radio that
    // notices the collision sends them.
    explicit Bus(bool jam = false);

    // Who hears every byte (may be null for a node that only sends).
    // listenFirst marks a radio: it starts a frame only on a quiet line and
    // gives the rest of its frame up when a byte of it collides. A PC's UART
    // does neither: it sends whatever it is given, at once.
    int Join(Listener* who, unsigned rate, bool listenFirst);
    // The node hears nothing more and what it had still to send is dropped.
    void Leave(int node);
    void SetRate(int node, unsigned rate);
    unsigned Rate(int node) const { return FNodes.at(node).Rate; }
    // Whether the node hears the bytes it sends itself (it does unless told).
    void SetEcho(int node, bool hears) { FNodes.at(node).Echo = hears; }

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
        bool InFrame = false;  // sent a part of a frame, not yet its FD
        bool Echo = true;
        Uart Reader;           // for a node with a speed of its own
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
    // The first moment a node's UART needs the line to stay idle for.
    std::optional<Time> NextSample() const;
    // Nothing went on the line up to and including t: the UARTs read so far.
    void ReadIdleLine(Time t);

    static constexpr int kJammer = 0;
    std::vector<Node> FNodes;
    Wire FWire;
    Time FNow{};
    bool FJam;
    unsigned FCollisions = 0;
};

}  // namespace civsim
