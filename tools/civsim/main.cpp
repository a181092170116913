// civsim: a CI-V bus with simulated radios on pseudo-terminals, linked as
// COM ports, so that Quarlo (or any CI-V program) has something to talk to.

#include "Sim.h"

#include "civ/quarlo_hex.h"
#include "civ/quarlo_speeds.h"
#include "net/HostPort.h"
#include "net/IcomPackets.h"
#include "net/Password.h"
#include "platform/win32/ComNames.h"
#include "cmdline/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <algorithm>

using namespace civsim;

namespace {

// The speeds a radio takes: "300, 1200, ..., 115200".
std::string SpeedList(const char* last) {
    std::string list;
    for (std::size_t i = 0; i < civ::SimulatorSpeeds.size(); ++i)
        list += (i == 0 ? "" : i + 1 == civ::SimulatorSpeeds.size() ? last : ", ") + std::to_string(civ::SimulatorSpeeds[i]);
    return list;
}

void PrintHelp() {
    std::printf(
        "Usage: civsim [OPTION]...\n"
        "A CI-V bus with simulated radios on pseudo-terminals, linked as COM ports.\n"
        "\n"
        "  --port N              put COMN (N from %d to %d) on the bus; repeat for more\n"
        "                        ports (default: COM%d)\n"
        "  --radio ADDR[:MODEL][@BAUD]\n"
        "                        put a radio at hex address ADDR (01 to DF) on the bus;\n"
        "                        repeat for more radios (default: IC706MkII-G at 58).\n"
        "                        MODEL defaults to the model made for ADDR, else the\n"
        "                        IC706MkII-G. Address 04 uses four-byte frequencies.\n"
        "                        Models, named and addressed as in Quarlo's radio table:\n"
        "                        %s\n"
        "                        With @BAUD, one of\n"
        "                        %s,\n"
        "                        the radio talks and listens at that speed only: bytes\n"
        "                        sent at another speed reach it, and its bytes reach\n"
        "                        the ports, garbled, as on a real line.\n"
        "                        Without it the radio follows the ports' speed.\n"
        "  --no-transceive       radios do not broadcast their frequency when their\n"
        "                        dial turns (changes made by CI-V commands are never\n"
        "                        broadcast)\n"
        "  --no-tune             radios keep their frequency (otherwise each turns its\n"
        "                        dial 500 Hz every 1.5 s, up 20 kHz and back)\n"
        "  --scope               radios with a spectrum scope (IC-7300, IC-705) send its\n"
        "                        sweeps to E0 on the first port from the start, ten a\n"
        "                        second, as after 27 11 01; otherwise only once a\n"
        "                        controller turns the output on. A controller that\n"
        "                        sends 27 11 01 gets the sweeps on its own port\n"
        "  --no-echo             each port is a radio's USB port unlinked from its\n"
        "                        one-wire jack: a full-duplex link of its own to the\n"
        "                        radios, without echo, where what the program sends\n"
        "                        never collides with what the radios send\n"
        "  --jam                 a radio whose frame a collision broke sends the jam\n"
        "                        code (FC, %d times) before it sends the frame again\n"
        "  --answer-delay MS     radios begin an answer MS milliseconds (0 to 9999)\n"
        "                        after the request's end (default %d)\n"
        "  --drop-answers PERCENT\n"
        "                        radios never send that share (0 to 100) of their\n"
        "                        answers, spread evenly: with 25 the 4th, 8th, 12th...\n"
        "  --net-listen [ADDRESS:]PORT\n"
        "                        also serve the radios over the network, as a radio's\n"
        "                        LAN port does (Icom's remote protocol): control on\n"
        "                        UDP PORT, CI-V on PORT+1, audio on PORT+2 (a radio's\n"
        "                        own are 50001 to 50003). ADDRESS is an IPv4 address\n"
        "                        or a host name to listen on (default 127.0.0.1, this\n"
        "                        machine only; 0.0.0.0 for every network). PORT 0\n"
        "                        takes three free ports in a row. Each radio answers\n"
        "                        there as over its USB port: full-duplex, no echo.\n"
        "  --user NAME           the user name that clients log in with (up to 16\n"
        "                        characters)\n"
        "  --password-file FILE  the password: the first line of FILE (up to 16\n"
        "                        characters); without it, the environment variable\n"
        "                        QUARLO_PASSWORD. Never on the command line, which\n"
        "                        other users can read.\n"
        "  --net-loss PERCENT    lose, repeat or hold back (behind the next one)\n"
        "                        PERCENT of the datagrams each way, a third each\n"
        "  --verbose             log every frame on the bus to standard error\n"
        "  --stop-at-eof         stop when standard input ends (for a launcher that\n"
        "                        holds a pipe to it; not with stdin on /dev/null)\n"
        "  --help                show this help and exit\n"
        "  --version             show the version and exit\n"
        "\n"
        "Each port is a pseudo-terminal linked as $XDG_CONFIG_HOME/quarlo/dosdevices/comN\n"
        "(default ~/.config/quarlo/dosdevices/comN). Every byte written to any port\n"
        "reaches every port and radio, the writer included, as on the one-wire bus, at\n"
        "the speed its writer set on the port (10 bits a byte); radios talk at the speed\n"
        "of the port that last sent something (the first port until then), unless given\n"
        "one of their own. Bytes that overlap on the line collide and arrive garbled;\n"
        "a radio whose frame they broke sends it again once the line is quiet (up to\n"
        "%d times), a program's bytes go on as it wrote them.\n"
        "A port or radio reads the line at its own speed, as a UART does: it waits for\n"
        "a start bit, samples ten bits in the middle of its own bit times and passes\n"
        "the eight data bits on, also without a stop bit. So bytes sent at another\n"
        "speed arrive as other bytes, more or fewer of them.\n"
        "\n"
        "When ready, civsim prints one line per port on standard output,\n"
        "\"COMN -> /dev/pts/K\", and with --net-listen \"network -> ADDRESS:PORT\", and\n"
        "runs until SIGINT, SIGTERM or SIGHUP; then it removes its links. With\n"
        "--net-listen, SIGUSR1 makes the network fall silent (it hears and says\n"
        "nothing), and the next SIGUSR1 makes it answer again. Exit status: 0 after a\n"
        "stop, 1 when a port cannot be set up, 2 for bad options.\n",
        FirstPort, LastPort, DefaultPort, ModelNames().c_str(), SpeedList(" or ").c_str(), Bus::kJamBytes, Options{}.AnswerDelayMs, Bus::kRetries);
}

int ParsePort(const std::string& text) {
    auto n = ParseUnsigned(text, FirstPort, LastPort);
    if (!n)
        throw TUsageError("--port needs a COM number from " + std::to_string(FirstPort) + " to " + std::to_string(LastPort)
                          + ", not '" + text + "'");
    return int(*n);
}

unsigned ParseBaud(const std::string& text) {
    auto n = ParseUnsigned(text, 0, UINT32_MAX);
    if (!n || std::find(civ::SimulatorSpeeds.begin(), civ::SimulatorSpeeds.end(), *n) == civ::SimulatorSpeeds.end())
        throw TUsageError("--radio needs a speed of " + SpeedList(", ") + " after @, not '" + text + "'");
    return *n;
}

// [ADDRESS:]PORT (ADDRESS as net::SplitHostPort reads it); the address
// defaults to loopback.
NetOptions ParseListen(const std::string& text) {
    NetOptions net;
    std::optional<std::string> port = text;
    if (text.find(':') != std::string::npos) {
        try {
            net::TSplitHostPort split = net::SplitHostPort(text);
            net.Address = std::move(split.Host);
            port = std::move(split.Port);
        } catch (const std::invalid_argument& e) {
            throw TUsageError(std::string("--net-listen: ") + e.what());
        }
    }
    auto n = port ? ParseUnsigned(*port, 0, 65533) : std::nullopt;
    if (!n) throw TUsageError("--net-listen needs a port from 0 to 65533 (the two after it serve CI-V and audio), not '" + text + "'");
    net.Port = std::uint16_t(*n);
    return net;
}

unsigned ParsePercent(const std::string& text) {
    auto n = ParseUnsigned(text, 0, 100);
    if (!n) throw TUsageError("--net-loss needs a percentage from 0 to 100, not '" + text + "'");
    return *n;
}

// The password from the file, or else from the environment.
std::string ReadPassword(const std::optional<std::string>& file) {
    if (!file) {
        const char* value = std::getenv(net::PasswordVariable);
        if (!value || !*value)
            throw TUsageError(std::string("--net-listen needs a password: --password-file FILE, or the environment variable ")
                            + net::PasswordVariable);
        return value;
    }
    try {
        return net::ReadPasswordFile(*file);
    } catch (const net::TPasswordFileError& e) {
        throw TUsageError(e.what());
    }
}

RadioSpec ParseRadio(std::string text) {
    unsigned baud = 0;
    if (std::size_t at = text.find('@'); at != std::string::npos) {
        baud = ParseBaud(text.substr(at + 1));
        text.resize(at);
    }
    std::size_t colon = text.find(':');
    std::string addr = text.substr(0, colon);
    std::string_view digits = addr;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    std::optional<std::uint8_t> a = HexByte(digits);
    if (!a || *a < 0x01 || *a > 0xDF)
        throw TUsageError("--radio needs a hex address from 01 to DF, not '" + addr + "'");
    const Model* model = ModelAt(*a);
    if (colon != std::string::npos) {
        model = FindModel(text.substr(colon + 1));
        if (!model) throw TUsageError("unknown model '" + text.substr(colon + 1) + "'; known: " + ModelNames());
    }
    return {*a, model ? model : &DefaultModel(), baud};
}

Options ParseOptions(int argc, char** argv, bool& help, bool& version) {
    Options o;
    std::optional<NetOptions> net;
    std::optional<std::string> user, passwordFile;
    std::optional<unsigned> loss;
    TArguments args(argc, argv);
    while (args.Next()) {
        const std::string& arg = args.Name();
        if (arg == "--port") {
            int com = ParsePort(args.Value());
            if (std::find(o.Ports.begin(), o.Ports.end(), com) != o.Ports.end())
                throw TUsageError(win32::ComName(com) + " is given twice");
            o.Ports.push_back(com);
        } else if (arg == "--radio") {
            RadioSpec r = ParseRadio(args.Value());
            for (const RadioSpec& other : o.Radios)
                if (other.Address == r.Address) throw TUsageError("two radios at the same address");
            o.Radios.push_back(r);
        } else if (arg == "--no-transceive")
            args.Flag(o.Transceive, false);
        else if (arg == "--no-tune")
            args.Flag(o.Tune, false);
        else if (arg == "--jam")
            args.Flag(o.Jam, true);
        else if (arg == "--no-echo")
            args.Flag(o.Echo, false);
        else if (arg == "--scope")
            args.Flag(o.Scope, true);
        else if (arg == "--answer-delay") {
            const std::string text = args.Value();
            auto ms = ParseUnsigned(text, 0, 9999);
            if (!ms) throw TUsageError("--answer-delay needs milliseconds from 0 to 9999, not '" + text + "'");
            o.AnswerDelayMs = int(*ms);
        } else if (arg == "--drop-answers") {
            const std::string text = args.Value();
            auto percent = ParseUnsigned(text, 0, 100);
            if (!percent) throw TUsageError("--drop-answers needs a share from 0 to 100, not '" + text + "'");
            o.DropPercent = int(*percent);
        } else if (arg == "--verbose")
            args.Flag(o.Verbose, true);
        else if (arg == "--stop-at-eof")
            args.Flag(o.StopAtEof, true);
        else if (arg == "--net-listen")
            net = ParseListen(args.Value());
        else if (arg == "--user")
            user = args.Value();
        else if (arg == "--password-file")
            passwordFile = args.Value();
        else if (arg == "--net-loss")
            loss = ParsePercent(args.Value());
        else if (arg == "--password")
            throw TUsageError(net::PasswordOptionRefused("--password-file FILE or the environment variable "
                                                         + std::string(net::PasswordVariable)));
        else if (arg == "--help" || arg == "-h")
            args.Flag(help, true);
        else if (arg == "--version")
            args.Flag(version, true);
        else
            args.Refuse();
    }
    if (help || version) return o;
    if (!net) {
        if (user || passwordFile || loss) throw TUsageError("--user, --password-file and --net-loss go with --net-listen");
        return o;
    }
    if (!user || user->empty()) throw TUsageError("--net-listen needs --user NAME");
    if (const auto fault = net::UserNameFault(*user)) throw TUsageError(*fault);
    net->User = *user;
    net->Password = ReadPassword(passwordFile);
    if (const auto fault = net::PasswordFault(net->Password)) throw TUsageError(*fault);
    net->TroublePercent = loss.value_or(0);
    o.Net = std::move(*net);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false, version = false;
    Options options;
    try {
        options = ParseOptions(argc, argv, help, version);
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "civsim: %s (see civsim --help)\n", e.what());
        return 2;
    }
    if (help || version) {
        if (help)
            PrintHelp();
        else
            std::printf("civsim %s\n", QUARLO_VERSION);
        // A write that failed (a full disk, a closed pipe) is no success.
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
        std::fprintf(stderr, "civsim: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return RunSimulator(options, stdout, stderr);
}
