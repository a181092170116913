#include "Radio.h"

#include "Scope.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <numbers>

namespace civsim {

using namespace std::string_view_literals;

namespace {

// IC-7300 menu items (Hamlib rigs/icom/ic7300.c, ic7300_extcmds): beep,
// USB AF level, AF/IF output, CI-V transceive, backlight, spectrum
// averaging, VOX delay.
constexpr MenuItem kIc7300Menu[] = {
    {0x0023, 1, 1, 1}, {0x0060, 2, 255, 128}, {0x0059, 1, 1, 0}, {0x0071, 1, 1, 1},
    {0x0081, 2, 255, 128}, {0x0102, 1, 3, 0}, {0x0159, 1, 20, 2},
};
constexpr std::uint16_t kMenuTransceive = 0x0071;  // CI-V Transceive on the IC-7300

// The IC-7300's range, modes and attenuator as Hamlib rigs/icom/ic7300.c gives them.
const Model kModels[] = {
    {"IC706MkII-G", 30'000, 470'000'000, "\x00\x01\x02\x03\x04\x05\x06\x07\x08"sv, "\x00\x20"sv, 1},
    {"IC735", 100'000, 30'000'000, "\x00\x01\x02\x03\x05"sv, "\x00\x20"sv, 1},
    {"IC746", 30'000, 148'000'000, "\x00\x01\x02\x03\x04\x05\x07\x08"sv, "\x00\x20"sv, 2},
    {"IC756Pro", 30'000, 60'000'000, "\x00\x01\x02\x03\x04\x05\x07\x08"sv, "\x00\x06\x12\x18"sv, 2},
    {"R75", 30'000, 60'000'000, "\x00\x01\x02\x03\x04\x05\x07\x08\x11"sv, "\x00\x20"sv, 1},
    {"IC7300", 30'000, 74'800'000, "\x00\x01\x02\x03\x04\x05\x07\x08"sv, "\x00\x20"sv, 1, true, kIc7300Menu, 475},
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
constexpr int kMaxRitHz = 9999;                   // Hamlib ic7300.c max_rit
constexpr std::uint64_t kScopeHalfSpanHz = 25'000;  // the scope shows +/- 25 kHz around the frequency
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

const TRadioModel& Model::Entry() const {
    for (const TRadioModel& m : RadioModels())
        if (m.Name == Key) return m;
    std::abort();  // every key is a name of the table: the tests see to that
}

std::span<const Model> Models() { return kModels; }

const Model& DefaultModel() { return kModels[0]; }

const Model* FindModel(std::string_view name) {
    for (const Model& m : kModels)
        if (Canonical(m.Name()) == Canonical(name)) return &m;
    return nullptr;
}

const Model* ModelAt(std::uint8_t address) {
    for (const Model& m : kModels)
        if (m.Address() == address) return &m;
    return nullptr;
}

std::string ModelNames() {
    std::string out;
    char addr[8];
    for (const Model& m : kModels) {
        std::snprintf(addr, sizeof addr, " (%02X)", m.Address());
        out += (out.empty() ? "" : ", ") + std::string(m.Name()) + addr;
    }
    return out;
}

Radio::Radio(const Model& model, std::uint8_t address, Settings settings, Time now)
    : FModel(model), FAddress(address), FSettings(settings), FNextTune(settings.Tune ? now + settings.TuneEvery : Time::max()) {
    FLevels.fill(128);
    FLevels[0x02] = 255;  // RF gain full
    FLevels[civ::LevelSquelch] = 0;  // squelch open
    for (const Switch& s : kSwitches) FSwitches[s.Sub] = s.Initial;
    for (const MenuItem& m : model.Menu) FMenu[m.Item] = m.Initial;
    if (FMenu.contains(kMenuTransceive)) FMenu[kMenuTransceive] = settings.Transceive;
    if (settings.Scope && model.ScopePoints) {
        FScopeOutput = true;
        StartStream(now);
    }
}

void Radio::Attach(Bus& bus) { FChannels.push_back(std::make_unique<Channel>(*this, bus, bus, true)); }

void Radio::Attach(Duplex& link) {
    FChannels.push_back(std::make_unique<Channel>(*this, link.ToRadios(), link.FromRadios(), link.ThroughUarts()));
}

void Radio::FollowRate(unsigned rate) {
    if (FSettings.Baud) return;
    for (const auto& c : FChannels) c->Line.SetRate(rate);
}

std::size_t Radio::Backlog() const {
    std::size_t n = 0;
    for (const auto& c : FChannels) n += c->Line.Backlog();
    return n;
}

Radio::Channel* Radio::ScopeChannel() const {
    if (FScopeChannel) return FScopeChannel;
    return FChannels.empty() ? nullptr : FChannels.front().get();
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

void Radio::Hear(Channel& from, std::uint8_t byte, Time at) {
    std::optional<Frame> f = from.Reader.Feed(byte);
    if (!f || f->From == FAddress || f->From == civ::Broadcast) return;  // our own echo, or no one to answer
    // Switched off, a radio listens for nothing but the command that switches it on.
    if (!FPowerOn && !(f->To == FAddress && f->Cmd == civ::CmdPower && f->Data == Bytes({0x01}))) return;
    // To all: a radio tells who it is when asked, and ignores the rest
    // (such as the frequency broadcasts of other radios).
    bool whoIsThere = f->To == civ::Broadcast && f->Cmd == civ::CmdRigId && f->Data == Bytes({civ::RigIdRead});
    if (f->To != FAddress && !whoIsThere) return;
    FAsker = f->From;
    FAskedBy = &from;
    std::string reply = Answer(*f, at);
    if (!reply.empty()) from.Line.Send(BuildFrame(f->From, FAddress, std::uint8_t(reply[0]), reply.substr(1)), at);
}

// What the radio does with each command it knows; every other command is refused.
const Radio::Command Radio::kCommands[] = {
    {civ::CmdFreq, &Radio::TakeFrequency},   {civ::CmdMode, &Radio::TakeMode},
    {civ::CmdReadEdges, &Radio::ReadEdges},  {civ::CmdReadFreq, &Radio::ReadFrequency},
    {civ::CmdReadMode, &Radio::ReadMode},    {civ::CmdWriteFreq, &Radio::WriteFrequency},
    {civ::CmdWriteMode, &Radio::WriteMode},  {civ::CmdAttenuator, &Radio::Attenuator},
    {civ::CmdAntenna, &Radio::Antenna},      {civ::CmdLevel, &Radio::LevelCommand},
    {civ::CmdMeter, &Radio::Meter},          {civ::CmdSwitch, &Radio::SwitchCommand},
    {civ::CmdRigId, &Radio::RigId},          {civ::CmdPower, &Radio::Power},
    {civ::CmdExtended, &Radio::Extended},    {civ::CmdTransmit, &Radio::Transmit},
    {civ::CmdRit, &Radio::Rit},              {civ::CmdRxFreq, &Radio::SelectedFrequency},
    {civ::CmdRxMode, &Radio::SelectedMode}, {civ::CmdScope, &Radio::Scope},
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

// The commands of current radios. Their layouts: Hamlib rigs/icom/icom.c and icom_defs.h.

Radio::Reply Radio::Power(std::string_view d, Time now) {
    if (!FModel.Current || d.size() != 1 || std::uint8_t(d[0]) > 1) return std::nullopt;
    FPowerOn = d[0] == 1;
    // Switched off it does nothing by itself, so nothing wakes the simulator for it.
    FNextTune = FPowerOn && FSettings.Tune ? now + FSettings.TuneEvery : Time::max();
    FNextSweep = Time::max();
    if (FPowerOn && FScopeOn && FScopeOutput) StartStream(now);
    return Acknowledge(true);
}

bool Radio::SetDataMode(std::uint8_t data, std::uint8_t filter) {
    // Data off may come with filter 00 (as Hamlib sends it); otherwise a filter 1 to 3.
    if (data > 1 || filter > 3 || (filter == 0 && data != 0)) return false;
    FData = data;
    if (filter) FFilter = filter;
    return true;
}

Radio::Reply Radio::Extended(std::string_view d, Time) {
    if (!FModel.Current || d.empty()) return std::nullopt;
    const std::uint8_t sub = std::uint8_t(d[0]);
    d.remove_prefix(1);
    if (sub == civ::ExtDataMode) {
        if (d.empty()) return Bytes({civ::CmdExtended, civ::ExtDataMode, FData, FFilter});
        if (d.size() != 2) return std::nullopt;
        return Acknowledged(SetDataMode(std::uint8_t(d[0]), std::uint8_t(d[1])));
    }
    if (sub != civ::ExtMenu || d.size() < 2) return std::nullopt;
    const auto item = std::uint16_t(std::uint8_t(d[0]) << 8 | std::uint8_t(d[1]));
    const auto menu = std::find_if(FModel.Menu.begin(), FModel.Menu.end(), [&](const MenuItem& m) { return m.Item == item; });
    if (menu == FModel.Menu.end()) return std::nullopt;
    d.remove_prefix(2);
    if (d.empty())
        return Bytes({civ::CmdExtended, civ::ExtMenu}) + std::string(1, char(item >> 8)) + char(item & 0xFF)
               + civ::BcdString(FMenu[item], std::size_t(menu->Bytes), civ::TBcdOrder::MostFirst);
    if (int(d.size()) != menu->Bytes || !civ::IsBcd(civ::AsBytes(d))) return std::nullopt;
    const auto value = unsigned(civ::FromBcd(civ::AsBytes(d), civ::TBcdOrder::MostFirst));
    if (value > menu->Max) return std::nullopt;
    FMenu[item] = value;
    if (item == kMenuTransceive) FSettings.Transceive = value != 0;
    return Acknowledge(true);
}

Radio::Reply Radio::Transmit(std::string_view d, Time) {
    if (!FModel.Current || d.empty()) return std::nullopt;
    const std::uint8_t sub = std::uint8_t(d[0]);
    if (sub == civ::TransmitFreq) {
        if (d.size() != 1) return std::nullopt;
        std::uint64_t hz = FFrequency;
        if (FDeltaTxOn) hz = std::uint64_t(std::int64_t(hz) + FRitHz);
        return Bytes({civ::CmdTransmit, civ::TransmitFreq}) + Bcd(hz);
    }
    std::uint8_t* state = sub == civ::TransmitPtt ? &FPtt : sub == civ::TransmitTuner ? &FTuner : nullptr;
    if (!state) return std::nullopt;
    if (d.size() == 1) return Bytes({civ::CmdTransmit, sub, *state});
    if (d.size() != 2 || std::uint8_t(d[1]) > (sub == civ::TransmitTuner ? 2 : 1)) return std::nullopt;
    // Tuning (02) ends at once, with the tuner on.
    *state = sub == civ::TransmitTuner && d[1] == 2 ? 1 : std::uint8_t(d[1]);
    return Acknowledge(true);
}

Radio::Reply Radio::Rit(std::string_view d, Time) {
    if (!FModel.Current || d.empty()) return std::nullopt;
    const std::uint8_t sub = std::uint8_t(d[0]);
    if (sub == civ::RitOffset) {
        if (d.size() == 1)
            return Bytes({civ::CmdRit, civ::RitOffset}) + civ::BcdString(unsigned(std::abs(FRitHz)), 2)
                   + char(FRitHz < 0 ? 1 : 0);
        if (d.size() != 4 || !civ::IsBcd(civ::AsBytes(d.substr(1, 2))) || std::uint8_t(d[3]) > 1) return std::nullopt;
        const int hz = int(civ::FromBcd(civ::AsBytes(d.substr(1, 2))));
        if (hz > kMaxRitHz) return std::nullopt;
        FRitHz = d[3] == 1 ? -hz : hz;
        return Acknowledge(true);
    }
    bool* on = sub == civ::RitOn ? &FRitOn : sub == civ::DeltaTxOn ? &FDeltaTxOn : nullptr;
    if (!on) return std::nullopt;
    if (d.size() == 1) return Bytes({civ::CmdRit, sub, std::uint8_t(*on)});
    if (d.size() != 2 || std::uint8_t(d[1]) > 1) return std::nullopt;
    *on = d[1] == 1;
    return Acknowledge(true);
}

Radio::Reply Radio::SelectedFrequency(std::string_view d, Time) {
    if (!FModel.Current || d.empty() || std::uint8_t(d[0]) > 1) return std::nullopt;
    const bool selected = d[0] == 0;
    if (d.size() == 1) return Bytes({civ::CmdRxFreq, std::uint8_t(d[0])}) + Bcd(selected ? FFrequency : FUnselected);
    if (selected) return Acknowledged(SetFrequency(d.substr(1)));
    const std::uint64_t keep = FFrequency;
    const bool ok = SetFrequency(d.substr(1));
    if (ok) FUnselected = FFrequency;
    FFrequency = keep;
    return Acknowledged(ok);
}

Radio::Reply Radio::SelectedMode(std::string_view d, Time) {
    if (!FModel.Current || d.empty() || std::uint8_t(d[0]) > 1) return std::nullopt;
    const bool selected = d[0] == 0;
    if (d.size() == 1)
        return selected ? Bytes({civ::CmdRxMode, 0x00, FMode, FData, FFilter})
                        : Bytes({civ::CmdRxMode, 0x01, FUnselectedMode, FUnselectedData, FUnselectedFilter});
    if (d.size() != 4 || FModel.Modes.find(d[1]) == std::string_view::npos) return std::nullopt;
    const auto mode = std::uint8_t(d[1]), data = std::uint8_t(d[2]), filter = std::uint8_t(d[3]);
    if (data > 1 || filter < 1 || filter > 3) return std::nullopt;
    if (selected) {
        FMode = mode;
        FData = data;
        FFilter = filter;
    } else {
        FUnselectedMode = mode;
        FUnselectedData = data;
        FUnselectedFilter = filter;
    }
    return Acknowledge(true);
}

// 27 10 and 27 11 read and set the scope and its output; with both on the
// radio sends sweeps to whoever turned them on. The waveform (27 00) is sent, never taken.
Radio::Reply Radio::Scope(std::string_view d, Time now) {
    if (!FModel.ScopePoints || d.empty()) return std::nullopt;
    const std::uint8_t sub = std::uint8_t(d[0]);
    bool* on = sub == civ::ScopeOn ? &FScopeOn : sub == civ::ScopeOutput ? &FScopeOutput : nullptr;
    if (!on) return std::nullopt;
    if (d.size() == 1) return Bytes({civ::CmdScope, sub, std::uint8_t(*on)});
    if (d.size() != 2 || std::uint8_t(d[1]) > 1) return std::nullopt;
    *on = d[1] == 1;
    if (!(FScopeOn && FScopeOutput))
        FNextSweep = Time::max();
    else if (!Streaming()) {
        FScopeTo = FAsker;
        FScopeChannel = FAskedBy;
        StartStream(now);
    }
    return Acknowledge(true);
}

void Radio::StartStream(Time now) { FNextSweep = now + FSettings.SweepEvery; }

void Radio::SendSweep(Time now) {
    ScopeSweep sweep{FScopeTo, FAddress, FModel.ScopePoints, FFrequency, kScopeHalfSpanHz, FSweeps++};
    std::string all;
    for (const std::string& frame : sweep.Build()) all += frame;
    ScopeChannel()->Line.Send(all, now);
}

void Radio::Tick(Time now) {
    if (Channel* c = ScopeChannel(); c && now >= FNextSweep) {
        // A sweep waits until what the radio queued before it (the last
        // sweep on a slow line, an answer) has gone out; a late tick sends
        // one sweep, not all it missed.
        if (const std::size_t queued = c->Line.Backlog())
            FNextSweep = now + Bus::ByteTime(c->Line.Rate()) * std::int64_t(queued);
        else {
            FNextSweep = now + FSettings.SweepEvery;
            SendSweep(now);
        }
    }
    if (now < FNextTune) return;
    FNextTune = now + FSettings.TuneEvery;  // a late tick does not make the dial race to catch up
    bool up = FTuneStep < kTuneSteps;
    FTuneStep = (FTuneStep + 1) % (2 * kTuneSteps);
    std::uint64_t hz = up ? FFrequency + kTuneStepHz : FFrequency - kTuneStepHz;
    if (hz < FModel.LowHz || hz > HighHz()) return;  // at a band edge the dial stops
    FFrequency = hz;
    if (FSettings.Transceive)
        for (const auto& c : FChannels) c->Line.Send(BuildFrame(civ::Broadcast, FAddress, civ::CmdFreq, Bcd(hz)), now);
}

}  // namespace civsim
