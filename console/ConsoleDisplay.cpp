// The console's screen side: measuring the font, the layout of the grid in
// the window, moving the view (scroll bars, keys, tracking) over pixels
// already on screen, the caret, messages, and the paint of the plain grid.
#include "Console.h"

#include <algorithm>
#include <cstdint>

// ---------------------------------------------------------------------------
// Font and metrics

void TConsole::FontChanged(TObject*) {
    // Equal handles: the description is the same, only colours changed.
    if (FFont->Handle() != FLastFont->Handle()) {
        TTextMetric metrics = GetTextMetrics(*FFont);
        uint8_t pitch = metrics.tmPitchAndFamily;
        if (FOptions.Contains(coFixedPitchOnly) && ((pitch & 0x30) == 0 || (pitch & TMPF_FIXED_PITCH))) {
            AnsiString message = "TConsole: " + FFont->Name() + " is not fixed-pitch";
            // Measures the restored typeface in a nested call.
            FFont->SetName(FLastFont->Name());
            throw EInvalidFont(message);
        }
        MetricsChanged(metrics);
        FLastFont->Assign(FFont.get());
    } else {
        // The same description: the colours are all there is to copy. The
        // window changes the background twice a line.
        FLastFont->SetColor(FFont->Color());
        FLastFont->SetBkColor(FFont->BkColor());
    }
    if (Designing()) Clear();
}

void TConsole::MetricsChanged(const TTextMetric& TextMetric) {
    FCellSize = {TextMetric.tmAveCharWidth, TextMetric.tmHeight + TextMetric.tmExternalLeading};
    FAscent = TextMetric.tmAscent;
    FOverhang = std::max(TextMetric.tmOverhang, TextMetric.tmMaxCharWidth - TextMetric.tmAveCharWidth);
    Invalidate();
    UpdateLayout();
}

void TConsole::ResetMetrics() {
    FCellSize = {0, 0};
    FAscent = 0;
    FOverhang = 0;
    // Size 0 is a description that no usable font shares: the next check
    // measures.
    FLastFont->SetHandle(0);
    FLastFont->SetSize(0);
    FontChanged(FFont.get());
}

// ---------------------------------------------------------------------------
// Layout and the view

void TConsole::UpdateLayout() {
    if (!HandleAllocated()) return;
    // Partial columns and rows do not count.
    FVisibleSize.X = FCellSize.X > 0 ? ClientWidth() / FCellSize.X : 0;
    FVisibleSize.Y = FCellSize.Y > 0 ? ClientHeight() / FCellSize.Y : 0;
    FScrollMax.X = std::max(0, FCols - FVisibleSize.X);
    FScrollMax.Y = std::max(0, ViewRows() - FVisibleSize.Y);
    ScrollTo(std::min(FViewOrigin.X, FScrollMax.X), std::min(FViewOrigin.Y, FScrollMax.Y));
    UpdateScrollBars();
}

void TConsole::UpdateScrollBars() {
    if (!HandleAllocated()) return;
    // Never an empty range: both bars are always there.
    SetScrollRange(SB_HORZ, 0, std::max(1, FScrollMax.X), false);
    SetScrollPos(SB_HORZ, FViewOrigin.X, true);
    SetScrollRange(SB_VERT, 0, std::max(1, FScrollMax.Y), false);
    SetScrollPos(SB_VERT, FViewOrigin.Y, true);
}

void TConsole::ScrollTo(int X, int Y) {
    X = std::max(0, std::min(X, FScrollMax.X));
    Y = std::max(0, std::min(Y, FScrollMax.Y));
    if (TPoint{X, Y} == FViewOrigin) return;
    TPoint old = FViewOrigin;
    FViewOrigin = {X, Y};
    if (!HandleAllocated()) return;

    TRect client = ClientRect();
    TRect r = client;
    // Overhanging glyphs at the left edge and the partial bottom row would
    // carry wrong pixels along: they are not moved.
    if (X > old.X) r.Left += FOverhang;
    if (Y > old.Y) r.Bottom = FVisibleSize.Y * FCellSize.Y;
    r = ScrollWindow((old.X - X) * FCellSize.X, (old.Y - Y) * FCellSize.Y, r);

    if (Y != old.Y) {
        SetScrollPos(SB_VERT, Y, true);
        if (Y > old.Y) {
            InvalidateRect(&r);
            Update();
            // Then the strip below the last whole row.
            r.Top = r.Bottom;
            r.Bottom = client.Bottom;
        }
    }
    if (X != old.X) {
        SetScrollPos(SB_HORZ, X, true);
        if (FOverhang > 0) {
            if (X < old.X) {
                r.Left = 0;
                r.Right = std::max(r.Right, FOverhang + (old.X - X) * FCellSize.X);
            } else {
                InvalidateRect(&r);
                Update();
                r = {0, 0, FOverhang, client.Bottom};
            }
        }
    }
    InvalidateRect(&r);
    Update();
}

void TConsole::DoScroll(int Bar, int Code, int Pos) {
    // The user moves the view: the bar shows where it is from now on, and a
    // deferred move of the view is no longer wanted (the origin describes
    // the pixels, so nothing is lost).
    if (FScrollBarTimer->Enabled()) ScrollBarTimerTimer(FScrollBarTimer);
    if (FHistoryLines > 0) {
        TMessage pending;
        PeekMessage(pending, WM_SCROLLBY, WM_SCROLLBY, PM_REMOVE | PM_NOYIELD);
        PeekMessage(pending, WM_TRACKCURSOR, WM_TRACKCURSOR, PM_REMOVE | PM_NOYIELD);
    }
    TPoint origin = FViewOrigin;
    if (Bar == SB_HORZ || Bar == SB_VERT) {
        bool horizontal = Bar == SB_HORZ;
        int& p = horizontal ? origin.X : origin.Y;
        // A horizontal page is half the visible width, a vertical one the
        // whole visible height.
        int page = horizontal ? FVisibleSize.X / 2 : FVisibleSize.Y;
        int max = horizontal ? FScrollMax.X : FScrollMax.Y;
        switch (Code) {
        case SB_LINEUP: p -= 1; break;
        case SB_LINEDOWN: p += 1; break;
        case SB_PAGEUP: p -= page; break;
        case SB_PAGEDOWN: p += page; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: p = Pos; break;
        case SB_TOP: p = 0; break;
        case SB_BOTTOM: p = max; break;
        default: break;
        }
    }
    ScrollTo(origin.X, origin.Y);
    // Scrolled back, the view stays while lines arrive; at the live end
    // it follows them again.
    if (FHistoryLines > 0) FFollowing = FViewOrigin.Y >= LiveEnd();
}

// ---------------------------------------------------------------------------
// Keys and mouse

namespace {

// The navigation keys. Ctrl rows match only the shift state Ctrl alone;
// the others match every other shift state. The first match wins.
struct NavigationKey {
    uint16_t Key;
    bool Ctrl;
    int Bar;
    int Code;
};
constexpr NavigationKey NavigationKeys[] = {
    {VK_LEFT, false, SB_HORZ, SB_LINEUP},   {VK_RIGHT, false, SB_HORZ, SB_LINEDOWN},
    {VK_LEFT, true, SB_HORZ, SB_PAGEUP},    {VK_RIGHT, true, SB_HORZ, SB_PAGEDOWN},
    {VK_HOME, false, SB_HORZ, SB_TOP},      {VK_END, false, SB_HORZ, SB_BOTTOM},
    {VK_UP, false, SB_VERT, SB_LINEUP},     {VK_DOWN, false, SB_VERT, SB_LINEDOWN},
    {VK_PRIOR, false, SB_VERT, SB_PAGEUP},  {VK_NEXT, false, SB_VERT, SB_PAGEDOWN},
    {VK_HOME, true, SB_VERT, SB_TOP},       {VK_END, true, SB_VERT, SB_BOTTOM},
};

}  // namespace

void TConsole::KeyDown(uint16_t& Key, TShiftState Shift) {
    TCustomControl::KeyDown(Key, Shift);
    if (Key == 0) return;
    if (FOptions.Contains(coCheckBreak) && Key == VK_CANCEL) DoBreak();
    bool ctrlOnly = Shift == ssCtrl;
    for (const NavigationKey& k : NavigationKeys) {
        if (k.Key == Key && k.Ctrl == ctrlOnly) {
            // The view moves; the text cursor stays.
            DoScroll(k.Bar, k.Code, 0);
            return;
        }
    }
}

void TConsole::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    SetFocus();
    TCustomControl::MouseDown(Button, Shift, X, Y);
    // With a history, the left button selects lines; Shift extends.
    if (FHistoryLines == 0 || Button != mbLeft) return;
    int row = ViewRowAt(Y);
    Select((Shift & ssShift) && HasSelection() ? FSelAnchor : row, row);
}

void TConsole::MouseMove(TShiftState Shift, int X, int Y) {
    TCustomControl::MouseMove(Shift, X, Y);
    if (FHistoryLines == 0 || !(Shift & ssLeft) || !HasSelection()) return;
    // Dragging past an edge scrolls a row at a time.
    if (Y < 0) DoScroll(SB_VERT, SB_LINEUP, 0);
    if (FCellSize.Y > 0 && Y >= FVisibleSize.Y * FCellSize.Y) DoScroll(SB_VERT, SB_LINEDOWN, 0);
    Select(FSelAnchor, ViewRowAt(Y));
}

// ---------------------------------------------------------------------------
// Caret

bool TConsole::CaretWanted() const { return FReading || FOptions.Contains(coFulltimeCursor); }

void TConsole::ShowCursor() {
    if (!HandleAllocated()) return;
    // A bar one cell wide, its top on the cursor cell's baseline.
    CreateCaret(FCellSize.X, 2);
    SetCaretPos((FCursorPos.X - FViewOrigin.X) * FCellSize.X,
                (HistoryRows() + FCursorPos.Y - FViewOrigin.Y) * FCellSize.Y + FAscent);
    ShowCaret();
}

void TConsole::HideCursor() { DestroyCaret(); }

// ---------------------------------------------------------------------------
// Messages

const TConsole::MessageHandler TConsole::MessageHandlers[] = {
    {WM_CREATE, &TConsole::WMCreate},
    {WM_SIZE, &TConsole::WMSize},
    {WM_HSCROLL, &TConsole::WMHScroll},
    {WM_VSCROLL, &TConsole::WMVScroll},
    {WM_SETFOCUS, &TConsole::WMSetFocus},
    {WM_KILLFOCUS, &TConsole::WMKillFocus},
    {WM_GETDLGCODE, &TConsole::WMGetDlgCode},
    {WM_ERASEBKGND, &TConsole::WMEraseBkgnd},
    {WM_TRACKCURSOR, &TConsole::WMTrackCursor},
    {WM_SCROLLBY, &TConsole::WMScrollBy},
};

void TConsole::WndProc(TMessage& Message) {
    for (const MessageHandler& h : MessageHandlers) {
        if (h.Msg == Message.Msg) {
            (this->*h.Handler)(Message);
            return;
        }
    }
    TCustomControl::WndProc(Message);
}

void TConsole::WMCreate(TMessage& Message) {
    TCustomControl::WndProc(Message);
    // A new window always measures its font.
    ResetMetrics();
}

void TConsole::WMSize(TMessage& Message) {
    bool caret = FFocused && CaretWanted();
    if (caret) HideCursor();
    TCustomControl::WndProc(Message);
    UpdateLayout();
    if (caret) ShowCursor();
}

namespace {

// A thumb position beyond 16 bits is taken from the bar itself.
int ThumbPos(TCustomControl& Control, int Bar, const TMessage& Message) {
    int code = LoWordSigned(Message.WParam);
    bool thumb = code == SB_THUMBTRACK || code == SB_THUMBPOSITION;
    int min = 0, max = 0;
    Control.GetScrollRange(Bar, min, max);
    if (thumb && max > INT16_MAX) return Control.GetScrollTrackPos(Bar);
    return HiWordSigned(Message.WParam);
}

}  // namespace

void TConsole::WMHScroll(TMessage& Message) {
    DoScroll(SB_HORZ, LoWordSigned(Message.WParam), ThumbPos(*this, SB_HORZ, Message));
}

void TConsole::WMVScroll(TMessage& Message) {
    DoScroll(SB_VERT, LoWordSigned(Message.WParam), ThumbPos(*this, SB_VERT, Message));
}

void TConsole::WMSetFocus(TMessage& Message) {
    FFocused = true;
    if (CaretWanted()) ShowCursor();
    TCustomControl::WndProc(Message);
}

void TConsole::WMKillFocus(TMessage& Message) {
    TCustomControl::WndProc(Message);
    if (CaretWanted()) HideCursor();
    FFocused = false;
}

void TConsole::WMGetDlgCode(TMessage& Message) { Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; }

// Painting covers every pixel: nothing to erase.
void TConsole::WMEraseBkgnd(TMessage& Message) { Message.Result = 1; }

// ---------------------------------------------------------------------------
// Paint of the plain grid: only the rows and columns that meet the clip
// box, one text call per row.

void TConsole::Paint() {
    TCanvas* canvas = Canvas();
    canvas->Font()->Assign(FFont.get());
    canvas->Brush()->SetColor(FFont->BkColor());
    int cw = FCellSize.X, lh = FCellSize.Y;
    canvas->SetViewportOrg(-FViewOrigin.X * cw, -FViewOrigin.Y * lh);
    TRect clip = canvas->ClipBox();
    if (cw <= 0 || lh <= 0) {  // not measured yet: nothing to show
        canvas->FillRect(clip);
        return;
    }
    // Start early enough to redraw glyphs that overhang into the clip box.
    int c0 = std::max(FViewOrigin.X, (clip.Left - FOverhang) / cw);
    int c1 = std::min(FCols, (clip.Right + cw) / cw);
    int r0 = std::max(0, clip.Top / lh);
    int r1 = std::min(ViewRows(), (clip.Bottom + lh - 1) / lh);
    bool text = r0 < r1 && c0 < c1;
    // One call fills the clip box and draws the first row.
    canvas->ExtTextOut(c0 * cw, r0 * lh, ETO_OPAQUE, &clip, text ? RowChars(r0) + c0 : nullptr, text ? c1 - c0 : 0,
                       nullptr);
    if (!text) return;
    for (int r = r0 + 1; r < r1; ++r)
        canvas->ExtTextOut(c0 * cw, r * lh, 0, nullptr, RowChars(r) + c0, c1 - c0, nullptr);
}
