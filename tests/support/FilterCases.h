// Frame filters: a table of frames as they come over the wire and a table
// of filter specs with the frames each lets through. The civ tests, the
// monitor's and the window's all run the same tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FilterFrame {
    char Name;                   // the letter the cases use
    std::vector<uint8_t> Bytes;  // the frame on the wire
};

// From-address E0 (frame H) is hidden before any filter: it is never shown
// and never counted as a frame.
inline const std::vector<FilterFrame> FilterFrames = {
    {'A', {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x50, 0x22, 0x45, 0x01, 0xFD}},  // 94 > E0: frequency
    {'B', {0xFE, 0xFE, 0xE0, 0x94, 0x14, 0x02, 0x00, 0x80, 0xFD}},              // 94 > E0: 14.02
    {'C', {0xFE, 0xFE, 0xE0, 0x94, 0x14, 0x01, 0x00, 0x40, 0xFD}},              // 94 > E0: 14.01
    {'D', {0xFE, 0xFE, 0x94, 0xE1, 0x1A, 0x05, 0x00, 0x71, 0xFD}},              // E1 > 94: 1A.05
    {'E', {0xFE, 0xFE, 0xE0, 0xA4, 0x03, 0xFD}},                                // A4 > E0: 03, no data
    {'F', {0xFE, 0xFE, 0x00, 0xA4, 0x00, 0x00, 0x50, 0x22, 0x45, 0x01, 0xFD}},  // A4 > 00: transceive
    {'G', {0xFE, 0xFE, 0xE0, 0x58, 0xFB, 0xFD}},                                // 58 > E0: FB
    {'H', {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}},                                // E0 > 94: hidden
};

struct FilterCase {
    std::vector<std::string> Only;  // --only SPEC, each
    std::vector<std::string> Hide;  // --hide SPEC, each
    std::string Shown;              // the frames shown, in order
};

inline const std::vector<FilterCase> FilterCases = {
    {{}, {}, "ABCDEFG"},
    {{"03"}, {}, "AE"},
    {{"14.02"}, {}, "B"},
    {{"14.2"}, {}, "B"},
    {{"@94"}, {}, "ABCD"},
    {{"@E1"}, {}, "D"},
    {{"@e0"}, {}, "ABCEG"},
    {{"1a"}, {}, "D"},
    {{}, {"14"}, "ADEFG"},
    {{}, {"14.01"}, "ABDEFG"},
    {{"@94"}, {"14.02"}, "ACD"},
    {{"03", "@58"}, {}, "AEG"},
    {{"03,1A.05"}, {}, "ADE"},
    {{}, {"@A4", "FB"}, "ABCD"},
    {{"14"}, {"@94"}, ""},
    {{"00"}, {}, "F"},
};

// Specs that do not follow the syntax.
inline const std::vector<std::string> BadFilterSpecs = {"@", "@9G", "@944", "123", "14.", ".02", "14.002",
                                                        "x", "14.02.1", "0x14", "-14"};
