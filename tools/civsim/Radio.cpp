#include "Radio.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace civsim {

using namespace std::string_view_literals;

namespace {

const Model kModels[] = {
    {"IC-706MkII-G", 0x58, 30'000, 470'000'000, "\x00\x01\x02\x03\x04\x05\x06\x07\x08"sv, "\x00\x20"sv, 1},
    {"IC-735", 0x04, 100'000, 30'000'000, "\x00\x01\x02\x03\x05"sv, "\x00\x20"sv, 1},
    {"IC-746", 0x56, 30'000, 148'000'000, "\x00\x01\x02\x03\x04\x05\x07\x08"sv, "\x00\x20"sv, 2},
    {"IC-756Pro", 0x5C, 30'000, 60'000'000, "\x00\x01\x02\x03\x04\x05\x07\x08"sv, "\x00\x06\x12\x18"sv, 2},
    {"R75", 0x5A, 30'000, 60'000'000, "\x00\x01\x02\x03\x04\x05\x07\x08\x11"sv, "\x00\x20"sv, 1},
};

// Switches of command 16: sub-command, largest value, value at power-on.
struct Switch {
    std::uint8_t Sub, Max, Initial;
};
constexpr Switch kSwitches[] = {
    {0x02, 2, 0},  // preamp
    {0x12, 3, 2},  // AGC fast, mid, slow
    {0x22, 1, 0},  // noise blanker
    {0x40, 1, 0},  // noise reduction
    {0x41, 1, 0},  // auto notch
    {0x42, 1, 0},  // repeater tone
    {0x43, 1, 0},  // tone squelch
    {0x44, 1, 0},  // speech compressor
    {0x45, 1, 0},  // monitor
    {0x46, 1, 0},  // VOX
    {0x47, 2, 0},  // break-in off, semi, full
    {0x48, 1, 0},  // manual notch
};

constexpr std::uint8_t kSquelchLevel = 0x03;
constexpr std::uint8_t kLastLevel = 0x10;

const Switch* FindSwitch(std::uint8_t sub) {
    for (const Switch& s : kSwitches)
        if (s.Sub == sub) return &s;
    return nullptr;
}

std::string Canonical(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != '-') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Levels and meters go as four BCD digits, most significant byte first: 0255 is 02 55.
std::string Level(unsigned value) {
    std::string le = ToBcd(value, 2);
    return {le[1], le[0]};
}

std::optional<unsigned> ReadLevel(std::string_view bytes) {
    if (bytes.size() != 2) return std::nullopt;
    auto v = FromBcd(std::string{bytes[1], bytes[0]});
    if (!v || *v > 255) return std::nullopt;
    return unsigned(*v);
}

std::string Bytes(std::initializer_list<std::uint8_t> b) { return std::string(b.begin(), b.end()); }

}  // namespace

const Model& DefaultModel() { return kModels[0]; }

const Model* FindModel(std::string_view name) {
    for (const Model& m : kModels)
        if (Canonical(m.Name) == Canonical(name)) return &m;
    return nullptr;
}

const Model* ModelAt(std::uint8_t address) {
    for (const Model& m : kModels)
        if (m.Address == address) return &m;
    return nullptr;
}

std::string ModelNames() {
    std::string out;
    char addr[8];
    for (const Model& m : kModels) {
        std::snprintf(addr, sizeof addr, " (%02X)", m.Address);
        out += (out.empty() ? "" : ", ") + std::string(m.Name) + addr;
    }
    return out;
}

Radio::Radio(Bus& bus, const Model& model, std::uint8_t address, Settings settings, Time now)
    : FBus(bus), FModel(model), FAddress(address), FSettings(settings),
      FNode(bus.Join(this, 9600, true)), FNextTune(settings.Tune ? now + settings.TuneEvery : Time::max()) {
    FLevels.fill(128);
    FLevels[0x02] = 255;  // RF gain full
    FLevels[kSquelchLevel] = 0;  // squelch open
    for (const Switch& s : kSwitches) FSwitches[s.Sub] = s.Initial;
}

unsigned Radio::SMeter(Time at) {
    double s = std::chrono::duration<double>(at).count();
    double v = 120 + 60 * std::sin(2 * std::numbers::pi * s / 7) + 20 * std::sin(2 * std::numbers::pi * s / 1.3);
    return unsigned(std::clamp(v, 0.0, 255.0));
}

std::uint64_t Radio::HighHz() const {
    // Four BCD bytes hold eight digits.
    return FrequencyBytes() == 4 ? std::min<std::uint64_t>(FModel.HighHz, 99'999'999) : FModel.HighHz;
}

void Radio::Hear(std::uint8_t byte, Time at) {
    std::optional<Frame> f = FReader.Feed(byte);
    if (!f || f->From == FAddress || f->From == kBroadcast) return;  // our own echo, or no one to answer
    // To all: a radio tells who it is when asked, and ignores the rest
    // (such as the frequency broadcasts of other radios).
    bool whoIsThere = f->To == kBroadcast && f->Cmd == 0x19 && f->Data == Bytes({0x00});
    if (f->To != FAddress && !whoIsThere) return;
    std::string reply = Answer(*f, at);
    if (!reply.empty()) FBus.Send(FNode, BuildFrame(f->From, FAddress, std::uint8_t(reply[0]), reply.substr(1)), at);
}

std::string Radio::Acknowledge(bool ok) const { return Bytes({ok ? kOk : kNotOk}); }

bool Radio::SetFrequency(std::string_view bcd) {
    if (int(bcd.size()) != FrequencyBytes()) return false;
    std::optional<std::uint64_t> hz = FromBcd(bcd);
    if (!hz || *hz < FModel.LowHz || *hz > HighHz()) return false;
    FFrequency = *hz;
    return true;
}

bool Radio::SetMode(std::string_view data) {
    if (data.empty() || data.size() > 2 || FModel.Modes.find(data[0]) == std::string_view::npos) return false;
    if (data.size() == 2) {
        auto filter = std::uint8_t(data[1]);
        if (filter < 1 || filter > 3) return false;
        FFilter = filter;
    }
    FMode = std::uint8_t(data[0]);
    return true;
}

std::string Radio::Answer(const Frame& f, Time at) {
    std::string_view d = f.Data;
    const std::uint8_t sub = d.empty() ? 0 : std::uint8_t(d[0]);
    switch (f.Cmd) {
    case 0x00:  // the transceive forms, from a controller: set and say nothing
        SetFrequency(d);
        return {};
    case 0x01:
        SetMode(d);
        return {};
    case 0x02:  // band edges
        if (!d.empty()) break;
        return Bytes({0x02}) + ToBcd(FModel.LowHz, FrequencyBytes()) + '\x2D' + ToBcd(HighHz(), FrequencyBytes());
    case 0x03:
        if (!d.empty()) break;
        return Bytes({0x03}) + ToBcd(FFrequency, FrequencyBytes());
    case 0x04:
        if (!d.empty()) break;
        return Bytes({0x04, FMode, FFilter});
    case 0x05:
        return Acknowledge(SetFrequency(d));
    case 0x06:
        return Acknowledge(SetMode(d));
    case 0x11:  // attenuator
        if (d.empty()) return Bytes({0x11, FAttenuator});
        if (d.size() != 1 || FModel.Attenuators.find(d[0]) == std::string_view::npos) break;
        FAttenuator = sub;
        return Acknowledge(true);
    case 0x12:  // antenna
        if (d.empty()) return Bytes({0x12, FAntenna});
        if (d.size() != 1 || sub >= FModel.Antennas) break;
        FAntenna = sub;
        return Acknowledge(true);
    case 0x14:  // levels
        if (sub < 0x01 || sub > kLastLevel) break;
        if (d.size() == 1) return Bytes({0x14, sub}) + Level(FLevels[sub]);
        if (auto v = ReadLevel(d.substr(1))) {
            FLevels[sub] = *v;
            return Acknowledge(true);
        }
        break;
    case 0x15:  // meters, read only
        if (d.size() != 1) break;
        if (sub == 0x01) return Bytes({0x15, 0x01, std::uint8_t(SMeter(at) >= FLevels[kSquelchLevel])});
        if (sub == 0x02) return Bytes({0x15, 0x02}) + Level(SMeter(at));
        if (sub >= 0x11 && sub <= 0x13) return Bytes({0x15, sub}) + Level(0);  // not transmitting
        break;
    case 0x16:  // switches
        if (const Switch* s = d.empty() ? nullptr : FindSwitch(sub)) {
            if (d.size() == 1) return Bytes({0x16, sub, FSwitches[sub]});
            if (d.size() == 2 && std::uint8_t(d[1]) <= s->Max) {
                FSwitches[sub] = std::uint8_t(d[1]);
                return Acknowledge(true);
            }
        }
        break;
    case 0x19:  // rig ID
        if (d.size() == 1 && sub == 0x00) return Bytes({0x19, 0x00, FAddress});
        break;
    }
    return Acknowledge(false);
}

void Radio::Tick(Time now) {
    if (now < FNextTune) return;
    FNextTune = now + FSettings.TuneEvery;  // a late tick does not make the dial race to catch up
    bool up = FTuneStep < kTuneSteps;
    FTuneStep = (FTuneStep + 1) % (2 * kTuneSteps);
    std::uint64_t hz = up ? FFrequency + kTuneStepHz : FFrequency - kTuneStepHz;
    if (hz < FModel.LowHz || hz > HighHz()) return;  // at a band edge the dial stops
    FFrequency = hz;
    if (FSettings.Transceive) FBus.Send(FNode, BuildFrame(kBroadcast, FAddress, 0x00, ToBcd(hz, FrequencyBytes())), now);
}

}  // namespace civsim
