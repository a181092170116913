// Text metrics and the drawing canvas of the GUI toolkit layer: a thin
// device context over QPainter with the text calls that character-cell
// controls draw with.
#pragma once

#include "Graphics.h"

#include <QRegion>

#include <memory>
#include <string>
#include <string_view>

class QPainter;

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRect&) const = default;
};

// The pitch-and-family byte. Beware the historical name: TMPF_FIXED_PITCH
// set means the font has VARIABLE pitch.
constexpr uint8_t TMPF_FIXED_PITCH = 0x01;
constexpr uint8_t TMPF_VECTOR = 0x02;
constexpr uint8_t TMPF_TRUETYPE = 0x04;
constexpr uint8_t FF_ROMAN = 0x10;
constexpr uint8_t FF_SWISS = 0x20;
constexpr uint8_t FF_MODERN = 0x30;

// Text metrics of a font on the screen, in pixels.
struct TTextMetric {
    int tmHeight = 0;  // ascent + descent
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;  // the advance of 'x'
    int tmMaxCharWidth = 0;  // the widest advance of the 8-bit character set
    int tmWeight = 0;
    int tmOverhang = 0;  // always 0 for scalable fonts
    uint8_t tmItalic = 0;
    uint8_t tmPitchAndFamily = 0;
    uint8_t tmCharSet = 0;
};

// The metrics of Font as the screen draws it.
TTextMetric GetTextMetrics(const TFont& Font);

// 8-bit text is the Windows Western character set (code page 1252).
char16_t CharToUnicode(uint8_t Ch);
// The 8-bit character of a Unicode character; -1 where the set has none.
int UnicodeToChar(char32_t Code);
// UTF-8 text in the 8-bit set: a character that the set lacks, and a byte
// that is not UTF-8, becomes '?'.
AnsiString Utf8ToAnsi(std::string_view Text);
// 8-bit text as UTF-8.
std::string AnsiToUtf8(std::string_view Text);

// ExtTextOut options, text alignment and background modes.
constexpr unsigned ETO_OPAQUE = 0x0002;
constexpr unsigned ETO_CLIPPED = 0x0004;
constexpr unsigned TA_TOP = 0;
constexpr unsigned TA_BASELINE = 24;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

class TBrush : public TPersistent {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TNotifyEvent OnChange;
    AnsiString ClassName() const override { return "TBrush"; }

private:
    TColor FColor = clWhite;
};

struct FontData;

// A canvas lives while one paint runs. Coordinates are logical: device
// pixels of the painted widget less the viewport origin.
class TCanvas : public TObject {
public:
    TCanvas(QPainter& Painter, const QRegion& Clip);
    ~TCanvas() override;

    // Assigning the font selects it and takes its colour as text colour;
    // setting the brush colour makes it the background colour of opaque
    // text output.
    TFont* Font() const { return FFont.get(); }
    TBrush* Brush() const { return FBrush.get(); }

    void SetViewportOrg(int X, int Y);
    TPoint ViewportOrg() const { return FOrigin; }
    // The smallest rectangle around the area being painted.
    TRect ClipBox() const;
    // Fills with the brush colour.
    void FillRect(const TRect& Rect);

    void SelectFont(const TFont& Font);
    void SetTextColor(TColor Color) { FTextColor = ToQColor(Color); }
    void SetBkColor(TColor Color) { FBkColor = ToQColor(Color); }
    void SetBkMode(int Mode) { FBkMode = Mode; }
    void SetTextAlign(unsigned Align) { FAlign = Align; }

    // Draws Count characters from (X, Y), the top left or the baseline
    // start as the alignment says. Dx gives each character's advance; without
    // it each advances by the font's own whole-pixel width. ETO_OPAQUE fills
    // Rect with the background colour first, ETO_CLIPPED keeps the glyphs
    // inside Rect. Without ETO_OPAQUE, opaque mode fills the text's own box.
    void ExtTextOut(int X, int Y, unsigned Options, const TRect* Rect, const char* Text, int Count,
                    const int* Dx);

    AnsiString ClassName() const override { return "TCanvas"; }

private:
    // A run of equal cells copied from cells drawn once; false where that
    // would not give the same pixels.
    bool CopyCells(int X, int Baseline, const TRect& Rect, const char* Text, int Count, int Width);
    void FontChanged(TObject* Sender);
    void BrushChanged(TObject* Sender);
    QRect ToDevice(const TRect& R) const;

    QPainter& FPainter;
    QRegion FClip;
    TPoint FOrigin;
    std::unique_ptr<TFont> FFont;
    std::unique_ptr<TBrush> FBrush;
    const FontData* FSelected = nullptr;
    QColor FTextColor = Qt::black;
    QColor FBkColor = Qt::white;
    int FBkMode = OPAQUE;
    unsigned FAlign = TA_TOP;
};
