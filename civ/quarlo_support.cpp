// DecodeFrame and DecodeFrequency: the reading of a received frame's content;
// SplitOff: the composer's text helper.
#include "civ/quarlo_support.h"
#include "civ/quarlo_bcd.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_tables.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <iterator>
#include <span>
#include <utility>

namespace {

// ---- Number format: three decimals, thousands groups, at least 12 wide ----

void AppendKiloHertz(std::string& Text, int64_t Hz, TNumberSeparators Sep) {
    // Hz is a whole number, so kHz with three decimals is exact in integers.
    // Built from the right: three decimals, the separator, then the groups.
    char Digits[32];
    char* At = std::end(Digits);
    int64_t Rest = Hz;
    for (int i = 0; i < 3; ++i, Rest /= 10)
        *--At = char('0' + Rest % 10);
    *--At = Sep.Decimal;
    int InGroup = 0;
    do {
        if (InGroup++ == 3) {
            *--At = Sep.Thousands;
            InGroup = 1;
        }
        *--At = char('0' + Rest % 10);
        Rest /= 10;
    } while (Rest > 0);
    const std::size_t Length = std::size_t(std::end(Digits) - At);
    if (Length < 12)
        Text.append(12 - Length, ' '); // right-aligned, never cut
    Text.append(At, Length);
}

char SingleChar(const char* Text, char Fallback) {
    return Text && Text[0] != '\0' && Text[1] == '\0' ? Text[0] : Fallback;
}

TNumberSeparators ReadRegionalSeparators() {
    TNumberSeparators Sep;
    // A locale object of its own: the process locale stays as it is.
    locale_t Settings = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (!Settings)
        return Sep;
    Sep.Thousands = SingleChar(nl_langinfo_l(THOUSEP, Settings), Sep.Thousands);
    Sep.Decimal = SingleChar(nl_langinfo_l(RADIXCHAR, Settings), Sep.Decimal);
    freelocale(Settings);
    // A thousands separator that fell back to the decimal one (a decimal
    // comma with a multi-byte group separator) would make the number
    // unreadable: group with the other one.
    if (Sep.Thousands == Sep.Decimal)
        Sep.Thousands = Sep.Decimal == ',' ? '.' : ',';
    return Sep;
}

// ---- Values inside the data bytes ----

int Low(uint8_t Byte) { return Byte & 0x0F; }

// Three digits: hundreds from byte 1's low nibble, tens and units from byte 2.
int Level3(const TCivFrame& F) {
    const uint8_t Digits[] = {uint8_t(Low(F.Data[1])), F.Data[2]};
    return int(civ::FromBcd(Digits, civ::TBcdOrder::MostFirst));
}
// Two digits, both from byte 1.
int Level2(const TCivFrame& F) { return int(civ::FromBcd({&F.Data[1], 1})); }

// A level value: decimal, without leading zeros (at most three digits of
// nibbles up to F: 15 * 100 + 15 * 10 + 15).
void AppendNumber(std::string& Text, int Value) {
    char Digits[8];
    char* At = std::end(Digits);
    do {
        *--At = char('0' + Value % 10);
        Value /= 10;
    } while (Value > 0);
    Text.append(At, std::end(Digits));
}

// ---- Tables ----

constexpr TCodeText Modes[] = {
    {0x00, "LSB"},  {0x01, "USB"},     {0x02, "AM"},   {0x03, "CW"},     {0x04, "RTTY"},
    {0x05, "FM"},   {0x06, "Wide FM"}, {0x07, "CW-R"}, {0x08, "RTTY-R"}, {0x11, "S-AM"},
};
constexpr uint8_t ModeFm = 0x05;
constexpr uint8_t FromR7000 = 0x08; // the R7000 reports its mode 05 as SSB

constexpr TCodeText Filters[] = {{0x01, " Wide"}, {0x02, " Medium"}, {0x03, " Narrow"}};

constexpr TCodeText Levels[] = {
    {0x01, "AF"},         {0x02, "RF"},          {civ::LevelSquelch, "SQL"},      {0x04, "IF"},
    {0x05, "APF"},        {0x06, "NR"},          {0x07, "PBT inside"}, {0x08, "PBT outside"},
    {0x09, "CW pitch"},   {0x0A, "RF pwr"},      {0x0B, "Mic Gain"}, {0x0C, "Key speed"},
    {0x0D, "Notch"},      {0x0E, "Comp"},        {0x0F, "BkIn delay"}, {0x10, "Balance"},
};

// How a sub-command of 0x15 and 0x16 is read.
enum class TReading {
    Text,   // the text alone
    OnOff,  // the text, then " on" or " off" by data byte 1
    Values, // the text of data byte 1 from Values, else Fallback
    Level,  // the text, a blank and the three-digit level value
};

struct TSubCommand {
    uint8_t Sub;
    TReading Reading;
    const char* Text = nullptr;
    std::span<const TCodeText> Values = {};
    const char* Fallback = nullptr;
};

constexpr TCodeText Squelch[] = {{0x00, "SQL closed"}, {0x01, "SQL open"}};

constexpr TSubCommand Meters[] = {
    {civ::MeterSquelch, TReading::Values, nullptr, Squelch, "SQL ???"},
    {civ::MeterS, TReading::Level, "S-Meter"},
    {civ::MeterPower, TReading::Level, "RF pwr meter"},
    {civ::MeterSwr, TReading::Level, "SWR meter"},
    {civ::MeterAlc, TReading::Level, "ALC meter"},
};

constexpr TCodeText PreAmp[] = {{0x00, "PreAmp off"}, {0x01, "PreAmp 1"}, {0x02, "PreAmp 2"}};
constexpr TCodeText Agc[] = {{0x00, "AGC off"}, {0x01, "AGC fast"}, {0x02, "AGC mid"}, {0x03, "AGC slow"}};
constexpr TCodeText BreakIn[] = {{0x00, "BkIn off"}, {0x01, "BkIn semi"}, {0x02, "BkIn full"}};

constexpr TSubCommand Switches[] = {
    {0x02, TReading::Values, nullptr, PreAmp, "PreAmp ???"},
    {0x10, TReading::Text, "AGC norm"},
    {0x11, TReading::Text, "AGC fast"},
    {0x12, TReading::Values, nullptr, Agc, "AGC ??"},
    {0x20, TReading::Text, "NB off"},
    {0x21, TReading::Text, "NB on"},
    {0x22, TReading::OnOff, "NB"},
    {0x30, TReading::Text, "APF off"},
    {0x31, TReading::Text, "APF on"},
    {0x40, TReading::OnOff, "NR"},
    {0x41, TReading::OnOff, "ANF"},
    {0x42, TReading::OnOff, "RPT tone"},
    {0x43, TReading::OnOff, "TSql"},
    {0x44, TReading::OnOff, "Comp"},
    {0x45, TReading::OnOff, "Mon"},
    {0x46, TReading::OnOff, "VOX"},
    {0x47, TReading::Values, nullptr, BreakIn, "???"},
    {0x48, TReading::OnOff, "MNotch"},
    {0x49, TReading::OnOff, "RTTY filt"},
    {0x4B, TReading::OnOff, "DTCS"},
    {0x4C, TReading::OnOff, "VSC"},
};

// Extended sub-commands (0x1A) by data byte 0, one list per radio family;
// a sub-command past the end of its list is "???".
constexpr const char* R8500Extended[] = {
    "write mem content", "read mem content", "write bank name", "read bank name"};
constexpr const char* R75Extended[] = {"mem content", "filter setting", "set mode content", "bank name"};
constexpr const char* TransceiverExtended[] = {
    "mem content", "band stack reg.", "keyer memories", "filter width", "AGC const",
    "various opt", "Data mode",       "SSB Tx bw",      "DSP filter shape"};

struct TExtendedSet {
    uint8_t FmAdr;
    std::span<const char* const> Names;
};

constexpr TExtendedSet ExtendedSets[] = {
    {0x4A, R8500Extended},       {0x5A, R75Extended},         {0x56, TransceiverExtended},
    {0x5C, TransceiverExtended}, {0x64, TransceiverExtended}, {0x66, TransceiverExtended},
};

constexpr TCodeText Tones[] = {{0x00, "Rpt tone"}, {0x01, "TSql"}, {0x02, "DTCS"}};
constexpr TCodeText Transmit[] = {{0x00, "Tx On/Off"}, {0x01, "Tuner start cond"}};

// ---- Readings by command, each appended to Text ----

void ReadFrequency(std::string& Text, const TCivFrame& F, TNumberSeparators Sep) {
    AppendKiloHertz(Text, DecodeFrequency(F, F.FmAdr == civ::IC735), Sep);
}

void ReadMode(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    Text += F.Data[0] == ModeFm && F.FmAdr == FromR7000 ? "SSB" : FindText(Modes, F.Data[0], "???");
    Text += FindText(Filters, F.Data[1], " ???");
}

void ReadAttenuator(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Data[0] == 0) {
        Text += "off";
        return;
    }
    AppendNumber(Text, F.Data[0]); // binary, not BCD
    Text += "dB";
}

void ReadAntenna(std::string& Text, const TCivFrame& F, TNumberSeparators) { Text += F.Data[0] == 0 ? "1" : "2"; }

void ReadLevel(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    Text += FindText(Levels, F.Data[0], "??");
    Text += ' ';
    AppendNumber(Text, F.Len == 2 ? Level2(F) : Level3(F));
}

void ReadSubCommand(std::string& Text, std::span<const TSubCommand> Rows, const char* Unknown, const TCivFrame& F) {
    for (const TSubCommand& Row : Rows) {
        if (Row.Sub != F.Data[0])
            continue;
        switch (Row.Reading) {
        case TReading::Text: Text += Row.Text; return;
        case TReading::OnOff:
            Text += Row.Text;
            Text += F.Data[1] ? " on" : " off";
            return;
        case TReading::Values: Text += FindText(Row.Values, F.Data[1], Row.Fallback); return;
        case TReading::Level:
            Text += Row.Text;
            Text += ' ';
            AppendNumber(Text, Level3(F));
            return;
        }
    }
    Text += Unknown;
}

void ReadMeters(std::string& Text, const TCivFrame& F, TNumberSeparators) { ReadSubCommand(Text, Meters, "??", F); }

void ReadSwitches(std::string& Text, const TCivFrame& F, TNumberSeparators) { ReadSubCommand(Text, Switches, "???", F); }

void ReadRigId(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    Text += "ID: ";
    Text += AddressName(F.Data[1]);
}

void ReadExtended(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    for (const TExtendedSet& Set : ExtendedSets)
        if (Set.FmAdr == F.FmAdr) {
            Text += std::size_t{F.Data[0]} < Set.Names.size() ? Set.Names[F.Data[0]] : "???";
            return;
        }
    Text += "??";
}

void ReadTone(std::string& Text, const TCivFrame& F, TNumberSeparators) { Text += FindText(Tones, F.Data[0], "???"); }

void ReadTransmit(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    Text += FindText(Transmit, F.Data[0], "???");
}

using TRead = void (*)(std::string&, const TCivFrame&, TNumberSeparators);

struct TCommandReading {
    uint8_t Cmd;
    TRead Read;
};

// Commands without a row (the write commands 05 and 06 among them) read as "".
constexpr TCommandReading Readings[] = {
    {civ::CmdFreq, ReadFrequency},      {civ::CmdReadFreq, ReadFrequency}, {civ::CmdMode, ReadMode},
    {civ::CmdReadMode, ReadMode},       {civ::CmdAttenuator, ReadAttenuator}, {civ::CmdAntenna, ReadAntenna},
    {civ::CmdLevel, ReadLevel},         {civ::CmdMeter, ReadMeters},       {civ::CmdSwitch, ReadSwitches},
    {civ::CmdRigId, ReadRigId},         {civ::CmdExtended, ReadExtended},  {civ::CmdTone, ReadTone},
    {civ::CmdTransmit, ReadTransmit},
};

// The table spread over all 256 command codes at compile time: one look-up a frame.
constexpr std::array<TRead, 256> ReadingByCommand = [] {
    std::array<TRead, 256> ByCode{};
    for (const TCommandReading& Reading : Readings)
        ByCode[Reading.Cmd] = Reading.Read;
    return ByCode;
}();

} // namespace

int64_t DecodeFrequency(const TCivFrame& Frame, bool fourBytes) {
    if (Frame.Data[0] == 0xFF) // no frequency
        return 0;
    // 64 bits hold every nibble value.
    return int64_t(civ::FromBcd({Frame.Data, fourBytes ? 4u : 5u}));
}

TNumberSeparators RegionalSeparators() {
    static const TNumberSeparators Separators = ReadRegionalSeparators();
    return Separators;
}

std::string DecodeFrame(const TCivFrame& Frame) { return DecodeFrame(Frame, RegionalSeparators()); }

std::string DecodeFrame(const TCivFrame& Frame, TNumberSeparators Separators) {
    std::string Text;
    AppendFrameReading(Text, Frame, Separators);
    return Text;
}

void AppendFrameReading(std::string& Text, const TCivFrame& Frame, TNumberSeparators Separators) {
    if (const TRead Read = ReadingByCommand[Frame.Cmd])
        Read(Text, Frame, Separators);
}

std::string SplitOff(std::string& Text, char Sep) {
    // The separator may stand anywhere, also past the 255th character.
    const std::size_t At = Text.find(Sep);
    if (At == std::string::npos)
        return std::exchange(Text, {});
    std::string Head = Text.substr(0, At);
    Text.erase(0, At + 1);
    return Head;
}
