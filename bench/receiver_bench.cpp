// Frames per second from received bytes to console cells: the main window's
// receiver, the decoder and the colour console, with the deferred scrolls and
// repaints served as the message loop would, on an offscreen window.
#include "app/quarlounit1.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// What a busy bus carries: frequency broadcasts, replies, meters, acks.
const std::vector<std::string> Frames = {
    std::string("\xFE\xFE\x00\x58\x00\x00\x50\x07\x14\x00\xFD", 11),
    std::string("\xFE\xFE\xE0\x58\x03\x00\x50\x22\x45\x01\xFD", 11),
    std::string("\xFE\xFE\xE0\x58\x15\x02\x01\x20\xFD", 9),
    std::string("\xFE\xFE\xE0\x58\x04\x03\x02\xFD", 8),
    std::string("\xFE\xFE\xE0\x58\xFB\xFD", 6),
    std::string("\xFE\xFE\x58\xE0\x03\xFD", 6),  // the echo of a request: not printed
};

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

}  // namespace

BENCHMARK(BM_ReceiveFrames);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's settings go to a folder of their own.
    std::string home = (std::filesystem::temp_directory_path() / "quarlo-bench-XXXXXX").string();
    if (mkdtemp(home.data())) setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    QApplication qt(argc, argv);
    TApplication application;
    application.CreateForm(Window);
    Window->Show();
    QApplication::processEvents();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
