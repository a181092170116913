#include "Graphics.h"

#include <QApplication>
#include <QPalette>

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

constexpr int PixelsPerInch = 96;

int MulDiv(int a, int b, int c) {
    long long p = (long long)a * b;
    long long half = c / 2;
    return int(p >= 0 ? (p + half) / c : (p - half) / c);
}

struct SystemColor {
    int Index;
    QPalette::ColorRole Role;
};
constexpr SystemColor SystemColors[] = {
    {5, QPalette::Base},    // window background
    {8, QPalette::Text},    // window text
    {13, QPalette::Highlight},
    {14, QPalette::HighlightedText},
    {15, QPalette::Button}, // button face
};

}  // namespace

uint32_t ColorToRGB(TColor Color) {
    if ((uint32_t(Color) & 0xFF000000u) != 0xFF000000u) return uint32_t(Color) & 0xFFFFFFu;
    int index = Color & 0xFF;
    QPalette palette = QApplication::palette();
    QColor c = Qt::black;
    for (const SystemColor& s : SystemColors)
        if (s.Index == index) c = palette.color(QPalette::Active, s.Role);
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

QColor ToQColor(TColor Color) {
    uint32_t rgb = ColorToRGB(Color);
    return QColor(int(rgb & 0xFF), int(rgb >> 8 & 0xFF), int(rgb >> 16 & 0xFF));
}

// ---------------------------------------------------------------------------
// Font handles: one per distinct description, for the life of the process.

namespace {

constexpr HFONT StockFixed = 1;

HFONT HandleOf(const TFont::Description& d) {
    static std::mutex lock;
    static std::map<TFont::Description, HFONT> handles;
    std::lock_guard guard(lock);
    auto [it, added] = handles.try_emplace(d, 0);
    if (added) it->second = StockFixed + handles.size();
    return it->second;
}

}  // namespace

HFONT StockFixedFont() { return StockFixed; }

TFont::TFont() = default;

template <class T>
void TFont::SetField(T Description::*Field, const T& Value) {
    if (FDesc.*Field == Value && FHandle == 0) return;
    FDesc.*Field = Value;
    FHandle = 0;
    FDescHandle = 0;
    Changed();
}

void TFont::SetName(const AnsiString& Value) {
    if (!Value.empty()) SetField(&Description::Name, Value);
}

void TFont::SetHeight(int Value) { SetField(&Description::Height, Value); }

int TFont::Size() const { return -MulDiv(FDesc.Height, 72, PixelsPerInch); }

void TFont::SetSize(int Value) { SetHeight(-MulDiv(Value, PixelsPerInch, 72)); }

void TFont::SetStyle(TFontStyles Value) { SetField(&Description::Style, Value); }

void TFont::SetPitch(TFontPitch Value) { SetField(&Description::Pitch, Value); }

void TFont::SetCharset(uint8_t Value) { SetField(&Description::Charset, Value); }

void TFont::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Changed();
}

HFONT TFont::LookUpHandle() const { return FDescHandle = HandleOf(FDesc); }

void TFont::SetHandle(HFONT Value) {
    FHandle = Value;
    Changed();
}

QFont TFont::QtFont() const {
    // The classic dialog face is missing on most systems; the faces of its
    // width are the right stand-ins, where the generic fallback would be
    // wider and cut captions short.
    static const bool substituted = [] {
        QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arimo", "Arial"});
        return true;
    }();
    (void)substituted;
    QFont f(QString::fromStdString(FDesc.Name));
    if (FDesc.Height != 0) f.setPixelSize(std::abs(FDesc.Height));
    f.setBold(FDesc.Style & fsBold);
    f.setItalic(FDesc.Style & fsItalic);
    f.setUnderline(FDesc.Style & fsUnderline);
    f.setStrikeOut(FDesc.Style & fsStrikeOut);
    if (FDesc.Pitch == TFontPitch::fpFixed) f.setFixedPitch(true);
    // Should fontconfig know no face of the name, a fixed-pitch face must
    // stand in for the classic typewriter faces, never a proportional one.
    if (FDesc.Pitch == TFontPitch::fpFixed || FDesc.Name == "Courier" || FDesc.Name == "Courier New")
        f.setStyleHint(QFont::TypeWriter);
    return f;
}

void TFont::Assign(TPersistent* Source) {
    if (auto* font = dynamic_cast<TFont*>(Source)) {
        FDesc = font->FDesc;
        FHandle = font->FHandle;
        FDescHandle = font->FDescHandle;
        FColor = font->FColor;
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

void TFont::Changed() {
    if (OnChange.Assigned()) OnChange(this);
}
