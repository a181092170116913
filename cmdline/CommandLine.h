// The command line of the programs without a window (quarlo-monitor and
// civsim): options as "--name value" or "--name=value", options without a
// value, whole numbers in a range, and the messages for what is wrong.
// Each program keeps its own options, texts and checks. Standard C++ only.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A bad command line, with a message for the user.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A program's arguments one at a time, an option's "=value" split off.
class TArguments {
public:
    TArguments(int argc, const char* const* argv) : FArgc(argc), FArgv(argv) {}

    // Steps to the next argument; false after the last.
    bool Next();
    // The argument without its "=value": "--port"; or an argument that is
    // no option, whole.
    const std::string& Name() const { return FName; }

    // The option's value: the text after "=", else the next argument.
    // Throws "--port needs a value" when there is none.
    std::string Value();
    // The value of an option that may be given once; Given: it was before.
    // Throws "--to is given twice".
    std::string Once(bool Given);
    // An option without a value sets Field; "--time takes no value" for
    // "--time=...".
    void Flag(bool& Field, bool Set = true) const;
    // An argument that no option of the program took: "unknown option
    // '--bogus'" or "unexpected argument 'COM2'".
    [[noreturn]] void Refuse() const;

private:
    int FArgc;
    const char* const* FArgv;
    int FIndex = 0;
    std::string FName;
    std::optional<std::string> FValue;  // after "="
};

// Text that is a whole decimal number from Min to Max, digits only (leading
// zeros allowed): the number; nothing for any other text.
std::optional<unsigned> ParseUnsigned(std::string_view Text, unsigned Min, unsigned Max);
