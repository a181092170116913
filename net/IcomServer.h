// The radio's side of Icom's network protocol: serves one or more radios to
// clients over three UDP ports (control, CI-V, audio), as a radio's LAN
// port does. Plain C++: the owner keeps the sockets and the clock, and
// carries the CI-V bytes between the radios and the server.
//
// How an owner drives it:
//   - binds the three ports given in TServerSettings;
//   - gives it every datagram that any port receives, with the sender's
//     address and port (Receive);
//   - calls Tick at NextWake() (or later);
//   - after every call, sends what TakeOutgoing() gives, each datagram from
//     the port of its stream to its address;
//   - hands each radio's CI-V bytes to SendCiv (they reach the client that
//     holds the radio, if any), and writes what TakeCiv gives to the radio.
//
// Who may do what: a client logs in with the one user name and password
// (an address that guessed wrong too often waits, TLoginThrottle; every
// refusal is kept for the owner's log, TakeRefusedLogins);
// then one client at a time holds a radio (it is "busy" to the others,
// who are told by whom) until it says goodbye, gives its token back or
// falls silent for SilenceLimit. Datagrams from an address and port that
// is not a client's stream are ignored; at most MaxClients clients are
// kept, so a flood of strangers costs no memory: a newcomer takes the place
// of the longest silent one that holds no radio.
#pragma once

#include "net/IcomLink.h"
#include "net/LoginThrottle.h"

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace net {

struct TServedRadio {
    std::string Name;  // as the radio tells it: "IC-705"
    uint8_t CivAddress = 0;
    uint32_t Baud = 115200;
    TGuid Guid{};  // tells the radios apart; not all zeros
};

struct TServerSettings {
    uint32_t Address = 0;  // ours, for the ids
    uint16_t ControlPort = DefaultControlPort, CivPort = DefaultCivPort, AudioPort = DefaultAudioPort;
    std::string User, Password;
    std::vector<TServedRadio> Radios;
    uint32_t Seed = 0;  // for the tokens
};

// A login refused: from where, as which user (decoded, not escaped), and
// how long the next try from that address waits.
struct TRefusedLogin {
    TEndpoint From;
    std::string User;
    TTime NextWait{};
};

class TIcomServer {
public:
    static constexpr size_t MaxClients = 8;
    // CI-V bytes from a client kept for TakeCiv, at most; beyond, dropped.
    static constexpr size_t CivBacklog = 1 << 16;
    // A client that asked for audio gets silence in this rhythm, so that it
    // does not take the radio for gone (one client gives up after 5 s
    // without audio).
    static constexpr TTime SilencePeriod = std::chrono::milliseconds(200);
    // A hello this long after the last one on a stream begins the stream
    // anew; sooner, it is the same hello again.
    static constexpr TTime RestartAfter = std::chrono::seconds(1);

    explicit TIcomServer(TServerSettings Settings);
    ~TIcomServer();
    TIcomServer(const TIcomServer&) = delete;
    TIcomServer& operator=(const TIcomServer&) = delete;

    // A datagram that the port of On received from From.
    void Receive(TStreamKind On, const TEndpoint& From, TByteView Datagram, TTime Now);
    void Tick(TTime Now);
    TTime NextWake() const;
    std::vector<TOutgoing> TakeOutgoing();

    // The radio's CI-V bytes: to the client that holds the radio, with the
    // CI-V stream open. False (nothing sent) when nobody listens.
    bool SendCiv(size_t Radio, TByteView Bytes, TTime Now);
    // The bytes that the radio's client sent it, in order, since the last call.
    TBytes TakeCiv(size_t Radio);
    // Whether a client holds the radio, and whether its CI-V stream is open.
    bool Held(size_t Radio) const;
    bool Listening(size_t Radio) const;

    // The logins refused since the last call (the latest MaxRefusalsKept), for the owner's log.
    static constexpr size_t MaxRefusalsKept = 64;
    std::vector<TRefusedLogin> TakeRefusedLogins() { return std::exchange(FRefused, {}); }

    size_t Clients() const { return FClients.size(); }
    // For tests and benchmarks.
    uint64_t Ignored() const { return FIgnored; }  // datagrams from strangers, or no packet
    uint64_t CivDropped() const { return FCivDropped; }

private:
    struct TClient;

    TClient* Find(TStreamKind On, const TEndpoint& From);
    TClient* Admit(const TEndpoint& From, TTime Now);
    void Drop(TClient& C, TTime Now);
    void Send(TClient& C, TStreamKind On, TLink::TOut& Out);
    void Drain(TClient& C, TStreamKind On, TTime Now);
    void OnControl(TClient& C, const TPacket& P, TTime Now);
    void OnLogin(TClient& C, const TLogin& L, TTime Now);
    void OnToken(TClient& C, const TToken& T, TTime Now);
    void OnStreamRequest(TClient& C, const TConnInfo& R, TTime Now);
    void OnCiv(TClient& C, const TPacket& P);
    void SendConnInfo(TClient& To, size_t Radio, TTime Now);
    void Release(TClient& C, TTime Now);
    TAuthFields Reply(const TClient& C, uint8_t Direction, uint8_t Kind) const;
    void Silence(TClient& C, TTime Now);

    TServerSettings FSettings;
    std::minstd_rand FRandom;
    std::vector<std::unique_ptr<TClient>> FClients;
    std::vector<TClient*> FHolders;  // by radio
    std::vector<TBytes> FCivIn;      // by radio
    std::vector<TOutgoing> FOut;
    uint64_t FIgnored = 0, FCivDropped = 0;
    TLoginThrottle FThrottle;
    std::vector<TRefusedLogin> FRefused;
};

}  // namespace net
