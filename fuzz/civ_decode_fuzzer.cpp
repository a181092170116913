// Feeds arbitrary frames to the content decoder and the name tables, and
// arbitrary texts to SplitOff, and checks what must hold for every input.
// Input: from-address, to-address, command, then the data bytes.
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_radios.h"
#include "civ/quarlo_support.h"
#include "civ/quarlo_usernames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Require(bool Condition) {
    if (!Condition)
        __builtin_trap();
}

bool PrintableAscii(const std::string& Text) {
    return std::all_of(Text.begin(), Text.end(), [](char C) { return C >= ' ' && C <= '~'; });
}

void CheckFrame(const TCivFrame& F) {
    const std::string Text = DecodeFrame(F, TNumberSeparators{',', '.'});
    Require(PrintableAscii(Text));
    Require(DecodeFrame(F).size() == Text.size()); // the regional separators change no width
    Require(!AddressName(F.FmAdr).empty() && !CommandName(F.Cmd).empty());
    Require(!DeviceName(F.FmAdr).empty() && !RadioCommandName(F.Cmd).empty());

    // Current radios' readings read no byte past the frame's length, and a
    // 29 prefix reads its inner command as that command alone would.
    TCivFrame Garbled = F;
    for (int i = std::max<int>(F.Len, 6); i < int(sizeof Garbled.Data); ++i)
        Garbled.Data[i] = uint8_t(0xA5 ^ i);
    Require(DecodeFrame(Garbled, TNumberSeparators{',', '.'}) == Text);
    if (F.Cmd == civ::CmdMainSub && F.Len >= 2 && F.Data[1] != civ::CmdMainSub) {
        TCivFrame Inner;
        Inner.FmAdr = F.FmAdr;
        Inner.Cmd = F.Data[1];
        Inner.Len = int16_t(F.Len - 2);
        std::memcpy(Inner.Data, F.Data + 2, std::size_t(Inner.Len));
        const std::string Alone = DecodeFrame(Inner, TNumberSeparators{',', '.'});
        Require(Alone.empty() || Text.ends_with(" " + Alone));
    }

    if ((F.Cmd == civ::CmdFreq || F.Cmd == civ::CmdReadFreq) && F.Len == 0)
        Require(Text.empty()); // a request: no value to read
    else if (F.Cmd == civ::CmdFreq || F.Cmd == civ::CmdReadFreq) {
        // The frequency text holds exactly the digits of the hertz value:
        // six bytes when the frame carries exactly six.
        const bool Six = F.Len == 6 && F.FmAdr != civ::IC735 && F.Data[0] != 0xFF;
        const int64_t Hz = Six ? DecodeFrequency(F, false) + int64_t(F.Data[5] >> 4) * 100'000'000'000 +
                                     int64_t(F.Data[5] & 0x0F) * 10'000'000'000
                               : DecodeFrequency(F, F.FmAdr == civ::IC735);
        Require(Hz >= 0 && Hz <= 1'666'666'666'665);
        Require(Text.size() >= 12 && Text[Text.size() - 4] == '.');
        std::string Digits;
        for (char C : Text)
            if (C >= '0' && C <= '9')
                Digits += C;
            else
                Require(C == ' ' || C == ',' || C == '.');
        Require(std::stoll(Digits) == Hz);
    }
}

void CheckSplitOff(const uint8_t* Bytes, size_t Size) {
    const char Sep = char(Bytes[0]);
    const std::string Original(reinterpret_cast<const char*>(Bytes + 1), Size - 1);
    std::string Rest = Original;
    const std::string Head = SplitOff(Rest, Sep);
    Require(Head.find(Sep) == std::string::npos);
    if (Original.find(Sep) == std::string::npos)
        Require(Head == Original && Rest.empty());
    else
        Require(Head + Sep + Rest == Original);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, size_t Size) {
    if (Size < 1)
        return 0;
    CheckSplitOff(Bytes, Size);
    if (Size < 3)
        return 0;
    TCivFrame F;
    F.FmAdr = Bytes[0];
    F.ToAdr = Bytes[1];
    F.Cmd = Bytes[2];
    const size_t Count = std::min(Size - 3, sizeof F.Data);
    std::memcpy(F.Data, Bytes + 3, Count);
    F.Len = int16_t(Count);
    CheckFrame(F);
    return 0;
}
