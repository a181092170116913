#pragma once

// civsim's radios served over Icom's network protocol (net/IcomServer.h), as
// a radio's LAN port serves them: three UDP ports side by side, control on
// the given one, CI-V on the next and audio on the one after (the radio's
// own are 50001, 50002 and 50003, and one client takes them for granted).
//
// For tests it can trouble its datagrams, both ways: lose, repeat or hold
// back (behind the next one, or 20 ms at most) a given share of them, a third
// each; and fall silent (hear and say nothing) until told otherwise.

#include "Bus.h"

#include "net/IcomServer.h"

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace civsim {

struct NetOptions {
    std::string Address = "127.0.0.1";  // IPv4 address or host name; loopback unless told
    std::uint16_t Port = 0;  // the control port; 0 takes three free ports in a row
    std::string User, Password;
    unsigned TroublePercent = 0;
};

class NetServer {
public:
    // Binds the three ports. Throws std::runtime_error with a message for the user.
    NetServer(const NetOptions& options, std::vector<net::TServedRadio> radios, std::uint32_t seed);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // "ADDRESS:PORT", the control port as bound.
    std::string Where() const;
    // The sockets, to wait for reading on.
    std::vector<int> Fds() const;
    // Reads what waits on the sockets, no more than a few hundred datagrams
    // a call (a flood waits in the kernel, which drops what overflows), and
    // answers.
    void Pump(Time now);
    // Does what is due; call at NextWake() or later.
    void Tick(Time now);
    Time NextWake() const;

    // Falls silent, or speaks again.
    void ToggleSilence() { FSilent = !FSilent; }
    bool Silent() const { return FSilent; }

    // The bytes a radio's client sent it, and the radio's bytes to its
    // client (false when nobody listens).
    std::string TakeFromClient(std::size_t radio);
    bool SendToClient(std::size_t radio, std::string_view bytes, Time now);
    bool Listening(std::size_t radio) const { return FServer.Listening(radio); }

    // What the log should say since the last call: each refused login, with
    // the address and the user name (escaped), never the password.
    std::vector<std::string> TakeMessages();

private:
    struct Datagram {
        net::TStreamKind Stream;
        net::TEndpoint Peer;  // the sender when it comes in, else where it goes
        net::TBytes Bytes;
        Time Deadline{};
    };
    enum class Fate { Pass, Lose, Repeat, HoldBack };

    Fate Trouble();
    void Deliver(Datagram d, Time now);
    void Transmit(const Datagram& d);
    void Flush(Time now);
    void Release(std::deque<Datagram>& held, bool incoming, Time now, bool all);

    int FFds[3] = {-1, -1, -1};  // control, CI-V, audio
    std::uint32_t FAddress = 0;
    std::uint16_t FPort = 0;
    net::TIcomServer FServer;
    bool FSilent = false;
    unsigned FTrouble;
    std::mt19937 FRandom;
    std::deque<Datagram> FHeldIn, FHeldOut;
};

}  // namespace civsim
