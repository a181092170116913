// Unit quarlo_support: the names of CI-V devices and commands, the reading of
// a received frame's content into short text, and the composer's text helper.
// Standard C++ only: nothing here needs the GUI.
#pragma once

#include "civ/quarlo_usernames.h"

#include <cstdint>
#include <string>
#include <string_view>

// One received CI-V frame: FE FE ToAdr FmAdr Cmd Data... FD.
struct TCivFrame {
    uint8_t FmAdr = 0;         // source address: the second address byte on the wire
    uint8_t ToAdr = 0;         // destination address: the first byte after FE FE
    uint8_t Cmd = 0;           // command byte
    // Every byte between the command and FD; a sub-command is Data[0]. Room
    // for the longest frame a radio sends: over the network a scope sweep
    // is one frame of up to about 700 bytes.
    uint8_t Data[1024] = {};
    int16_t Len = 0;           // number of valid bytes in Data
    TCivFrame* Next = nullptr; // next frame of the receive queue
};

// Name of the device at a CI-V bus address; "??" for an unknown address.
// The text lives as long as the program.
std::string_view AddressName(uint8_t Address);

// Name of a CI-V command; "$" and two upper-case hex digits for an unknown
// one. The text lives as long as the program.
std::string_view CommandName(uint8_t Command);

// The longest command name a frame line shows (CommandName's and
// RadioCommandName's), checked where the tables are.
inline constexpr std::size_t MaxCommandName = 10;

// Frequency in hertz of the packed-BCD data bytes 0 to 4 (0 to 3 when
// fourBytes); 0 when data byte 0 is FF. Never negative and never wraps: five
// bytes with nibbles up to F give at most 16,666,666,665.
int64_t DecodeFrequency(const TCivFrame& Frame, bool fourBytes);

// The two separators of the frequency format, one character each.
struct TNumberSeparators {
    char Thousands = ',';
    char Decimal = '.';
};

// The separators of the user's regional settings (the numeric locale of the
// environment the program was started in), read once. "," and "." where the
// settings give none or give a separator longer than one byte.
TNumberSeparators RegionalSeparators();

// Plain-text reading of the frame's content; empty for a command without one.
// Never changes the frame. The older commands' readings read data bytes 0
// to 4 (a frequency of exactly six bytes all six); the readings of current
// radios' commands read no byte beyond Len.
std::string DecodeFrame(const TCivFrame& Frame);

// The same with the given separators instead of the regional ones.
std::string DecodeFrame(const TCivFrame& Frame, TNumberSeparators Separators);

// The longest reading of a frame of up to ten data bytes (HexDataBytes):
// a rig ID's answer inside 29 ("main rig id ID: " and the name).
inline constexpr std::size_t MaxFrameReading = 16 + MaxDeviceName;

// The same appended to Text, which keeps its buffer from frame to frame.
void AppendFrameReading(std::string& Text, const TCivFrame& Frame, TNumberSeparators Separators);

// Returns the part of Text before the first Sep and leaves the part after it
// in Text; without a Sep returns the whole of Text and leaves Text empty.
std::string SplitOff(std::string& Text, char Sep);
