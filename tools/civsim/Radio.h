#pragma once

// A simulated radio: it keeps its state and answers CI-V commands
// addressed to it as a radio does. It has its ports (its CI-V jack on the
// one-wire bus, a USB port, the network) and answers each request on the
// port it came in by; what it tells by itself (a turned dial) goes out on
// every port, its scope on the port that asked for it.

#include "Bus.h"
#include "Duplex.h"
#include "Frame.h"

#include "Models.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace civsim {

class Radio {
public:
    struct Settings {
        bool Transceive = true;  // broadcast the frequency when it changes at the radio
        bool Tune = true;        // turn the dial slowly by itself
        Time TuneEvery = std::chrono::milliseconds(1500);
        // Its CI-V speed: it hears only bytes sent at it and sends at it.
        // 0 follows the controller: it hears every byte, whatever its speed.
        unsigned Baud = 0;
        bool Scope = false;  // a radio with a scope sends sweeps to the controller from the start
        Time SweepEvery = std::chrono::milliseconds(100);
        // How long after a request's end its answer begins (our choice of a
        // few milliseconds: no source gives a figure).
        Time AnswerDelay = std::chrono::milliseconds(5);
        // The share of its answers, in percent, that it never sends: spread
        // evenly, so that which ones are known (with 25, the 4th, 8th, ...).
        int DropPercent = 0;
    };
    static constexpr std::uint64_t kStartHz = 14'074'000;
    static constexpr std::uint64_t kTuneStepHz = 500;
    static constexpr int kTuneSteps = 40;  // then the dial turns back

    Radio(const Model& model, std::uint8_t address, Settings settings, Time now);
    Radio(const Radio&) = delete;  // the lines hold on to it
    Radio& operator=(const Radio&) = delete;

    // Its CI-V jack on the one-wire bus.
    void Attach(Bus& bus);
    // A full-duplex port: a USB port unlinked from the jack, or the network.
    void Attach(Duplex& link);
    // A radio without a speed of its own talks at the controller's.
    void FollowRate(unsigned rate);
    unsigned ListenRate() const { return FSettings.Baud; }

    // Turns the dial and sends a scope sweep when it is time; call at
    // NextTick() or later. Never while it is off or its scope output is.
    void Tick(Time now);
    Time NextTick() const { return std::min(FNextTune, FNextSweep); }

    // Bytes it has queued on its ports that are not on the line yet.
    std::size_t Backlog() const;
    std::uint8_t Address() const { return FAddress; }
    const Model& GetModel() const { return FModel; }
    std::uint64_t Frequency() const { return FFrequency; }
    std::uint8_t Mode() const { return FMode; }
    std::uint8_t Filter() const { return FFilter; }
    bool PoweredOn() const { return FPowerOn; }
    bool Streaming() const { return FNextSweep != Time::max(); }
    unsigned Sweeps() const { return FSweeps; }  // sweeps sent so far
    unsigned Dropped() const { return FDropped; }  // answers it never sent
    // The S-meter (0..255 as on the wire) moves slowly with time.
    static unsigned SMeter(Time at);

private:
    // One of its ports: where it hears and where it answers.
    struct Channel : Listener {
        Channel(Radio& radio, Bus& hears, Bus& sends, bool network)
            : Owner(radio), Network(network), Line(hears, sends, this, network ? NetworkRate : radio.StartRate(), true) {}
        void Hear(std::uint8_t byte, Time at) override { Owner.Hear(*this, byte, at); }
        // Over the network no UART reads the bytes.
        unsigned ListenRate() const override { return Network ? 0 : Owner.FSettings.Baud; }
        Radio& Owner;
        bool Network;  // sweeps go as one frame
        Tap Line;
        FrameReader Reader;
    };

    // Over the network no UART paces what the radio sends: it goes as a
    // LAN carries it (a byte in 10 us), whatever the radio's line speed.
    static constexpr unsigned NetworkRate = 1'000'000;

    void Hear(Channel& from, std::uint8_t byte, Time at);
    unsigned StartRate() const { return FSettings.Baud ? FSettings.Baud : 9600; }
    // Where the sweeps go: the port that asked for them, else its first.
    Channel* ScopeChannel() const;

    // A reply's command and data; empty for no reply; none to refuse (FA).
    using Reply = std::optional<std::string>;
    struct Command {
        std::uint8_t Code;
        Reply (Radio::*Handle)(std::string_view data, Time at);
    };
    static const Command kCommands[];

    // The reply's command and data, or empty for no reply.
    std::string Answer(const Frame& f, Time at);
    // A read or a write of one of the model's settings.
    Reply Set(const Setting& s, std::string_view data);
    // Its CI-V Transceive menu item, which switches its broadcasts.
    bool IsTransceiveItem(const Setting& s) const;
    // A setting's value; the fallback when the model has no such setting.
    int Value(std::uint8_t cmd, std::string_view name, int fallback) const;
    std::string Acknowledge(bool ok) const;
    Reply Acknowledged(bool ok) const;  // FB, or refused
    bool SetFrequency(std::string_view bcd);
    bool SetMode(std::string_view data);
    int FrequencyBytes() const { return FAddress == civ::IC735 ? 4 : 5; }  // the oldest radios send four bytes
    std::string Bcd(std::uint64_t hz) const;  // a frequency as this radio sends it
    std::uint64_t HighHz() const;

    Reply TakeFrequency(std::string_view d, Time at);
    Reply TakeMode(std::string_view d, Time at);
    Reply ReadEdges(std::string_view d, Time at);
    Reply ReadFrequency(std::string_view d, Time at);
    Reply ReadMode(std::string_view d, Time at);
    Reply WriteFrequency(std::string_view d, Time at);
    Reply WriteMode(std::string_view d, Time at);
    Reply Attenuator(std::string_view d, Time at);
    Reply Antenna(std::string_view d, Time at);
    Reply Meter(std::string_view d, Time at);
    Reply RigId(std::string_view d, Time at);
    Reply SelectVfo(std::string_view d, Time at);
    Reply Power(std::string_view d, Time at);
    Reply Extended(std::string_view d, Time at);
    Reply BandStack(std::string_view d);
    Reply Memory(std::string_view d);
    Reply Record(std::uint8_t sub, std::string_view d, std::size_t nameBytes, const std::string& initial, std::size_t frequencyAt);
    Reply Transmit(std::string_view d, Time at);
    Reply Rit(std::string_view d, Time at);
    Reply SelectedFrequency(std::string_view d, Time at);
    Reply SelectedMode(std::string_view d, Time at);
    Reply Scope(std::string_view d, Time at);
    Reply SetOffset(std::string_view d, Time at);

    bool SetDataMode(std::uint8_t data, std::uint8_t filter);
    void StartStream(Time now);
    void SendSweep(Time now);

    const Model& FModel;
    std::uint8_t FAddress;
    Settings FSettings;
    std::vector<std::unique_ptr<Channel>> FChannels;

    std::uint64_t FFrequency = kStartHz;
    std::uint8_t FMode = 0x01;  // USB
    std::uint8_t FFilter = 0x01;
    std::vector<int> FValues;  // of the model's settings, in their order
    // Records written (band stacking registers, memories), by sub-command and name.
    std::map<std::string, std::string> FRecords;
    std::uint8_t FAttenuator = 0;
    std::uint8_t FAntenna = 0;

    // Current radios.
    bool FPowerOn = true;
    bool FOnB = false;  // VFO B is the selected one
    std::uint64_t FUnselected = 7'074'000;  // the other receiver (VFO B while A is selected)
    std::uint8_t FUnselectedMode = 0x00, FUnselectedFilter = 0x01;
    std::uint8_t FData = 0, FUnselectedData = 0;  // data mode off (00) or on (01)
    std::uint8_t FPtt = 0, FTuner = 0;
    int FRitHz = 0;
    bool FRitOn = false, FDeltaTxOn = false;
    bool FScopeOn = true, FScopeOutput = false;
    std::uint8_t FScopeTo = civ::Controller;  // who asked for the waveform
    Channel* FScopeChannel = nullptr;         // ... and by which port
    std::uint8_t FAsker = civ::Controller;    // who sent the frame being answered
    Channel* FAskedBy = nullptr;              // ... and by which port
    unsigned FSweeps = 0;
    unsigned FAnswers = 0, FDropped = 0;  // answers due so far, and of them left unsent

    Time FNextTune;
    Time FNextSweep = Time::max();  // never while the stream is off: nothing to wake for
    int FTuneStep = 0;  // counts 0 .. 2 * kTuneSteps - 1: up, then down
};

}  // namespace civsim
