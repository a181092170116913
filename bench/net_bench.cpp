// CI-V frames through the network protocol, client to radio and radio to
// client, on a simulated network without trouble and with 5 % of the
// datagrams lost, repeated or held back: the protocol's own cost per frame
// (no sockets), the datagrams it takes, and that its memory stays flat
// however many frames pass.
#include "net/IcomClient.h"
#include "net/IcomServer.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

using namespace net;

constexpr uint32_t ServerAddress = 0x0a000001, ClientAddress = 0x0a000002;
constexpr TTime Latency = std::chrono::milliseconds(1);

long RssKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

uint16_t PortOf(TStreamKind S, uint16_t First) { return uint16_t(First + (S == TStreamKind::Civ) + 2 * (S == TStreamKind::Audio)); }

// A client and a radio joined by a network that troubles a share of the datagrams.
class TPair {
public:
    explicit TPair(double Trouble) : FTrouble(Trouble) {
        TServerSettings S;
        S.Address = ServerAddress;
        S.User = "op";
        S.Password = "secret";
        S.Radios.push_back({"IC-705", 0xa4, 115200, TGuid{1}});
        Server = std::make_unique<TIcomServer>(S);
        TClientSettings C;
        C.Radio = {ServerAddress, DefaultControlPort};
        C.LocalAddress = ClientAddress;
        C.LocalControlPort = 40001;
        C.LocalCivPort = 40002;
        C.LocalAudioPort = 40003;
        C.User = "op";
        C.Password = "secret";
        Client = std::make_unique<TIcomClient>(C);
        Client->Start(Now);
        while (!Server->Listening(0)) Run(std::chrono::milliseconds(10));
    }

    void Run(TTime For) {
        const TTime Until = Now + For;
        while (Now < Until) {
            TTime Next = std::min({Until, Server->NextWake(), Client->NextWake()});
            if (!FInFlight.empty()) Next = std::min(Next, FInFlight.begin()->first);
            Now = std::max(Now, Next);
            while (!FInFlight.empty() && FInFlight.begin()->first <= Now) {
                auto D = std::move(FInFlight.begin()->second);
                FInFlight.erase(FInFlight.begin());
                if (D.ToServer)
                    Server->Receive(D.Stream, {ClientAddress, PortOf(D.Stream, 40001)}, D.Bytes, Now);
                else
                    Client->Receive(D.Stream, {ServerAddress, PortOf(D.Stream, DefaultControlPort)}, D.Bytes, Now);
            }
            if (Server->NextWake() <= Now) Server->Tick(Now);
            if (Client->NextWake() <= Now) Client->Tick(Now);
            Collect();
        }
    }
    void Collect() {
        for (TOutgoing& O : Server->TakeOutgoing()) Launch({false, O.Stream, std::move(O.Bytes)});
        for (TOutgoing& O : Client->TakeOutgoing()) Launch({true, O.Stream, std::move(O.Bytes)});
    }

    std::unique_ptr<TIcomServer> Server;
    std::unique_ptr<TIcomClient> Client;
    TTime Now{std::chrono::seconds(1)};
    uint64_t Datagrams = 0;

private:
    struct TInFlight {
        bool ToServer;
        TStreamKind Stream;
        TBytes Bytes;
    };
    void Launch(TInFlight D) {
        ++Datagrams;
        TTime At = Now + Latency;
        if (FTrouble > 0 && std::uniform_real_distribution<>(0, 1)(FRandom) < FTrouble) {
            switch (std::uniform_int_distribution<>(0, 2)(FRandom)) {
            case 0: return;
            case 1: FInFlight.emplace(At + Latency, D); break;
            default: At += std::chrono::milliseconds(7); break;
            }
        }
        FInFlight.emplace(At, std::move(D));
    }
    double FTrouble;
    std::mt19937 FRandom{1};
    std::multimap<TTime, TInFlight> FInFlight;
};

// A frame each way every millisecond: a poll and its answer.
void BM_NetFrames(benchmark::State& State) {
    TPair Pair(double(State.range(0)) / 100);
    const TBytes Up{0xfe, 0xfe, 0xa4, 0xe0, 0x03, 0xfd};
    const TBytes Down{0xfe, 0xfe, 0xe0, 0xa4, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xfd};
    uint64_t Frames = 0, Bytes = 0;
    const uint64_t Datagrams = Pair.Datagrams;
    long Settled = 0, Peak = 0;
    for (auto _ : State) {
        Pair.Client->SendCiv(Up, Pair.Now);
        Pair.Server->SendCiv(0, Down, Pair.Now);
        Pair.Collect();
        Pair.Run(std::chrono::milliseconds(1));
        Bytes += Pair.Client->TakeCiv().size() + Pair.Server->TakeCiv(0).size();
        Frames += 2;
        // Memory once the windows are full, and its largest after.
        if (Frames == 200000) Settled = RssKb();
        if (Frames % 100000 == 0 && Settled) Peak = std::max(Peak, RssKb());
    }
    Pair.Run(std::chrono::seconds(2));  // what is still on its way
    Bytes += Pair.Client->TakeCiv().size() + Pair.Server->TakeCiv(0).size();
    State.counters["frames"] = benchmark::Counter(double(Frames), benchmark::Counter::kIsRate);
    State.counters["datagrams/frame"] = double(Pair.Datagrams - Datagrams) / double(Frames);
    State.counters["bytes_ok"] = Bytes == Frames / 2 * (Up.size() + Down.size()) ? 1 : 0;
    if (Settled) State.counters["rss_growth_kB"] = double(Peak - Settled);
    State.counters["lost"] = double(Pair.Client->CivLink()->Lost());
}
BENCHMARK(BM_NetFrames)->Arg(0)->Arg(5)->Iterations(500000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
