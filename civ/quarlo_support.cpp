// DecodeFrame and DecodeFrequency: the reading of a received frame's content;
// SplitOff: the composer's text helper.
#include "civ/quarlo_support.h"
#include "civ/quarlo_tables.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <span>
#include <utility>

namespace {

// ---- Number format: three decimals, thousands groups, at least 12 wide ----

std::string FormatKiloHertz(int64_t Hz, TNumberSeparators Sep) {
    // Hz is a whole number, so kHz with three decimals is exact in integers.
    const std::string Whole = std::to_string(Hz / 1000);
    std::string Text;
    for (std::size_t i = 0; i < Whole.size(); ++i) {
        if (i > 0 && (Whole.size() - i) % 3 == 0)
            Text += Sep.Thousands;
        Text += Whole[i];
    }
    char Fraction[8];
    std::snprintf(Fraction, sizeof Fraction, "%03d", static_cast<int>(Hz % 1000));
    Text += Sep.Decimal;
    Text += Fraction;
    if (Text.size() < 12)
        Text.insert(0, 12 - Text.size(), ' '); // right-aligned, never cut
    return Text;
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
int High(uint8_t Byte) { return Byte >> 4; }

// Three digits: hundreds from byte 1's low nibble, tens and units from byte 2.
int Level3(const TCivFrame& F) { return Low(F.Data[1]) * 100 + High(F.Data[2]) * 10 + Low(F.Data[2]); }
// Two digits, both from byte 1.
int Level2(const TCivFrame& F) { return High(F.Data[1]) * 10 + Low(F.Data[1]); }

// ---- Tables ----

constexpr TCodeText Modes[] = {
    {0x00, "LSB"},  {0x01, "USB"},     {0x02, "AM"},   {0x03, "CW"},     {0x04, "RTTY"},
    {0x05, "FM"},   {0x06, "Wide FM"}, {0x07, "CW-R"}, {0x08, "RTTY-R"}, {0x11, "S-AM"},
};
constexpr uint8_t ModeFm = 0x05;
constexpr uint8_t FromR7000 = 0x08; // the R7000 reports its mode 05 as SSB

constexpr TCodeText Filters[] = {{0x01, " Wide"}, {0x02, " Medium"}, {0x03, " Narrow"}};

constexpr TCodeText Levels[] = {
    {0x01, "AF"},         {0x02, "RF"},          {0x03, "SQL"},      {0x04, "IF"},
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
    {0x01, TReading::Values, nullptr, Squelch, "SQL ???"},
    {0x02, TReading::Level, "S-Meter"},
    {0x11, TReading::Level, "RF pwr meter"},
    {0x12, TReading::Level, "SWR meter"},
    {0x13, TReading::Level, "ALC meter"},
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

// ---- Readings by command ----

std::string ReadFrequency(const TCivFrame& F, TNumberSeparators Sep) {
    constexpr uint8_t FromIC735 = 0x04; // sends four frequency bytes
    return FormatKiloHertz(DecodeFrequency(F, F.FmAdr == FromIC735), Sep);
}

std::string ReadMode(const TCivFrame& F, TNumberSeparators) {
    const char* Mode = F.Data[0] == ModeFm && F.FmAdr == FromR7000 ? "SSB" : FindText(Modes, F.Data[0], "???");
    return std::string(Mode) + FindText(Filters, F.Data[1], " ???");
}

std::string ReadAttenuator(const TCivFrame& F, TNumberSeparators) {
    return F.Data[0] == 0 ? "off" : std::to_string(F.Data[0]) + "dB"; // binary, not BCD
}

std::string ReadAntenna(const TCivFrame& F, TNumberSeparators) {
    return F.Data[0] == 0 ? "1" : "2";
}

std::string ReadLevel(const TCivFrame& F, TNumberSeparators) {
    const int Value = F.Len == 2 ? Level2(F) : Level3(F);
    return std::string(FindText(Levels, F.Data[0], "??")) + " " + std::to_string(Value);
}

std::string ReadSubCommand(std::span<const TSubCommand> Rows, const char* Unknown, const TCivFrame& F) {
    for (const TSubCommand& Row : Rows) {
        if (Row.Sub != F.Data[0])
            continue;
        switch (Row.Reading) {
        case TReading::Text: return Row.Text;
        case TReading::OnOff: return std::string(Row.Text) + (F.Data[1] ? " on" : " off");
        case TReading::Values: return FindText(Row.Values, F.Data[1], Row.Fallback);
        case TReading::Level: return std::string(Row.Text) + " " + std::to_string(Level3(F));
        }
    }
    return Unknown;
}

std::string ReadMeters(const TCivFrame& F, TNumberSeparators) { return ReadSubCommand(Meters, "??", F); }

std::string ReadSwitches(const TCivFrame& F, TNumberSeparators) { return ReadSubCommand(Switches, "???", F); }

std::string ReadRigId(const TCivFrame& F, TNumberSeparators) { return "ID: " + AddressName(F.Data[1]); }

std::string ReadExtended(const TCivFrame& F, TNumberSeparators) {
    for (const TExtendedSet& Set : ExtendedSets)
        if (Set.FmAdr == F.FmAdr)
            return std::size_t{F.Data[0]} < Set.Names.size() ? Set.Names[F.Data[0]] : "???";
    return "??";
}

std::string ReadTone(const TCivFrame& F, TNumberSeparators) { return FindText(Tones, F.Data[0], "???"); }

std::string ReadTransmit(const TCivFrame& F, TNumberSeparators) { return FindText(Transmit, F.Data[0], "???"); }

struct TCommandReading {
    uint8_t Cmd;
    std::string (*Read)(const TCivFrame&, TNumberSeparators);
};

// Commands without a row (the write commands 05 and 06 among them) read as "".
constexpr TCommandReading Readings[] = {
    {0x00, ReadFrequency}, {0x03, ReadFrequency}, {0x01, ReadMode},     {0x04, ReadMode},
    {0x11, ReadAttenuator}, {0x12, ReadAntenna},  {0x14, ReadLevel},    {0x15, ReadMeters},
    {0x16, ReadSwitches},  {0x19, ReadRigId},     {0x1A, ReadExtended}, {0x1B, ReadTone},
    {0x1C, ReadTransmit},
};

} // namespace

int64_t DecodeFrequency(const TCivFrame& Frame, bool fourBytes) {
    if (Frame.Data[0] == 0xFF) // no frequency
        return 0;
    // Least significant byte first; 64 bits hold every nibble value.
    int64_t Hz = 0;
    for (int i = fourBytes ? 3 : 4; i >= 0; --i)
        Hz = Hz * 100 + High(Frame.Data[i]) * 10 + Low(Frame.Data[i]);
    return Hz;
}

TNumberSeparators RegionalSeparators() {
    static const TNumberSeparators Separators = ReadRegionalSeparators();
    return Separators;
}

std::string DecodeFrame(const TCivFrame& Frame) { return DecodeFrame(Frame, RegionalSeparators()); }

std::string DecodeFrame(const TCivFrame& Frame, TNumberSeparators Separators) {
    for (const TCommandReading& Reading : Readings)
        if (Reading.Cmd == Frame.Cmd)
            return Reading.Read(Frame, Separators);
    return {};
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
