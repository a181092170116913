// Write throughput of the consoles on an offscreen window: characters per
// second through WriteString, with lines that wrap and a grid that scrolls,
// the deferred scrolls and repaints served as the message loop would.
#include "console/Console.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Lines of 20 to 139 characters: many wrap at 80 columns.
std::vector<std::string> MakeLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 64; ++i) {
        std::string line = "FE FE 58 E0 03 00 50 22 45 01 FD line " + std::to_string(i) + " ";
        line.resize(size_t(20 + i * 37 % 120), char('a' + i % 26));
        lines.push_back(line + "\r");
    }
    return lines;
}

template <class Console>
void WriteLines(benchmark::State& state, bool Colours) {
    Console console(nullptr);
    console.SetLineBreak(CR);
    if (!state.range(0)) console.SetOptions(console.Options() - coLazyWrite);
    console.HandleNeeded();
    console.SetBounds(0, 0, 726, 333);
    console.Widget()->show();
    QApplication::processEvents();

    const std::vector<std::string> lines = MakeLines();
    int64_t chars = 0;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& line = lines[i % lines.size()];
        if (Colours) console.Font()->SetBkColor(i % 2 ? clSilver : clWindow);
        console.WriteString(line);
        chars += int64_t(line.size());
        // A serial handler writes a few lines per wake-up; then the loop runs.
        if (++i % 8 == 0) QApplication::processEvents();
    }
    QApplication::processEvents();
    state.SetItemsProcessed(chars);
    state.SetBytesProcessed(chars);
}

void BM_ConsoleWriteString(benchmark::State& state) { WriteLines<TConsole>(state, false); }
void BM_ColorConsoleWriteString(benchmark::State& state) { WriteLines<TColorConsole>(state, true); }

// Argument: 1 with coLazyWrite (the default), 0 painting at once.
BENCHMARK(BM_ConsoleWriteString)->Arg(1)->Arg(0);
BENCHMARK(BM_ColorConsoleWriteString)->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
