// The time stamp at the start of a frame's line, as the window and the
// monitor print it: the local time of day at which the frame's end byte was
// read from the port, "HH:MM:SS.mmm " (with the blank). Standard C++ and
// the C library only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

using TWallTime = std::chrono::system_clock::time_point;

class TTimeStamp {
public:
    // "HH:MM:SS.mmm ", with the blank.
    static constexpr std::size_t Width = 13;
    // Appends the stamp of At to Line.
    void Append(std::string& Line, TWallTime At);

private:
    int64_t FSecond = -1;  // the second whose local clock text is in FClock
    char FClock[9] = {};   // "HH:MM:SS"
};
