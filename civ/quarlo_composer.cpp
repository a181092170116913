#include "civ/quarlo_composer.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_receiver.h"

#include <memory>

TFieldReading ReadField(std::string_view Text) {
    uint32_t Value = 0;
    std::size_t Used = 0;
    for (char c : Text) {
        const int Hex = HexDigit(c);
        if (Hex < 0)
            break;
        const uint32_t Digit = uint32_t(Hex);
        if (Value > (UINT32_MAX - Digit) / 16)
            break;
        Value = Value * 16 + Digit;
        ++Used;
    }
    return {uint8_t(Value), Used};
}

namespace civ {

std::string BuildFrame(uint8_t To, uint8_t From, uint8_t Cmd, std::string_view Data) {
    std::string Frame{char(Preamble), char(Preamble), char(To), char(From), char(Cmd)};
    Frame += Data;
    Frame += char(End);
    return Frame;
}

std::string FrameBytes(const TCivFrame& Frame) {
    return BuildFrame(Frame.ToAdr, Frame.FmAdr, Frame.Cmd,
                      std::string_view(reinterpret_cast<const char*>(Frame.Data), std::size_t(Frame.Len)));
}

std::optional<TCivFrame> ParseFrame(std::string_view Bytes) {
    TRxState State = rsIdle;
    TCivFrame* Building = nullptr;
    TRxTally Tally;
    std::unique_ptr<TCivFrame> Done;
    for (char Byte : Bytes)
        if (TCivFrame* Frame = ReceiveCivByte(State, Building, uint8_t(Byte), Tally)) Done.reset(Frame);
    delete Building;
    // Every byte is the one frame's, up to its end byte.
    if (!Done || Tally.Frames != 1 || Tally.Stray != 0 || State != rsIdle)
        return std::nullopt;
    return *Done;
}

} // namespace civ
