#pragma once

// What civsim simulates of each radio model, as data: its range, modes,
// attenuator and antennas, and the settings that CI-V commands read and set
// (levels, switches, menu items, scope settings). The model itself, its
// name and factory address, is an entry of the radio table
// (civ/quarlo_radios.h).

#include "civ/quarlo_radios.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace civsim {

// How a setting's value travels on the wire.
enum class TValue : std::uint8_t {
    Byte,       // one byte as it is: a switch, a scope mode
    Bcd,        // BCD digits, most significant byte first: levels, menu items
    Frequency,  // BCD digits, least significant byte first, as frequencies go
    SignedBcd,  // BCD digits, most significant byte first, then 00 for + or 01 for -
};

// A value that the radio keeps and that one command reads and sets: the
// command, the bytes after it that name the value (a sub-command, a menu
// item's number), then the value. A read is the command and the name
// alone; the radio answers with the value after them. A write carries the
// value and gets FB, or FA when it is out of range or the setting is read only.
struct Setting {
    std::uint8_t Cmd;
    std::string_view Name;
    TValue Kind;
    int Bytes;  // the value's bytes (the digits' bytes for SignedBcd)
    int Min, Max;
    int Initial;
    bool ReadOnly = false;

    std::string Encode(int value) const;
    // The value the bytes carry when they are a whole, valid value of it.
    std::optional<int> Decode(std::string_view bytes) const;
};

// A band of its band stacking registers (command 1A 01), and what each of
// the band's registers holds until a controller writes it.
struct Band {
    std::uint8_t Number;  // as the command names it, one BCD byte: 0x10 is band 10
    std::uint64_t Hz;
    std::uint8_t Mode;
};

// Frequencies inside a model's range that it does not receive: From up to, not including, To.
struct Gap {
    std::uint64_t From = 0, To = 0;
};

struct Model {
    std::string_view Key;  // its name in the radio table
    std::uint64_t LowHz, HighHz;
    std::string_view Modes;        // mode codes it offers
    std::string_view Attenuators;  // values of command 11 it accepts, 00 first
    int Antennas;
    std::span<const Setting> Settings;
    // The commands of current radios: 18, 1A 06, 1C, 21, 25, 26, 27.
    bool Current = false;
    int ScopePoints = 0;  // points in a sweep of its scope; 0 for none
    // The name of its CI-V Transceive menu item (command 1A); empty when it has none.
    std::string_view TransceiveItem = {};
    // The sub-commands of command 07 it takes (VFO A, B, A = B, exchange); with
    // any of them also 07 alone (VFO mode).
    std::string_view VfoOps = {};
    Gap NotReceived = {};
    std::span<const Band> Bands = {};  // of its band stacking registers; none without them
    // What follows a band register's frequency and mode in its record (filter,
    // tones and the rest, by model): the same for every band until written.
    std::string_view BandRecordTail = {};
    // Its memory channels (command 1A 00), 1 up to this; none when 0. Each
    // holds MemoryRecord until a controller writes it, the record's
    // frequency after its first byte.
    int MemoryChannels = 0;
    std::string_view MemoryRecord = {};

    bool Receives(std::uint64_t hz) const { return hz >= LowHz && hz <= HighHz && (hz < NotReceived.From || hz >= NotReceived.To); }

    const TRadioModel& Entry() const;
    std::string_view Name() const { return Entry().Name; }
    std::uint8_t Address() const { return Entry().Address; }  // its factory CI-V address
    // The setting a command and the bytes after it name (the value may follow them), or null.
    const Setting* Find(std::uint8_t cmd, std::string_view data) const;
    const Band* FindBand(std::uint8_t number) const;
};

// The models we simulate; the first is the default.
std::span<const Model> Models();
const Model& DefaultModel();
// By name, ignoring case and dashes ("IC-706MkII-G", "ic706mkiig"); null when unknown.
const Model* FindModel(std::string_view name);
// The model at its factory address, or null.
const Model* ModelAt(std::uint8_t address);
std::string ModelNames();  // for --help
// The name (sub-command and scope number) of a setting of the main scope.
std::string_view ScopeSettingName(std::uint8_t sub);

}  // namespace civsim
