#include "Radio.h"

#include "Scope.h"

#include "civ/quarlo_bcd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace civsim {

namespace {

constexpr int kMaxRitHz = 9999;                // Hamlib ic7300.c max_rit
constexpr int kScopeHalfSpanHz = 25'000;       // what the scope shows each side of the frequency, unless set
constexpr std::uint8_t kEdgeSeparator = 0x2D;  // between the two frequencies of the band edges
constexpr std::uint8_t kBandRegisters = 3;     // a band's stacking registers, 1 to 3 (flrig IC7300.cxx: "rn")
std::string Bytes(std::initializer_list<std::uint8_t> b) { return std::string(b.begin(), b.end()); }

}  // namespace

Radio::Radio(const Model& model, std::uint8_t address, Settings settings, Time now)
    : FModel(model), FAddress(address), FSettings(settings), FNextTune(settings.Tune ? now + settings.TuneEvery : Time::max()) {
    for (const Setting& s : model.Settings)
        FValues.push_back(IsTransceiveItem(s) ? int(settings.Transceive) : s.Initial);
    if (settings.Scope && model.ScopePoints) {
        FScopeOutput = true;
        StartStream(now);
    }
}

void Radio::Attach(Bus& bus) { FChannels.push_back(std::make_unique<Channel>(*this, bus, bus, false)); }

void Radio::Attach(Duplex& link) {
    FChannels.push_back(std::make_unique<Channel>(*this, link.ToRadios(), link.FromRadios(), link.GetKind() == Duplex::Kind::Network));
}

void Radio::FollowRate(unsigned rate) {
    if (FSettings.Baud) return;
    for (const auto& c : FChannels)
        if (!c->Network) c->Line.SetRate(rate);
}

bool Radio::IsTransceiveItem(const Setting& s) const {
    return !FModel.TransceiveItem.empty() && s.Cmd == civ::CmdExtended && s.Name == FModel.TransceiveItem;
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
    if (reply.empty()) return;
    // Answer n is dropped when the share of n answers reaches a whole answer more than that of n - 1.
    ++FAnswers;
    if (FAnswers * unsigned(FSettings.DropPercent) / 100 != (FAnswers - 1) * unsigned(FSettings.DropPercent) / 100) {
        ++FDropped;
        return;
    }
    from.Line.Send(BuildFrame(f->From, FAddress, std::uint8_t(reply[0]), reply.substr(1)), at + FSettings.AnswerDelay);
}

// What the radio does with each command it knows; every other command is refused.
const Radio::Command Radio::kCommands[] = {
    {civ::CmdFreq, &Radio::TakeFrequency},   {civ::CmdMode, &Radio::TakeMode},
    {civ::CmdReadEdges, &Radio::ReadEdges},  {civ::CmdReadFreq, &Radio::ReadFrequency},
    {civ::CmdReadMode, &Radio::ReadMode},    {civ::CmdWriteFreq, &Radio::WriteFrequency},
    {civ::CmdWriteMode, &Radio::WriteMode},  {civ::CmdAttenuator, &Radio::Attenuator},
    {civ::CmdAntenna, &Radio::Antenna},      {civ::CmdMeter, &Radio::Meter},
    {civ::CmdRigId, &Radio::RigId},          {civ::CmdPower, &Radio::Power},
    {civ::CmdSelectVfo, &Radio::SelectVfo},
    {civ::CmdExtended, &Radio::Extended},    {civ::CmdTransmit, &Radio::Transmit},
    {civ::CmdRit, &Radio::Rit},              {civ::CmdRxFreq, &Radio::SelectedFrequency},
    {civ::CmdRxMode, &Radio::SelectedMode}, {civ::CmdScope, &Radio::Scope},
    {civ::CmdSetOffset, &Radio::SetOffset},
};

std::string Radio::Answer(const Frame& f, Time at) {
    if (const Setting* s = FModel.Find(f.Cmd, f.Data)) {
        std::optional<std::string> reply = Set(*s, f.Data.substr(s->Name.size()));
        return reply ? *reply : Acknowledge(false);
    }
    for (const Command& c : kCommands)
        if (c.Code == f.Cmd) {
            std::optional<std::string> reply = (this->*c.Handle)(f.Data, at);
            return reply ? *reply : Acknowledge(false);
        }
    return Acknowledge(false);
}

Radio::Reply Radio::Set(const Setting& s, std::string_view value) {
    int& kept = FValues[std::size_t(&s - FModel.Settings.data())];
    if (value.empty()) return std::string(1, char(s.Cmd)) + std::string(s.Name) + s.Encode(kept);
    std::optional<int> v = s.Decode(value);
    if (s.ReadOnly || !v) return std::nullopt;
    kept = *v;
    if (IsTransceiveItem(s)) FSettings.Transceive = kept != 0;
    return Acknowledge(true);
}

int Radio::Value(std::uint8_t cmd, std::string_view name, int fallback) const {
    for (std::size_t i = 0; i < FModel.Settings.size(); ++i)
        if (FModel.Settings[i].Cmd == cmd && FModel.Settings[i].Name == name) return FValues[i];
    return fallback;
}

std::string Radio::Acknowledge(bool ok) const { return Bytes({ok ? civ::Ok : civ::Ng}); }

Radio::Reply Radio::Acknowledged(bool ok) const {
    if (!ok) return std::nullopt;
    return Acknowledge(true);
}

bool Radio::SetFrequency(std::string_view bcd) {
    if (int(bcd.size()) != FrequencyBytes() || !civ::IsBcd(civ::AsBytes(bcd))) return false;
    std::uint64_t hz = civ::FromBcd(civ::AsBytes(bcd));
    if (!FModel.Receives(hz) || hz > HighHz()) return false;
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

// The S-meter and the squelch follow the signal; the other meters are settings, read only.
Radio::Reply Radio::Meter(std::string_view d, Time at) {
    if (d.size() != 1) return std::nullopt;
    const std::uint8_t sub = std::uint8_t(d[0]);
    const int squelch = Value(civ::CmdLevel, std::string(1, char(civ::LevelSquelch)), 0);
    if (sub == civ::MeterSquelch) return Bytes({civ::CmdMeter, sub, std::uint8_t(int(SMeter(at)) >= squelch)});
    if (sub == civ::MeterS) return Bytes({civ::CmdMeter, sub}) + civ::BcdString(SMeter(at), 2, civ::TBcdOrder::MostFirst);
    return std::nullopt;
}

// 07: VFO mode (no data), VFO A (00) or B (01) selected, A = B (A0), A and B exchanged (B0).
Radio::Reply Radio::SelectVfo(std::string_view d, Time) {
    if (FModel.VfoOps.empty() || d.size() > 1 || (d.size() == 1 && FModel.VfoOps.find(d[0]) == std::string_view::npos))
        return std::nullopt;
    const auto exchange = [this] {
        std::swap(FFrequency, FUnselected);
        std::swap(FMode, FUnselectedMode);
        std::swap(FData, FUnselectedData);
        std::swap(FFilter, FUnselectedFilter);
    };
    if (d.empty()) return Acknowledge(true);
    const std::uint8_t op = std::uint8_t(d[0]);
    if (op == civ::VfoA || op == civ::VfoB) {
        if (FOnB != (op == civ::VfoB)) exchange();
        FOnB = op == civ::VfoB;
    } else if (op == civ::VfoEqual) {
        FUnselected = FFrequency;
        FUnselectedMode = FMode;
        FUnselectedData = FData;
        FUnselectedFilter = FFilter;
    } else if (op == civ::VfoExchange)
        exchange();
    else
        return std::nullopt;
    return Acknowledge(true);
}

Radio::Reply Radio::RigId(std::string_view d, Time) {
    if (d.size() != 1 || std::uint8_t(d[0]) != civ::RigIdRead) return std::nullopt;
    return Bytes({civ::CmdRigId, civ::RigIdRead, FAddress});
}

// The commands of current radios. Their layouts: Hamlib rigs/icom/icom.c and icom_defs.h.

Radio::Reply Radio::Power(std::string_view d, Time now) {
    if (!FModel.Current) return std::nullopt;
    // Alone it reads the state (Hamlib icom_get_powerstat; wfview's rig files,
    // Power Control): on, since a radio switched off answers nothing.
    if (d.empty()) return Bytes({civ::CmdPower, std::uint8_t(FPowerOn)});
    if (d.size() != 1 || std::uint8_t(d[0]) > 1) return std::nullopt;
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

// 1A 00: memory content; 1A 01: band stacking registers; 1A 06: data mode and filter. The menu
// items of 1A 05 and the other values of 1A are settings.
Radio::Reply Radio::Extended(std::string_view d, Time) {
    if (!FModel.Current || d.empty()) return std::nullopt;
    const auto sub = std::uint8_t(d[0]);
    d.remove_prefix(1);
    if (sub == civ::ExtBandStack) return BandStack(d);
    if (sub == civ::ExtMemory) return Memory(d);
    if (sub != civ::ExtDataMode) return std::nullopt;
    if (d.empty()) return Bytes({civ::CmdExtended, civ::ExtDataMode, FData, FFilter});
    if (d.size() != 2) return std::nullopt;
    return Acknowledged(SetDataMode(std::uint8_t(d[0]), std::uint8_t(d[1])));
}

// The band and the register name a record, its frequency first.
Radio::Reply Radio::BandStack(std::string_view d) {
    if (d.size() < 2) return std::nullopt;
    const Band* band = FModel.FindBand(std::uint8_t(d[0]));
    const auto reg = std::uint8_t(d[1]);
    if (!band || reg < 1 || reg > kBandRegisters) return std::nullopt;
    return Record(civ::ExtBandStack, d, 2, Bcd(band->Hz) + char(band->Mode) + std::string(FModel.BandRecordTail), 0);
}

// The channel (two BCD bytes) names a record, its frequency after one byte.
Radio::Reply Radio::Memory(std::string_view d) {
    if (d.size() < 2 || !civ::IsBcd(civ::AsBytes(d.substr(0, 2)))) return std::nullopt;
    const auto channel = int(civ::FromBcd(civ::AsBytes(d.substr(0, 2)), civ::TBcdOrder::MostFirst));
    if (channel < 1 || channel > FModel.MemoryChannels) return std::nullopt;
    return Record(civ::ExtMemory, d, 2, std::string(FModel.MemoryRecord), 1);
}

// A record kept under a name (the first nameBytes of d): a read answers it
// (the initial one until written), a write of a whole record with a valid
// frequency at frequencyAt replaces it.
Radio::Reply Radio::Record(std::uint8_t sub, std::string_view d, std::size_t nameBytes, const std::string& initial, std::size_t frequencyAt) {
    const std::string key = char(sub) + std::string(d.substr(0, nameBytes));
    const std::string_view written = d.substr(nameBytes);
    if (written.empty()) {
        const auto kept = FRecords.find(key);
        return char(civ::CmdExtended) + key + (kept != FRecords.end() ? kept->second : initial);
    }
    if (written.size() != initial.size() ||
        !civ::IsBcd(civ::AsBytes(written.substr(frequencyAt, std::size_t(FrequencyBytes())))))
        return std::nullopt;
    FRecords[key] = std::string(written);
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
// radio sends sweeps to whoever turned them on, and to whoever turns the
// output on while it is on already (it streams from the start to its first
// port with --scope, and a network client asks for it there). The waveform
// (27 00) is sent, never taken.
Radio::Reply Radio::Scope(std::string_view d, Time now) {
    if (!FModel.ScopePoints || d.empty()) return std::nullopt;
    const std::uint8_t sub = std::uint8_t(d[0]);
    bool* on = sub == civ::ScopeOn ? &FScopeOn : sub == civ::ScopeOutput ? &FScopeOutput : nullptr;
    if (!on) return std::nullopt;
    if (d.size() == 1) return Bytes({civ::CmdScope, sub, std::uint8_t(*on)});
    if (d.size() != 2 || std::uint8_t(d[1]) > 1) return std::nullopt;
    *on = d[1] == 1;
    if (!(FScopeOn && FScopeOutput)) {
        FNextSweep = Time::max();
        return Acknowledge(true);
    }
    if (!Streaming() || sub == civ::ScopeOutput) {
        FScopeTo = FAsker;
        FScopeChannel = FAskedBy;
    }
    if (!Streaming()) StartStream(now);
    return Acknowledge(true);
}

// 0D sets the duplex offset that 0C reads (Hamlib icom.c icom_set_rptr_offs);
// alone it reads it too, as wfview's IC-705.rig asks.
Radio::Reply Radio::SetOffset(std::string_view d, Time) {
    const Setting* offset = FModel.Find(civ::CmdReadOffset, {});
    if (!offset) return std::nullopt;
    Reply reply = Set(*offset, d);
    if (reply && d.empty()) (*reply)[0] = char(civ::CmdSetOffset);
    return reply;
}

void Radio::StartStream(Time now) { FNextSweep = now + FSettings.SweepEvery; }

void Radio::SendSweep(Time now) {
    Channel& to = *ScopeChannel();
    ScopeSweep sweep{FScopeTo, FAddress, FModel.ScopePoints, FFrequency,
                     std::uint64_t(Value(civ::CmdScope, ScopeSettingName(civ::ScopeSpan), kScopeHalfSpanHz)), FSweeps++,
                     std::uint8_t(Value(civ::CmdScope, ScopeSettingName(civ::ScopeMode), 0)), to.Network};
    std::string all;
    for (const std::string& frame : sweep.Build()) all += frame;
    to.Line.Send(all, now);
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
    if (!FModel.Receives(hz) || hz > HighHz()) return;  // at a band edge the dial stops
    FFrequency = hz;
    if (FSettings.Transceive)
        for (const auto& c : FChannels) c->Line.Send(BuildFrame(civ::Broadcast, FAddress, civ::CmdFreq, Bcd(hz)), now);
}

}  // namespace civsim
