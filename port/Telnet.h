// Telnet (RFC 854) as a serial server speaks it with RFC 2217's COM port
// option: the radio's bytes taken out from between the server's commands,
// ours with the byte FF doubled, and the commands that set the server's
// serial line. Plain C++, no sockets: the serial server's line
// (port/SerialServer.h) feeds it what it reads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace telnet {

// RFC 854, "TELNET COMMAND STRUCTURE".
inline constexpr uint8_t SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255;
// Options: RFC 856 (binary transmission), RFC 858 (suppress go ahead),
// RFC 2217 (COM port control, "COM-PORT-OPTION 44").
inline constexpr uint8_t Binary = 0, SuppressGoAhead = 3, ComPort = 44;
// RFC 2217's commands from client to server; the server answers each with
// the same plus 100 (ServerOffset).
inline constexpr uint8_t SetBaudRate = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4, SetControl = 5;
inline constexpr uint8_t ServerOffset = 100;
// RFC 2217's values: SET-PARITY 1 = NONE, SET-STOPSIZE 1 = 1 bit, and
// SET-CONTROL's "Use No Flow Control (outbound/both)" = 1, "Set DTR Signal
// State ON/OFF" = 8/9, "Set RTS Signal State ON/OFF" = 11/12.
inline constexpr uint8_t ParityNone = 1, OneStopBit = 1;
inline constexpr uint8_t NoFlowControl = 1, DtrOn = 8, DtrOff = 9, RtsOn = 11, RtsOff = 12;

// Data bytes with FF doubled (RFC 854: "IAC ... to be sent as data, it
// must be doubled"), appended to Out.
void Escape(std::span<const uint8_t> Data, std::vector<uint8_t>& Out);
// IAC SB COM-PORT-OPTION Command Value... IAC SE, the value escaped too.
void ComPortCommand(uint8_t Command, std::span<const uint8_t> Value, std::vector<uint8_t>& Out);
// RFC 2217 SET-BAUDRATE: the speed as four bytes, network order.
void SetBaud(uint32_t Baud, std::vector<uint8_t>& Out);

// Reads the server's stream: data bytes out, commands and subnegotiations
// taken out (also when a read cuts them), and the answers the client owes
// to the server's option requests.
class TReader {
public:
    // What the server said of the COM port option so far.
    enum class TComPort : uint8_t { Unknown, Accepted, Refused };

    // Our requests at the start of a connection: the COM port option from
    // us and binary both ways; appended to Out.
    void Open(std::vector<uint8_t>& Out);

    // Data to Data, answers to Reply (appended both).
    void Read(std::span<const uint8_t> Bytes, std::vector<uint8_t>& Data, std::vector<uint8_t>& Reply);

    TComPort ComPortState() const { return FComPort; }
    // The speed the server last said its line runs at (SET-BAUDRATE's
    // answer); 0 until it said one.
    uint32_t ServerBaud() const { return FServerBaud; }

    // A subnegotiation is kept up to this long; what comes beyond it is
    // dropped (no server sends longer ones for this option).
    static constexpr size_t SubLimit = 64;

private:
    void Negotiate(uint8_t Verb, uint8_t Option, std::vector<uint8_t>& Reply);
    void EndSub();

    enum class TState : uint8_t { Data, Iac, Verb, Sub, SubIac };
    TState FState = TState::Data;
    uint8_t FVerb = 0;
    std::vector<uint8_t> FSub;
    TComPort FComPort = TComPort::Unknown;
    uint32_t FServerBaud = 0;
    // Options the server may do (WILL) and we do (DO asked of us), as we last
    // agreed: an answer goes only when it changes, so two sides never loop
    // (RFC 854, "DISCUSSION" of option negotiation).
    bool FHim[256] = {};
    bool FUs[256] = {};
    bool FHimAnswered[256] = {};
    bool FUsAnswered[256] = {};
};

}  // namespace telnet
