#pragma once

// The spectrum scope output of a current radio over USB (layout as Hamlib's
// rigs/icom/icom.c reads it and tests/testicomscope.c builds it): every
// sweep is one header frame and then the points in frames of 50, each frame
// 27 00 00 <frame number> <frames in the sweep>, both numbers BCD. Over the
// network the header and all points go in one frame, 1 of 1.
//
// The points draw a noise floor and a few signals, and carry the sweep's
// running number so that a reader can tell every frame apart: the first
// two points of every point frame are the number in base 160, low digit
// first (points go from 0 to 160, so they never look like FC, FD or FE).

#include <cstdint>
#include <string>
#include <vector>

namespace civsim {

struct ScopeSweep {
    static constexpr int kPointsPerFrame = 50;
    static constexpr std::uint8_t kTop = 160;  // the highest point

    std::uint8_t To, From;
    int Points;                    // 475 on the IC-7300
    std::uint64_t CentreHz;
    std::uint64_t HalfSpanHz;      // the span each side of the centre
    unsigned Number;               // counts the sweeps sent
    // 00 centre, 01 fixed, 02 and 03 the same scrolling. In the fixed modes
    // the header carries the edges: here the centre less and plus the span.
    std::uint8_t Mode = 0x00;
    // The network form: the whole sweep in one frame, numbered 1 of 1, the
    // header and then every point (wfview icomudpcivdata.cpp, dataReceived,
    // splits it back into the USB form).
    bool OneFrame = false;

    int Frames() const { return OneFrame ? 1 : 1 + (Points + kPointsPerFrame - 1) / kPointsPerFrame; }
    // Every frame of the sweep, ready for the bus.
    std::vector<std::string> Build() const;
    // Point i (0 .. Points - 1) of the sweep.
    std::uint8_t Point(int i) const;
};

}  // namespace civsim
