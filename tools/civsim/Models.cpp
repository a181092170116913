#include "Models.h"

#include "civ/quarlo_bcd.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace civsim {

using namespace std::string_view_literals;

namespace {

// Every byte value, for names of one byte.
constexpr std::array<char, 256> kBytes = [] {
    std::array<char, 256> all{};
    for (int i = 0; i < 256; ++i) all[std::size_t(i)] = char(i);
    return all;
}();
constexpr std::string_view One(std::uint8_t byte) { return {&kBytes[byte], 1}; }

// Levels (command 14) and meters (15) go as four BCD digits: 0255 is 02 55.
constexpr Setting Level(std::uint8_t sub, int initial = 128) { return {civ::CmdLevel, One(sub), TValue::Bcd, 2, 0, 255, initial}; }
constexpr Setting Meter(std::uint8_t sub, int value = 0) { return {civ::CmdMeter, One(sub), TValue::Bcd, 2, 0, 255, value, true}; }
constexpr Setting Switch(std::uint8_t sub, int max = 1, int initial = 0) {
    return {civ::CmdSwitch, One(sub), TValue::Byte, 1, 0, max, initial};
}
// A menu item of command 1A 05: its number, two BCD bytes, names it.
constexpr Setting Menu(std::string_view item, int bytes, int max, int initial, int min = 0) {
    return {civ::CmdExtended, item, TValue::Bcd, bytes, min, max, initial};
}
// An item whose value no source lays out (wfview's rig files give 0 to 0):
// two BCD bytes, any value.
constexpr Setting AnyMenu(std::string_view item) { return Menu(item, 2, 9999, 0); }

// A setting of the main scope (command 27): its sub-command and the scope's number name it.
constexpr char kScopeNames[][2] = {{char(civ::ScopeMode), char(civ::ScopeMain)}, {char(civ::ScopeSpan), char(civ::ScopeMain)},
                                   {char(civ::ScopeEdge), char(civ::ScopeMain)}, {char(civ::ScopeHold), char(civ::ScopeMain)},
                                   {char(civ::ScopeRef), char(civ::ScopeMain)}, {char(civ::ScopeSpeed), char(civ::ScopeMain)},
                                   {char(civ::ScopeDuringTx), char(civ::ScopeMain)}, {char(civ::ScopeCentreType), char(civ::ScopeMain)},
                                   {char(civ::ScopeVbw), char(civ::ScopeMain)}, {char(civ::ScopeRbw), char(civ::ScopeMain)}};
constexpr Setting Scope(std::uint8_t sub, TValue kind, int bytes, int min, int max, int initial) {
    for (const auto& name : kScopeNames)
        if (std::uint8_t(name[0]) == sub) return {civ::CmdScope, {name, 2}, kind, bytes, min, max, initial};
    throw "no name for this scope setting";  // at compile time
}

// The older radios: levels 14 01 to 10, the transmit meters, the switches of 16.
constexpr Setting kClassicSettings[] = {
    Level(civ::LevelAf), Level(civ::LevelRf, 255), Level(civ::LevelSquelch, 0), Level(civ::LevelIfShift),
    Level(civ::LevelApf), Level(civ::LevelNr), Level(civ::LevelPbtInside), Level(civ::LevelPbtOutside),
    Level(civ::LevelCwPitch), Level(civ::LevelRfPower), Level(civ::LevelMicGain), Level(civ::LevelKeySpeed),
    Level(civ::LevelNotch), Level(civ::LevelComp), Level(civ::LevelBreakInDelay), Level(civ::LevelBalance),
    // Not transmitting: the transmit meters stay at 0.
    Meter(civ::MeterPower), Meter(civ::MeterSwr), Meter(civ::MeterAlc),
    Switch(civ::SwitchPreamp, 2),
    Switch(civ::SwitchAgc, 3, 2),  // fast, mid, slow
    Switch(civ::SwitchNb), Switch(civ::SwitchNr), Switch(civ::SwitchAutoNotch), Switch(civ::SwitchTone),
    Switch(civ::SwitchToneSquelch), Switch(civ::SwitchComp), Switch(civ::SwitchMonitor), Switch(civ::SwitchVox),
    Switch(civ::SwitchBreakIn, 2),  // break-in off, semi, full
    Switch(civ::SwitchManualNotch),
};

// Current radios (the IC-7300 and the IC-705 alike): what Hamlib's
// backend for them (rigs/icom/ic7300.c: levels, functions, extcmds), flrig
// (src/rigs/icom/IC7300.cxx) and wfview (rigs/IC-7300.rig: its commands and
// what it polls) read and set. Their menu items (1A 05) follow, by model.
constexpr std::array kCurrentSettings{
    // 14: AF, RF, squelch, NR, PBT inside and outside, CW pitch, RF power,
    // mic gain, key speed, notch, compressor, break-in delay, NB, monitor,
    // VOX gain, anti-VOX (IC-7300.rig commands 20 to 35; flrig set_notch 14 0D).
    Level(civ::LevelAf), Level(civ::LevelRf, 255), Level(civ::LevelSquelch, 0), Level(civ::LevelNr),
    Level(civ::LevelPbtInside), Level(civ::LevelPbtOutside), Level(civ::LevelCwPitch), Level(civ::LevelRfPower),
    Level(civ::LevelMicGain), Level(civ::LevelKeySpeed), Level(civ::LevelNotch), Level(civ::LevelComp),
    Level(civ::LevelBreakInDelay), Level(civ::LevelNb), Level(civ::LevelMonitorGain), Level(civ::LevelVoxGain),
    Level(civ::LevelAntiVox),
    // 15: overflow, then power, SWR, ALC, compression, Vd and Id (IC-7300.rig
    // 40 to 46). Receiving: all 0 but Vd, 157 for 13.8 V on Hamlib's
    // IC7300_VD_METER_CAL (13 is 10 V, 241 is 16 V).
    Setting{civ::CmdMeter, One(civ::MeterOverflow), TValue::Byte, 1, 0, 1, 0, true},
    Meter(civ::MeterPower), Meter(civ::MeterSwr), Meter(civ::MeterAlc), Meter(civ::MeterComp), Meter(civ::MeterVd, 157),
    Meter(civ::MeterId),
    // 16: preamp, AGC, NB, NR, auto notch, repeater tone, tone squelch,
    // compressor, monitor, VOX, break-in, manual notch, twin peak filter,
    // dial lock, IP+ (IC-7300.rig 47 to 65; flrig set_break_in 00 to 02).
    Switch(civ::SwitchPreamp, 2), Switch(civ::SwitchAgc, 3, 2), Switch(civ::SwitchNb), Switch(civ::SwitchNr),
    Switch(civ::SwitchAutoNotch), Switch(civ::SwitchTone), Switch(civ::SwitchToneSquelch), Switch(civ::SwitchComp),
    Switch(civ::SwitchMonitor), Switch(civ::SwitchVox), Switch(civ::SwitchBreakIn, 2), Switch(civ::SwitchManualNotch),
    Switch(civ::SwitchTwinPeak), Switch(civ::SwitchDialLock), Switch(civ::SwitchIpPlus),
    // The DSP filter (0 to 31) and the SSB transmit bandwidth (0 to 2), in
    // both of wfview's rig files (IC-7300.rig 62 and 64, IC-705.rig 69 and 70).
    Switch(civ::SwitchDspFilter, 31), Switch(civ::SwitchSsbTxBw, 2),
    // 0F split off or on; 10 the tuning step (IC-7300.rig 16 and 17; flrig set_split).
    Setting{civ::CmdSplit, ""sv, TValue::Byte, 1, 0, 1, 0},
    Setting{civ::CmdStep, ""sv, TValue::Byte, 1, 0, 8, 0},
    // 1A 03 filter width, one BCD byte: 34 is 3000 Hz in SSB (flrig
    // get_bwA and IC7300_ssb_bws); 1A 04 AGC time constant (IC-7300.rig 72).
    Setting{civ::CmdExtended, One(civ::ExtFilterWidth), TValue::Bcd, 1, 0, 49, 34},
    Setting{civ::CmdExtended, "\x04"sv, TValue::Bcd, 1, 0, 13, 5},
    // 1B 00 and 01: repeater tone and tone squelch frequency, in 0.1 Hz as
    // three BCD bytes, 88.5 Hz is 00 08 85 (IC-7300.rig 154 and 155; flrig's
    // band stack register, t1..t3); the CTCSS tones go from 67.0 to 254.1 Hz.
    Setting{civ::CmdTone, "\x00"sv, TValue::Bcd, 3, 670, 2541, 885},
    Setting{civ::CmdTone, "\x01"sv, TValue::Bcd, 3, 670, 2541, 885},
    // 27 with the scope's number (00, main): mode (00 centre, 01 fixed, 02
    // and 03 scroll), span each side in Hz as a frequency, edge (1 to 4),
    // hold, reference level in 0.01 dB (-20.00 to +20.00 dB, digits then
    // sign) and speed (00 fast to 02 slow) (Hamlib icom_defs.h S_SCP_*;
    // wfview IC-7300.rig 171 to 176 and its spans; wfview rigcommander.cpp
    // on the layout of 27 19).
    Scope(civ::ScopeMode, TValue::Byte, 1, 0, 3, 0),
    Scope(civ::ScopeSpan, TValue::Frequency, 5, 2'500, 500'000, 25'000),
    Scope(civ::ScopeEdge, TValue::Byte, 1, 1, 4, 1),
    Scope(civ::ScopeHold, TValue::Byte, 1, 0, 1, 0),
    Scope(civ::ScopeRef, TValue::SignedBcd, 2, -2000, 2000, 0),
    Scope(civ::ScopeSpeed, TValue::Byte, 1, 0, 2, 1),
    // The scope during transmit (0 or 1), its centre type (0 to 2), video
    // and resolution bandwidth (0 or 1, 0 to 2): IC-7300.rig 177 to 181,
    // IC-705.rig 117 to 121 (the fixed edges, 27 1E, are not kept).
    Scope(civ::ScopeDuringTx, TValue::Byte, 1, 0, 1, 0),
    Scope(civ::ScopeCentreType, TValue::Byte, 1, 0, 2, 0),
    Scope(civ::ScopeVbw, TValue::Byte, 1, 0, 1, 0),
    Scope(civ::ScopeRbw, TValue::Byte, 1, 0, 2, 0),
    // What both of wfview's rig files (IC-7300.rig, IC-705.rig) read
    // besides: 15 05 various squelch (read only); and what wfview's
    // rigcommander.cpp asks any radio: 1B 02 the DTCS code (flags byte,
    // then the code in two BCD bytes: encodeTone), and 1A 05 00 46 the auto
    // repeater mode, 00 or 01 (getDuplexMode, setDuplexMode).
    Setting{civ::CmdMeter, "\x05"sv, TValue::Byte, 1, 0, 1, 0, true},
    Setting{civ::CmdTone, "\x02"sv, TValue::Bcd, 3, 0, 119999, 23},
    Menu("\x05\x00\x46"sv, 1, 1, 0),
};

// The IC-7300's menu items. Hamlib ic7300_extcmds: beep 0023, AF/IF output
// 0059, USB AF level 0060, CI-V transceive 0071, backlight 0081, screen
// saver 0089, time 0095, spectrum averaging 0102, keyer type 0164, VOX delay
// 0191. flrig: CW side tone level 0024, CW side 0053, reference frequency
// adjust 0058, date 0094. wfview: ACC1 and USB modulation levels 0064 and
// 0065, modulation input without and with data mode 0066 and 0067, UTC
// offset 0096. Where no source gives a range, any BCD value of the item's
// bytes goes.
constexpr std::array kIc7300Own{
    // wfview rigs/IC-7300.rig: the receive and transmit tone items 0001 to
    // 0020 (no layout given), quick split 0030 and CI-V output (ANT) 0061 (0 or 1).
    AnyMenu("\x05\x00\x01"sv), AnyMenu("\x05\x00\x02"sv), AnyMenu("\x05\x00\x03"sv), AnyMenu("\x05\x00\x04"sv),
    AnyMenu("\x05\x00\x05"sv), AnyMenu("\x05\x00\x06"sv), AnyMenu("\x05\x00\x07"sv), AnyMenu("\x05\x00\x08"sv),
    AnyMenu("\x05\x00\x09"sv), AnyMenu("\x05\x00\x10"sv), AnyMenu("\x05\x00\x12"sv), AnyMenu("\x05\x00\x13"sv),
    AnyMenu("\x05\x00\x17"sv), AnyMenu("\x05\x00\x18"sv), AnyMenu("\x05\x00\x19"sv), AnyMenu("\x05\x00\x20"sv),
    Menu("\x05\x00\x30"sv, 1, 1, 0), Menu("\x05\x00\x61"sv, 1, 1, 0),
    // The manual notch's width, 0 to 2 (IC-7300.rig 63).
    Switch(civ::SwitchNotchWidth, 2),
    Menu("\x05\x00\x23"sv, 1, 1, 1), Menu("\x05\x00\x24"sv, 2, 255, 128), Menu("\x05\x00\x53"sv, 1, 1, 0),
    Menu("\x05\x00\x58"sv, 2, 255, 128), Menu("\x05\x00\x59"sv, 1, 1, 0), Menu("\x05\x00\x60"sv, 2, 255, 128),
    Menu("\x05\x00\x64"sv, 2, 255, 128), Menu("\x05\x00\x65"sv, 2, 255, 128), Menu("\x05\x00\x66"sv, 1, 4, 0),
    Menu("\x05\x00\x67"sv, 1, 4, 3), Menu("\x05\x00\x71"sv, 1, 1, 1), Menu("\x05\x00\x81"sv, 2, 255, 128),
    Menu("\x05\x00\x89"sv, 1, 99, 1), Menu("\x05\x00\x94"sv, 4, 99991231, 20240101), Menu("\x05\x00\x95"sv, 2, 2359, 1200),
    Setting{civ::CmdExtended, "\x05\x00\x96"sv, TValue::SignedBcd, 2, -1400, 1400, 0},  // hours, minutes, sign
    Menu("\x05\x01\x02"sv, 1, 3, 0), Menu("\x05\x01\x64"sv, 1, 99, 0), Menu("\x05\x01\x91"sv, 1, 20, 2),
    // wfview rigs/IC-7300.rig 138 and 139: NB depth 0189 (1 to 10) and NB
    // width 0190 (0 to 255). Its fixed scope edges (0112 to 0149, 0150,
    // 0204 to 0216) give no layout and stay refused.
    Menu("\x05\x01\x89"sv, 1, 10, 5, 1), Menu("\x05\x01\x90"sv, 2, 255, 128),
};

// The IC-705's menu items (Hamlib ic705_extcmds and ic705_clock_cmds): beep
// 0031, AF/IF output 0109 and over WLAN 0114, USB AF level 0110, CI-V
// transceive 0131, backlight 0136, screen saver 0138 (0 to 3), date 0165,
// time 0166, UTC offset 0169, spectrum averaging 0178, keyer type 0255, VOX
// delay 0359.
constexpr std::array kIc705Own{
    // The duplex offset: 0C reads it, 0D sets it, three BCD bytes in 100 Hz,
    // least significant first (Hamlib icom.c icom_get_rptr_offs, OFFS_LEN;
    // wfview rigs/IC-705.rig: up to 999999).
    Setting{civ::CmdReadOffset, ""sv, TValue::Frequency, 3, 0, 999999, 0},
    // wfview rigs/IC-705.rig: 14 05 APF level, 14 13 DIGI-SEL shift, 14 14
    // drive gain; 1B 07 the CSQL code (0 to 9999); 1C 02 XFC and 1C 04 CI-V
    // output (ANT), 0 or 1; the scope's 27 12 main or sub and 27 13 single
    // or dual (main, single: 00).
    Level(civ::LevelApf), Level(civ::LevelDigiSel), Level(civ::LevelDrive),
    // IC-705.rig 56, 68 and 71: the audio peak filter (0 to 3), the receive
    // antenna (0 or 1), the tone squelch type (0 to 9).
    Switch(civ::SwitchApf, 3), Switch(civ::SwitchAntRx), Switch(civ::SwitchToneType, 9),
    Setting{civ::CmdTone, "\x07"sv, TValue::Bcd, 2, 0, 9999, 0},
    Setting{civ::CmdTransmit, "\x02"sv, TValue::Byte, 1, 0, 1, 0},
    Setting{civ::CmdTransmit, "\x04"sv, TValue::Byte, 1, 0, 1, 0},
    Setting{civ::CmdScope, "\x12"sv, TValue::Byte, 1, 0, 0, 0},
    Setting{civ::CmdScope, "\x13"sv, TValue::Byte, 1, 0, 0, 0},
    // Its menu items in wfview rigs/IC-705.rig: quick split 0045, REF
    // adjust 0089 (0 to 511), CI-V transceive 0112, USB and LAN modulation
    // levels 0116 and 0117, modulation input without and with data mode 0118
    // and 0119 (0 to 3), UTC offset 0170, dash ratio 0252 (28 to 45); flrig
    // IC705.cxx reads the CW sideband at 0053 (0 or 1). Hamlib's items for
    // the same things at other numbers follow: each program's item is answered.
    Menu("\x05\x00\x45"sv, 1, 1, 0), Menu("\x05\x00\x53"sv, 1, 1, 0), Menu("\x05\x00\x89"sv, 2, 511, 256),
    Menu("\x05\x01\x12"sv, 1, 1, 1), Menu("\x05\x01\x16"sv, 2, 255, 128), Menu("\x05\x01\x17"sv, 2, 255, 128),
    Menu("\x05\x01\x18"sv, 1, 3, 0), Menu("\x05\x01\x19"sv, 1, 3, 3),
    Setting{civ::CmdExtended, "\x05\x01\x70"sv, TValue::SignedBcd, 2, -1400, 1400, 0},
    Menu("\x05\x02\x52"sv, 1, 45, 30, 28),
    Menu("\x05\x00\x31"sv, 1, 1, 1), Menu("\x05\x01\x09"sv, 1, 1, 0), Menu("\x05\x01\x10"sv, 2, 255, 128),
    Menu("\x05\x01\x14"sv, 1, 1, 0), Menu("\x05\x01\x31"sv, 1, 1, 1), Menu("\x05\x01\x36"sv, 2, 255, 128),
    Menu("\x05\x01\x38"sv, 1, 3, 1), Menu("\x05\x01\x65"sv, 4, 99991231, 20240101), Menu("\x05\x01\x66"sv, 2, 2359, 1200),
    Setting{civ::CmdExtended, "\x05\x01\x69"sv, TValue::SignedBcd, 2, -1400, 1400, 0},
    Menu("\x05\x01\x78"sv, 1, 3, 0), Menu("\x05\x02\x55"sv, 1, 99, 0), Menu("\x05\x03\x59"sv, 1, 20, 2),
};

// The band stacking registers (1A 01 band register), by band as wfview's
// rig files number them (rigs/IC-7300.rig and IC-705.rig: Bands\N\BSR,
// where 0 is a band without a register). Each register holds the band's
// lower edge (Bands\N\Start) in USB; the IC-705's broadcast band (its
// "WFM" band) in wide FM. The IC-705's general coverage register (BSR 15)
// starts at 10 kHz, below what it receives here, and is left out.
constexpr Band kIc7300Bands[] = {
    {0x01, 1'800'000, civ::ModeUsb},  {0x02, 3'500'000, civ::ModeUsb},   {0x03, 7'000'000, civ::ModeUsb},
    {0x04, 10'100'000, civ::ModeUsb}, {0x05, 14'000'000, civ::ModeUsb},  {0x06, 18'068'000, civ::ModeUsb},
    {0x07, 21'000'000, civ::ModeUsb}, {0x08, 24'890'000, civ::ModeUsb},  {0x09, 28'000'000, civ::ModeUsb},
    {0x10, 50'000'000, civ::ModeUsb}, {0x11, 30'000, civ::ModeUsb},  // general coverage
};
constexpr Band kIc705Bands[] = {
    {0x01, 1'800'000, civ::ModeUsb},   {0x02, 3'500'000, civ::ModeUsb},       {0x03, 7'000'000, civ::ModeUsb},
    {0x04, 10'100'000, civ::ModeUsb},  {0x05, 14'000'000, civ::ModeUsb},      {0x06, 18'068'000, civ::ModeUsb},
    {0x07, 21'000'000, civ::ModeUsb},  {0x08, 24'890'000, civ::ModeUsb},      {0x09, 28'000'000, civ::ModeUsb},
    {0x10, 50'000'000, civ::ModeUsb},  {0x11, 74'800'000, civ::ModeWideFm},  {0x13, 144'000'000, civ::ModeUsb},
    {0x14, 430'000'000, civ::ModeUsb},
};
// After the frequency and mode, as flrig's comments lay the records out
// (src/rigs/icom/IC7300.cxx and IC705.cxx, get_band_selection). IC-7300:
// filter, flags (01 transmit tone, 02 receive tone, 10 data mode), transmit
// tone and receive tone (three BCD bytes, 88.5 Hz).
constexpr std::string_view kIc7300BandRecordTail = "\x01\x00\x00\x08\x85\x00\x08\x85"sv;
// IC-705: filter, data mode, duplex and tone, digital squelch, repeater
// tone, tone squelch frequency, DTCS code (00 00 23), digital squelch code,
// duplex offset (00 60 00, as flrig's set_band_selection writes it), the
// destination call (eight characters; "CQCQCQ" in flrig's record read from
// a radio) and the register's description (sixteen characters).
constexpr std::string_view kIc705BandRecordTail =
    "\x01\x00\x00\x00"
    "\x00\x08\x85"
    "\x00\x08\x85"
    "\x00\x00\x23"
    "\x00"
    "\x00\x60\x00"
    "CQCQCQ  "
    "                "sv;

// The IC-7300's memory content (1A 00 channel), as wfview's rigs/IC-7300.rig
// lays it out (MemFormat, read by rigcommander.cpp parseMemory): split and
// select (d), frequency (f), mode (g), filter (h), data mode and tone type
// (k), repeater tone (n) and tone squelch frequency (o) as 00 and two BCD
// bytes; the same for its second frequency (F to O); a name of ten
// characters (z). Channels 1 to 101 (Memories, MemStart). Each holds 14.000
// MHz in USB, filter 1, until written.
constexpr std::string_view kIc7300MemoryRecord =
    "\x00"
    "\x00\x00\x00\x14\x00\x01\x01\x00\x00\x08\x85\x00\x08\x85"
    "\x00\x00\x00\x14\x00\x01\x01\x00\x00\x08\x85\x00\x08\x85"
    "          "sv;

// Two tables as one, at compile time.
template <std::size_t A, std::size_t B>
constexpr std::array<Setting, A + B> Join(const std::array<Setting, A>& a, const std::array<Setting, B>& b) {
    std::array<Setting, A + B> out{};
    for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}

constexpr auto kIc7300Settings = Join(kCurrentSettings, kIc7300Own);
constexpr auto kIc705Settings = Join(kCurrentSettings, kIc705Own);

// The modes the models offer, as strings of their codes.
constexpr char k706ModeCodes[] = {civ::ModeLsb, civ::ModeUsb,    civ::ModeAm,  civ::ModeCw,   civ::ModeRtty,
                                  civ::ModeFm,  civ::ModeWideFm, civ::ModeCwR, civ::ModeRttyR};
constexpr char k735ModeCodes[] = {civ::ModeLsb, civ::ModeUsb, civ::ModeAm, civ::ModeCw, civ::ModeFm};
constexpr char kSsbCwRttyFmModeCodes[] = {civ::ModeLsb, civ::ModeUsb, civ::ModeAm,  civ::ModeCw,
                                          civ::ModeRtty, civ::ModeFm, civ::ModeCwR, civ::ModeRttyR};
constexpr char kR75ModeCodes[] = {civ::ModeLsb, civ::ModeUsb, civ::ModeAm,    civ::ModeCw,    civ::ModeRtty,
                                  civ::ModeFm,  civ::ModeCwR, civ::ModeRttyR, civ::ModeSyncAm};
constexpr char k705ModeCodes[] = {civ::ModeLsb, civ::ModeUsb,    civ::ModeAm,  civ::ModeCw,    civ::ModeRtty,
                                  civ::ModeFm,  civ::ModeWideFm, civ::ModeCwR, civ::ModeRttyR, civ::ModeDv};
template <std::size_t N>
constexpr std::string_view Codes(const char (&codes)[N]) {
    return {codes, N};
}
constexpr std::string_view k706Modes = Codes(k706ModeCodes), k735Modes = Codes(k735ModeCodes),
                           kSsbCwRttyFmModes = Codes(kSsbCwRttyFmModeCodes), kR75Modes = Codes(kR75ModeCodes),
                           k705Modes = Codes(k705ModeCodes);

constexpr char kVfoOpCodes[] = {char(civ::VfoA), char(civ::VfoB), char(civ::VfoEqual), char(civ::VfoExchange)};
constexpr std::string_view kVfoOps = Codes(kVfoOpCodes);

// The IC-7300's range, modes and attenuator as Hamlib rigs/icom/ic7300.c gives them.
const Model kModels[] = {
    {"IC706MkII-G", 30'000, 470'000'000, k706Modes, "\x00\x20"sv, 1, kClassicSettings},
    {"IC735", 100'000, 30'000'000, k735Modes, "\x00\x20"sv, 1, kClassicSettings},
    {"IC746", 30'000, 148'000'000, kSsbCwRttyFmModes, "\x00\x20"sv, 2, kClassicSettings},
    {"IC756Pro", 30'000, 60'000'000, kSsbCwRttyFmModes, "\x00\x06\x12\x18"sv, 2, kClassicSettings},
    {"R75", 30'000, 60'000'000, kR75Modes, "\x00\x20"sv, 1, kClassicSettings},
    // VFO operations: wfview IC-7300.rig commands 8 to 12, flrig selectA, selectB and swapAB.
    {"IC7300", 30'000, 74'800'000, kSsbCwRttyFmModes, "\x00\x20"sv, 1, kIc7300Settings, true, 475,
     "\x05\x00\x71"sv, kVfoOps, {}, kIc7300Bands, kIc7300BandRecordTail, 101,
     kIc7300MemoryRecord},
    // The IC-705 as Hamlib's ic705_caps gives it: 30 kHz to 199.999999 MHz
    // and 400 to 470 MHz, LSB to RTTY-R with wide FM and DV (17), a 20 dB
    // attenuator, one antenna; a 475-point scope in frames of 50 (IC705_priv_caps).
    {"IC705", 30'000, 470'000'000, k705Modes, "\x00\x20"sv, 1, kIc705Settings, true,
     475, "\x05\x01\x31"sv, kVfoOps, {200'000'000, 400'000'000}, kIc705Bands, kIc705BandRecordTail},
};

}  // namespace

std::string_view ScopeSettingName(std::uint8_t sub) {
    for (const auto& name : kScopeNames)
        if (std::uint8_t(name[0]) == sub) return {name, 2};
    return {};
}

namespace {

std::string Canonical(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != '-') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string Setting::Encode(int value) const {
    using civ::TBcdOrder;
    switch (Kind) {
    case TValue::Byte: return std::string(1, char(value));
    case TValue::Bcd: return civ::BcdString(std::uint64_t(value), std::size_t(Bytes), TBcdOrder::MostFirst);
    case TValue::Frequency: return civ::BcdString(std::uint64_t(value), std::size_t(Bytes));
    case TValue::SignedBcd:
        return civ::BcdString(std::uint64_t(std::abs(value)), std::size_t(Bytes), TBcdOrder::MostFirst) + char(value < 0 ? 1 : 0);
    }
    return {};
}

std::optional<int> Setting::Decode(std::string_view bytes) const {
    using civ::TBcdOrder;
    const std::size_t size = std::size_t(Bytes) + (Kind == TValue::SignedBcd ? 1 : 0);
    if (bytes.size() != size) return std::nullopt;
    long long value = 0;
    if (Kind == TValue::Byte)
        value = std::uint8_t(bytes[0]);
    else {
        const std::string_view digits = bytes.substr(0, std::size_t(Bytes));
        if (!civ::IsBcd(civ::AsBytes(digits))) return std::nullopt;
        value = (long long)civ::FromBcd(civ::AsBytes(digits), Kind == TValue::Frequency ? TBcdOrder::LeastFirst : TBcdOrder::MostFirst);
        if (Kind == TValue::SignedBcd) {
            const auto sign = std::uint8_t(bytes.back());
            if (sign > 1) return std::nullopt;
            if (sign == 1) value = -value;
        }
    }
    if (value < Min || value > Max) return std::nullopt;
    return int(value);
}

const TRadioModel& Model::Entry() const {
    for (const TRadioModel& m : RadioModels())
        if (m.Name == Key) return m;
    std::abort();  // every key is a name of the table: the tests see to that
}

const Setting* Model::Find(std::uint8_t cmd, std::string_view data) const {
    for (const Setting& s : Settings)
        if (s.Cmd == cmd && data.starts_with(s.Name)) return &s;
    return nullptr;
}

const Band* Model::FindBand(std::uint8_t number) const {
    for (const Band& b : Bands)
        if (b.Number == number) return &b;
    return nullptr;
}

std::span<const Model> Models() { return kModels; }

const Model& DefaultModel() { return kModels[0]; }

const Model* FindModel(std::string_view name) {
    for (const Model& m : kModels)
        if (Canonical(m.Name()) == Canonical(name)) return &m;
    return nullptr;
}

const Model* ModelAt(std::uint8_t address) {
    for (const Model& m : kModels)
        if (m.Address() == address) return &m;
    return nullptr;
}

std::string ModelNames() {
    std::string out;
    for (const Model& m : kModels) out += (out.empty() ? "" : ", ") + std::string(m.Name()) + " (" + HexText(m.Address()) + ")";
    return out;
}

}  // namespace civsim
