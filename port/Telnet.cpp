#include "port/Telnet.h"

namespace telnet {

void Escape(std::span<const uint8_t> Data, std::vector<uint8_t>& Out) {
    for (uint8_t b : Data) {
        Out.push_back(b);
        if (b == IAC) Out.push_back(IAC);
    }
}

void ComPortCommand(uint8_t Command, std::span<const uint8_t> Value, std::vector<uint8_t>& Out) {
    Out.insert(Out.end(), {IAC, SB, ComPort, Command});
    Escape(Value, Out);
    Out.insert(Out.end(), {IAC, SE});
}

void SetBaud(uint32_t Baud, std::vector<uint8_t>& Out) {
    const uint8_t Value[] = {uint8_t(Baud >> 24), uint8_t(Baud >> 16), uint8_t(Baud >> 8), uint8_t(Baud)};
    ComPortCommand(SetBaudRate, Value, Out);
}

void TReader::Open(std::vector<uint8_t>& Out) {
    *this = TReader();
    for (uint8_t Option : {ComPort, Binary}) {
        FUs[Option] = FUsAnswered[Option] = true;
        Out.insert(Out.end(), {IAC, WILL, Option});
    }
    for (uint8_t Option : {Binary, SuppressGoAhead}) {
        FHim[Option] = FHimAnswered[Option] = true;
        Out.insert(Out.end(), {IAC, DO, Option});
    }
}

void TReader::Read(std::span<const uint8_t> Bytes, std::vector<uint8_t>& Data, std::vector<uint8_t>& Reply) {
    for (uint8_t b : Bytes) {
        switch (FState) {
        case TState::Data:
            if (b == IAC)
                FState = TState::Iac;
            else
                Data.push_back(b);
            break;
        case TState::Iac:
            if (b == IAC) {
                Data.push_back(IAC);
                FState = TState::Data;
            } else if (b >= WILL) {
                FVerb = b;
                FState = TState::Verb;
            } else if (b == SB) {
                FSub.clear();
                FState = TState::Sub;
            } else
                FState = TState::Data;  // NOP, GA, a lone SE, anything else: a command with nothing to do here
            break;
        case TState::Verb:
            Negotiate(FVerb, b, Reply);
            FState = TState::Data;
            break;
        case TState::Sub:
            if (b == IAC)
                FState = TState::SubIac;
            else if (FSub.size() < SubLimit)
                FSub.push_back(b);
            break;
        case TState::SubIac:
            if (b == IAC) {
                if (FSub.size() < SubLimit) FSub.push_back(IAC);
                FState = TState::Sub;
            } else {
                EndSub();
                FState = TState::Data;
                // SE ends it; any other command ends it too (a cut
                // subnegotiation must not swallow the stream for good) and
                // is read as the command it is.
                if (b != SE) {
                    FState = TState::Iac;
                    Read({&b, 1}, Data, Reply);
                }
            }
            break;
        }
    }
}

void TReader::EndSub() {
    if (FSub.size() < 2 || FSub[0] != ComPort) return;
    if (FSub[1] == SetBaudRate + ServerOffset && FSub.size() == 6)
        FServerBaud = uint32_t(FSub[2]) << 24 | uint32_t(FSub[3]) << 16 | uint32_t(FSub[4]) << 8 | FSub[5];
}

void TReader::Negotiate(uint8_t Verb, uint8_t Option, std::vector<uint8_t>& Reply) {
    // What we take: binary both ways (CI-V is 8-bit data, no CR NUL),
    // no go-ahead from the server, and the COM port option from us.
    const bool HimWanted = Option == Binary || Option == SuppressGoAhead;
    const bool UsWanted = Option == Binary || Option == ComPort;
    const auto Answer = [&](bool& State, bool& Answered, bool Now, uint8_t Yes, uint8_t No) {
        if (Answered && State == Now) return;  // agreed already: no answer, no loop
        State = Now;
        Answered = true;
        Reply.insert(Reply.end(), {IAC, Now ? Yes : No, Option});
    };
    switch (Verb) {
    case WILL: Answer(FHim[Option], FHimAnswered[Option], HimWanted, DO, DONT); break;
    case WONT: Answer(FHim[Option], FHimAnswered[Option], false, DO, DONT); break;
    case DO:
        if (Option == ComPort) FComPort = TComPort::Accepted;
        Answer(FUs[Option], FUsAnswered[Option], UsWanted, WILL, WONT);
        break;
    case DONT:
        if (Option == ComPort) FComPort = TComPort::Refused;
        Answer(FUs[Option], FUsAnswered[Option], false, WILL, WONT);
        break;
    }
}

}  // namespace telnet
