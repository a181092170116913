// The console's character grid and its write path: the circular row
// buffer, control characters, wrapping, scrolling rows away, repaint
// bookkeeping and the deferred view requests.
#include "Console.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// TFixedFont

TFixedFont::TFixedFont() { SetName("Courier New"); }

void TFixedFont::SetBkColor(TColor Value) {
    FBkColor = Value;
    Changed();
}

void TFixedFont::Assign(TPersistent* Source) {
    TColor previous = FBkColor;
    if (auto* fixed = dynamic_cast<TFixedFont*>(Source)) FBkColor = fixed->FBkColor;
    try {
        TFont::Assign(Source);
    } catch (...) {
        FBkColor = previous;
        throw;
    }
}

// ---------------------------------------------------------------------------
// Construction and settings

TConsole::TConsole(TComponent* AOwner) : TCustomControl(AOwner) {
    SetBounds(Left(), Top(), 160, 88);
    FScrollBarTimer = new TTimer(this);
    FScrollBarTimer->SetEnabled(false);
    FScrollBarTimer->SetInterval(ScrollBarPace);
    FScrollBarTimer->OnTimer = Method<&TConsole::ScrollBarTimerTimer>(this);
    SetOptions(DefaultConsoleOptions);
    // Opaque: the window's viewport paints every pixel itself.
    FRows = 25;
    FCols = 80;
    SetParentColor(false);
    SetColor(clWindow);
    // The stock handle is never that of a described font, so the first
    // check always measures.
    FLastFont = std::make_unique<TFixedFont>();
    FLastFont->SetHandle(StockFixedFont());
    FFont = std::make_unique<TFixedFont>();
    FFont->SetName("Courier");
    FFont->OnChange = Method<&TConsole::FontChanged>(this);
    AllocBuffer();
    SetTabStop(true);
    SetEnabled(true);
}

TConsole::~TConsole() {
    // Detaching puts the process's own streams back even when the final
    // flush fails; a destructor cannot pass that failure on.
    try {
        SetOptions(FOptions - coStdInput - coStdOutput);
    } catch (...) {
    }
}

void TConsole::CheckGridSize(int ACols, int ARows) const {
    // Four bytes of colour per cell must still be addressable in 32 bits.
    if (ACols < 1 || ARows < 1 || int64_t(ACols) * ARows > INT_MAX / 4)
        throw EInvalidOperation("TConsole: a grid of " + std::to_string(ACols) + " x " + std::to_string(ARows) +
                                " cells is out of range");
}

void TConsole::SetCols(int Value) {
    if (Value == FCols) return;
    CheckGridSize(Value, FRows);
    FCols = Value;
    GridSizeChanged();
}

void TConsole::SetRows(int Value) {
    if (Value == FRows) return;
    CheckGridSize(FCols, Value);
    FRows = Value;
    GridSizeChanged();
}

// A new grid is blank: cursor, first row and view start over, and the
// window's layout follows the new size.
void TConsole::GridSizeChanged() {
    AllocBuffer();
    FFirstRow = 0;
    Clear();
    UpdateLayout();
}

void TConsole::AllocBuffer() {
    std::vector<char> cells(size_t(FCols) * size_t(FRows), ' ');
    std::vector<uint8_t> wrapped(size_t(FRows), 0);
    // Kept rows are as wide as the grid, and their attributes are gone.
    ClearHistory();
    FBuffer.swap(cells);
    FWrapped.swap(wrapped);
}

void TConsole::Loaded() {
    TCustomControl::Loaded();
    Clear();
    ResetMetrics();
}

void TConsole::RenameComponent(const AnsiString& NewName) {
    TCustomControl::RenameComponent(NewName);
    if (Designing()) {
        Clear();
        ResetMetrics();
    }
}

// ---------------------------------------------------------------------------
// Cells

void TConsole::WriteChars(int X, int Y, const char* Buffer, uint32_t Count) {
    std::memcpy(CellAt(X, Y), Buffer, Count);
}

void TConsole::FillChars(int X, int Y, char Ch, uint32_t Count) {
    while (Count > 0 && Y < FRows) {
        uint32_t n = std::min<uint32_t>(Count, uint32_t(FCols - X));
        std::memset(CellAt(X, Y), Ch, n);
        Count -= n;
        X = 0;
        ++Y;
    }
}

// ---------------------------------------------------------------------------
// Writing

void TConsole::WriteBuf(const char* Buffer, uint32_t Count) {
    if (FProcessControlCodes.Assigned())
        FProcessControlCodes(this, Buffer, Count);
    else
        DefaultProcessControlCodes(Buffer, Count);
}

void TConsole::WriteChar(char Ch) { WriteBuf(&Ch, 1); }

void TConsole::WriteString(const AnsiString& S) { WriteBuf(S.data(), uint32_t(S.size())); }

void TConsole::DefaultProcessControlCodes(const char* Buffer, uint32_t Count) {
    const char* p = Buffer;
    uint32_t n = Count;
    // Columns of the cursor row changed and not yet scheduled for repaint.
    int dirtyFrom = FCursorPos.X;
    int dirtyTo = FCursorPos.X;

    auto carriageReturn = [&] {
        FCursorPos.X = 0;
        dirtyFrom = 0;
        dirtyTo = 0;
    };
    auto lineFeed = [&] {
        if (++FCursorPos.Y < FRows) return;
        // The bottom row scrolls: the former top row, blanked, comes in at
        // the bottom without moving any text.
        FCursorPos.Y = FRows - 1;
        if (FHistoryLines > 0) {
            FHistory.emplace_back();
            KeepRow(0, FHistory.back());
        }
        if (++FFirstRow == FRows) FFirstRow = 0;
        FillChars(0, FCursorPos.Y, ' ', uint32_t(FCols));
        FWrapped[size_t(BufferRow(FCursorPos.Y))] = 0;
        // Without a history the top row's text is gone.
        TextMovedUp(FHistoryLines > 0 ? TrimHistory() : 1);
    };

    while (n > 0) {
        uint32_t space = std::min<uint32_t>(uint32_t(FCols - FCursorPos.X), n);
        uint32_t run = 0;
        while (run < space && uint8_t(p[run]) >= 32) ++run;
        if (run > 0) {
            n -= run;
            WriteChars(FCursorPos.X, FCursorPos.Y, p, run);
            FCursorPos.X += int(run);
            dirtyTo = std::max(dirtyTo, FCursorPos.X);
            p += run;
            // The row is full: wrap before looking at the next character.
            if (run == space && FCursorPos.X >= FCols) {
                InvalidateChars(dirtyFrom, dirtyTo);
                FWrapped[size_t(BufferRow(FCursorPos.Y))] = 1;
                carriageReturn();
                lineFeed();
                continue;
            }
        }
        if (n == 0) break;
        switch (uint8_t(*p)) {
        case 7:
            MessageBeep(MB_OK);
            break;
        case 8:
            if (FCursorPos.X > 0) {
                FCursorPos.X -= 1;
                FillChars(FCursorPos.X, FCursorPos.Y, ' ', 1);
                dirtyFrom = std::min(dirtyFrom, FCursorPos.X);
            }
            break;
        case 10:
            InvalidateChars(dirtyFrom, dirtyTo);
            if (FLineBreak == LF) carriageReturn();
            if (FPaused) ++FPausedLines;
            lineFeed();
            break;
        case 13:
            InvalidateChars(dirtyFrom, dirtyTo);
            carriageReturn();
            if (FLineBreak == CR) {
                if (FPaused) ++FPausedLines;
                lineFeed();
            }
            break;
        default:  // every other control character is dropped
            break;
        }
        ++p;
        --n;
    }

    InvalidateChars(dirtyFrom, dirtyTo);
    if (FOptions.Contains(coAutoTracking) && Following()) TrackCursor();
    if (FFocused && FOptions.Contains(coFulltimeCursor)) ShowCursor();
}

void TConsole::InvalidateChars(int From, int To) {
    if (!HandleAllocated() || To <= From) return;
    TRect r;
    r.Left = (From - FViewOrigin.X) * FCellSize.X;
    r.Top = (HistoryRows() + FCursorPos.Y - FViewOrigin.Y) * FCellSize.Y;
    // Glyphs may reach into the next cell.
    r.Right = (To - FViewOrigin.X) * FCellSize.X + FOverhang;
    r.Bottom = r.Top + FCellSize.Y;
    InvalidateRect(&r);
    if (!FOptions.Contains(coLazyWrite)) Update();
}

void TConsole::ScrollBy(int DX, int DY) {
    if (FOptions.Contains(coLazyWrite) && HandleAllocated()) {
        // At most one scroll request waits per console: merge into it.
        TMessage pending;
        if (PeekMessage(pending, WM_SCROLLBY, WM_SCROLLBY, PM_REMOVE | PM_NOYIELD)) {
            DX += int(intptr_t(pending.WParam));
            DY += int(pending.LParam);
        }
        int halfX = std::min(FVisibleSize.X, FCols) / 2;
        int halfY = std::min(FVisibleSize.Y, FRows) / 2;
        if (std::abs(DX) < halfX && std::abs(DY) < halfY) {
            if (DX != 0 || DY != 0) PostMessage(WM_SCROLLBY, WPARAM(intptr_t(DX)), LPARAM(DY));
            return;
        }
    }
    Perform(WM_SCROLLBY, WPARAM(intptr_t(DX)), LPARAM(DY));
}

void TConsole::WMScrollBy(TMessage& Message) {
    ScrollTo(FViewOrigin.X + int(intptr_t(Message.WParam)), FViewOrigin.Y + int(Message.LParam));
}

void TConsole::TrackCursor() {
    if (FOptions.Contains(coLazyWrite) && HandleAllocated()) {
        TMessage pending;
        if (!PeekMessage(pending, WM_TRACKCURSOR, WM_TRACKCURSOR, PM_NOREMOVE | PM_NOYIELD))
            PostMessage(WM_TRACKCURSOR, 0, 0);
        return;
    }
    ScrollToCursor();
}

void TConsole::WMTrackCursor(TMessage&) { ScrollToCursor(); }

void TConsole::ScrollToCursor() {
    int x = std::max(FCursorPos.X - FVisibleSize.X + 1, std::min(FViewOrigin.X, FCursorPos.X));
    int cursorRow = HistoryRows() + FCursorPos.Y;
    int y = std::max(cursorRow - FVisibleSize.Y + 1, std::min(FViewOrigin.Y, cursorRow));
    ScrollTo(x, y);
}

void TConsole::Clear() {
    ClearHistory();
    FillChars(0, 0, ' ', uint32_t(FCols) * uint32_t(FRows));
    std::fill(FWrapped.begin(), FWrapped.end(), 0);
    FViewOrigin = {0, 0};
    FCursorPos = {0, 0};
    // The whole window is repainted at the new origin: a scroll request
    // still waiting would move the view away from it.
    TMessage pending;
    PeekMessage(pending, WM_SCROLLBY, WM_SCROLLBY, PM_REMOVE | PM_NOYIELD);
    if (Designing()) WriteString(Name());
    Invalidate();
    // The history went too.
    FScrollMax.Y = std::max(0, ViewRows() - FVisibleSize.Y);
    UpdateScrollBars();
}
