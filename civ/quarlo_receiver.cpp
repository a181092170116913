// The frame receiver's transition table and the display line.
#include "civ/quarlo_receiver.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_radios.h"
#include "civ/quarlo_usernames.h"

#include <array>
#include <utility>

namespace {

// What the receiver does with a byte.
enum class TRxAction : uint8_t {
    Abandon, // drop the frame in progress; the byte is not looked at again, not even an FE
    Wait,    // nothing, only the state changes
    Start,   // create the record
    Resync,  // drop the frame in progress: this FE may start the next one
    ToAdr,
    FmAdr,
    Cmd,
    Data,
    Complete,
};

struct TRxTransition {
    TRxState State;
    uint8_t Low, High; // the bytes the row takes, both included
    TRxAction Action;
    TRxState Next;
};

// The frame pattern: FE FE to from command data FD. The first row that fits
// the state and the byte applies; a byte that fits no row abandons the frame.
// FE is never part of a frame's body: a run of FE is one preamble (a
// controller wakes a radio with a long one), and an FE after the addresses
// began ends the frame as broken and may start the next, so that a frame cut
// short does not swallow the one that follows it.
constexpr TRxTransition Transitions[] = {
    {rsIdle, civ::Preamble, civ::Preamble, TRxAction::Wait, rsSync},
    {rsSync, civ::Preamble, civ::Preamble, TRxAction::Start, rsToAdr},
    {rsToAdr, civ::Preamble, civ::Preamble, TRxAction::Wait, rsToAdr},
    {rsToAdr, 0x00, civ::LastController, TRxAction::ToAdr, rsFmAdr},
    {rsFmAdr, civ::Preamble, civ::Preamble, TRxAction::Resync, rsSync},
    {rsFmAdr, 0x00, civ::LastController, TRxAction::FmAdr, rsCmd},
    {rsCmd, civ::Preamble, civ::Preamble, TRxAction::Resync, rsSync},
    {rsCmd, civ::Jam, civ::Jam, TRxAction::Abandon, rsIdle},
    {rsCmd, 0x00, civ::Ok, TRxAction::Cmd, rsData}, // every code a frame carries, acknowledgements included
    {rsData, civ::End, civ::End, TRxAction::Complete, rsIdle},
    {rsData, civ::Preamble, civ::Preamble, TRxAction::Resync, rsSync},
    {rsData, 0x00, 0xFF, TRxAction::Data, rsData},
};

struct TRxStep {
    TRxAction Action = TRxAction::Abandon;
    TRxState Next = rsIdle;
};

using TRxTable = std::array<std::array<TRxStep, 256>, rsData + 1>;

// The rows spread over every state and byte at compile time, so that a byte
// costs one look-up.
constexpr TRxTable Spread() {
    TRxTable Table{};
    for (int State = rsIdle; State <= rsData; ++State)
        for (int Byte = 0; Byte < 256; ++Byte)
            for (const TRxTransition& Row : Transitions)
                if (Row.State == State && Byte >= Row.Low && Byte <= Row.High) {
                    Table[State][Byte] = {Row.Action, Row.Next};
                    break;
                }
    return Table;
}

constexpr TRxTable Table = Spread();

} // namespace

TRxCounts& TRxCounts::operator+=(const TRxCounts& More) {
    Bytes += More.Bytes;
    Frames += More.Frames;
    Broken += More.Broken;
    Stray += More.Stray;
    Jams += More.Jams;
    return *this;
}

TCivFrame* ReceiveCivByte(TRxState& State, TCivFrame*& Frame, uint8_t Byte) {
    const TRxStep Step = Table[State][Byte];
    State = Step.Next;
    switch (Step.Action) {
    case TRxAction::Abandon:
    case TRxAction::Resync:
        delete Frame;
        Frame = nullptr;
        break;
    case TRxAction::Wait:
        break;
    case TRxAction::Start:
        delete Frame;
        Frame = new TCivFrame{};
        break;
    case TRxAction::ToAdr: Frame->ToAdr = Byte; break;
    case TRxAction::FmAdr: Frame->FmAdr = Byte; break;
    case TRxAction::Cmd: Frame->Cmd = Byte; break;
    case TRxAction::Data:
        if (Frame->Len == int16_t(sizeof Frame->Data)) { // no room for one more data byte
            State = rsIdle;
            delete Frame;
            Frame = nullptr;
            break;
        }
        Frame->Data[Frame->Len++] = Byte;
        break;
    case TRxAction::Complete:
        return std::exchange(Frame, nullptr);
    }
    return nullptr;
}

TCivFrame* ReceiveCivByte(TRxState& State, TCivFrame*& Frame, uint8_t Byte, TRxTally& Tally) {
    const TRxState Before = State;
    const bool Building = Frame != nullptr;
    TCivFrame* Done = ReceiveCivByte(State, Frame, Byte);
    ++Tally.Bytes;
    const bool Jam = Byte == civ::Jam && Before != rsData;
    if (Jam && !Tally.Jamming) ++Tally.Jams;
    Tally.Jamming = Jam;
    if (Done) {
        ++Tally.Frames;
        Tally.Pending = 0;
        return Done;
    }
    if (Building && !Frame) ++Tally.Broken;
    if (State == rsIdle) {  // the byte, and the frame it ended, belong to none
        Tally.Stray += Tally.Pending + 1;
        Tally.Pending = 0;
    } else if (State == rsSync && Before != rsIdle) {  // an FE that ends one frame and may start the next
        Tally.Stray += Tally.Pending;
        Tally.Pending = 1;
    } else {
        ++Tally.Pending;
    }
    return nullptr;
}

const TCivFrame* TCivReceiver::Receive(uint8_t Byte) {
    TCivFrame* Done = ReceiveCivByte(FState, FFrame, Byte, FTally);
    if (Done) FDone.reset(Done);
    return Done;
}

void AppendFrameLine(std::string& Line, const TCivFrame& Frame, TNumberSeparators Separators) {
    // Built in one buffer, appended at once.
    char Text[3 * (3 + sizeof Frame.Data)];
    char* At = Text;
    auto Put = [&At](uint8_t Byte) {
        *At++ = HexDigits[Byte >> 4];
        *At++ = HexDigits[Byte & 0x0F];
        *At++ = ' ';
    };
    Put(Frame.FmAdr);
    Put(Frame.ToAdr);
    Put(Frame.Cmd);
    for (int i = 0; i < Frame.Len; ++i)
        Put(Frame.Data[i]);
    const std::size_t Length = std::size_t(At - Text);
    Line.append(Text, Length);
    if (Length < HexWidth)
        Line.append(HexWidth - Length, ' ');
    Line += DeviceName(Frame.FmAdr);
    Line += '>';
    Line += DeviceName(Frame.ToAdr);
    Line += ':';
    Line += RadioCommandName(Frame.Cmd);
    Line += ':';
    AppendFrameReading(Line, Frame, Separators);
}
