// Real console controls in offscreen windows, with their inner state in
// view, and the pixels they show.
#pragma once

#include "console/Console.h"

#include <QImage>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// Opens the protected state of a console class to the tests and counts
// measurements and paints.
template <class Base>
class Inspected : public Base {
public:
    explicit Inspected(TComponent* Owner = nullptr) : Base(Owner) {}

    using Base::FAscent;
    using Base::FCellSize;
    using Base::FCursorPos;
    using Base::FFirstRow;
    using Base::FKeyBuffer;
    using Base::FKeyCount;
    using Base::FLastFont;
    using Base::FOverhang;
    using Base::FReading;
    using Base::FScrollMax;
    using Base::FViewOrigin;
    using Base::FVisibleSize;

    int MetricsCalls = 0;
    int Paints = 0;
    int Breaks = 0;
    // The box around all that the paints since the last reset covered.
    TRect Painted;

protected:
    void MetricsChanged(const TTextMetric& TextMetric) override {
        ++MetricsCalls;
        Base::MetricsChanged(TextMetric);
    }
    void Paint() override {
        ++Paints;
        const TRect box = this->Canvas()->ClipBox();
        Painted = Painted.IsEmpty() ? box
                                    : TRect{std::min(Painted.Left, box.Left), std::min(Painted.Top, box.Top),
                                            std::max(Painted.Right, box.Right), std::max(Painted.Bottom, box.Bottom)};
        Base::Paint();
    }
    void DoBreak() override { ++Breaks; }
};

using TestConsole = Inspected<TConsole>;

class TestColorConsole : public Inspected<TColorConsole> {
public:
    using Inspected::Inspected;
    using TColorConsole::FAttrManager;
    using TColorConsole::FCellWidths;
};

// The text of screen row Y, all columns.
std::string RowText(TConsole& Console, int Y);
// Row Y without trailing blanks.
std::string RowTrimmed(TConsole& Console, int Y);

// Creates the console's window as a top-level offscreen window whose client
// area holds Cols x Rows whole cells and part of one more, shows it and
// waits until it is on screen.
void ShowWithCells(TConsole& Console, int Cols, int Rows);
void ShowWithPixels(TConsole& Console, int ClientWidth, int ClientHeight);

// Serves every waiting message, posted and coalesced paints included.
void Serve();

// Types Keys into a window at once. Besides printable characters: "\r"
// Return, "\b" Backspace, "\x1b" Escape, and the other codes 1 to 26 as
// Ctrl+A to Ctrl+Z.
void Type(QWidget* Window, const std::string& Keys);

// Types Keys one at a time, as a user types while the program waits for
// the keyboard: one key on each turn of the message loop on which a
// ReadKey waits.
class Typist {
public:
    Typist(QWidget* Window, std::string Keys);
    bool Done() const { return FNext == FKeys.size(); }

private:
    QWidget* FWindow;
    std::string FKeys;
    size_t FNext = 0;
    QTimer FTimer;
};

// Runs Action once, on the first turn of the message loop on which a
// ReadKey waits.
class WhileWaiting {
public:
    explicit WhileWaiting(std::function<void()> Action);
    bool Done() const { return !FAction; }

private:
    std::function<void()> FAction;
    QTimer FTimer;
};

// The pixels on screen: what the window's backing store holds.
QImage ScreenPixels(TConsole& Console);
// A fresh paint of the whole window from the current state.
QImage FreshPixels(TConsole& Console);
// Only the client area (the scroll area's viewport) of such an image.
QImage ClientPart(TConsole& Console, const QImage& Image);

// The RGB value (0xRRGGBB) of a colour.
QRgb Rgb(TColor Color);
// Whether any pixel of the rectangle differs from Background.
bool HasInk(const QImage& Image, const QRect& Rect, QRgb Background);
// The colour most pixels of the rectangle have.
QRgb Dominant(const QImage& Image, const QRect& Rect);
