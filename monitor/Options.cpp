#include "monitor/Options.h"

#include "civ/quarlo_bytes.h"
#include "civ/quarlo_composer.h"
#include "civ/quarlo_hex.h"
#include "civ/quarlo_support.h"
#include "net/Password.h"
#include "platform/win32/ComNames.h"
#include "cmdline/CommandLine.h"
#include "platform/win32/Devices.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <filesystem>
#include <vector>

namespace {

bool IsComName(std::string_view Name) {
    const int Number = win32::ComNumber(Name);
    return Number >= MonitorPortFirst && Number <= MonitorPortLast;
}

uint32_t ParseSpeed(const std::string& Text) {
    const std::optional<unsigned> Speed = ParseUnsigned(Text, 1, UINT32_MAX);
    if (!Speed) throw TUsageError("--speed needs a baud rate such as 9600 or 115200, not '" + Text + "'");
    return *Speed;
}

// "500ms", "2s", "1.5s"; a bare number counts milliseconds.
std::chrono::milliseconds ParseWait(const std::string& Option, const std::string& Text) {
    const auto Bad = [&] { return TUsageError(Option + " needs a time such as 500ms or 2s, not '" + Text + "'"); };
    std::string_view Number = Text;
    double Scale = 1;  // to milliseconds
    if (Number.ends_with("ms"))
        Number.remove_suffix(2);
    else if (Number.ends_with("s")) {
        Number.remove_suffix(1);
        Scale = 1000;
    }
    if (Number.empty() || !std::all_of(Number.begin(), Number.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
        throw Bad();
    double Value = 0;
    auto [End, Error] = std::from_chars(Number.data(), Number.data() + Number.size(), Value);
    if (Error != std::errc() || End != Number.data() + Number.size()) throw Bad();
    const double Ms = Value * Scale;
    if (Ms > 24 * 3600 * 1000.0) throw TUsageError(Option + " is longer than a day: '" + Text + "'");
    return std::chrono::milliseconds(static_cast<long long>(Ms + 0.5));
}

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t'; }

std::vector<std::string_view> Words(std::string_view Text) {
    std::vector<std::string_view> Out;
    std::size_t i = 0;
    while (i < Text.size()) {
        if (IsSeparator(Text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < Text.size() && !IsSeparator(Text[j])) ++j;
        Out.push_back(Text.substr(i, j - i));
        i = j;
    }
    return Out;
}

// A composer field: the same rule as the window's fields, but text that the
// rule would read only in part, or not at all, is refused here.
uint8_t ParseField(const std::string& Option, std::string_view Text) {
    const TFieldReading Reading = ReadField(Text);
    if (Reading.Used == 0 || Reading.Used != Text.size())
        throw TUsageError(Option + " needs a hex number such as 58 or E0, not '" + std::string(Text) + "'");
    return Reading.Byte;
}

// The receiver's limit, for --send and the composed frame alike.
void CheckDataLength(std::size_t Length) {
    if (Length > sizeof TCivFrame::Data)
        throw TUsageError("a frame holds at most " + std::to_string(sizeof TCivFrame::Data) + " bytes after its command");
}

// "FE FE 58 E0 03 FD": one frame, each byte as one or two hex digits.
std::string ParseFrame(const std::string& Text) {
    std::string Frame;
    for (std::string_view Word : Words(Text)) {
        const std::optional<uint8_t> Byte = HexByte(Word);
        if (!Byte)
            throw TUsageError("--send needs bytes in hex such as \"FE FE 58 E0 03 FD\", not '" + std::string(Word) + "'");
        Frame += char(*Byte);
    }
    const bool Framed = Frame.size() >= 6 && uint8_t(Frame[0]) == civ::Preamble && uint8_t(Frame[1]) == civ::Preamble &&
                        Frame.find(char(civ::End)) == Frame.size() - 1;
    if (!Framed) throw TUsageError("--send needs one frame: FE FE to from command [data] FD, not \"" + Text + "\"");
    CheckDataLength(Frame.size() - 6);
    return Frame;
}

// The composer's fields, as far as given.
struct TComposed {
    std::optional<std::string> To, From, Cmd, Sub;
    std::vector<std::string> Data;
    bool Mem = false;
    bool Any() const { return To || From || Cmd || Sub || !Data.empty() || Mem; }
};

std::string Compose(const TComposed& C) {
    if (!C.To || !C.Cmd) throw TUsageError("a frame from fields needs --to and --cmd");
    std::string To = *C.To;
    const uint8_t ToAdr = ParseField("--to", SplitOff(To, ','));
    const uint8_t FmAdr = C.From ? ParseField("--from", *C.From) : civ::Controller;
    const uint8_t Cmd = ParseField("--cmd", *C.Cmd);
    std::string Data;
    if (C.Sub) Data += char(ParseField("--sub", *C.Sub));
    for (const std::string& List : C.Data) {
        const std::vector<std::string_view> Bytes = Words(List);
        if (Bytes.empty()) throw TUsageError("--data needs hex bytes such as \"00 50 22 45 01\"");
        for (std::string_view Byte : Bytes) Data += char(ParseField("--data", Byte));
    }
    if (C.Mem) Data.append(MemContent.begin(), MemContent.end());
    CheckDataLength(Data.size());
    return civ::BuildFrame(ToAdr, FmAdr, Cmd, Data);
}

// A bare name is a /dev/serial/by-id name when there is one such; anything
// else is a path.
std::string DevicePath(const std::string& Name) {
    if (std::string byId = win32::ByIdPath(Name); !byId.empty()) return byId;
    return std::filesystem::absolute(Name).lexically_normal().string();
}

}  // namespace

TMonitorOptions ParseOptions(int argc, const char* const* argv) {
    TMonitorOptions O;
    TComposed Composed;
    std::optional<std::string> Wait;
    TArguments Args(argc, argv);
    while (Args.Next()) {
        const std::string& Arg = Args.Name();
        const auto Once = [&](std::optional<std::string>& Field) { Field = Args.Once(Field.has_value()); };
        if (Arg == "--port") {
            std::string Name = Args.Value();
            if (!IsComName(Name)) throw TUsageError("--port needs a name such as COM2, not '" + Name + "'");
            O.Port = Name;
        } else if (Arg == "--device") {
            std::string Path = Args.Value();
            if (Path.empty()) throw TUsageError("--device needs the path of a serial device");
            try {
                O.Server = ParseSerialServer(Path);
            } catch (const std::invalid_argument& E) {
                throw TUsageError(std::string("--device: ") + E.what());
            }
            O.Device = O.Server ? Path : DevicePath(Path);
        } else if (Arg == "--speed")
            O.Speed = ParseSpeed(Args.Value());
        else if (Arg == "--net") {
            try {
                O.Net = ParseNetAddress(Args.Once(O.Net.has_value()));
            } catch (const std::invalid_argument& E) {
                throw TUsageError(std::string("--net: ") + E.what());
            }
        } else if (Arg == "--user") {
            O.User = Args.Value();
            if (O.User.empty()) throw TUsageError("--user needs the user name of the radio's network settings");
            if (const auto Fault = net::UserNameFault(O.User)) throw TUsageError(*Fault);
        } else if (Arg == "--password-file") {
            O.PasswordFile = Args.Value();
            if (O.PasswordFile.empty()) throw TUsageError("--password-file needs a file name");
        } else if (Arg == "--password")
            throw TUsageError(net::PasswordOptionRefused(std::string("--password-file FILE, the environment variable ") +
                                                         net::PasswordVariable + ", or type it when asked"));
        else if (Arg == "--time")
            Args.Flag(O.Time);
        else if (Arg == "--echo")
            Args.Flag(O.Echo);
        else if (Arg == "--share") {
            const std::string Path = Args.Value();
            if (Path.empty()) throw TUsageError("--share needs a path for the other program, such as ~/civ-share");
            O.Share = std::filesystem::absolute(Path).lexically_normal().string();
        } else if (Arg == "--only" || Arg == "--hide") {
            auto& Specs = Arg == "--only" ? O.Filter.Only : O.Filter.Hide;
            try {
                for (const TFrameSpec& Spec : ParseFrameSpecs(Args.Value())) Specs.push_back(Spec);
            } catch (const TFrameSpecError& E) {
                throw TUsageError(Arg + ": " + E.what());
            }
        } else if (Arg == "--capture") {
            O.Capture = Args.Value();
            if (O.Capture.empty()) throw TUsageError("--capture needs a file name");
        } else if (Arg == "--replay") {
            O.Replay = Args.Value();
            if (O.Replay.empty()) throw TUsageError("--replay needs a file name, or - for standard input");
        } else if (Arg == "--realtime")
            Args.Flag(O.Realtime);
        else if (Arg == "--send")
            O.Send = ParseFrame(Args.Once(O.Send.has_value()));
        else if (Arg == "--to")
            Once(Composed.To);
        else if (Arg == "--from")
            Once(Composed.From);
        else if (Arg == "--cmd")
            Once(Composed.Cmd);
        else if (Arg == "--sub")
            Once(Composed.Sub);
        else if (Arg == "--data")
            Composed.Data.push_back(Args.Value());
        else if (Arg == "--mem")
            Args.Flag(Composed.Mem);
        else if (Arg == "--wait")
            Once(Wait);
        else if (Arg == "--answer-wait") {
            O.AnswerWait = ParseWait(Arg, Args.Value());
            if (O.AnswerWait.count() == 0) throw TUsageError("--answer-wait needs a time longer than 0");
        } else if (Arg == "--stats") {
            const std::string Text = Args.Value();
            const std::optional<unsigned> Seconds = ParseUnsigned(Text, 1, 24 * 3600);
            if (!Seconds) throw TUsageError("--stats needs a number of seconds such as 10, not '" + Text + "'");
            O.StatsEvery = std::chrono::seconds(*Seconds);
        } else if (Arg == "--lines") {
            const std::string Lines = Args.Value();
            if (Lines != "low" && Lines != "high") throw TUsageError("--lines needs low or high, not '" + Lines + "'");
            O.LinesLow = Lines == "low";
        } else if (Arg == "--list")
            Args.Flag(O.List);
        else if (Arg == "--find")
            Args.Flag(O.Find);
        else if (Arg == "--names") {
            O.Names = Args.Once(!O.Names.empty());
            if (O.Names.empty()) throw TUsageError("--names needs a file name");
        } else if (Arg == "--help" || Arg == "-h")
            Args.Flag(O.Help);
        else
            Args.Refuse();
    }
    if (O.Help) return O;
    if (O.List && argc > 2) throw TUsageError("--list goes alone");
    if (O.Find) {
        if (!O.Share.empty()) throw TUsageError("--share cannot search for radios: the other program is the controller");
        if (O.Speed) throw TUsageError("--find tries every speed: leave out --speed");
        if (Composed.Any() || O.Send || Wait || !O.Replay.empty() || !O.Capture.empty() || O.Realtime || !O.Share.empty())
            throw TUsageError("--find goes only with --port or --device and --lines");
    }

    if (!O.Port.empty() && !O.Device.empty()) throw TUsageError("give --port or --device, not both");
    if (O.Server && O.Find)
        throw TUsageError("--find searches the speeds of a serial port; ask a radio behind a serial server who it is: --to 00 --cmd 19 --sub 00");
    if (O.Net) {
        if (!O.Port.empty() || !O.Device.empty()) throw TUsageError("give --net or a serial port, not both");
        if (O.Speed) throw TUsageError("--net reaches the radio over the network, at no line speed: leave out --speed");
        if (O.LinesLow) throw TUsageError("--net has no DTR and RTS lines: leave out --lines");
        if (O.Find) throw TUsageError("--find searches a serial port; over the network the radio says who it is");
        if (!O.Replay.empty()) throw TUsageError("--replay reads a file, not a radio");
        if (O.User.empty()) throw TUsageError("--net needs --user NAME, the user of the radio's network settings");
    } else if (!O.User.empty() || !O.PasswordFile.empty())
        throw TUsageError("--user and --password-file go with --net");
    if (Composed.Any()) {
        if (O.Send) throw TUsageError("give --send or the fields --to, --cmd ..., not both");
        O.Send = Compose(Composed);
    }
    if (Wait) {
        if (!O.Send) throw TUsageError("--wait goes with --send or --to/--cmd");
        O.Wait = ParseWait("--wait", *Wait);
    }
    // Two controllers on one line would interleave their frames.
    if (!O.Share.empty() && O.Send) throw TUsageError("--share cannot send: the other program is the controller");
    if (!O.Replay.empty()) {
        if (!O.Share.empty()) throw TUsageError("--share shares a port, not a replay");
        if (!O.Port.empty() || !O.Device.empty() || O.Speed) throw TUsageError("--replay reads a file, not a port");
        if (O.Send) throw TUsageError("--replay cannot send");
        if (!O.Capture.empty()) throw TUsageError("--capture records a port, not a replay");
    } else if (O.Realtime)
        throw TUsageError("--realtime goes with --replay");
    return O;
}
