#pragma once

// Byte streams as they arrive on a port and the lines that show them, as
// the window prints them and the monitor writes them (numbers with "," and
// "."). Every stream ends with a frame that is printed, so that a reader
// knows when the stream is done. One table for the receiver's own tests and
// for the test that the window and the monitor show the same.

#include "civ/quarlo_bytes.h"

#include <string>
#include <vector>

namespace received {

inline std::string Blanks(std::size_t Count) { return std::string(Count, ' '); }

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

// Data bytes 00 to 63 over and over: no end byte among them.
inline std::string LongFrame(int DataBytes) {
    std::string Frame = Bytes("FE FE E0 58 1F");
    for (int i = 0; i < DataBytes; ++i) Frame += char(i % 100);
    return Frame + char(civ::End);
}

inline std::string LongLine(int DataBytes) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Line = "58 E0 1F ";
    for (int i = 0; i < DataBytes; ++i) Line += {Hex[(i % 100) >> 4], Hex[(i % 100) & 15], ' '};
    return Line + "IC706MkII-G>PC:$1F:";
}

inline const std::vector<Case>& Cases() {
    static const std::vector<Case> All = {
        {"a frequency reply", Bytes("FE FE E0 58 03 00 50 22 45 01 FD"),
         {"58 E0 03 00 50 22 45 01 " + Blanks(16) + "IC706MkII-G>PC:read freq: 145,225.000"}},
        {"a transceive broadcast", Bytes("FE FE 00 5C 00 00 40 07 14 00 FD"),
         {"5C 00 00 00 40 07 14 00 " + Blanks(16) + "IC756Pro>All:freq:  14,074.000"}},
        {"the echo of a frame from E0", Bytes("FE FE 58 E0 03 FD") + Marker, {MarkerLine},
         {"E0 58 03 " + Blanks(31) + "PC>IC706MkII-G:read freq:       0.000", MarkerLine}},
        {"a frame from E1", Bytes("FE FE 58 E1 03 FD"),
         {"E1 58 03 " + Blanks(31) + "??" ">IC706MkII-G:read freq:       0.000"}},
        {"an acknowledgement", Marker, {MarkerLine}},
        {"a refusal", Bytes("FE FE E0 5C FA FD"), {"5C E0 FA " + Blanks(31) + "IC756Pro>PC:Error:"}},
        {"the end byte where the command belongs", Bytes("FE FE E0 58 FD") + Marker, {MarkerLine}, {}, 1},
        {"a third FE is no to-address", Bytes("FE FE FE E0 58 03 FD") + Marker, {MarkerLine}, {}, 1},
        {"a broken start, then a frame", Bytes("FE 00 FE FE E0 58 03 FD"),
         {"58 E0 03 " + Blanks(31) + "IC706MkII-G>PC:read freq:       0.000"}},
        {"FE inside the data", Bytes("FE FE E0 58 1A 00 FE 12 FD"),
         {"58 E0 1A 00 FE 12 " + Blanks(22) + "IC706MkII-G>PC:ext.:??"}},
        {"a command beyond the table", Bytes("FE FE E0 58 20 FD") + Marker, {MarkerLine}, {}, 1},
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
         {"58 E0 1F 01 02 03 04 05 06 07 08 09 10  IC706MkII-G>PC:$1F:"}},
        {"eleven data bytes: names right after the hex", Bytes("FE FE E0 58 1F 01 02 03 04 05 06 07 08 09 10 11 FD"),
         {"58 E0 1F 01 02 03 04 05 06 07 08 09 10 11 IC706MkII-G>PC:$1F:"}},
        {"256 data bytes: the most a frame holds", LongFrame(256), {LongLine(256)}},
        {"257 data bytes are too many", LongFrame(257) + Marker, {MarkerLine}, {}, 1},
    };
    return All;
}

}  // namespace received
