// Shows a colour console with a few hundred written lines, scrolled about,
// for a look at the real thing: run it under xvfb-run and take a
// screenshot. Quits after the number of seconds given (default 30); any
// second argument scrolls the view to the right.
#include "console/Console.h"
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    TApplication application;
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;

    TColorConsole console(nullptr);
    console.Font()->SetHeight(-13);
    console.SetLineBreak(CR);
    console.SetCols(100);
    console.SetRows(300);
    console.HandleNeeded();
    console.SetBounds(20, 20, 726, 333);
    console.Widget()->setWindowTitle("Quarlo console");
    console.Widget()->show();

    for (int i = 0; i < 400; ++i) {
        console.Font()->SetBkColor(i % 2 ? clSilver : clWindow);
        char hex[64];
        std::snprintf(hex, sizeof hex, "FE FE %02X E0 03 00 50 22 45 01 FD", 0x58 + i % 8);
        std::string line = hex;
        line.resize(40, ' ');
        line += "IC706MkII-G>PC:read freq: " + std::to_string(144 + i % 3) + ",225.000 line " + std::to_string(i);
        if (i % 50 == 7) line += std::string(70, '=') + " wrapped past the last column";
        console.WriteString(line);
        console.Font()->SetBkColor(clWindow);
        console.WriteString("\r");
        if (i % 40 == 0) application.ProcessMessages();
    }
    application.ProcessMessages();
    // Move about: pixels are reused, only uncovered strips repaint.
    console.DoScroll(SB_VERT, SB_PAGEUP, 0);
    console.DoScroll(SB_HORZ, SB_PAGEDOWN, 0);
    console.DoScroll(SB_VERT, SB_LINEDOWN, 0);
    console.DoScroll(SB_HORZ, SB_LINEUP, 0);
    console.DoScroll(SB_HORZ, SB_TOP, 0);
    console.DoScroll(SB_VERT, SB_BOTTOM, 0);
    console.DoScroll(SB_VERT, SB_LINEUP, 0);
    // A second argument leaves the view scrolled to the right.
    if (argc > 2) console.DoScroll(SB_HORZ, SB_PAGEDOWN, 0);

    QTimer::singleShot(seconds * 1000, [] { QApplication::quit(); });
    return QApplication::exec();
}
