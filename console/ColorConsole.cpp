// The colour console: every cell keeps the attribute (font description,
// text and background colour) that the font had when the cell was written,
// held once each in a reference-counted table.
#include "Console.h"

#include <algorithm>

namespace {

int MulDiv(int a, int b, int c) {
    if (c == 0) return 0;
    long long p = (long long)a * b;
    long long half = c / 2;
    return int(p >= 0 ? (p + half) / c : (p - half) / c);
}

}  // namespace

// ---------------------------------------------------------------------------
// TAttr

TAttr::TAttr(TFixedFont* Font) {
    Assign(Font);
    TTextMetric metrics = GetTextMetrics(*this);
    FXOffset = int8_t(MulDiv(metrics.tmDescent, metrics.tmOverhang, metrics.tmAscent));
}

// ---------------------------------------------------------------------------
// TAttrManager

TAttrManager::~TAttrManager() { Clear(); }

bool TAttrManager::Matches(const TAttr& Attr, const TFixedFont& Font) {
    return Attr.Color() == Font.Color() && Attr.BkColor() == Font.BkColor() && Attr.Handle() == Font.Handle();
}

int TAttrManager::AttrIndex(TFixedFont* Font) {
    if (FLastAttr && Matches(*FLastAttr, *Font)) return FLastIndex;
    for (int i = 0; i < Count(); ++i) {
        TAttr* attr = GetAttr(i);
        if (attr && Matches(*attr, *Font)) {
            FLastAttr = attr;
            FLastIndex = i;
            return i;
        }
    }
    int index = AllocSlot();
    SetAttr(index, new TAttr(Font));
    return index;
}

TAttr* TAttrManager::GetAttr(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    const auto* attr = std::get_if<std::unique_ptr<TAttr>>(&FList[size_t(Index)]);
    return attr ? attr->get() : nullptr;
}

void TAttrManager::SetAttr(int Index, TAttr* Attr) {
    if (Attr) {
        std::unique_ptr<TAttr> owned(Attr);
        if (Index == Count())
            FList.emplace_back(std::move(owned));
        else
            FList.at(size_t(Index)) = std::move(owned);
    } else {
        FList.at(size_t(Index)) = std::unique_ptr<TAttr>();
        FreeSlot(Index);
    }
    FLastIndex = Index;
    FLastAttr = Attr;
}

void TAttrManager::AddRefs(int Index, int Delta) {
    TAttr* attr = GetAttr(Index);
    attr->FRefCount = uint32_t(int64_t(attr->FRefCount) + Delta);
    if (attr->FRefCount == 0) SetAttr(Index, nullptr);
}

int TAttrManager::AllocSlot() {
    if (FFreeHead < 0) return Count();
    int index = FFreeHead;
    FFreeHead = std::get<TFreeLink>(FList[size_t(index)]).Next;
    return index;
}

void TAttrManager::FreeSlot(int Index) {
    FList.at(size_t(Index)) = TFreeLink{FFreeHead};
    FFreeHead = Index;
}

void TAttrManager::Clear() {
    FList.clear();
    FLastIndex = 0;
    FLastAttr = nullptr;
    FFreeHead = -1;
}

// ---------------------------------------------------------------------------
// TColorConsole

TColorConsole::TColorConsole(TComponent* AOwner) : TConsole(AOwner), FAttrManager(std::make_unique<TAttrManager>()) {
    // The base constructor allocated the character cells before this part
    // of the object existed; now every cell also gets its attribute.
    AllocBuffer();
}

TColorConsole::~TColorConsole() = default;

void TColorConsole::AllocBuffer() {
    TConsole::AllocBuffer();
    std::vector<uint32_t> attrs(size_t(FCols) * size_t(FRows));
    std::vector<int> widths(static_cast<size_t>(FCols));
    FRowAttrs.assign(size_t(FCols), 0);
    FAttrBuffer.swap(attrs);
    FCellWidths.swap(widths);
    FAttrManager->Clear();
    int a = FAttrManager->AttrIndex(FFont.get());
    std::fill(FAttrBuffer.begin(), FAttrBuffer.end(), uint32_t(a));
    FAttrManager->AddRefs(a, FCols * FRows);
    std::fill(FCellWidths.begin(), FCellWidths.end(), FCellSize.X);
}

void TColorConsole::StampAttr(int X, int Y, uint32_t Count) {
    const uint32_t a = uint32_t(FAttrManager->AttrIndex(FFont.get()));
    // Cells that hold the attribute already keep their reference; the new
    // attribute gains before an old one drops, and is never the one dropped,
    // so it cannot reach zero on the way.
    while (Count > 0 && Y < FRows) {
        uint32_t n = std::min<uint32_t>(Count, uint32_t(FCols - X));
        Count -= n;
        uint32_t* p = AttrAt(X, Y);
        // Old references go once per run of equal old attributes.
        while (n > 0) {
            const uint32_t old = p[0];
            uint32_t k = 1;
            while (k < n && p[k] == old) ++k;
            if (old != a) {
                std::fill(p, p + k, a);
                FAttrManager->AddRefs(int(a), int(k));
                FAttrManager->AddRefs(int(old), -int(k));
            }
            p += k;
            n -= k;
        }
        X = 0;
        ++Y;
    }
}

void TColorConsole::KeepRow(int Y, THistoryRow& Row) {
    // The row's attributes as runs; the kept cells hold their references.
    const uint32_t* p = AttrAt(0, Y);
    for (int c = 0; c < FCols;) {
        uint32_t k = 1;
        while (c + int(k) < FCols && p[c + int(k)] == p[c]) ++k;
        Row.Attrs.push_back({k, p[c]});
        FAttrManager->AddRefs(int(p[c]), int(k));
        c += int(k);
    }
    Row.Attrs.shrink_to_fit();
    TConsole::KeepRow(Y, Row);
}

void TColorConsole::ReleaseRow(THistoryRow& Row) {
    TConsole::ReleaseRow(Row);
    for (const THistoryRow::TRun& run : Row.Attrs) FAttrManager->AddRefs(int(run.Attr), -int(run.Count));
}

void TColorConsole::WriteChars(int X, int Y, const char* Buffer, uint32_t Count) {
    if (Count > 0) StampAttr(X, Y, Count);
    TConsole::WriteChars(X, Y, Buffer, Count);
}

void TColorConsole::FillChars(int X, int Y, char Ch, uint32_t Count) {
    if (Count > 0) StampAttr(X, Y, Count);
    TConsole::FillChars(X, Y, Ch, Count);
}

void TColorConsole::MetricsChanged(const TTextMetric& TextMetric) {
    if (FLastFont->Size() == FFont->Size()) {
        // Same size, another face or style: the cell grows to hold both.
        int overhang = std::max(FOverhang, std::max(TextMetric.tmOverhang,
                                                     TextMetric.tmMaxCharWidth - TextMetric.tmAveCharWidth));
        TPoint cell{std::max(FCellSize.X, TextMetric.tmAveCharWidth),
                    std::max(FCellSize.Y, TextMetric.tmHeight + TextMetric.tmExternalLeading)};
        int ascent = std::max(FAscent, TextMetric.tmAscent);
        if (overhang == FOverhang && cell == FCellSize && ascent == FAscent) return;
        FOverhang = overhang;
        FCellSize = cell;
        FAscent = ascent;
        std::fill(FCellWidths.begin(), FCellWidths.end(), FCellSize.X);
        UpdateLayout();
        Invalidate();
        return;
    }
    // A new size: every attribute takes it, and the cell is this font's.
    for (int i = 0; i < FAttrManager->Count(); ++i)
        if (TAttr* attr = FAttrManager->GetAttr(i)) attr->SetHeight(FFont->Height());
    std::fill(FCellWidths.begin(), FCellWidths.end(), TextMetric.tmAveCharWidth);
    TConsole::MetricsChanged(TextMetric);
}

// Draws each row in runs of equal attribute; each run fills its own cells'
// background, and font and colours change only between different runs.
void TColorConsole::Paint() {
    TCanvas* canvas = Canvas();
    int cw = FCellSize.X, lh = FCellSize.Y;
    canvas->SetViewportOrg(-FViewOrigin.X * cw, -FViewOrigin.Y * lh);
    TRect r = canvas->ClipBox();
    canvas->Brush()->SetColor(Color());
    if (cw <= 0 || lh <= 0) {  // not measured yet: nothing to show
        canvas->FillRect(r);
        return;
    }
    int c0 = std::max(FViewOrigin.X, (r.Left - FOverhang) / cw);
    int c1 = std::min(FCols, (r.Right + cw) / cw);
    int r0 = std::max(0, r.Top / lh);
    int rows = ViewRows();
    int r1 = std::min(rows, (r.Bottom + lh - 1) / lh);

    // Beyond the last column and below the last row: the control's colour.
    if (FCols * cw < r.Right) {
        canvas->FillRect({FCols * cw, r.Top, r.Right, r.Bottom});
        r.Right = FCols * cw;
    }
    if (rows * lh < r.Bottom) canvas->FillRect({r.Left, rows * lh, r.Right, r.Bottom});

    canvas->SetBkMode(OPAQUE);
    canvas->SetTextAlign(TA_BASELINE);
    int64_t current = -1;
    TAttr* attr = nullptr;
    const int history = HistoryRows();
    for (int row = r0; row < r1; ++row) {
        int top = row * lh;
        int x = c0 * cw;
        const uint32_t* attrs;
        const char* text = RowChars(row) + c0;
        if (row < history) {
            // A kept row: its runs spread over the cells.
            uint32_t* cell = FRowAttrs.data();
            for (const THistoryRow::TRun& run : FHistory[size_t(row)].Attrs) cell = std::fill_n(cell, run.Count, run.Attr);
            attrs = FRowAttrs.data() + c0;
        } else {
            attrs = AttrAt(c0, row - history);
        }
        // Selected lines show in the selection's colours.
        const bool selected = RowSelected(row);
        for (int c = 0; c < c1 - c0;) {
            uint32_t a = attrs[c];
            int k = 1;
            while (c + k < c1 - c0 && attrs[c + k] == a) ++k;
            const int64_t wanted = selected ? -2 - int64_t(a) : int64_t(a);
            if (wanted != current) {
                attr = FAttrManager->GetAttr(int(a));
                canvas->SelectFont(*attr);
                canvas->SetTextColor(selected ? clHighlightText : attr->Color());
                canvas->SetBkColor(selected ? clHighlight : attr->BkColor());
                current = wanted;
            }
            TRect cells{x, top, x + k * cw, top + lh};
            canvas->ExtTextOut(x - attr->FXOffset, top + FAscent, ETO_CLIPPED | ETO_OPAQUE, &cells, text + c, k,
                               FCellWidths.data());
            x += k * cw;
            c += k;
        }
    }
}
