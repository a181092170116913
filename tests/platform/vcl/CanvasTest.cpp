// Text of a character grid: a run of equal cells is copied from cells drawn
// once; it must show exactly what drawing the run's glyphs shows.
#include "platform/vcl/Canvas.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>

namespace {

struct GridCase {
    const char* Face;
    int Height;
    TFontStyles Style;
    TColor Text, Back;
    int ExtraWidth;  // cells wider than the font's advance
    int Shift;       // glyphs drawn this far right of their cell (negative: left)
};

// Draws Text as one run per line of 40 cells, as a colour console does:
// opaque, clipped to the run, every character one cell wide. With
// Clipped, the painter already clips (to the whole image), which rules out
// copying cells: the run's glyphs are drawn. A paint that may touch only
// part of the image (as a widget's paint in its window) gets SystemClip.
QImage DrawGrid(const GridCase& c, const std::string& Text, bool Clipped, QImage::Format Format,
                const QRegion& SystemClip = {}) {
    TFont font;
    font.SetName(c.Face);
    font.SetHeight(c.Height);
    font.SetStyle(c.Style);
    TTextMetric m = GetTextMetrics(font);
    int cw = m.tmAveCharWidth + c.ExtraWidth, lh = m.tmHeight + m.tmExternalLeading;
    const int cols = 40;
    int rows = int(Text.size() + cols - 1) / cols;
    QImage image(cols * cw + 20, rows * lh + 20, Format);
    image.fill(Qt::green);
    image.paintEngine()->setSystemClip(SystemClip);
    QPainter painter(&image);
    if (Clipped) painter.setClipRect(image.rect());
    TCanvas canvas(painter, QRegion(image.rect()));
    canvas.SetViewportOrg(10, 10);
    canvas.SelectFont(font);
    canvas.SetTextColor(c.Text);
    canvas.SetBkColor(c.Back);
    canvas.SetTextAlign(TA_BASELINE);
    std::vector<int> widths(cols, cw);
    for (int r = 0; r < rows; ++r) {
        int n = std::min<int>(cols, int(Text.size()) - r * cols);
        TRect cells{0, r * lh, n * cw, r * lh + lh};
        canvas.ExtTextOut(c.Shift, r * lh + m.tmAscent, ETO_CLIPPED | ETO_OPAQUE, &cells, Text.data() + r * cols, n,
                          widths.data());
    }
    painter.end();
    image.paintEngine()->setSystemClip({});
    return image;
}

TEST(CanvasGridText, CopiedCellsShowWhatTheGlyphsShow) {
    std::string text;
    for (int ch = 32; ch < 256; ++ch) text += char(ch);
    text += "58 E0 03 00 50 22 45 01    IC-7300>PC:read freq: 145,225.000 aaaa";
    // Runs that end in blanks, and one of blanks only.
    text += std::string(60, ' ') + "x" + std::string(19, ' ');
    const GridCase cases[] = {
        {"Courier", -13, 0, clBlack, clSilver, 0, 0},     {"Courier", -13, 0, clWindowText, clWindow, 0, 0},
        {"Courier", -11, 0, clRed, clWhite, 0, 0},        {"Courier New", -16, fsBold, clBlack, clSilver, 0, 0},
        {"Courier", -13, fsItalic, clBlack, clWhite, 0, 0}, {"Courier", -13, 0, clBlack, clSilver, 3, 1},
        {"Courier", -13, 0, clBlack, clSilver, 0, -1},    {"Courier", -13, fsUnderline, clBlack, clWhite, 0, 0},
    };
    // The formats of the window's pixels: offscreen and on an X server.
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        for (const GridCase& c : cases) {
            QImage copied = DrawGrid(c, text, false, format);
            QImage drawn = DrawGrid(c, text, true, format);
            ASSERT_EQ(copied.size(), drawn.size());
            int differ = 0;
            for (int y = 0; y < copied.height(); ++y)
                for (int x = 0; x < copied.width(); ++x) differ += copied.pixel(x, y) != drawn.pixel(x, y);
            EXPECT_EQ(differ, 0) << c.Face << " " << c.Height << " style " << int(c.Style) << " shift " << c.Shift
                                 << " format " << int(format);
        }
    }
}

// Cells are copied into the pixels directly: only where the paint may
// touch. The allowed area cuts through cells across and down.
TEST(CanvasGridText, CopiedCellsStayInsideWhatThePaintMayTouch) {
    const GridCase c{"Courier", -13, 0, clBlack, clSilver, 0, 0};
    const std::string text = "58 E0 03 00 50 22 45 01    IC-7300>PC:read freq: 145,225.000 WWWW";
    QImage whole = DrawGrid(c, text, false, QImage::Format_RGB32);
    const QRegion allowed = QRegion(37, 0, 85, whole.height()) + QRegion(0, 15, whole.width(), 3);
    QImage part = DrawGrid(c, text, false, QImage::Format_RGB32, allowed);
    ASSERT_EQ(part.size(), whole.size());
    const QRgb untouched = QColor(Qt::green).rgb();
    int wrong = 0, inked = 0;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) {
            QRgb want = allowed.contains(QPoint(x, y)) ? whole.pixel(x, y) : untouched;
            wrong += part.pixel(x, y) != want;
            inked += allowed.contains(QPoint(x, y)) && want != untouched;
        }
    EXPECT_GT(inked, 0) << "the allowed area shows text";
    EXPECT_EQ(wrong, 0);
}

}  // namespace

// UTF-8 text into the window's 8-bit character set (code page 1252) and
// back: what the set holds comes through, the rest becomes '?'.
TEST(CharacterSet, Utf8TextBecomesTheEightBitSetAndBack) {
    const struct {
        const char* Utf8;
        const char* Ansi;
    } Cases[] = {
        {"IC7300 K\xC3\xBC" "che", "IC7300 K\xFC" "che"},
        {"\xC3\x84\xC3\x84", "\xC4\xC4"},
        {"\xE2\x82\xAC 50", "\x80 50"},                // the euro sign sits at 0x80
        {"\xD0\x96", "?"},                              // Cyrillic: not in the set
        {"\xF0\x9F\x93\xBB radio", "? radio"},          // one character outside the first plane: one '?'
        {"K\xFC" "che", "K?che"},                       // Latin-1, not UTF-8
        {"", ""},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Utf8);
        EXPECT_EQ(Utf8ToAnsi(Case.Utf8), Case.Ansi);
    }
    std::string every;
    for (int c = 1; c < 256; ++c) every += char(c);
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(every)), every) << "every 8-bit character there and back";
    EXPECT_EQ(AnsiToUtf8("K\xFC" "che \x80"), "K\xC3\xBC" "che \xE2\x82\xAC");
}
