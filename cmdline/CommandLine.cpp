#include "CommandLine.h"

#include <charconv>

bool TArguments::Next() {
    if (++FIndex >= FArgc) return false;
    FName = FArgv[FIndex];
    FValue.reset();
    if (auto eq = FName.find('='); FName.starts_with("--") && eq != std::string::npos) {
        FValue = FName.substr(eq + 1);
        FName.resize(eq);
    }
    return true;
}

std::string TArguments::Value() {
    if (FValue) return *FValue;
    if (FIndex + 1 >= FArgc) throw TUsageError(FName + " needs a value");
    return FArgv[++FIndex];
}

std::string TArguments::Once(bool Given) {
    if (Given) throw TUsageError(FName + " is given twice");
    return Value();
}

void TArguments::Flag(bool& Field, bool Set) const {
    if (FValue) throw TUsageError(FName + " takes no value");
    Field = Set;
}

void TArguments::Refuse() const {
    if (FName.starts_with("-")) throw TUsageError("unknown option '" + FName + "'");
    throw TUsageError("unexpected argument '" + FName + "'");
}

std::optional<unsigned> ParseUnsigned(std::string_view Text, unsigned Min, unsigned Max) {
    unsigned number = 0;
    auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), number);
    if (Text.empty() || error != std::errc() || end != Text.data() + Text.size() || number < Min || number > Max)
        return std::nullopt;
    return number;
}
