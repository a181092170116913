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

// One line as the main window prints a received frame: the background set,
// the hex bytes padded to 40 columns one blank at a time, the names and the
// reading written piece by piece, the background reset and one CR. Argument:
// how many lines the message loop runs after (0: never; cells only).
void BM_ColorConsoleFrameLines(benchmark::State& state) {
    TColorConsole console(nullptr);
    console.SetLineBreak(CR);
    console.HandleNeeded();
    console.SetBounds(0, 0, 726, 333);
    console.Widget()->show();
    QApplication::processEvents();

    const std::string hex[] = {"58 E0 03 00 50 22 45 01 ", "5C 00 04 03 02 ", "56 E1 14 02 01 20 ", "5A E0 FB "};
    const std::string reading[] = {"read freq: 145,225.000", "read mode:LSB Wide", "level:RF 120", "Ok"};
    const int every = int(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        TFixedFont* font = console.Font();
        font->SetBkColor(i % 2 ? clSilver : clWindow);
        const std::string& h = hex[i % 4];
        console.WriteString(h);
        for (size_t column = h.size(); column < 40; ++column) console.WriteChar(' ');
        console.WriteString("IC-7300");
        console.WriteChar('>');
        console.WriteString("PC");
        console.WriteChar(':');
        console.WriteString("Frequency");
        console.WriteChar(':');
        console.WriteString(reading[i % 4]);
        font->SetBkColor(clWindow);
        console.WriteString("\r");
        if (every && ++i % size_t(every) == 0) QApplication::processEvents();
        if (!every) ++i;
    }
    QApplication::processEvents();
    state.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_ColorConsoleFrameLines)->Arg(0)->Arg(4);

// A paint of the whole window full of two-coloured lines.
void BM_ColorConsolePaintAll(benchmark::State& state) {
    TColorConsole console(nullptr);
    console.SetLineBreak(CR);
    console.HandleNeeded();
    console.SetBounds(0, 0, 726, 333);
    console.Widget()->show();
    for (int i = 0; i < 30; ++i) {
        console.Font()->SetBkColor(i % 2 ? clSilver : clWindow);
        console.WriteString("58 E0 03 00 50 22 45 01                 IC-7300>PC:Frequency:read freq: 145,225.000");
        console.Font()->SetBkColor(clWindow);
        console.WriteString("\r");
    }
    QApplication::processEvents();
    QWidget* viewport = console.ClientWidget();
    for (auto _ : state) viewport->repaint();
}
BENCHMARK(BM_ColorConsolePaintAll);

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
