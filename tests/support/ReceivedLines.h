#pragma once

// Byte streams as they arrive on a port and the lines that show them, as
// the window prints them and the monitor writes them (numbers with "," and
// "."). Every stream ends with a frame that is printed, so that a reader
// knows when the stream is done. One table for the receiver's own tests and
// for the test that the window and the monitor show the same.

#include "civ/quarlo_bytes.h"
#include "civ/quarlo_hex.h"

#include <string>
#include <vector>

namespace received {

inline std::string Blanks(std::size_t Count) { return std::string(Count, ' '); }

// A line without the time its answer took, " (+18 ms)", which the clock
// decides: for tests that compare whole lines of real programs.
inline std::string WithoutAnswerTime(std::string Line) {
    const std::size_t At = Line.find(" (+");
    if (At == std::string::npos) return Line;
    const std::size_t End = Line.find(" ms)", At);
    if (End != std::string::npos) Line.erase(At, End + 4 - At);
    return Line;
}

inline std::vector<std::string> WithoutAnswerTimes(std::vector<std::string> Lines) {
    for (std::string& Line : Lines) Line = WithoutAnswerTime(Line);
    return Lines;
}

// "FE FE E0 58 FB FD" -> the bytes.
inline std::string Bytes(const std::string& Hex) {
    std::string Out;
    for (std::size_t i = 0; i + 1 < Hex.size(); i += 3) Out += char(std::stoi(Hex.substr(i, 2), nullptr, 16));
    return Out;
}

inline const std::string Marker = Bytes("FE FE E0 58 FB FD");
inline const std::string MarkerLine = "58 E0 FB " + Blanks(31) + "IC706MkII-G>PC:Ok:";

struct Case {
    const char* Name;
    std::string Stream;
    std::vector<std::string> Lines;  // as the window shows them
    std::vector<std::string> EchoLines = {};  // with the controller's frames shown, when they differ
    int Broken = 0;  // frames given up after their preamble
};

// Data bytes 00 to 63 over and over: no end byte among them. Command 1D
// has neither name nor reading, and its 256-byte line does not end exactly
// at the window's right edge.
inline std::string LongFrame(int DataBytes) {
    std::string Frame = Bytes("FE FE E0 58 1D");
    for (int i = 0; i < DataBytes; ++i) Frame += char(i % 100);
    return Frame + char(civ::End);
}

inline std::string LongLine(int DataBytes) {
    std::string Line = "58 E0 1D ";
    for (int i = 0; i < DataBytes; ++i) Line += {HexDigits[(i % 100) >> 4], HexDigits[(i % 100) & 15], ' '};
    return Line + "IC706MkII-G>PC:$1D:";
}

// A scope frame of 50 points, 00 to A0, as an IC7300 sends the second of a
// sweep.
inline std::string ScopePoints() {
    std::string Frame = Bytes("FE FE 00 94 27 00 00 02 11");
    for (int i = 0; i < 50; ++i) Frame += char(i * 3);
    return Frame + char(civ::End);
}

inline std::string ScopePointsLine() {
    std::string Line = "94 00 27 00 00 02 11 ";
    for (int i = 0; i < 50; ++i) Line += {HexDigits[(i * 3) >> 4], HexDigits[(i * 3) & 15], ' '};
    return Line + "IC7300>All:scope:scope 2/11 50 points";
}

inline const std::vector<Case>& Cases() {
    static const std::vector<Case> All = {
        {"a frequency reply", Bytes("FE FE E0 58 03 00 50 22 45 01 FD"),
         {"58 E0 03 00 50 22 45 01 " + Blanks(16) + "IC706MkII-G>PC:read freq: 145,225.000"}},
        {"a transceive broadcast", Bytes("FE FE 00 5C 00 00 40 07 14 00 FD"),
         {"5C 00 00 00 40 07 14 00 " + Blanks(16) + "IC756Pro>All:freq:  14,074.000"}},
        // To a radio that never answers in this table: no answer, of the
        // table's or of the next test's, is paired with it.
        {"the echo of a frame from E0", Bytes("FE FE 12 E0 03 FD") + Marker, {MarkerLine},
         {"E0 12 03 " + Blanks(31) + "PC>IC375:read freq:", MarkerLine}},
        {"a frame from E1", Bytes("FE FE 58 E1 03 FD"),
         {"E1 58 03 " + Blanks(31) + "??" ">IC706MkII-G:read freq:"}},
        {"an acknowledgement", Marker, {MarkerLine}},
        {"a refusal", Bytes("FE FE E0 5C FA FD"), {"5C E0 FA " + Blanks(31) + "IC756Pro>PC:Error:"}},
        {"the end byte where the command belongs", Bytes("FE FE E0 58 FD") + Marker, {MarkerLine}, {}, 1},
        {"a run of FE is one preamble", Bytes("FE FE FE E0 58 03 FD"),
         {"58 E0 03 " + Blanks(31) + "IC706MkII-G>PC:read freq:"}},
        {"a controller wakes a radio", std::string(25, '\xFE') + Bytes("FE FE 94 E0 18 01 FD") + Marker, {MarkerLine},
         {"E0 94 18 01 " + Blanks(28) + "PC>IC7300:rig:power on", MarkerLine}},
        {"a broken start, then a frame", Bytes("FE 00 FE FE E0 58 03 FD"),
         {"58 E0 03 " + Blanks(31) + "IC706MkII-G>PC:read freq:"}},
        {"FE inside the data breaks the frame", Bytes("FE FE E0 58 1A 00 FE 12 FD") + Marker, {MarkerLine}, {}, 1},
        {"a frame cut short, then a whole one", Bytes("FE FE 00 58 00 00 45 FE FE 00 58 00 00 50 07 14 00 FD"),
         {"58 00 00 00 50 07 14 00 " + Blanks(16) + "IC706MkII-G>All:freq:  14,075.000"}, {}, 1},
        {"a frame cut after its to-address, then a whole one", Bytes("FE FE E0 FE FE E0 58 03 FD"),
         {"58 E0 03 " + Blanks(31) + "IC706MkII-G>PC:read freq:"}, {}, 1},
        {"a frame cut before its command, then a whole one", Bytes("FE FE E0 58 FE FE E0 58 03 FD"),
         {"58 E0 03 " + Blanks(31) + "IC706MkII-G>PC:read freq:"}, {}, 1},
        {"a command beyond the old set", Bytes("FE FE E0 58 20 FD"), {"58 E0 20 " + Blanks(31) + "IC706MkII-G>PC:DV:"}},
        {"a command no radio names", Bytes("FE FE E0 58 40 FD"), {"58 E0 40 " + Blanks(31) + "IC706MkII-G>PC:$40:"}},
        {"the collision byte where the command belongs", Bytes("FE FE E0 58 FC FD") + Marker, {MarkerLine}, {}, 1},
        {"a from-address beyond the controllers", Bytes("FE FE E0 F0 03 FD") + Marker, {MarkerLine}, {}, 1},
        {"noise between frames", Bytes("11 22 FD FB") + Marker, {MarkerLine}},
        {"two frames at once", Bytes("FE FE E0 58 04 03 02 FD FE FE E0 58 15 02 01 20 FD"),
         {"58 E0 04 03 02 " + Blanks(25) + "IC706MkII-G>PC:read mode:CW Medium",
          "58 E0 15 02 01 20 " + Blanks(22) + "IC706MkII-G>PC:read:S-Meter 120"}},
        {"a rig ID reply", Bytes("FE FE E0 5C 19 00 5C FD"),
         {"5C E0 19 00 5C " + Blanks(25) + "IC756Pro>PC:rig id:ID: IC756Pro"}},
        {"a frequency wider than its field", Bytes("FE FE E0 5C 03 00 00 00 00 10 FD"),
         {"5C E0 03 00 00 00 00 10 " + Blanks(16) + "IC756Pro>PC:read freq:1,000,000.000"}},
        {"ten data bytes: names at the 41st character", Bytes("FE FE E0 58 1F 01 02 03 04 05 06 07 08 09 10 FD"),
         {"58 E0 1F 01 02 03 04 05 06 07 08 09 10  IC706MkII-G>PC:DV call:"}},
        {"eleven data bytes: names right after the hex", Bytes("FE FE E0 58 1F 01 02 03 04 05 06 07 08 09 10 11 FD"),
         {"58 E0 1F 01 02 03 04 05 06 07 08 09 10 11 IC706MkII-G>PC:DV call:"}},
        {"a long frame: 256 data bytes", LongFrame(256), {LongLine(256)}},
        // Current radios: their addresses, commands and readings.
        {"IC7300: the selected receiver's frequency", Bytes("FE FE E0 94 25 00 00 40 07 14 00 FD"),
         {"94 E0 25 00 00 40 07 14 00 " + Blanks(13) + "IC7300>PC:rx freq:sel.   14,074.000"}},
        {"IC705: the unselected receiver's frequency", Bytes("FE FE E0 A4 25 01 00 40 07 07 00 FD"),
         {"A4 E0 25 01 00 40 07 07 00 " + Blanks(13) + "IC705>PC:rx freq:unsel.    7,074.000"}},
        {"IC905: six frequency bytes in a broadcast", Bytes("FE FE 00 AC 00 00 00 10 68 03 01 FD"),
         {"AC 00 00 00 00 10 68 03 01 " + Blanks(13) + "IC905>All:freq:10,368,100.000"}},
        {"IC905: six frequency bytes of a receiver", Bytes("FE FE E0 AC 25 00 00 00 10 68 03 01 FD"),
         {"AC E0 25 00 00 00 10 68 03 01 " + Blanks(10) + "IC905>PC:rx freq:sel. 10,368,100.000"}},
        {"IC7300: the selected receiver's mode", Bytes("FE FE E0 94 26 00 01 01 01 FD"),
         {"94 E0 26 00 01 01 01 " + Blanks(19) + "IC7300>PC:rx mode:sel. USB-D Wide"}},
        {"IC7300: a menu setting", Bytes("FE FE E0 94 1A 05 00 71 01 FD"),
         {"94 E0 1A 05 00 71 01 " + Blanks(19) + "IC7300>PC:ext.:menu 0071 = 01"}},
        {"IC7300: data mode", Bytes("FE FE E0 94 1A 06 01 01 FD"),
         {"94 E0 1A 06 01 01 " + Blanks(22) + "IC7300>PC:ext.:data on Wide"}},
        {"IC7610: the transmit frequency", Bytes("FE FE E0 98 1C 03 00 50 07 14 00 FD"),
         {"98 E0 1C 03 00 50 07 14 00 " + Blanks(13) + "IC7610>PC:tx:Tx freq   14,075.000"}},
        {"IC7300: the RIT offset", Bytes("FE FE E0 94 21 00 50 01 01 FD"),
         {"94 E0 21 00 50 01 01 " + Blanks(19) + "IC7300>PC:RIT:offset -150Hz"}},
        {"IC7300: RIT switched on", Bytes("FE FE E0 94 21 01 01 FD"),
         {"94 E0 21 01 01 " + Blanks(25) + "IC7300>PC:RIT:RIT on"}},
        {"IC7300: a sweep's first scope frame", Bytes("FE FE 00 94 27 00 00 01 11 00 00 00 10 14 00 00 00 05 00 00 00 FD"),
         {"94 00 27 00 00 01 11 00 00 00 10 14 00 00 00 05 00 00 00 "
          "IC7300>All:scope:scope 1/11 centre 14,100.000 span 50.000"}},
        {"IC7300: a scope frame of points", ScopePoints(), {ScopePointsLine()}},
        {"IC7610: a command for the sub receiver", Bytes("FE FE E0 98 29 01 11 06 FD"),
         {"98 E0 29 01 11 06 " + Blanks(22) + "IC7610>PC:main/sub:sub att. 6dB"}},
        {"IC7300: its ID", Bytes("FE FE E0 94 19 00 94 FD"),
         {"94 E0 19 00 94 " + Blanks(25) + "IC7300>PC:rig id:ID: IC7300"}},
        {"IC7300: power off", Bytes("FE FE 94 E1 18 00 FD"),
         {"E1 94 18 00 " + Blanks(28) + "??" ">IC7300:rig:power off"}},
        {"IC7800: an address once called future", Bytes("FE FE E0 6A 03 00 00 10 14 00 FD"),
         {"6A E0 03 00 00 10 14 00 " + Blanks(16) + "IC7800>PC:read freq:  14,100.000"}},
        {"1025 data bytes are too many", LongFrame(1025) + Marker, {MarkerLine}, {}, 1},
    };
    return All;
}

}  // namespace received
