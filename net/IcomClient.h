// The client's side of Icom's network protocol: a session with one radio
// (or a PC server that imitates one), as a state machine. Plain C++: the
// owner keeps the sockets and the clock.
//
// How an owner drives it:
//   - binds three UDP sockets (control, CI-V, audio), tells their ports in
//     TClientSettings, and calls Start;
//   - gives it every datagram that any socket receives, with the sender's
//     address and port (Receive); datagrams from anyone but the radio are
//     ignored;
//   - calls Tick at NextWake() (or later) and after nothing else: no timer
//     runs inside;
//   - after every call, sends what TakeOutgoing() gives, each datagram from
//     the socket of its stream to its address;
//   - takes the radio's CI-V bytes with TakeCiv(), in order and each once,
//     whatever the network lost, repeated or reordered, frames whole (one
//     cut between datagrams waits for its end); a frame that a gap in the
//     radio's numbering cut (datagrams given up, CivLost) is dropped, not
//     handed over in pieces;
//   - writes CI-V bytes to the radio with SendCiv() once State() is Open;
//   - ends with Close(), so that the radio is free for the next program at
//     once, and sends what that gives.
// A session that ended (NoAnswer, Refused, Busy, Failed, Lost, Closed)
// stays ended; to connect again, make a new one.
#pragma once

#include "net/IcomLink.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace net {

struct TClientSettings {
    TEndpoint Radio{0, DefaultControlPort};  // the radio's address and control port
    uint32_t LocalAddress = 0;  // ours, for the ids
    uint16_t LocalControlPort = 0, LocalCivPort = 0, LocalAudioPort = 0;
    std::string User, Password;  // at most CredentialSize characters count
    std::string ClientName;      // shown by the radio as the user's computer; up to 15 characters
    uint32_t Seed = 0;           // for the random numbers the protocol wants
};

enum class TClientState : uint8_t {
    Searching,   // are-you-there, until the radio answers
    LoggingIn,   // the log-in is on its way
    Connecting,  // token, capabilities, connection info, the request for the streams
    Opening,     // the CI-V stream says hello and is opened
    Open,        // CI-V bytes flow both ways
    // Ended:
    NoAnswer,    // nothing came from the radio within NoAnswerLimit
    Refused,     // user name or password refused
    Busy,        // the radio is in use by another program (Holder says whose)
    Failed,      // the radio answered but did not open the CI-V stream
    Lost,        // the radio fell silent for SilenceLimit, or said it disconnected
    Closed,      // ended by Close
};

class TIcomClient {
public:
    // Without a word from the radio this long, the session ends as NoAnswer;
    // without the CI-V stream open this long after its first word, as Failed.
    static constexpr TTime NoAnswerLimit = std::chrono::seconds(10);
    static constexpr TTime TokenRenewal = std::chrono::seconds(60);
    // The log-in goes again when unanswered this long.
    static constexpr TTime LoginAgainAfter = std::chrono::seconds(1);
    // The CI-V stream is opened again after this long without a CI-V byte.
    static constexpr TTime ReopenAfter = std::chrono::seconds(2);
    // What TakeCiv keeps for the owner, at most; beyond it bytes are dropped (CivDropped).
    static constexpr size_t CivBacklog = 1 << 20;
    // The beginning of a frame waits for its end at most this long: no
    // radio's frame is longer (the longest, a scope sweep, is about 700
    // bytes: network.md), so bytes without an end beyond it are no frame
    // and go on as they are.
    static constexpr size_t MaxHeldFrame = MaxCivPayload;

    explicit TIcomClient(TClientSettings Settings);

    void Start(TTime Now);
    // A datagram that the socket of On received from From.
    void Receive(TStreamKind On, const TEndpoint& From, TByteView Datagram, TTime Now);
    void Tick(TTime Now);
    TTime NextWake() const;
    std::vector<TOutgoing> TakeOutgoing();

    // Sends CI-V bytes to the radio; false (nothing sent) unless Open.
    bool SendCiv(TByteView Bytes, TTime Now);
    // The radio's CI-V bytes received since the last call.
    TBytes TakeCiv();
    // Closes the CI-V stream, gives the token back and says disconnect.
    void Close(TTime Now);

    TClientState State() const { return FState; }
    bool Ended() const { return FState >= TClientState::NoAnswer; }

    // What the radio told of itself and of who holds it.
    struct TRadioInfo {
        std::string Name;
        uint8_t CivAddress = 0;
        uint32_t Baud = 0;
    };
    const TRadioInfo& Radio() const { return FRadioInfo; }
    struct THolder {
        std::string Computer;
        uint32_t Address = 0;  // IPv4, host order; 0 when not told
    };
    const THolder& Holder() const { return FHolder; }
    // The holder is this computer as the radio knows us (our client name,
    // and our address when it tells one): an earlier session of ours.
    bool HeldByUs() const;

    // For tests and benchmarks.
    const TLink& ControlLink() const { return FControl; }
    const TLink* CivLink() const { return FCiv ? &*FCiv : nullptr; }
    uint64_t Foreign() const { return FForeign; }        // datagrams from anyone but the radio
    uint64_t Invalid() const { return FInvalid; }        // datagrams that were no packet
    uint64_t CivDropped() const { return FCivDropped; }  // bytes beyond CivBacklog
    // The radio's CI-V datagrams given up (gaps in its numbering), and the
    // bytes of frames such gaps cut, dropped.
    uint64_t CivLost() const { return FCiv ? FCiv->Lost() : 0; }
    uint64_t CivCutBytes() const { return FCivCutBytes; }

private:
    TLink* LinkOf(TStreamKind On);
    void Send(TStreamKind On, TLink::TOut& Out);
    void Drain(TStreamKind On, TTime Now);
    void OnControl(const TPacket& P, TTime Now);
    void OnCiv(const TPacket& P, TTime Now);
    void OnStatus(const TStatus& S, TTime Now);
    void OnConnInfo(const TConnInfo& C, TTime Now);
    void Progress(TTime Now);
    void SendLogin(TTime Now);
    void SendToken(TTokenKind Kind, TTime Now);
    TAuthFields Request(uint8_t Kind);
    TTime LastHeard() const;
    void Leave(TTime Now);
    void End(TClientState State, TTime Now);

    TClientSettings FSettings;
    std::minstd_rand FRandom;
    TClientState FState = TClientState::Searching;
    TTime FStarted{};
    bool FHeardRadio = false;
    std::vector<TOutgoing> FOut;

    TLink FControl;
    std::optional<TLink> FCiv, FAudio;
    bool FAudioAlive = false;
    TEndpoint FCivPeer, FAudioPeer;

    uint16_t FInnerSeq = 0;
    uint16_t FTokenRequest = 0;
    uint32_t FToken = 0;
    bool FLoginSent = false, FStreamRequested = false;
    TTime FLoginAt{};
    TTime FNextRenewal = TTime::max();
    std::vector<TRadioEntry> FRadios;
    std::optional<TGuid> FChosen;
    bool FSawBusy = false;

    uint16_t FCivSeq = 0;
    TTime FLastCiv{};
    TBytes FCivIn;       // whole frames for TakeCiv
    TBytes FCivPartial;  // the beginning of a frame, waiting for its end
    uint64_t FCivLostSeen = 0;  // the CI-V link's Lost() when its last datagram was taken
    bool FCivCut = false;       // a gap came: what precedes the next frame's start is a cut frame's end
    uint64_t FCivCutBytes = 0;

    TRadioInfo FRadioInfo;
    THolder FHolder;
    uint64_t FForeign = 0, FInvalid = 0, FCivDropped = 0;
};

}  // namespace net
