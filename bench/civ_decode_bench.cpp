// DecodeFrame per received frame, over the mix a busy bus carries: mostly
// frequency broadcasts while the dial turns, then polled meters and modes,
// some levels, switches, extended commands and acknowledgements.
#include "civ/quarlo_bcd.h"
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_support.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

TCivFrame Frame(uint8_t From, uint8_t Cmd, std::initializer_list<uint8_t> Data) {
    TCivFrame F;
    F.FmAdr = From;
    F.ToAdr = civ::Broadcast;
    F.Cmd = Cmd;
    for (uint8_t Byte : Data)
        F.Data[F.Len++] = Byte;
    return F;
}

uint8_t Bcd(int Value) {
    uint8_t Byte = 0;
    civ::ToBcd(uint64_t(Value), {&Byte, 1});
    return Byte;
}

std::vector<TCivFrame> BusTraffic(std::size_t Count) {
    std::mt19937 Random(1);
    // Weights in percent: frequency broadcasts (00) 60, frequency replies
    // (03) 8, meters 10, mode 8, level 5, switches 3, extended 2, acks 4.
    std::discrete_distribution<int> Kind({60, 8, 10, 8, 5, 3, 2, 4});
    std::uniform_int_distribution<int> Digits(0, 99);
    std::vector<TCivFrame> Frames;
    Frames.reserve(Count);
    int64_t Hz = 14'074'000; // stepping 10 Hz at a time, like a tuning dial
    while (Frames.size() < Count) {
        switch (const int Which = Kind(Random)) {
        case 0:
        case 1: {
            Hz += 10;
            TCivFrame F = Frame(0x5C, Which == 0 ? civ::CmdFreq : civ::CmdReadFreq, {});
            F.Len = 5;
            civ::ToBcd(uint64_t(Hz), {F.Data, 5}); // packed BCD, least significant first
            Frames.push_back(F);
            break;
        }
        case 2: Frames.push_back(Frame(0x5C, civ::CmdMeter, {civ::MeterS, Bcd(Digits(Random) / 50), Bcd(Digits(Random))})); break;
        case 3: Frames.push_back(Frame(0x5C, civ::CmdReadMode, {uint8_t(Digits(Random) % 9), 0x01})); break;
        case 4: Frames.push_back(Frame(0x5C, civ::CmdLevel, {0x01, 0x01, Bcd(Digits(Random))})); break;
        case 5: Frames.push_back(Frame(0x5C, civ::CmdSwitch, {uint8_t(0x40 + Digits(Random) % 8), 0x01})); break;
        case 6: Frames.push_back(Frame(0x5C, civ::CmdExtended, {uint8_t(Digits(Random) % 9)})); break;
        case 7: Frames.push_back(Frame(0x5C, Digits(Random) < 90 ? civ::Ok : civ::Ng, {})); break;
        }
    }
    return Frames;
}

void BM_DecodeFrame(benchmark::State& State) {
    const std::vector<TCivFrame> Frames = BusTraffic(1024);
    std::size_t Next = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(DecodeFrame(Frames[Next]));
        Next = (Next + 1) % Frames.size();
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_DecodeFrame);

} // namespace
