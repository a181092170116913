#include "Canvas.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <array>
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

// What drawing and measuring a font needs, worked out once per description.
struct FontData {
    QFont Font;
    QRawFont Raw;
    std::array<quint32, 256> Glyph{};
    std::array<int, 256> Advance{};
    std::array<bool, 256> Blank{};  // the glyph leaves no ink (a space)
    bool Lines = false;             // underlined or struck out: spaces draw too
    TTextMetric Metric;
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
        d->Blank[c] = d->Raw.boundingRect(d->Glyph[c]).isEmpty();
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
    SelectFont(*FFont);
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

void TCanvas::ExtTextOut(int X, int Y, unsigned Options, const TRect* Rect, const char* Text, int Count,
                         const int* Dx) {
    const FontData& font = *FSelected;
    int baseline = (FAlign & TA_BASELINE) == TA_BASELINE ? Y : Y + font.Metric.tmAscent;
    int top = baseline - font.Metric.tmAscent;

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
        if (!font.Blank[ch] || font.Lines) {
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
