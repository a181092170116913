#include "Canvas.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Code page 1252 at 0x80..0x9F; the five unassigned positions keep their
// Latin-1 value. Every other byte is its Latin-1 character.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char16_t CharToUnicode(uint8_t Ch) { return Ch >= 0x80 && Ch < 0xA0 ? Cp1252High[Ch - 0x80] : Ch; }

int UnicodeToChar(char32_t Code) {
    if (Code < 0x80 || (Code >= 0xA0 && Code < 0x100)) return int(Code);
    for (int i = 0; i < 32; ++i)
        if (Cp1252High[i] == Code) return 0x80 + i;
    return -1;
}

AnsiString Utf8ToAnsi(std::string_view Text) {
    AnsiString result;
    for (char32_t code : QString::fromUtf8(Text.data(), qsizetype(Text.size())).toUcs4()) {
        const int ch = UnicodeToChar(code);
        result += ch < 0 ? '?' : char(ch);
    }
    return result;
}

std::string AnsiToUtf8(std::string_view Text) {
    QString text;
    text.reserve(qsizetype(Text.size()));
    for (char c : Text) text += QChar(CharToUnicode(uint8_t(c)));
    return text.toStdString();
}

// What drawing and measuring a font needs, worked out once per description.
struct FontData {
    QFont Font;
    QRawFont Raw;
    std::array<quint32, 256> Glyph{};
    std::array<int, 256> Advance{};
    bool Lines = false;  // underlined or struck out: spaces draw too
    TTextMetric Metric;

    // Where a glyph leaves ink: none (a space), or the columns it reaches
    // from its origin. Looked up as characters are first drawn: reading
    // the outlines of all 256 would slow the start.
    struct Ink {
        bool Blank;
        int Left, Right;
    };
    const Ink& InkOf(uint8_t Ch) const {
        if (!InkKnown[Ch]) {
            QRectF r = Raw.boundingRect(Glyph[Ch]);
            Inks[Ch] = r.isEmpty() ? Ink{true, 0, 0} : Ink{false, int(std::floor(r.left())), int(std::ceil(r.right()))};
            InkKnown[Ch] = true;
        }
        return Inks[Ch];
    }
    bool Blank(uint8_t Ch) const { return InkOf(Ch).Blank; }

private:
    mutable std::array<Ink, 256> Inks{};
    mutable std::bitset<256> InkKnown;
};

namespace {

std::unique_ptr<FontData> MakeFontData(const TFont& Source) {
    auto d = std::make_unique<FontData>();
    d->Font = Source.QtFont();
    d->Raw = QRawFont::fromFont(d->Font);
    QFontMetrics fm(d->Font);
    for (int c = 0; c < 256; ++c) {
        QChar ch(CharToUnicode(uint8_t(c)));
        int n = 1;
        d->Raw.glyphIndexesForChars(&ch, 1, &d->Glyph[c], &n);
        d->Advance[c] = fm.horizontalAdvance(ch);
    }
    d->Lines = d->Font.underline() || d->Font.strikeOut();
    TTextMetric& m = d->Metric;
    m.tmAscent = fm.ascent();
    m.tmDescent = fm.descent();
    m.tmHeight = m.tmAscent + m.tmDescent;
    m.tmInternalLeading = std::max(0, m.tmHeight - QFontInfo(d->Font).pixelSize());
    m.tmExternalLeading = std::max(0, fm.leading());
    m.tmAveCharWidth = d->Advance['x'];
    m.tmMaxCharWidth = *std::max_element(d->Advance.begin() + 0x20, d->Advance.end());
    m.tmWeight = d->Font.bold() ? 700 : 400;
    m.tmItalic = d->Font.italic();
    m.tmCharSet = Source.Charset();
    // Fixed pitch is what a character grid needs: every printable ASCII
    // character advances the same.
    bool fixed = std::all_of(d->Advance.begin() + 0x20, d->Advance.begin() + 0x7F,
                             [&](int a) { return a == d->Advance[0x20]; });
    QString family = QFontInfo(d->Font).family();
    bool serif = family.contains("Serif") && !family.contains("Sans");
    m.tmPitchAndFamily = uint8_t((fixed ? FF_MODERN : serif ? FF_ROMAN : FF_SWISS) | TMPF_VECTOR |
                                 TMPF_TRUETYPE | (fixed ? 0 : TMPF_FIXED_PITCH));
    return d;
}

// Font data for the GUI thread, one entry per description for the life of
// the process, like the handles themselves.
const FontData& FontDataOf(const TFont& Font) {
    static std::map<HFONT, std::unique_ptr<FontData>> cache;
    HFONT handle = Font.Handle();
    if (handle == StockFixedFont()) {
        // A handle put in place stands for no description of its own here.
        static std::unique_ptr<FontData> stock;
        TFont fixed;
        fixed.SetName("Courier New");
        fixed.SetPitch(TFontPitch::fpFixed);
        if (!stock) stock = MakeFontData(fixed);
        return *stock;
    }
    auto& entry = cache[handle];
    if (!entry) entry = MakeFontData(Font);
    return *entry;
}

// Text of a character grid, drawn a cell at a time from cells drawn once:
// a run is then a copy of ready pixels instead of glyph shapes blended anew
// on every paint. A sheet holds the 256 cells of one font in one pair of
// colours at one cell size, drawn as they are first needed.
struct CellSheet {
    const FontData* Font;
    QRgb Text, Back;
    int Width, Height, Baseline, Shift;
    QImage::Format Format;
    QImage Cells;
    std::bitset<256> Ready;

    bool Is(const FontData* f, QRgb t, QRgb b, int w, int h, int base, int shift, QImage::Format format) const {
        return Font == f && Text == t && Back == b && Width == w && Height == h && Baseline == base &&
               Shift == shift && Format == format;
    }

    // The cell's first pixel; its rows follow at the sheet's line stride.
    const uchar* Cell(uint8_t Ch) {
        if (!Ready[Ch]) {
            QPainter p(&Cells);
            QRect cell(Ch * Width, 0, Width, Height);
            p.fillRect(cell, QColor::fromRgb(Back));
            if (!Font->Blank(Ch)) {
                QGlyphRun run;
                run.setRawFont(Font->Raw);
                run.setGlyphIndexes({Font->Glyph[Ch]});
                run.setPositions({QPointF(cell.left() + Shift, Baseline)});
                p.setPen(QColor::fromRgb(Text));
                p.setClipRect(cell);
                p.drawGlyphRun(QPointF(0, 0), run);
            }
            Ready[Ch] = true;
        }
        return Cells.constBits() + size_t(Ch) * size_t(Width) * 4;
    }
};

// Lays the cells side by side, row by row. The common cell widths get
// copies of a fixed size, which the compiler turns into a few moves.
template <int W>
void CopyRowsOf(uint32_t* To, size_t ToLine, const std::vector<const uint32_t*>& Cells, size_t FromLine, int Height) {
    for (int y = 0; y < Height; ++y, To += ToLine) {
        uint32_t* out = To;
        for (const uint32_t* cell : Cells) {
            std::memcpy(out, cell + size_t(y) * FromLine, W * 4);
            out += W;
        }
    }
}

void CopyRows(uint32_t* To, size_t ToLine, const std::vector<const uint32_t*>& Cells, size_t FromLine, int Width,
              int Height) {
    switch (Width) {
    case 6: return CopyRowsOf<6>(To, ToLine, Cells, FromLine, Height);
    case 7: return CopyRowsOf<7>(To, ToLine, Cells, FromLine, Height);
    case 8: return CopyRowsOf<8>(To, ToLine, Cells, FromLine, Height);
    case 9: return CopyRowsOf<9>(To, ToLine, Cells, FromLine, Height);
    case 10: return CopyRowsOf<10>(To, ToLine, Cells, FromLine, Height);
    }
    for (int y = 0; y < Height; ++y, To += ToLine)
        for (size_t i = 0; i < Cells.size(); ++i)
            std::memcpy(To + i * size_t(Width), Cells[i] + size_t(y) * FromLine, size_t(Width) * 4);
}

CellSheet& SheetFor(const FontData* Font, QRgb Text, QRgb Back, int Width, int Height, int Baseline, int Shift,
                    QImage::Format Format) {
    // A console uses two or three; a few more are kept.
    thread_local std::vector<std::unique_ptr<CellSheet>> sheets;
    for (auto it = sheets.begin(); it != sheets.end(); ++it) {
        if ((*it)->Is(Font, Text, Back, Width, Height, Baseline, Shift, Format)) {
            std::rotate(sheets.begin(), it, it + 1);
            return *sheets.front();
        }
    }
    if (sheets.size() >= 8) sheets.pop_back();
    auto sheet = std::make_unique<CellSheet>(CellSheet{Font, Text, Back, Width, Height, Baseline, Shift, Format,
                                                       QImage(256 * Width, Height, Format), {}});
    sheets.insert(sheets.begin(), std::move(sheet));
    return *sheets.front();
}

}  // namespace

TTextMetric GetTextMetrics(const TFont& Font) { return FontDataOf(Font).Metric; }

// ---------------------------------------------------------------------------

void TBrush::SetColor(TColor Value) {
    FColor = Value;
    if (OnChange.Assigned()) OnChange(this);
}

TCanvas::TCanvas(QPainter& Painter, const QRegion& Clip)
    : FPainter(Painter), FClip(Clip), FFont(std::make_unique<TFont>()), FBrush(std::make_unique<TBrush>()) {
    FFont->OnChange = Method<&TCanvas::FontChanged>(this);
    FBrush->OnChange = Method<&TCanvas::BrushChanged>(this);
    FontChanged(nullptr);
}

TCanvas::~TCanvas() = default;

void TCanvas::FontChanged(TObject*) {
    // Looked up when text is drawn with it: a paint that selects its own
    // fonts never needs the canvas's default one.
    FSelected = nullptr;
    SetTextColor(FFont->Color());
}

void TCanvas::BrushChanged(TObject*) {
    SetBkColor(FBrush->Color());
    FBkMode = OPAQUE;
}

void TCanvas::SetViewportOrg(int X, int Y) { FOrigin = {X, Y}; }

QRect TCanvas::ToDevice(const TRect& R) const {
    return QRect(R.Left + FOrigin.X, R.Top + FOrigin.Y, R.Width(), R.Height());
}

TRect TCanvas::ClipBox() const {
    QRect r = FClip.boundingRect();
    return {r.left() - FOrigin.X, r.top() - FOrigin.Y, r.right() + 1 - FOrigin.X, r.bottom() + 1 - FOrigin.Y};
}

void TCanvas::FillRect(const TRect& Rect) {
    if (!Rect.IsEmpty()) FPainter.fillRect(ToDevice(Rect), ToQColor(FBrush->Color()));
}

void TCanvas::SelectFont(const TFont& Font) { FSelected = &FontDataOf(Font); }

bool TCanvas::CopyCells(int X, int Baseline, const TRect& Rect, const char* Text, int Count, int Width) {
    const FontData& font = *FSelected;
    int shift = X - Rect.Left;
    int height = Rect.Height();
    // Only where drawing cell by cell gives the same pixels as the run: no
    // glyph reaches out of its cell, nothing but plain copying on a raster
    // image of 32-bit pixels.
    if (font.Lines || height <= 0) return false;
    for (int i = 0; i < Count; ++i) {
        uint8_t ch = uint8_t(Text[i]);
        const FontData::Ink& ink = font.InkOf(ch);
        if (shift + ink.Left < 0 || shift + ink.Right > Width) return false;
    }
    QPaintEngine* engine = FPainter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || FPainter.hasClipping() ||
        FPainter.compositionMode() != QPainter::CompositionMode_SourceOver || !FPainter.transform().isIdentity())
        return false;
    // Where a widget sits in its window: a whole-pixel offset.
    const QTransform& toDevice = FPainter.deviceTransform();
    if (toDevice.type() > QTransform::TxTranslate || toDevice.dx() != int(toDevice.dx()) ||
        toDevice.dy() != int(toDevice.dy()))
        return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image || device->devicePixelRatioF() != 1.0) return false;
    QImage& image = *static_cast<QImage*>(device);
    QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return false;

    // Blank cells at the end (the rest of a row) are a plain fill.
    int inked = Count;
    while (inked > 0 && font.Blank(uint8_t(Text[inked - 1]))) --inked;
    if (inked < Count) {
        QRect device = ToDevice(Rect);
        FPainter.fillRect(device.adjusted(inked * Width, 0, 0, 0), FBkColor);
        if (inked == 0) return true;
        Count = inked;
    }
    CellSheet& sheet = SheetFor(&font, FTextColor.rgb(), FBkColor.rgb(), Width, height, Baseline - Rect.Top, shift,
                                format);
    thread_local std::vector<const uint32_t*> cells;
    cells.resize(size_t(Count));
    for (int i = 0; i < Count; ++i) cells[size_t(i)] = reinterpret_cast<const uint32_t*>(sheet.Cell(uint8_t(Text[i])));
    // Every pixel is opaque: the cells go straight into the device's
    // pixels, inside what this paint may touch (the system clip: the
    // widget's part of the window that is being painted).
    const QRect target = QRect(ToDevice(Rect).topLeft(), QSize(Count * Width, height))
                             .translated(int(toDevice.dx()), int(toDevice.dy()));
    QRegion area = QRegion(target) & image.rect();
    if (const QRegion system = engine->systemClip(); !system.isEmpty()) area &= system;
    const size_t line = size_t(image.bytesPerLine()) / 4;
    const size_t cellLine = size_t(sheet.Cells.bytesPerLine()) / 4;
    uint32_t* pixels = reinterpret_cast<uint32_t*>(image.bits());
    for (const QRect& r : area) {
        if (r == target) {
            CopyRows(pixels + size_t(r.top()) * line + size_t(r.left()), line, cells, cellLine, Width, height);
            continue;
        }
        for (int y = r.top(); y <= r.bottom(); ++y) {
            uint32_t* out = pixels + size_t(y) * line;
            const size_t cellRow = size_t(y - target.top()) * cellLine;
            for (int x = r.left(); x <= r.right();) {
                const int i = (x - target.left()) / Width, offset = (x - target.left()) % Width;
                const int n = std::min(Width - offset, r.right() + 1 - x);
                std::memcpy(out + x, cells[size_t(i)] + cellRow + size_t(offset), size_t(n) * 4);
                x += n;
            }
        }
    }
    return true;
}

void TCanvas::ExtTextOut(int X, int Y, unsigned Options, const TRect* Rect, const char* Text, int Count,
                         const int* Dx) {
    if (!FSelected) SelectFont(*FFont);
    const FontData& font = *FSelected;
    int baseline = (FAlign & TA_BASELINE) == TA_BASELINE ? Y : Y + font.Metric.tmAscent;
    int top = baseline - font.Metric.tmAscent;

    // A grid's run: clipped, opaque, every character one cell wide.
    if ((Options & ETO_OPAQUE) && (Options & ETO_CLIPPED) && Rect && Dx && Count > 0 &&
        Rect->Width() == Count * Dx[0] && std::all_of(Dx, Dx + Count, [&](int d) { return d == Dx[0]; }) &&
        CopyCells(X, baseline, *Rect, Text, Count, Dx[0]))
        return;

    // Glyphs that leave no ink are not drawn; the background is filled
    // anyway. The lists are kept from call to call: a console draws many
    // runs per paint.
    thread_local QList<quint32> glyphs;
    thread_local QList<QPointF> positions;
    glyphs.resize(0);
    positions.resize(0);
    int x = X;
    for (int i = 0; i < Count; ++i) {
        uint8_t ch = uint8_t(Text[i]);
        if (font.Lines || !font.Blank(ch)) {
            glyphs.append(font.Glyph[ch]);
            positions.append(QPointF(x + FOrigin.X, baseline + FOrigin.Y));
        }
        x += Dx ? Dx[i] : font.Advance[ch];
    }

    if ((Options & ETO_OPAQUE) && Rect)
        FPainter.fillRect(ToDevice(*Rect), FBkColor);
    else if (FBkMode == OPAQUE && Count > 0)
        FPainter.fillRect(ToDevice({X, top, x, top + font.Metric.tmHeight}), FBkColor);
    if (glyphs.isEmpty()) return;

    {
        QGlyphRun run;
        run.setRawFont(font.Raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        run.setUnderline(font.Font.underline());
        run.setStrikeOut(font.Font.strikeOut());
        FPainter.setPen(FTextColor);
        if ((Options & ETO_CLIPPED) && Rect) {
            if (FPainter.hasClipping()) {
                FPainter.save();
                FPainter.setClipRect(ToDevice(*Rect), Qt::IntersectClip);
                FPainter.drawGlyphRun(QPointF(0, 0), run);
                FPainter.restore();
            } else {
                // Cheaper than saving and restoring the whole state.
                FPainter.setClipRect(ToDevice(*Rect));
                FPainter.drawGlyphRun(QPointF(0, 0), run);
                FPainter.setClipping(false);
            }
        } else {
            FPainter.drawGlyphRun(QPointF(0, 0), run);
        }
    }
    // The run has let go of the lists: the next call fills them in place.
}
