// Which frame answers which request, and the requests on a bus paired with
// their answers. A request goes from a controller (E0 to EF) to a radio;
// the radio answers the controller with FB (done), FA (refused) or the
// request's own command, sub-command and whatever else names what was asked
// (a menu item's number), followed by the value. The window, the monitor
// and the statistics pair frames by this rule alone. Standard C++ only.
#pragma once

#include "civ/quarlo_support.h"
#include "civ/quarlo_timestamp.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// A frame from a controller to one radio: not to all (00), not to another
// controller.
bool IsRequest(const TCivFrame& Frame);

// Whether Reply, from the radio the request went to and to its sender,
// answers Request. For a request to all (00) any device but the sender may
// answer.
bool Answers(const TCivFrame& Request, const TCivFrame& Reply);

// How long a request waits for its answer unless told otherwise.
inline constexpr std::chrono::milliseconds DefaultAnswerWait{500};
// The longest wait the window takes from its settings: an answer's time on
// its line has at most as many digits.
inline constexpr std::chrono::milliseconds MaxAnswerWait{60000};

// What a request asked: whom, from whom, and which command (and sub-command
// where the command has one).
struct TAsked {
    uint8_t Radio = 0, Controller = 0;
    uint8_t Cmd = 0;
    int Sub = -1;  // none
};

// A request that got its answer.
struct TAnswered {
    TAsked Asked;
    std::chrono::microseconds After;  // from the request's end byte to the answer's
    bool Refused;                     // FA
    bool Sent = false;                // the request was the watching program's own (Sent)
};

// What a frame meant to the pairing.
struct TPaired {
    std::optional<TAsked> Request;    // a new request, which now waits
    std::optional<TAnswered> Answer;  // the request this frame answered
};

// A request whose wait ended without an answer.
struct TUnanswered {
    TAsked Asked;
    TWallTime At;  // when the wait ended
    std::chrono::milliseconds Waited;
};

class TRequestPairing {
public:
    explicit TRequestPairing(std::chrono::milliseconds Wait = DefaultAnswerWait) : FWait(Wait) {}
    std::chrono::milliseconds Wait() const { return FWait; }
    void SetWait(std::chrono::milliseconds Wait) { FWait = Wait; }

    // A frame seen at At. A request joins those that wait (the echo of one
    // that was Sent does not); a frame that answers one that waits takes it
    // out and says what it answered.
    TPaired Seen(const TCivFrame& Frame, TWallTime At);
    // A frame sent at At by the program that watches: it is seen once more
    // when the line gives it back. A request of its own to all (00) waits,
    // too, for the first device that answers.
    TPaired Sent(const TCivFrame& Frame, TWallTime At);
    // When the first wait ends.
    std::optional<TWallTime> Due() const;
    // The requests whose wait ended by Now, oldest first (and those that a
    // flood of newer ones pushed out before).
    void Expire(TWallTime Now, std::vector<TUnanswered>& Out);
    // The bytes end at End (a replay's input is over): every request still
    // waiting is out, those whose wait ran out by End as Expire gives them,
    // the others with the time they had waited by End.
    void End(TWallTime End, std::vector<TUnanswered>& Out);
    std::size_t Waiting() const { return FWaiting.size(); }

private:
    // A request as far as its answer must repeat it.
    struct TRequest {
        TAsked Asked;
        int16_t Len;                  // its data bytes
        std::array<uint8_t, 8> Data;  // the first of them
        TWallTime At;
        bool EchoDue;  // sent by us: its echo may still come
        bool Sent;     // sent by us
    };
    TPaired Ask(const TCivFrame& Frame, TWallTime At);
    std::chrono::milliseconds FWait;
    std::deque<TRequest> FWaiting;  // oldest first
    std::vector<TUnanswered> FGivenUp;  // pushed out by newer ones before their wait ended
};
