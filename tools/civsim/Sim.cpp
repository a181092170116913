#include "Sim.h"

#include "Port.h"

#include "civ/quarlo_hex.h"
#include "civ/quarlo_support.h"
#include "net/IcomPackets.h"
#include "platform/win32/ComNames.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace civsim {

namespace {

constexpr Time kIdleCheck = std::chrono::milliseconds(50);  // how soon a newly opened port is served

int gSignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
    int saved = errno;
    char c = char(sig);
    ssize_t n = write(gSignalPipe[1], &c, 1);
    (void)n;
    errno = saved;
}

// Turns the stop signals (and with the network SIGUSR1, which silences it)
// into bytes on a pipe for the lifetime of the run.
class StopSignals {
public:
    explicit StopSignals(bool silence) : FSilence(silence) {
        if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (int s : kSignals) sigaction(s, &sa, nullptr);
        if (FSilence) sigaction(SIGUSR1, &sa, nullptr);
        signal(SIGPIPE, SIG_IGN);
    }
    ~StopSignals() {
        for (int s : kSignals) signal(s, SIG_DFL);
        if (FSilence) signal(SIGUSR1, SIG_DFL);
        close(gSignalPipe[0]);
        close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
    }
    int Fd() const { return gSignalPipe[0]; }
    // The signals that came: true when one of them stops the run.
    bool Read(int& silenceToggles) const {
        char buf[64];
        bool stop = false;
        ssize_t n;
        while ((n = read(gSignalPipe[0], buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i) (buf[i] == SIGUSR1 ? ++silenceToggles : stop = true);
        return stop;
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    bool FSilence;
};

Time Now() { return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now().time_since_epoch()); }

// With --verbose: every frame on a line, one line each, on the log.
class Logger : public Listener {
public:
    Logger(Bus& bus, std::FILE* log, Time start, const std::map<std::uint8_t, std::string>& names)
        : FBus(bus), FLog(log), FStart(start), FNames(names) {
        bus.Join(this, 9600, false);
    }
    void Hear(std::uint8_t byte, Time at) override {
        if (byte == civ::Preamble && !FLine.empty() && FLine.back() != char(civ::Preamble)) Flush(at);
        FLine += char(byte);
        if (byte == civ::End || byte == civ::Jam || FLine.size() >= 64) Flush(at);
    }

private:
    std::string Name(std::uint8_t a) const {
        auto it = FNames.find(a);
        return it != FNames.end() ? it->second : HexText(a);
    }
    void Flush(Time at) {
        std::string text;
        for (unsigned char c : FLine) {
            if (!text.empty()) text += ' ';
            AppendHex(text, c);
        }
        if (FLine.size() >= 5 && FLine[0] == char(civ::Preamble) && FLine[1] == char(civ::Preamble))
            text += "  " + Name(std::uint8_t(FLine[3])) + ">" + Name(std::uint8_t(FLine[2]));
        if (FBus.Collisions() != FSeenCollisions) text += "  (collision)";
        FSeenCollisions = FBus.Collisions();
        std::fprintf(FLog, "civsim: %9.3f %s\n", std::chrono::duration<double>(at - FStart).count(), text.c_str());
        std::fflush(FLog);
        FLine.clear();
    }

    Bus& FBus;
    std::FILE* FLog;
    Time FStart;
    const std::map<std::uint8_t, std::string>& FNames;
    std::string FLine;
    unsigned FSeenCollisions = 0;
};

// A radio served over the network: the client's end of the radio's network
// link (Duplex::Kind::Network). The client's bytes go to the radio; the
// radio's go to the client gathered a frame at a time, as the radio sends
// them in datagrams (what is no frame goes after a short wait).
class NetRadio : public Listener {
public:
    NetRadio(Duplex& link, NetServer& server, std::size_t index)
        : FServer(server), FIndex(index), FTap(link.FromRadios(), link.ToRadios(), this, kRate, false) {}
    NetRadio(const NetRadio&) = delete;
    NetRadio& operator=(const NetRadio&) = delete;

    void Hear(std::uint8_t byte, Time at) override {
        if (!FServer.Listening(FIndex)) return;  // nobody there: as a USB port nobody opened
        FPending += char(byte);
        if (byte == civ::End || byte == civ::Jam || FPending.size() >= net::MaxCivPayload)
            Flush(at);
        else if (FFlushAt == Time::max())
            FFlushAt = at + kGather;
    }
    // Hands the client's bytes to the radio, and what waited long enough to the client.
    void Pump(Time now) {
        std::string in = FServer.TakeFromClient(FIndex);
        if (!in.empty()) FTap.Send(in, now);
        if (FFlushAt <= now) Flush(now);
    }
    Time NextWake() const { return FFlushAt; }

private:
    // The pace of the client's bytes to the radio; nothing reads them through a UART.
    static constexpr unsigned kRate = 115200;
    static constexpr Time kGather = std::chrono::milliseconds(5);

    void Flush(Time at) {
        if (!FPending.empty()) FServer.SendToClient(FIndex, FPending, at);
        FPending.clear();
        FFlushAt = Time::max();
    }

    NetServer& FServer;
    std::size_t FIndex;
    Tap FTap;
    std::string FPending;
    Time FFlushAt = Time::max();
};

// What a radio tells a network client of itself.
net::TServedRadio Served(const RadioSpec& spec) {
    net::TGuid guid{'c', 'i', 'v', 's', 'i', 'm'};
    guid[15] = spec.Address;
    return {std::string(spec.Kind->Name()), spec.Address, spec.Baud ? spec.Baud : 115200, guid};
}

}  // namespace

int RunSimulator(const Options& options, std::FILE* out, std::FILE* log) {
    try {
        StopSignals stop(options.Net.has_value());
        Time start = Now();
        // The one-wire bus, or one full-duplex link for each port: the lines
        // that the loop below runs.
        Bus bus(options.Jam);
        std::vector<std::unique_ptr<Duplex>> links;
        std::vector<Bus*> lines;

        std::vector<std::unique_ptr<Port>> ports;
        for (int com : options.Ports.empty() ? std::vector<int>{DefaultPort} : options.Ports) {
            if (options.Echo) {
                ports.push_back(std::make_unique<Port>(bus, com));
                continue;
            }
            links.push_back(std::make_unique<Duplex>());
            ports.push_back(std::make_unique<Port>(*links.back(), com));
            lines.push_back(&links.back()->ToRadios());
            lines.push_back(&links.back()->FromRadios());
        }
        if (options.Echo) lines.push_back(&bus);

        std::vector<RadioSpec> specs = options.Radios;
        if (specs.empty()) specs.push_back({DefaultModel().Address(), &DefaultModel()});
        std::vector<std::unique_ptr<Radio>> radios;
        std::map<std::uint8_t, std::string> names{{civ::Broadcast, std::string(AddressName(civ::Broadcast))},
                                                  {civ::Controller, std::string(AddressName(civ::Controller))}};
        for (const RadioSpec& s : specs) {
            Radio::Settings settings{options.Transceive, options.Tune};
            settings.Baud = s.Baud;
            settings.Scope = options.Scope;
            settings.AnswerDelay = std::chrono::milliseconds(options.AnswerDelayMs);
            settings.DropPercent = options.DropPercent;
            // Several radios do not all turn their dials at the same moment.
            Time first = start + Time(settings.TuneEvery.count() * radios.size() / specs.size());
            radios.push_back(std::make_unique<Radio>(*s.Kind, s.Address, settings, first));
            if (options.Echo) radios.back()->Attach(bus);
            for (const auto& link : links) radios.back()->Attach(*link);
            names[s.Address] = std::string(s.Kind->Name());
        }
        // Served over the network, each radio has a network link of its own.
        std::unique_ptr<NetServer> network;
        std::vector<std::unique_ptr<NetRadio>> netRadios;
        if (options.Net) {
            std::vector<net::TServedRadio> served;
            for (const RadioSpec& s : specs) served.push_back(Served(s));
            network = std::make_unique<NetServer>(*options.Net, std::move(served), std::uint32_t(start.count()));
            for (std::size_t i = 0; i < specs.size(); ++i) {
                links.push_back(std::make_unique<Duplex>(Duplex::Kind::Network));
                radios[i]->Attach(*links.back());
                lines.push_back(&links.back()->ToRadios());
                lines.push_back(&links.back()->FromRadios());
                netRadios.push_back(std::make_unique<NetRadio>(*links.back(), *network, i));
            }
        }
        std::vector<std::unique_ptr<Logger>> loggers;
        if (options.Verbose)
            for (Bus* line : lines) loggers.push_back(std::make_unique<Logger>(*line, log, start, names));

        for (const auto& p : ports) std::fprintf(out, "%s -> %s\n", win32::ComName(p->Com()).c_str(), p->Device().c_str());
        if (network) std::fprintf(out, "network -> %s\n", network->Where().c_str());
        std::fflush(out);

        // Radios without a speed of their own talk at the speed of the port
        // that last sent something, as a radio set to find its controller's
        // speed; the first port's until then.
        Port* talker = ports.front().get();
        for (;;) {
            Time now = Now();
            for (const auto& r : radios) {
                r->FollowRate(talker->Rate());
                r->Tick(now);
            }
            for (Bus* line : lines) line->RunUntil(now);
            for (const auto& n : netRadios) n->Pump(now);
            if (network && network->NextWake() <= now) network->Tick(now);
            if (network)
                for (const std::string& message : network->TakeMessages()) {
                    std::fprintf(log, "civsim: %s\n", message.c_str());
                    std::fflush(log);
                }

            Time next = Time::max();
            for (Bus* line : lines) next = std::min(next, line->NextEvent().value_or(Time::max()));
            for (const auto& r : radios) next = std::min(next, r->NextTick());
            for (const auto& n : netRadios) next = std::min(next, n->NextWake());
            if (network) next = std::min(next, network->NextWake());
            std::vector<pollfd> fds{{stop.Fd(), POLLIN, 0}};
            if (options.StopAtEof) fds.push_back({STDIN_FILENO, POLLIN, 0});
            const std::size_t netAt = fds.size();
            if (network)
                for (int fd : network->Fds()) fds.push_back({fd, POLLIN, 0});
            std::vector<Port*> polled;
            for (const auto& p : ports) {
                if (p->FifoFull()) continue;  // the line's next byte wakes us
                if (p->InUse()) {
                    fds.push_back({p->MainFd(), POLLIN, 0});
                    polled.push_back(p.get());
                } else
                    next = std::min(next, now + kIdleCheck);
            }
            timespec wait{};
            timespec* timeout = nullptr;
            if (next != Time::max()) {
                auto ns = std::max(next - Now(), Time(0)).count();
                wait = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
                timeout = &wait;
            }
            if (ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR)
                throw std::runtime_error("poll failed");

            if (fds[0].revents) {
                int toggles = 0;
                if (stop.Read(toggles)) return 0;
                for (; toggles > 0; --toggles) {
                    network->ToggleSilence();
                    std::fprintf(log, "civsim: the network %s\n", network->Silent() ? "falls silent" : "answers again");
                    std::fflush(log);
                }
            }
            std::size_t i = 1;
            if (options.StopAtEof) {
                if (fds[i].revents) {
                    char buf[256];
                    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 0;
                }
                ++i;
            }
            now = Now();
            if (network) {
                bool ready = false;
                for (std::size_t k = netAt; k < netAt + 3; ++k) ready |= fds[k].revents != 0;
                if (ready) network->Pump(now);
                i += 3;
            }
            for (Port* p : polled)
                if (fds[i++].revents && p->Pump(now)) talker = p;
        }
    } catch (const std::exception& e) {
        std::fprintf(log, "civsim: %s\n", e.what());
        return 1;
    }
}

}  // namespace civsim
