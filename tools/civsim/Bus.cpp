#include "Bus.h"

#include "Frame.h"

#include <algorithm>

namespace civsim {

Bus::Bus(bool jam) : FJam(jam) {
    FNodes.push_back(Node{});  // the jammer: hears nothing, sends FC after a collision
}

int Bus::Join(Listener* who, unsigned rate, bool listenFirst) {
    Node n;
    n.Who = who;
    n.Rate = rate;
    n.ListenFirst = listenFirst;
    n.ReadyAt = FNow;
    FNodes.push_back(std::move(n));
    return int(FNodes.size()) - 1;
}

void Bus::Leave(int node) {
    FNodes.at(node).Who = nullptr;
    FNodes.at(node).Tx.clear();
}

void Bus::SetRate(int node, unsigned rate) { FNodes.at(node).Rate = rate; }

Time Bus::ByteTime(unsigned rate) {
    // B0 (hang up) or nonsense: treat as the slowest rate anyone uses, never divide by zero.
    rate = std::max(rate, 50u);
    return Time((10 * 1'000'000'000ull + rate / 2) / rate);
}

void Bus::Send(int node, std::string_view bytes, Time now) {
    Node& n = FNodes.at(node);
    if (n.Tx.empty()) n.ReadyAt = std::max(n.ReadyAt, std::max(now, FNow));
    n.Tx.insert(n.Tx.end(), bytes.begin(), bytes.end());
}

// The node whose next byte goes on the line first. A radio at the start of a
// frame waits while the line is busy. At equal times a PC goes first, so a
// radio that is ready at the same moment finds the line busy.
int Bus::NextSender() const {
    int best = -1;
    Time bestAt{};
    for (int i = 0; i < int(FNodes.size()); ++i) {
        const Node& n = FNodes[i];
        if (n.Tx.empty()) continue;
        if (n.ListenFirst && !n.InFrame && FWire.Busy) continue;
        Time at = std::max(n.ReadyAt, FNow);
        if (best < 0 || at < bestAt || (at == bestAt && FNodes[best].ListenFirst && !n.ListenFirst)) {
            best = i;
            bestAt = at;
        }
    }
    return best;
}

std::optional<Time> Bus::NextSample() const {
    std::optional<Time> next;
    for (const Node& n : FNodes)
        if (auto at = n.Who ? n.Reader.Pending() : std::nullopt; at && (!next || *at < *next)) next = at;
    return next;
}

std::optional<Time> Bus::NextEvent() const {
    std::optional<Time> next;
    if (FWire.Busy) next = FWire.End;
    else next = NextSample();
    if (int s = NextSender(); s >= 0) {
        Time at = std::max(FNodes[s].ReadyAt, FNow);
        if (!next || at < *next) next = at;
    }
    return next;
}

void Bus::RunUntil(Time t) {
    for (;;) {
        int sender = NextSender();
        Time startAt = sender >= 0 ? std::max(FNodes[sender].ReadyAt, FNow) : Time::max();
        // A byte that ends when the next one starts is off the line first:
        // bytes sent back to back do not collide.
        // A UART that waits for its last sample on an idle line reads it
        // before the next byte starts.
        Time sample = FWire.Busy ? Time::max() : NextSample().value_or(Time::max());
        if (FWire.Busy && FWire.End <= startAt && FWire.End <= t)
            EndByte();
        else if (sample <= t && sample < startAt)
            ReadIdleLine(sample);
        else if (sender >= 0 && startAt <= t) {
            FNow = startAt;
            StartByte(sender);
        } else
            break;
    }
    FNow = std::max(FNow, t);
}

void Bus::StartByte(int node) {
    Node& n = FNodes[node];
    std::uint8_t b = n.Tx.front();
    n.Tx.pop_front();
    n.InFrame = b != civ::End;
    n.ReadyAt = FNow + ByteTime(n.Rate);
    if (FWire.Busy) {
        // Open-collector line: a low bit of either sender wins. The later
        // byte's tail falls after the receivers have sampled the first.
        FWire.Value &= b;
        FWire.From.push_back(node);
    } else {
        FWire = Wire{true, FNow, n.ReadyAt, n.Rate, b, {node}};
    }
}

void Bus::EndByte() {
    Wire w = std::move(FWire);
    FWire = Wire{};
    FNow = w.End;
    bool collided = w.From.size() > 1;
    if (collided) {
        ++FCollisions;
        for (int i : w.From) {
            Node& n = FNodes[i];
            if (!n.ListenFirst || !n.InFrame) continue;
            while (!n.Tx.empty()) {  // the rest of the broken frame, up to its FD
                std::uint8_t b = n.Tx.front();
                n.Tx.pop_front();
                if (b == civ::End) break;
            }
            n.InFrame = false;
        }
        if (FJam && std::find(w.From.begin(), w.From.end(), kJammer) == w.From.end()) {
            Node& j = FNodes[kJammer];
            j.Rate = FNodes[w.From.front()].Rate;
            j.Tx.insert(j.Tx.end(), kJamBytes, civ::Jam);
            j.ReadyAt = FNow;
        }
    }
    for (std::size_t i = 0; i < FNodes.size(); ++i) {
        Node& n = FNodes[i];
        if (!n.Who) continue;
        if (!n.Echo && std::find(w.From.begin(), w.From.end(), int(i)) != w.From.end()) continue;
        if (unsigned rate = n.Who->ListenRate()) {
            n.Reader.Add(w.Start, w.End, w.Rate, w.Value);
            n.Reader.Read(rate, w.End, [&](std::uint8_t b, Time at) { n.Who->Hear(b, at); });
        } else
            n.Who->Hear(w.Value, w.End);
    }
}

void Bus::ReadIdleLine(Time t) {
    FNow = std::max(FNow, t);
    for (Node& n : FNodes)
        if (n.Who && n.Reader.Pending() && *n.Reader.Pending() <= t)
            n.Reader.Read(std::max(n.Who->ListenRate(), 1u), t + Time(1), [&](std::uint8_t b, Time at) { n.Who->Hear(b, at); });
}

}  // namespace civsim
