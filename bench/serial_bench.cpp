// What the serial component's data path costs per received byte: ReadChar,
// one byte at a time as the main window reads (the Win32 layer makes one
// read() for all of them). On a pseudo-terminal linked as COM3
// in a temporary settings home; the event thread's hand-overs are never
// served here, so only the calls of the GUI thread are timed.
#include "serial/Serial4.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int Piece = 1024;  // bytes written, then read one by one

struct PtyPort {
    std::filesystem::path Home;
    int Main = -1;
    PtyPort() {
        char dir[] = "/tmp/quarlo-serial-bench-XXXXXX";
        Home = mkdtemp(dir);
        setenv("XDG_CONFIG_HOME", Home.c_str(), 1);
        Main = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(Main);
        unlockpt(Main);
        std::filesystem::create_directories(Home / "quarlo" / "dosdevices");
        std::filesystem::create_symlink(ptsname(Main), Home / "quarlo" / "dosdevices" / "com3");
    }
    ~PtyPort() {
        close(Main);
        std::filesystem::remove_all(Home);
    }
};

void BM_ReadCharPerByte(benchmark::State& state) {
    PtyPort pty;
    TSerial serial(nullptr);
    serial.SetPort(3);
    serial.SetDataBits(d8bit);
    serial.SetActive(true);
    const std::string bytes(Piece, 'x');
    int64_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (write(pty.Main, bytes.data(), bytes.size()) != Piece) state.SkipWithError("write");
        // The pty passes the bytes on a moment later.
        while (serial.RxWaiting() < Piece) {
        }
        state.ResumeTiming();
        uint8_t c;
        while (serial.ReadChar(c) == 1) ++read;
    }
    serial.SetActive(false);
    state.SetItemsProcessed(read);
}
BENCHMARK(BM_ReadCharPerByte)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
