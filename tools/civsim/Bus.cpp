#include "Bus.h"

#include "Frame.h"

#include <algorithm>
#include <string>

namespace civsim {

Bus::Bus(bool jam) : FJam(jam) {}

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
    Node& n = FNodes.at(node);
    n.Who = nullptr;
    n.Tx.clear();
    n.Sent.clear();
    n.JamLeft = 0;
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
    n.JamOnLine = n.JamLeft > 0;
    if (n.JamOnLine) {
        --n.JamLeft;
        n.InFrame = true;  // the frame follows the jam at once
    } else {
        n.InFrame = b != civ::End;
        if (n.ListenFirst) n.Sent += char(b);
    }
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

void Bus::Collided(Node& n, Time quiet) {
    std::string frame = std::move(n.Sent);
    n.Sent.clear();
    if (frame.empty() || frame.back() != char(civ::End))
        while (!n.Tx.empty()) {  // the rest of the broken frame, up to its FD
            std::uint8_t b = n.Tx.front();
            n.Tx.pop_front();
            frame += char(b);
            if (b == civ::End) break;
        }
    n.InFrame = false;  // what comes next waits for a quiet line
    n.ReadyAt = std::max(n.ReadyAt, quiet);
    if (n.Retries++ == kRetries) {
        n.Retries = 0;
        return;
    }
    n.Tx.insert(n.Tx.begin(), frame.begin(), frame.end());
    if (FJam) {
        n.Tx.insert(n.Tx.begin(), kJamBytes, civ::Jam);
        n.JamLeft = kJamBytes;
    }
}

void Bus::EndByte() {
    Wire w = std::move(FWire);
    FWire = Wire{};
    FNow = w.End;
    const bool collided = w.From.size() > 1;
    Time quiet = w.End;  // when the last of the colliding bytes has left the line
    for (int i : w.From) quiet = std::max(quiet, FNodes[i].ReadyAt);
    if (collided) ++FCollisions;
    for (int i : w.From) {
        Node& n = FNodes[i];
        if (!n.ListenFirst || n.JamOnLine) continue;  // a jam is meant to garble
        if (collided)
            Collided(n, quiet);
        else if (!n.Sent.empty() && n.Sent.back() == char(civ::End)) {  // the frame went out whole
            n.Sent.clear();
            n.Retries = 0;
        }
    }
    for (Node& n : FNodes) {
        if (!n.Who) continue;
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

Tap::Tap(Bus& hears, Bus& sends, Listener* who, unsigned rate, bool listenFirst)
    : FHears(hears), FSends(sends) {
    if (&hears == &sends) {
        FHearNode = FSendNode = hears.Join(who, rate, listenFirst);
    } else {
        FHearNode = hears.Join(who, rate, false);
        FSendNode = sends.Join(nullptr, rate, listenFirst);
    }
}

Tap::~Tap() {
    FHears.Leave(FHearNode);
    if (&FSends != &FHears) FSends.Leave(FSendNode);
}

}  // namespace civsim
