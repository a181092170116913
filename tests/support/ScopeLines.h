#pragma once

// Checks the lines that show civsim's IC-7300 scope stream: every frame of
// every sweep, one line each, in order, none missing and none broken. civsim
// numbers its sweeps in the first two points of every frame of points
// (base 160, low digit first), so that a lost or repeated frame shows.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace scope {

// The tokens of a line's hex part: from, to, command, data (up to the names).
inline std::vector<std::string> HexTokens(const std::string& Line) {
    std::vector<std::string> Out;
    std::istringstream In(Line);
    std::string T;
    while (In >> T && T.size() == 2 && T.find_first_not_of("0123456789ABCDEF") == std::string::npos) Out.push_back(T);
    return Out;
}

inline std::string Hex2(unsigned V) {
    char B[4];
    std::snprintf(B, sizeof B, "%02X", V);
    return B;
}

// Empty when the lines are the frames of the sweeps First, First + 1, ...
// from the IC-7300 at 94 to E0 (with the scope at 14.074 MHz, +/- 25 kHz), in
// order, each line a whole frame; otherwise what is wrong. The last sweep may
// be cut short.
inline std::string Check(const std::vector<std::string>& Lines, unsigned First) {
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        const unsigned Sweep = First + unsigned(i / 11);
        const unsigned Seq = unsigned(i % 11) + 1;
        const std::string Where = "line " + std::to_string(i) + " (sweep " + std::to_string(Sweep) + ", frame " +
                                  std::to_string(Seq) + "): " + Lines[i];
        const std::vector<std::string> T = HexTokens(Lines[i]);
        std::string Head = "94 E0 27 00 00 " + Hex2(Seq / 10 * 16 + Seq % 10) + " 11";
        if (Lines[i].compare(0, Head.size(), Head) != 0) return "not the next frame: " + Where;
        const std::string Reading = "IC7300>PC:scope:scope " + std::to_string(Seq) + "/11";
        if (Lines[i].find(Reading) == std::string::npos) return "not read as " + Reading + ": " + Where;
        if (Seq == 1) {
            if (Lines[i].compare(0, Head.size() + 37, Head + " 00 00 40 07 14 00 00 50 02 00 00 00 ") != 0)
                return "not the header: " + Where;
            continue;
        }
        const std::size_t Points = T.size() < 7 ? 0 : T.size() - 7;
        if (Points != (Seq == 11 ? 25u : 50u)) return std::to_string(Points) + " points: " + Where;
        if (T[7] != Hex2(Sweep % 160) || T[8] != Hex2(Sweep / 160 % 160)) return "another sweep: " + Where;
    }
    return "";
}

// The sweep number that a frame of points carries.
inline unsigned SweepOf(const std::string& Line) {
    const std::vector<std::string> T = HexTokens(Line);
    if (T.size() < 9) return 0;
    return unsigned(std::stoul(T[7], nullptr, 16) + 160 * std::stoul(T[8], nullptr, 16));
}

}  // namespace scope
