// Frames per second from received bytes to display lines. The civ part, the
// frame receiver and the line text alone, needs no GUI. Built with
// QUARLO_BENCH_WINDOW it also measures the main window's whole path: its
// receiver, the decoder and the colour console, with the deferred scrolls and
// repaints served as the message loop would, on an offscreen window.
#include "civ/quarlo_receiver.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#ifdef QUARLO_BENCH_WINDOW
#include "app/quarlounit1.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#endif

namespace {

// What a busy bus carries: frequency broadcasts, replies, meters, acks.
const std::vector<std::string> Frames = {
    std::string("\xFE\xFE\x00\x58\x00\x00\x50\x07\x14\x00\xFD", 11),
    std::string("\xFE\xFE\xE0\x58\x03\x00\x50\x22\x45\x01\xFD", 11),
    std::string("\xFE\xFE\xE0\x58\x15\x02\x01\x20\xFD", 9),
    std::string("\xFE\xFE\xE0\x58\x04\x03\x02\xFD", 8),
    std::string("\xFE\xFE\xE0\x58\xFB\xFD", 6),
    std::string("\xFE\xFE\x58\xE0\x03\xFD", 6),  // the echo of a request: the window does not print it
};

// The receiver alone: bytes to frame records.
void BM_CivReceiver(benchmark::State& state) {
    TCivReceiver receiver;
    size_t i = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string& frame = Frames[i++ % Frames.size()];
        for (unsigned char b : frame) benchmark::DoNotOptimize(receiver.Receive(b));
        bytes += int64_t(frame.size());
    }
    state.SetItemsProcessed(int64_t(i));
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CivReceiver);

// Bytes to the text of each line, as the window and the monitor show it.
void BM_CivReceiverAndLine(benchmark::State& state) {
    TCivReceiver receiver;
    std::string line;
    const TNumberSeparators separators = RegionalSeparators();
    size_t i = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string& frame = Frames[i++ % Frames.size()];
        for (unsigned char b : frame)
            if (const TCivFrame* f = receiver.Receive(b)) {
                line.clear();
                AppendFrameLine(line, *f, separators);
                benchmark::DoNotOptimize(line.data());
            }
        bytes += int64_t(frame.size());
    }
    state.SetItemsProcessed(int64_t(i));
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CivReceiverAndLine);

#ifdef QUARLO_BENCH_WINDOW
// One window for every run: it stays as a started program leaves it, with
// no settings and so no port to open.
Tquarlof1* Window;

void BM_ReceiveFrames(benchmark::State& state) {
    Tquarlof1* window = Window;
    size_t i = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (unsigned char b : Frames[i % Frames.size()]) window->ReceiveByte(b);
        bytes += int64_t(Frames[i % Frames.size()].size());
        // A serial wake-up brings a few frames; then the loop runs.
        if (++i % 4 == 0) QApplication::processEvents();
    }
    QApplication::processEvents();
    state.SetItemsProcessed(int64_t(i));
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReceiveFrames);
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QUARLO_BENCH_WINDOW
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's settings go to a folder of their own.
    std::string home = (std::filesystem::temp_directory_path() / "quarlo-bench-XXXXXX").string();
    if (mkdtemp(home.data())) setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    QApplication qt(argc, argv);
    TApplication application;
    application.CreateForm(Window);
    Window->Show();
    QApplication::processEvents();
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef QUARLO_BENCH_WINDOW
    std::filesystem::remove_all(home);
#endif
    return 0;
}
