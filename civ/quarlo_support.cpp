// DecodeFrame and DecodeFrequency: the reading of a received frame's content;
// SplitOff: the composer's text helper.
#include "civ/quarlo_support.h"
#include "civ/quarlo_bcd.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_radios.h"
#include "civ/quarlo_tables.h"
#include "civ/quarlo_usernames.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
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

// A number of the current radios' readings in BCD, or "??" where a nibble is
// no decimal digit: 4A is not 50. (Frequencies and levels count A to F as
// 10 to 15, as they always have.)
void AppendBcd(std::string& Text, std::span<const uint8_t> Bytes, civ::TBcdOrder Order = civ::TBcdOrder::LeastFirst) {
    if (civ::IsBcd(Bytes))
        AppendNumber(Text, int(civ::FromBcd(Bytes, Order)));
    else
        Text += "??";
}

// ---- Tables ----

constexpr TCodeText Modes[] = {
    {civ::ModeLsb, "LSB"}, {civ::ModeUsb, "USB"},        {civ::ModeAm, "AM"},     {civ::ModeCw, "CW"},
    {civ::ModeRtty, "RTTY"}, {civ::ModeFm, "FM"},         {civ::ModeWideFm, "Wide FM"}, {civ::ModeCwR, "CW-R"},
    {civ::ModeRttyR, "RTTY-R"}, {civ::ModeSyncAm, "S-AM"},
};
// Modes of current radios, read only by their new commands (25, 26): the
// mode readings of 01 and 04 stay as they were. Hamlib icom_defs.h.
constexpr TCodeText NewerModes[] = {{civ::ModePsk, "PSK"}, {civ::ModePskR, "PSK-R"}, {civ::ModeDv, "DV"}, {civ::ModeDd, "DD"}};

constexpr TCodeText Filters[] = {{0x01, " Wide"}, {0x02, " Medium"}, {0x03, " Narrow"}};

constexpr TCodeText Levels[] = {
    {civ::LevelAf, "AF"},
    {civ::LevelRf, "RF"},
    {civ::LevelSquelch, "SQL"},
    {civ::LevelIfShift, "IF"},
    {civ::LevelApf, "APF"},
    {civ::LevelNr, "NR"},
    {civ::LevelPbtInside, "PBT inside"},
    {civ::LevelPbtOutside, "PBT outside"},
    {civ::LevelCwPitch, "CW pitch"},
    {civ::LevelRfPower, "RF pwr"},
    {civ::LevelMicGain, "Mic Gain"},
    {civ::LevelKeySpeed, "Key speed"},
    {civ::LevelNotch, "Notch"},
    {civ::LevelComp, "Comp"},
    {civ::LevelBreakInDelay, "BkIn delay"},
    {civ::LevelBalance, "Balance"},
    // Current radios' levels beyond the older set (Hamlib icom_defs.h, S_LVL_*).
    {civ::LevelAgc, "AGC"},
    {civ::LevelNb, "NB"},
    {civ::LevelDigiSel, "DIGI-SEL"},
    {civ::LevelDrive, "Drive"},
    {civ::LevelMonitorGain, "Mon gain"},
    {civ::LevelVoxGain, "VOX gain"},
    {civ::LevelAntiVox, "anti-VOX"},
    {civ::LevelContrast, "Contrast"},
    {civ::LevelBrightness, "Bright"},
    {civ::LevelBass, "Bass"},
    {civ::LevelTreble, "Treble"},
};

// How a sub-command of 0x15 and 0x16 is read.
enum class TReading {
    Text,   // the text alone
    OnOff,  // the text, then " on" or " off" by data byte 1
    Values, // the text of data byte 1 from Values, else Fallback (Text: a request's)
    Level,  // the text, a blank and the three-digit level value
    Number, // the text, a blank and data byte 1 as a number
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
    {civ::MeterSquelch, TReading::Values, "SQL", Squelch, "SQL ???"},
    {civ::MeterS, TReading::Level, "S-Meter"},
    {civ::MeterPower, TReading::Level, "RF pwr meter"},
    {civ::MeterSwr, TReading::Level, "SWR meter"},
    {civ::MeterAlc, TReading::Level, "ALC meter"},
    // Current radios (Hamlib icom_defs.h: S_OVF, S_CMP, S_VD, S_ID).
    {civ::MeterOverflow, TReading::OnOff, "OVF"},
    {civ::MeterComp, TReading::Level, "COMP meter"},
    {civ::MeterVd, TReading::Level, "Vd meter"},
    {civ::MeterId, TReading::Level, "Id meter"},
};

constexpr TCodeText PreAmp[] = {{0x00, "PreAmp off"}, {0x01, "PreAmp 1"}, {0x02, "PreAmp 2"}};
constexpr TCodeText Agc[] = {{0x00, "AGC off"}, {0x01, "AGC fast"}, {0x02, "AGC mid"}, {0x03, "AGC slow"}};
constexpr TCodeText BreakIn[] = {{0x00, "BkIn off"}, {0x01, "BkIn semi"}, {0x02, "BkIn full"}};

constexpr TSubCommand Switches[] = {
    {civ::SwitchPreamp, TReading::Values, "PreAmp", PreAmp, "PreAmp ???"},
    {civ::SwitchAgcOff, TReading::Text, "AGC norm"},
    {civ::SwitchAgcOn, TReading::Text, "AGC fast"},
    {civ::SwitchAgc, TReading::Values, "AGC", Agc, "AGC ??"},
    {civ::SwitchNbOff, TReading::Text, "NB off"},
    {civ::SwitchNbOn, TReading::Text, "NB on"},
    {civ::SwitchNb, TReading::OnOff, "NB"},
    {civ::SwitchApfOff, TReading::Text, "APF off"},
    {civ::SwitchApfOn, TReading::Text, "APF on"},
    {civ::SwitchNr, TReading::OnOff, "NR"},
    {civ::SwitchAutoNotch, TReading::OnOff, "ANF"},
    {civ::SwitchTone, TReading::OnOff, "RPT tone"},
    {civ::SwitchToneSquelch, TReading::OnOff, "TSql"},
    {civ::SwitchComp, TReading::OnOff, "Comp"},
    {civ::SwitchMonitor, TReading::OnOff, "Mon"},
    {civ::SwitchVox, TReading::OnOff, "VOX"},
    {civ::SwitchBreakIn, TReading::Values, "BkIn", BreakIn, "???"},
    {civ::SwitchManualNotch, TReading::OnOff, "MNotch"},
    {civ::SwitchRttyFilter, TReading::OnOff, "RTTY filt"},
    {civ::SwitchDtcs, TReading::OnOff, "DTCS"},
    {civ::SwitchVsc, TReading::OnOff, "VSC"},
    // Current radios (Hamlib icom_defs.h: S_FUNC_TW_PK, S_FUNC_DIAL_LK, S_FUNC_IPP).
    {civ::SwitchTwinPeak, TReading::OnOff, "Twin peak"},
    {civ::SwitchDialLock, TReading::OnOff, "Dial lock"},
    {civ::SwitchIpPlus, TReading::OnOff, "IP+"},
    // Hamlib icom_defs.h S_FUNC_APF, S_FUNC_ANTRX, S_FUNC_DSPF, S_FUNC_MANN,
    // S_FUNC_SSBT; 5D is wfview's "Tone Squelch Type" (rigs/IC-705.rig).
    // No source names their values: they read as numbers.
    {civ::SwitchApf, TReading::Number, "APF"},
    {civ::SwitchAntRx, TReading::OnOff, "ANT-RX"},
    {civ::SwitchDspFilter, TReading::Number, "DSP filter"},
    {civ::SwitchNotchWidth, TReading::Number, "MN width"},
    {civ::SwitchSsbTxBw, TReading::Number, "SSB Tx bw"},
    {civ::SwitchToneType, TReading::Number, "Tone type"},
};

// Extended sub-commands (0x1A) by data byte 0, one list per radio family;
// a sub-command past the end of its list is "???".
constexpr const char* R8500Extended[] = {
    "write mem content", "read mem content", "write bank name", "read bank name"};
constexpr const char* R75Extended[] = {"mem content", "filter setting", "set mode content", "bank name"};
constexpr const char* TransceiverExtended[] = {
    "mem content", "band stack reg.", "keyer memories", "filter width", "AGC const",
    "various opt", "Data mode",       "SSB Tx bw",      "DSP filter shape"};

// The names by the set the radio table gives a sender's model.
struct TExtendedSet {
    TExtendedNames Set;
    std::span<const char* const> Names;
};

constexpr TExtendedSet ExtendedSets[] = {
    {TExtendedNames::R8500, R8500Extended},
    {TExtendedNames::R75, R75Extended},
    {TExtendedNames::Transceiver, TransceiverExtended},
};

constexpr TCodeText Tones[] = {{0x00, "Rpt tone"}, {0x01, "TSql"}, {0x02, "DTCS"}};
constexpr TCodeText Transmit[] = {{0x00, "Tx On/Off"}, {0x01, "Tuner start cond"}, {civ::TransmitFreq, "Tx freq"}};
constexpr TCodeText TransmitStates[] = {{0x00, "Tx off"}, {0x01, "Tx on"}};

// ---- Tables of current radios' commands ----

constexpr TCodeText Receivers[] = {{0x00, "sel."}, {0x01, "unsel."}};  // 25 and 26
constexpr TCodeText MainSub[] = {{0x00, "main"}, {0x01, "sub"}};      // 29
constexpr TCodeText DataSuffixes[] = {{0x00, ""}, {0x01, "-D"}, {0x02, "-D2"}, {0x03, "-D3"}};
constexpr TCodeText DataModes[] = {{0x00, "data off"}, {0x01, "data on"}, {0x02, "data D2"}, {0x03, "data D3"}};
constexpr TCodeText Power[] = {{0x00, "power off"}, {0x01, "power on"}, {0x02, "standby"}};
constexpr TCodeText Signs[] = {{0x00, "+"}, {0x01, "-"}};

// Sub-commands of 21 and 27 that only switch something: the name, then
// " on" or " off" when the frame carries the value.
constexpr TCodeText RitSwitches[] = {{0x01, "RIT"}, {0x02, "dTX"}};
constexpr TCodeText ScopeSwitches[] = {{civ::ScopeOn, "scope"}, {civ::ScopeOutput, "scope output"}};

// 07: which VFO, or what is done with them (Hamlib icom_defs.h, S_VFOA to
// S_SUB_SEL); alone it selects VFO mode. The two that carry a value read it.
constexpr TCodeText VfoOps[] = {
    {civ::VfoA, "VFO A"},         {civ::VfoB, "VFO B"},          {civ::VfoEqual, "A=B"},
    {civ::VfoExchange, "A<>B"},   {0xB1, "main=sub"},            {0xC0, "dual watch off"},
    {0xC1, "dual watch on"},      {0xD0, "main"},                {0xD1, "sub"},
};
constexpr uint8_t VfoDualWatch = 0xC2; // then 00 off or 01 on
constexpr uint8_t VfoMainSub = 0xD2;   // then 00 main or 01 sub selected

// 0F: split and duplex (Hamlib icom_defs.h, S_SPLT_OFF to S_DUP_DD_RPS).
constexpr TCodeText SplitStates[] = {{0x00, "off"}, {0x01, "on"},   {0x10, "simplex"},
                                     {0x11, "dup-"}, {0x12, "dup+"}, {0x13, "DD RPS"}};

// 27 14 to 27 1A: the scope's settings, the scope's number first (Hamlib
// icom_defs.h S_SCP_*; the layouts as wfview's rigcommander.cpp reads them).
constexpr TCodeText ScopeSettings[] = {{civ::ScopeMode, "scope mode"}, {civ::ScopeSpan, "scope span"},
                                       {civ::ScopeEdge, "scope edge"}, {civ::ScopeHold, "scope hold"},
                                       {civ::ScopeRef, "scope ref"},   {civ::ScopeSpeed, "scope speed"},
                                       {civ::ScopeDuringTx, "scope during Tx"},
                                       {civ::ScopeCentreType, "scope centre type"},
                                       {civ::ScopeVbw, "scope VBW"},   {civ::ScopeRbw, "scope RBW"}};
constexpr TCodeText ScopeSpeeds[] = {{0x00, "fast"}, {0x01, "mid"}, {0x02, "slow"}};

// Scope modes of a sweep's first frame: centre and span, or two edges.
enum class TScopeSpan : uint8_t { Centre, Edges };
struct TScopeMode {
    uint8_t Code;
    TScopeSpan Span;
    const char* Text;
};
constexpr TScopeMode ScopeModes[] = {
    {0x00, TScopeSpan::Centre, " centre"},
    {0x01, TScopeSpan::Edges, " fixed"},
    {0x02, TScopeSpan::Centre, " scroll centre"},
    {0x03, TScopeSpan::Edges, " scroll fixed"},
};

// ---- Readings of current radios' commands: by sub-command and length ----

// The frequency at data byte At: five BCD bytes, six when the frame carries
// exactly six there (the IC905 above 5.85 GHz); 0 for FF as ever.
int64_t FrequencyAt(const TCivFrame& F, int At) {
    if (F.Data[At] == 0xFF)
        return 0;
    const std::size_t Count = F.Len - At == 6 ? 6 : 5;
    return int64_t(civ::FromBcd({&F.Data[At], Count}));
}

// A frequency read inside a reading: a blank, then the number in its field.
void AppendFrequencyAt(std::string& Text, const TCivFrame& F, int At, TNumberSeparators Sep) {
    Text += ' ';
    AppendKiloHertz(Text, FrequencyAt(F, At), Sep);
}

// The same without the field's padding, for short readings.
void AppendBareKiloHertz(std::string& Text, int64_t Hz, TNumberSeparators Sep) {
    std::string Number;
    AppendKiloHertz(Number, Hz, Sep);
    Text.append(Number, Number.find_first_not_of(' '));
}

const char* ModeName(uint8_t Mode) { return FindText(Modes, Mode, FindText(NewerModes, Mode, "???")); }

// The name, then " on" or " off" by data byte 1 when the frame carries it.
void AppendSwitch(std::string& Text, const char* Name, const TCivFrame& F) {
    Text += Name;
    if (F.Len >= 2)
        Text += F.Data[1] ? " on" : " off";
}

// 25: which receiver, then its frequency (a query carries none).
void ReadRxFreq(std::string& Text, const TCivFrame& F, TNumberSeparators Sep) {
    Text += FindText(Receivers, F.Data[0], "??");
    if (F.Len >= 6)
        AppendFrequencyAt(Text, F, 1, Sep);
}

// 26: which receiver, then mode, data mode and filter, as far as carried.
void ReadRxMode(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    Text += FindText(Receivers, F.Data[0], "??");
    if (F.Len >= 2) {
        Text += ' ';
        Text += ModeName(F.Data[1]);
    }
    if (F.Len >= 3)
        Text += FindText(DataSuffixes, F.Data[2], "-D??");
    if (F.Len >= 4)
        Text += FindText(Filters, F.Data[3], " ???");
}

// 1A 05: the menu item's number (two BCD bytes), then its value's bytes.
void ReadMenu(std::string& Text, const TCivFrame& F) {
    Text += "menu";
    if (F.Len < 3)
        return;
    Text += ' ';
    AppendHex(Text, F.Data[1]);
    AppendHex(Text, F.Data[2]);
    if (F.Len == 3)
        return;
    Text += " =";
    constexpr int Shown = 8; // a value longer than that is text or a table: its start says enough
    for (int i = 3; i < F.Len && i < 3 + Shown; ++i) {
        Text += ' ';
        AppendHex(Text, F.Data[i]);
    }
    if (F.Len > 3 + Shown)
        Text += " ...";
}

// 1A 06: data mode, then the filter when data mode is on.
void ReadDataMode(std::string& Text, const TCivFrame& F) {
    if (F.Len < 2) {
        Text += "data mode";
        return;
    }
    Text += FindText(DataModes, F.Data[1], "data ??");
    if (F.Len >= 3 && F.Data[2] != 0)
        Text += FindText(Filters, F.Data[2], " ???");
}

// 21: the RIT/delta-TX offset (two BCD bytes, least significant first, then
// the sign), or its switches.
void ReadRit(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (const char* Switch = FindText(RitSwitches, F.Data[0], nullptr)) {
        AppendSwitch(Text, Switch, F);
        return;
    }
    if (F.Data[0] != 0x00) {
        Text += "???";
        return;
    }
    Text += "offset";
    if (F.Len < 4)
        return;
    Text += ' ';
    Text += FindText(Signs, F.Data[3], "?");
    AppendBcd(Text, {&F.Data[1], 2});
    Text += "Hz";
}

// 27 00: one frame of a sweep, shortly: which of how many, and for the first
// the span it shows; the points themselves are not read.
void ReadScopeWave(std::string& Text, const TCivFrame& F, TNumberSeparators Sep) {
    Text += "scope";
    if (F.Len < 4)
        return;
    if (F.Data[1] == 0x01)
        Text += " sub";
    Text += ' ';
    const int Sequence = int(civ::FromBcd({&F.Data[2], 1}));
    AppendBcd(Text, {&F.Data[2], 1});
    Text += '/';
    AppendBcd(Text, {&F.Data[3], 1});
    int Points = F.Len - 4;
    // The first frame: mode, two frequencies, the out-of-range flag.
    constexpr int Header = 16;
    if (Sequence == 1 && F.Len >= Header) {
        Points = F.Len - Header;
        const int64_t First = int64_t(civ::FromBcd({&F.Data[5], 5}));
        const int64_t Second = int64_t(civ::FromBcd({&F.Data[10], 5}));
        const TScopeMode* Mode = nullptr;
        for (const TScopeMode& Row : ScopeModes)
            if (Row.Code == F.Data[4])
                Mode = &Row;
        if (!Mode) {
            Text += " mode ??";
        } else {
            Text += Mode->Text;
            Text += ' ';
            AppendBareKiloHertz(Text, First, Sep);
            Text += Mode->Span == TScopeSpan::Centre ? " span " : " to ";
            AppendBareKiloHertz(Text, Second, Sep);
        }
    }
    if (Points > 0) {
        Text += ' ';
        AppendNumber(Text, Points);
        Text += " points";
    }
}

// 27 14 to 27 1F: the setting's name (" sub" for the sub scope), then its
// value where the frame carries it whole.
void ReadScopeSetting(std::string& Text, const char* Name, const TCivFrame& F, TNumberSeparators Sep) {
    Text += Name;
    if (F.Len >= 2 && F.Data[1] != civ::ScopeMain)
        Text += " sub";
    // The value's bytes after the scope's number.
    const int Needed = F.Data[0] == civ::ScopeSpan ? 5 : F.Data[0] == civ::ScopeRef ? 3 : 1;
    if (F.Len < 2 + Needed)
        return;
    Text += ' ';
    switch (F.Data[0]) {
    case civ::ScopeMode: {
        const char* Mode = "??";
        for (const TScopeMode& Row : ScopeModes)
            if (Row.Code == F.Data[2])
                Mode = Row.Text + 1; // without its leading blank
        Text += Mode;
        break;
    }
    case civ::ScopeSpan: // each side of the centre, as a frequency
        AppendBareKiloHertz(Text, int64_t(civ::FromBcd({&F.Data[2], 5})), Sep);
        break;
    case civ::ScopeRef: { // 0.01 dB in two BCD bytes, then the sign
        const int Hundredths = int(civ::FromBcd({&F.Data[2], 2}, civ::TBcdOrder::MostFirst));
        Text += FindText(Signs, F.Data[4], "?");
        AppendNumber(Text, Hundredths / 100);
        Text += '.';
        AppendNumber(Text, Hundredths / 10 % 10);
        Text += "dB";
        break;
    }
    case civ::ScopeHold:
    case civ::ScopeDuringTx: Text += F.Data[2] ? "on" : "off"; break;
    case civ::ScopeSpeed: Text += FindText(ScopeSpeeds, F.Data[2], "??"); break;
    default: AppendNumber(Text, F.Data[2]); break; // the edge (1 to 4), centre type, VBW, RBW
    }
}

void ReadScope(std::string& Text, const TCivFrame& F, TNumberSeparators Sep) {
    if (F.Data[0] == civ::ScopeWave)
        ReadScopeWave(Text, F, Sep);
    else if (const char* Switch = FindText(ScopeSwitches, F.Data[0], nullptr))
        AppendSwitch(Text, Switch, F);
    else if (const char* Setting = FindText(ScopeSettings, F.Data[0], nullptr))
        ReadScopeSetting(Text, Setting, F, Sep);
    else
        Text += "scope setting";
}

// 07: alone VFO mode; otherwise which VFO, or what is done with them.
void ReadVfo(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Len == 0) {
        Text += "VFO mode";
        return;
    }
    if (const char* Op = FindText(VfoOps, F.Data[0], nullptr)) {
        Text += Op;
        return;
    }
    if (F.Data[0] == VfoDualWatch) {
        AppendSwitch(Text, "dual watch", F);
        return;
    }
    if (F.Data[0] == VfoMainSub) {
        Text += F.Len >= 2 ? FindText(MainSub, F.Data[1], "??") : "main/sub";
        return;
    }
    Text += "??";
}

// 0F: split or duplex; a request carries no value and reads as nothing.
void ReadSplit(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Len > 0)
        Text += FindText(SplitStates, F.Data[0], "??");
}

void ReadPower(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Len > 0)
        Text += FindText(Power, F.Data[0], "???");
}

// ---- Readings by command, each appended to Text ----

// A request carries no value: the older commands' readings of it are empty,
// as no value can be read from bytes that never came.

void ReadFrequency(std::string& Text, const TCivFrame& F, TNumberSeparators Sep) {
    if (F.Len == 0)
        return;
    // Six bytes only from a radio that sends them (the IC905 above 5.85 GHz):
    // read as five, they gave a wrong frequency.
    const bool Six = F.Len == 6 && F.FmAdr != civ::IC735;
    AppendKiloHertz(Text, Six ? FrequencyAt(F, 0) : DecodeFrequency(F, F.FmAdr == civ::IC735), Sep);
}

void ReadMode(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Len == 0)
        return;
    Text += F.Data[0] == civ::ModeFm && F.FmAdr == civ::R7000 ? "SSB" : FindText(Modes, F.Data[0], "???");
    Text += FindText(Filters, F.Data[1], " ???");
}

// The attenuation in dB as BCD: 20 is 20 dB (Hamlib rigs/icom/icom.c,
// icom_set_level, RIG_LEVEL_ATT: "attenuator level is dB, in BCD mode").
void ReadAttenuator(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Len == 0)
        return;
    if (F.Data[0] == 0) {
        Text += "off";
        return;
    }
    AppendBcd(Text, {F.Data, 1});
    Text += "dB";
}

void ReadAntenna(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Len > 0)
        Text += F.Data[0] == 0 ? "1" : "2";
}

void ReadLevel(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Len == 0)
        return;
    Text += FindText(Levels, F.Data[0], "??");
    if (F.Len == 1)
        return; // a request: what it asks for, no value
    Text += ' ';
    AppendNumber(Text, F.Len == 2 ? Level2(F) : Level3(F));
}

void ReadSubCommand(std::string& Text, std::span<const TSubCommand> Rows, const char* Unknown, const TCivFrame& F) {
    if (F.Len == 0)
        return;
    for (const TSubCommand& Row : Rows) {
        if (Row.Sub != F.Data[0])
            continue;
        if (F.Len == 1 && Row.Reading != TReading::Text) {
            if (Row.Text) Text += Row.Text; // a request: what it asks for, no value
            return;
        }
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
        case TReading::Number:
            Text += Row.Text;
            Text += ' ';
            AppendNumber(Text, F.Data[1]);
            return;
        }
    }
    Text += Unknown;
}

void ReadMeters(std::string& Text, const TCivFrame& F, TNumberSeparators) { ReadSubCommand(Text, Meters, "??", F); }

void ReadSwitches(std::string& Text, const TCivFrame& F, TNumberSeparators) { ReadSubCommand(Text, Switches, "???", F); }

void ReadRigId(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    if (F.Len <= 1)
        return;
    Text += "ID: ";
    Text += DeviceName(F.Data[1]);
}

void ReadExtended(std::string& Text, const TCivFrame& F, TNumberSeparators) {
    const TRadioModel* Model = FindRadio(F.FmAdr);
    const TExtendedNames Names = Model ? Model->Extended : TExtendedNames::Current;
    for (const TExtendedSet& Set : ExtendedSets)
        if (Set.Set == Names) {
            Text += std::size_t{F.Data[0]} < Set.Names.size() ? Set.Names[F.Data[0]] : "???";
            return;
        }
    // Current radios, at whatever address.
    if (F.Data[0] == civ::ExtFilterWidth) {
        // The width's index as BCD: what width it stands for depends on the
        // mode (flrig IC7300.cxx: 0 to 40 are 50 to 3600 Hz in SSB).
        Text += "filter width";
        if (F.Len >= 2) {
            Text += ' ';
            AppendBcd(Text, {&F.Data[1], 1});
        }
    } else if (F.Data[0] == civ::ExtMenu)
        ReadMenu(Text, F);
    else if (F.Data[0] == civ::ExtDataMode)
        ReadDataMode(Text, F);
    else
        Text += "??";
}

void ReadTone(std::string& Text, const TCivFrame& F, TNumberSeparators) { Text += FindText(Tones, F.Data[0], "???"); }

void ReadTransmit(std::string& Text, const TCivFrame& F, TNumberSeparators Sep) {
    // The PTT state, where the frame carries it (Hamlib icom_defs.h S_PTT).
    if (F.Data[0] == civ::TransmitPtt && F.Len >= 2) {
        Text += FindText(TransmitStates, F.Data[1], "Tx ??");
        return;
    }
    Text += FindText(Transmit, F.Data[0], "???");
    if (F.Data[0] == civ::TransmitFreq && F.Len >= 6)
        AppendFrequencyAt(Text, F, 1, Sep);
}

void ReadCommand(std::string& Text, const TCivFrame& F, TNumberSeparators Sep);

// 29: the receiver, then the inner command with its reading. A 29 inside a
// 29 is named, not read again.
void ReadMainSub(std::string& Text, const TCivFrame& F, TNumberSeparators Sep) {
    Text += FindText(MainSub, F.Data[0], "??");
    if (F.Len < 2)
        return;
    TCivFrame Inner;
    Inner.FmAdr = F.FmAdr;
    Inner.ToAdr = F.ToAdr;
    Inner.Cmd = F.Data[1];
    Inner.Len = int16_t(F.Len - 2);
    std::copy(F.Data + 2, F.Data + F.Len, Inner.Data);
    Text += ' ';
    Text += RadioCommandName(Inner.Cmd);
    const std::size_t Before = Text.size();
    Text += ' ';
    if (Inner.Cmd != civ::CmdMainSub)
        ReadCommand(Text, Inner, Sep);
    if (Text.size() == Before + 1)
        Text.resize(Before); // no reading: no blank either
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
    {civ::CmdTransmit, ReadTransmit},      {civ::CmdSelectVfo, ReadVfo},      {civ::CmdSplit, ReadSplit},
    {civ::CmdPower, ReadPower},         {civ::CmdRit, ReadRit},            {civ::CmdRxFreq, ReadRxFreq},
    {civ::CmdRxMode, ReadRxMode},       {civ::CmdScope, ReadScope},        {civ::CmdMainSub, ReadMainSub},
};

// The table spread over all 256 command codes at compile time: one look-up a frame.
constexpr std::array<TRead, 256> ReadingByCommand = [] {
    std::array<TRead, 256> ByCode{};
    for (const TCommandReading& Reading : Readings)
        ByCode[Reading.Cmd] = Reading.Read;
    return ByCode;
}();

void ReadCommand(std::string& Text, const TCivFrame& F, TNumberSeparators Sep) {
    if (const TRead Read = ReadingByCommand[F.Cmd])
        Read(Text, F, Sep);
}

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
    ReadCommand(Text, Frame, Separators);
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
