/*
 * Puts real console windows on screen for the tests, feeds them keys and reads back their text and
 * pixels. The Show helpers size a window by its client area and end in Serve, which runs the event
 * loop until no control has a turn pending, so that pixels read afterwards are settled. Typist and
 * WhileWaiting run on zero-interval timers and act only while ReadActive is set, so their input
 * arrives in the middle of a read. ScreenPixels takes what is shown, while FreshPixels paints
 * anew; a difference between the two means stale pixels.
 */
#include "ConsoleTestSupport.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <map>
#include <utility>

std::string RowText(TConsole& Console, int Y) { return std::string(Console.CellAt(0, Y), size_t(Console.Cols())); }

std::string RowTrimmed(TConsole& Console, int Y) {
    std::string s = RowText(Console, Y);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
    // goes.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

void Serve() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents(QEventLoop::AllEvents);
    // Coalesced paints may wait for their turn; one that never comes is a fault.
    if (!QTest::qWaitFor([] { return !TCustomControl::AnyTurnPending(); }, 10000))
        ADD_FAILURE() << "a queued message or a marked area is never served";
    QApplication::processEvents(QEventLoop::AllEvents);
}

void Type(QWidget* Window, const std::string& Keys) {
    for (char c : Keys) {
        switch (c) {
        case '\r': QTest::keyClick(Window, Qt::Key_Return); break;
        case '\b': QTest::keyClick(Window, Qt::Key_Backspace); break;
        case '\x1b': QTest::keyClick(Window, Qt::Key_Escape); break;
        default:
            // Code 3 gives Key_A + 2, that is Ctrl+C. Codes 8 and 13 never get here, as the cases
            // above take them.
            if (c >= 1 && c <= 26)
                QTest::keyClick(Window, Qt::Key(Qt::Key_A + c - 1), Qt::ControlModifier);
            else
                QTest::keyClick(Window, c);
        }
    }
}

Typist::Typist(QWidget* Window, std::string Keys) : FWindow(Window), FKeys(std::move(Keys)) {
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        if (Done()) {
            FTimer.stop();
            return;
        }
        // FNext moves on before the key is sent, so a nested event loop started by that key
        // continues with the next character.
        if (ReadActive) Type(FWindow, FKeys.substr(FNext++, 1));
    });
    FTimer.start();
}

WhileWaiting::WhileWaiting(std::function<void()> Action) : FAction(std::move(Action)) {
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        if (!ReadActive || !FAction) return;
        FTimer.stop();
        // FAction is emptied before the call, so Done() already holds while the action runs.
        std::exchange(FAction, nullptr)();
    });
    FTimer.start();
}

void ShowWithPixels(TConsole& Console, int ClientWidth, int ClientHeight) {
    Console.HandleNeeded();
    QWidget* w = Console.Widget();
    // SetBounds takes the outer size, so the space lost to frame and scroll bars is measured on
    // the created window and added.
    int extraX = w->width() - Console.ClientWidth();
    int extraY = w->height() - Console.ClientHeight();
    Console.SetBounds(0, 0, ClientWidth + extraX, ClientHeight + extraY);
    w->show();
    (void)QTest::qWaitForWindowExposed(w);
    Serve();
}

void ShowWithCells(TConsole& Console, int Cols, int Rows) {
    TTextMetric m = GetTextMetrics(*Console.Font());
    int lh = m.tmHeight + m.tmExternalLeading;
    // A few pixels more than the whole cells: partial cells do not count.
    ShowWithPixels(Console, Cols * m.tmAveCharWidth + m.tmAveCharWidth / 2, Rows * lh + lh / 2);
}

QImage ScreenPixels(TConsole& Console) {
    QWidget* w = Console.Widget();
    return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage FreshPixels(TConsole& Console) {
    return Console.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage ClientPart(TConsole& Console, const QImage& Image) {
    return Image.copy(0, 0, Console.ClientWidth(), Console.ClientHeight());
}

QRgb Rgb(TColor Color) {
    uint32_t c = ColorToRGB(Color);
    return qRgb(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF));
}

bool HasInk(const QImage& Image, const QRect& Rect, QRgb Background) {
    // QRect's bottom and right still lie inside the rectangle, hence <= in both loops.
    for (int y = Rect.top(); y <= Rect.bottom(); ++y)
        for (int x = Rect.left(); x <= Rect.right(); ++x)
            if ((Image.pixel(x, y) & 0xFFFFFF) != (Background & 0xFFFFFF)) return true;
    return false;
}

QRgb Dominant(const QImage& Image, const QRect& Rect) {
    std::map<QRgb, int> counts;
    for (int y = Rect.top(); y <= Rect.bottom(); ++y)
        for (int x = Rect.left(); x <= Rect.right(); ++x) ++counts[Image.pixel(x, y) & 0xFFFFFF];
    QRgb best = 0;
    int most = -1;
    // The map runs in ascending order and only a larger count wins, so a tie goes to the lowest
    // colour value.
    for (auto [colour, n] : counts)
        if (n > most) best = colour, most = n;
    return best | 0xFF000000u;
}
