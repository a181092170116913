// Frame filters: which frames a reader of a busy bus wants to see. One
// syntax for the window and the monitor:
//   27      a command
//   27.00   a command and its sub-command (the first data byte)
//   @94     an address, as sender or receiver
// in hexadecimal, one or two digits each. Standard C++ only.
#pragma once

#include "civ/quarlo_support.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One filter spec.
struct TFrameSpec {
    enum TKind : uint8_t { Command, SubCommand, Address };
    TKind Kind = Command;
    uint8_t Cmd = 0;  // Command, SubCommand
    uint8_t Sub = 0;  // SubCommand
    uint8_t Adr = 0;  // Address

    bool Matches(const TCivFrame& Frame) const;
    bool operator==(const TFrameSpec&) const = default;
};

// A spec that does not follow the syntax; the message names it and says why.
struct TFrameSpecError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Throws TFrameSpecError.
TFrameSpec ParseFrameSpec(std::string_view Text);
// Specs separated by blanks or commas; an empty text gives none.
std::vector<TFrameSpec> ParseFrameSpecs(std::string_view Text);

// Only frames that match one of Only (when there are any), and then none
// of Hide, are shown.
struct TFrameFilter {
    std::vector<TFrameSpec> Only;
    std::vector<TFrameSpec> Hide;

    bool Shows(const TCivFrame& Frame) const;
    bool Empty() const { return Only.empty() && Hide.empty(); }
};
