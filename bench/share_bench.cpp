// How long a frame takes through a shared port: written on one side,
// read on the other, with the share forwarding in between; beside the same
// frame over a bare pseudo-terminal, so that the difference is what
// forwarding adds. Reports the median and the 99th percentile.
#include "port/Share.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string Frame("\xFE\xFE\xE0\x58\x03\x00\x50\x22\x45\x01\xFD", 11);

void WriteAll(int Fd, const std::string& Bytes) {
    for (std::size_t done = 0; done < Bytes.size();) {
        const ssize_t n = write(Fd, Bytes.data() + done, Bytes.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

bool ReadExactly(int Fd, std::size_t Count) {
    char buf[256];
    for (std::size_t got = 0; got < Count;) {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return false;
        const ssize_t n = read(Fd, buf, std::min(sizeof buf, Count - got));
        if (n <= 0) return false;
        got += std::size_t(n);
    }
    return true;
}

void Report(benchmark::State& State, std::vector<double>& Micros) {
    if (Micros.empty()) return;
    std::sort(Micros.begin(), Micros.end());
    State.counters["p50_us"] = Micros[Micros.size() / 2];
    State.counters["p99_us"] = Micros[Micros.size() * 99 / 100];
}

// The bare pseudo-terminal: what any serial program pays anyway.
void BM_BarePty(benchmark::State& State) {
    Pty line;
    std::vector<double> micros;
    for (auto _ : State) {
        const auto start = Clock::now();
        WriteAll(line.MainFd(), Frame);
        if (!ReadExactly(line.DeviceFd(), Frame.size())) State.SkipWithError("nothing came");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    Report(State, micros);
}

// Through the share: radio to program (range 0) or program to radio (1).
void BM_Shared(benchmark::State& State) {
    TempConfigHome home;
    Pty radio;
    radio.LinkAs(3);
    const std::string link = home.Path() + "/civ-share";
    TPortShare share("COM3",
                     {[] {
                          HANDLE h = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_OVERLAPPED, nullptr);
                          COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
                          SetCommTimeouts(h, &t);
                          return h;
                      },
                      [](HANDLE h) { CloseHandle(h); }},
                     link, [](TSide, std::span<const uint8_t>, TWallTime) {}, [](const std::string&, TPortShare::TNoticeKind) {});
    const int program = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool toProgram = State.range(0) == 0;
    const int from = toProgram ? radio.MainFd() : program;
    const int to = toProgram ? program : radio.MainFd();
    std::vector<double> micros;
    for (auto _ : State) {
        const auto start = Clock::now();
        WriteAll(from, Frame);
        if (!ReadExactly(to, Frame.size())) State.SkipWithError("nothing came");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    Report(State, micros);
    close(program);
}

}  // namespace

BENCHMARK(BM_BarePty)->UseRealTime();
BENCHMARK(BM_Shared)->Arg(0)->Arg(1)->ArgName("program_to_radio")->UseRealTime();

BENCHMARK_MAIN();
