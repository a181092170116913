#include "Scope.h"

#include "Frame.h"

#include <algorithm>

namespace civsim {

namespace {

std::uint8_t Bcd(int n) { return std::uint8_t((n / 10) << 4 | n % 10); }

// A signal on the scope: where, how wide and how strong.
struct Signal {
    int At, Width, Height;
};
constexpr Signal kSignals[] = {{95, 6, 120}, {237, 3, 150}, {300, 12, 70}, {410, 4, 100}};

}  // namespace

std::uint8_t ScopeSweep::Point(int i) const {
    const int inFrame = i % kPointsPerFrame;
    if (inFrame == 0) return std::uint8_t(Number % kTop);
    if (inFrame == 1) return std::uint8_t(Number / kTop % kTop);
    // A noise floor that changes from sweep to sweep, and signals that fade a little.
    unsigned noise = (Number * 2654435761u + unsigned(i) * 40503u) >> 11;
    int v = 12 + int(noise % 18);
    for (const Signal& s : kSignals) {
        int d = std::abs(i - s.At);
        int fade = int((Number + unsigned(s.At)) % 30);
        if (d < s.Width) v = std::max(v, (s.Height - fade) * (s.Width - d) / s.Width);
    }
    return std::uint8_t(std::min(v, int(kTop)));
}

std::vector<std::string> ScopeSweep::Build() const {
    const int frames = Frames();
    const std::string prefix{char(civ::ScopeWave), char(0x00)};  // the main scope
    std::vector<std::string> out;
    out.reserve(std::size_t(frames));
    const bool centred = Mode == 0x00 || Mode == 0x02;
    const std::uint64_t first = centred ? CentreHz : CentreHz - std::min(HalfSpanHz, CentreHz);
    const std::uint64_t second = centred ? HalfSpanHz : CentreHz + HalfSpanHz;
    std::string header = prefix + char(Bcd(1)) + char(Bcd(frames)) + char(Mode) + civ::BcdString(first, 5)
                         + civ::BcdString(second, 5) + char(0x00);  // in range
    if (OneFrame) {
        for (int i = 0; i < Points; ++i) header += char(Point(i));
        out.push_back(BuildFrame(To, From, civ::CmdScope, header));
        return out;
    }
    out.push_back(BuildFrame(To, From, civ::CmdScope, header));
    for (int f = 2, first = 0; f <= frames; ++f, first += kPointsPerFrame) {
        std::string data = prefix + char(Bcd(f)) + char(Bcd(frames));
        for (int i = first; i < std::min(first + kPointsPerFrame, Points); ++i) data += char(Point(i));
        out.push_back(BuildFrame(To, From, civ::CmdScope, data));
    }
    return out;
}

}  // namespace civsim
