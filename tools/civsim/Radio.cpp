#include "Radio.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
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

constexpr std::uint8_t kLastLevel = 0x10;        // levels of command 14 go from 01 to here
constexpr std::uint8_t kEdgeSeparator = 0x2D;     // between the two frequencies of the band edges
// Meters of command 15 read as a level; all but the S-meter stay at 0 while not transmitting.
constexpr std::uint8_t kLevelMeters[] = {civ::MeterS, civ::MeterPower, civ::MeterSwr, civ::MeterAlc};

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
std::string Level(unsigned value) { return civ::BcdString(value, 2, civ::TBcdOrder::MostFirst); }

std::optional<unsigned> ReadLevel(std::string_view bytes) {
    if (bytes.size() != 2 || !civ::IsBcd(civ::AsBytes(bytes))) return std::nullopt;
    auto v = civ::FromBcd(civ::AsBytes(bytes), civ::TBcdOrder::MostFirst);
    if (v > 255) return std::nullopt;
    return unsigned(v);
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
      FNode(bus.Join(this, settings.Baud ? settings.Baud : 9600, true)), FNextTune(settings.Tune ? now + settings.TuneEvery : Time::max()) {
    FLevels.fill(128);
    FLevels[0x02] = 255;  // RF gain full
    FLevels[civ::LevelSquelch] = 0;  // squelch open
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
    if (!f || f->From == FAddress || f->From == civ::Broadcast) return;  // our own echo, or no one to answer
    // To all: a radio tells who it is when asked, and ignores the rest
    // (such as the frequency broadcasts of other radios).
    bool whoIsThere = f->To == civ::Broadcast && f->Cmd == civ::CmdRigId && f->Data == Bytes({civ::RigIdRead});
    if (f->To != FAddress && !whoIsThere) return;
    std::string reply = Answer(*f, at);
    if (!reply.empty()) FBus.Send(FNode, BuildFrame(f->From, FAddress, std::uint8_t(reply[0]), reply.substr(1)), at);
}

// What the radio does with each command it knows; every other command is refused.
const Radio::Command Radio::kCommands[] = {
    {civ::CmdFreq, &Radio::TakeFrequency},   {civ::CmdMode, &Radio::TakeMode},
    {civ::CmdReadEdges, &Radio::ReadEdges},  {civ::CmdReadFreq, &Radio::ReadFrequency},
    {civ::CmdReadMode, &Radio::ReadMode},    {civ::CmdWriteFreq, &Radio::WriteFrequency},
    {civ::CmdWriteMode, &Radio::WriteMode},  {civ::CmdAttenuator, &Radio::Attenuator},
    {civ::CmdAntenna, &Radio::Antenna},      {civ::CmdLevel, &Radio::LevelCommand},
    {civ::CmdMeter, &Radio::Meter},          {civ::CmdSwitch, &Radio::SwitchCommand},
    {civ::CmdRigId, &Radio::RigId},
};

std::string Radio::Answer(const Frame& f, Time at) {
    for (const Command& c : kCommands)
        if (c.Code == f.Cmd) {
            std::optional<std::string> reply = (this->*c.Handle)(f.Data, at);
            return reply ? *reply : Acknowledge(false);
        }
    return Acknowledge(false);
}

std::string Radio::Acknowledge(bool ok) const { return Bytes({ok ? civ::Ok : civ::Ng}); }

Radio::Reply Radio::Acknowledged(bool ok) const {
    if (!ok) return std::nullopt;
    return Acknowledge(true);
}

bool Radio::SetFrequency(std::string_view bcd) {
    if (int(bcd.size()) != FrequencyBytes() || !civ::IsBcd(civ::AsBytes(bcd))) return false;
    std::uint64_t hz = civ::FromBcd(civ::AsBytes(bcd));
    if (hz < FModel.LowHz || hz > HighHz()) return false;
    FFrequency = hz;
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

std::string Radio::Bcd(std::uint64_t hz) const { return civ::BcdString(hz, std::size_t(FrequencyBytes())); }

// The transceive forms, from a controller: set and say nothing.
Radio::Reply Radio::TakeFrequency(std::string_view d, Time) {
    SetFrequency(d);
    return "";
}

Radio::Reply Radio::TakeMode(std::string_view d, Time) {
    SetMode(d);
    return "";
}

Radio::Reply Radio::ReadEdges(std::string_view d, Time) {
    if (!d.empty()) return std::nullopt;
    return Bytes({civ::CmdReadEdges}) + Bcd(FModel.LowHz) + char(kEdgeSeparator) + Bcd(HighHz());
}

Radio::Reply Radio::ReadFrequency(std::string_view d, Time) {
    if (!d.empty()) return std::nullopt;
    return Bytes({civ::CmdReadFreq}) + Bcd(FFrequency);
}

Radio::Reply Radio::ReadMode(std::string_view d, Time) {
    if (!d.empty()) return std::nullopt;
    return Bytes({civ::CmdReadMode, FMode, FFilter});
}

Radio::Reply Radio::WriteFrequency(std::string_view d, Time) { return Acknowledged(SetFrequency(d)); }

Radio::Reply Radio::WriteMode(std::string_view d, Time) { return Acknowledged(SetMode(d)); }

Radio::Reply Radio::Attenuator(std::string_view d, Time) {
    if (d.empty()) return Bytes({civ::CmdAttenuator, FAttenuator});
    if (d.size() != 1 || FModel.Attenuators.find(d[0]) == std::string_view::npos) return std::nullopt;
    FAttenuator = std::uint8_t(d[0]);
    return Acknowledge(true);
}

Radio::Reply Radio::Antenna(std::string_view d, Time) {
    if (d.empty()) return Bytes({civ::CmdAntenna, FAntenna});
    if (d.size() != 1 || std::uint8_t(d[0]) >= FModel.Antennas) return std::nullopt;
    FAntenna = std::uint8_t(d[0]);
    return Acknowledge(true);
}

Radio::Reply Radio::LevelCommand(std::string_view d, Time) {
    const std::uint8_t sub = d.empty() ? 0 : std::uint8_t(d[0]);
    if (sub < 0x01 || sub > kLastLevel) return std::nullopt;
    if (d.size() == 1) return Bytes({civ::CmdLevel, sub}) + Level(FLevels[sub]);
    std::optional<unsigned> v = ReadLevel(d.substr(1));
    if (!v) return std::nullopt;
    FLevels[sub] = *v;
    return Acknowledge(true);
}

// Meters are read only.
Radio::Reply Radio::Meter(std::string_view d, Time at) {
    if (d.size() != 1) return std::nullopt;
    const std::uint8_t sub = std::uint8_t(d[0]);
    if (sub == civ::MeterSquelch)
        return Bytes({civ::CmdMeter, sub, std::uint8_t(SMeter(at) >= FLevels[civ::LevelSquelch])});
    if (std::find(std::begin(kLevelMeters), std::end(kLevelMeters), sub) == std::end(kLevelMeters)) return std::nullopt;
    return Bytes({civ::CmdMeter, sub}) + Level(sub == civ::MeterS ? SMeter(at) : 0);  // not transmitting
}

Radio::Reply Radio::SwitchCommand(std::string_view d, Time) {
    const Switch* s = d.empty() ? nullptr : FindSwitch(std::uint8_t(d[0]));
    if (!s) return std::nullopt;
    if (d.size() == 1) return Bytes({civ::CmdSwitch, s->Sub, FSwitches[s->Sub]});
    if (d.size() != 2 || std::uint8_t(d[1]) > s->Max) return std::nullopt;
    FSwitches[s->Sub] = std::uint8_t(d[1]);
    return Acknowledge(true);
}

Radio::Reply Radio::RigId(std::string_view d, Time) {
    if (d.size() != 1 || std::uint8_t(d[0]) != civ::RigIdRead) return std::nullopt;
    return Bytes({civ::CmdRigId, civ::RigIdRead, FAddress});
}

void Radio::Tick(Time now) {
    if (now < FNextTune) return;
    FNextTune = now + FSettings.TuneEvery;  // a late tick does not make the dial race to catch up
    bool up = FTuneStep < kTuneSteps;
    FTuneStep = (FTuneStep + 1) % (2 * kTuneSteps);
    std::uint64_t hz = up ? FFrequency + kTuneStepHz : FFrequency - kTuneStepHz;
    if (hz < FModel.LowHz || hz > HighHz()) return;  // at a band edge the dial stops
    FFrequency = hz;
    if (FSettings.Transceive) FBus.Send(FNode, BuildFrame(civ::Broadcast, FAddress, civ::CmdFreq, Bcd(hz)), now);
}

}  // namespace civsim
