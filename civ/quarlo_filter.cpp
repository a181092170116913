#include "civ/quarlo_filter.h"

#include "civ/quarlo_hex.h"

#include <algorithm>

namespace {

bool ParseByte(std::string_view Text, uint8_t& Byte) {
    const std::optional<uint8_t> Value = HexByte(Text);
    if (Value) Byte = *Value;
    return Value.has_value();
}

} // namespace

bool TFrameSpec::Matches(const TCivFrame& Frame) const {
    switch (Kind) {
    case Command: return Frame.Cmd == Cmd;
    case SubCommand: return Frame.Cmd == Cmd && Frame.Len >= 1 && Frame.Data[0] == Sub;
    case Address: return Frame.FmAdr == Adr || Frame.ToAdr == Adr;
    }
    return false;
}

TFrameSpec ParseFrameSpec(std::string_view Text) {
    TFrameSpec Spec;
    const std::string Quoted = "\"" + std::string(Text) + "\"";
    if (!Text.empty() && Text.front() == '@') {
        Spec.Kind = TFrameSpec::Address;
        if (!ParseByte(Text.substr(1), Spec.Adr))
            throw TFrameSpecError(Quoted + " is no address: @ and one or two hex digits, as @94");
        return Spec;
    }
    const std::size_t Dot = Text.find('.');
    if (Dot == std::string_view::npos) {
        if (!ParseByte(Text, Spec.Cmd))
            throw TFrameSpecError(Quoted + " is no filter: a command (27), a command and sub-command (27.00) or "
                                           "an address (@94), in hex");
        return Spec;
    }
    Spec.Kind = TFrameSpec::SubCommand;
    if (!ParseByte(Text.substr(0, Dot), Spec.Cmd) || !ParseByte(Text.substr(Dot + 1), Spec.Sub))
        throw TFrameSpecError(Quoted + " is no command and sub-command: two hex bytes and a dot, as 27.00");
    return Spec;
}

std::vector<TFrameSpec> ParseFrameSpecs(std::string_view Text) {
    std::vector<TFrameSpec> Specs;
    constexpr std::string_view Separators = " \t,";
    std::size_t At = 0;
    while ((At = Text.find_first_not_of(Separators, At)) != std::string_view::npos) {
        std::size_t End = std::min(Text.find_first_of(Separators, At), Text.size());
        Specs.push_back(ParseFrameSpec(Text.substr(At, End - At)));
        At = End;
    }
    return Specs;
}

bool TFrameFilter::Shows(const TCivFrame& Frame) const {
    auto Match = [&Frame](const TFrameSpec& Spec) { return Spec.Matches(Frame); };
    if (!Only.empty() && std::none_of(Only.begin(), Only.end(), Match))
        return false;
    return std::none_of(Hide.begin(), Hide.end(), Match);
}
