// The console's history: rows that scroll off the top of the grid, kept
// for the view to scroll back to; pausing the view; selecting whole lines,
// copying them and saving everything as text.
#include "Console.h"
#include "TextStream.h"

#include "platform/vcl/Canvas.h"
#include "platform/vcl/Clipbrd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Keeping and dropping rows

namespace {

// What a kept row costs: the record, its text and its runs, each block with
// the allocator's own share.
size_t RowBytes(const THistoryRow& Row) {
    constexpr size_t blockOverhead = 16;
    return sizeof(THistoryRow) + Row.Text.capacity() + blockOverhead +
           Row.Attrs.capacity() * sizeof(THistoryRow::TRun) + (Row.Attrs.empty() ? 0 : blockOverhead);
}

}  // namespace

void TConsole::SetHistoryLines(int Value) {
    Value = std::max(0, Value);
    if (Value == FHistoryLines) return;
    if (Value == 0) ClearHistory();
    FHistoryLines = Value;
    if (int gone = Value > 0 ? TrimHistory() : 0; gone > 0) {
        FViewOrigin.Y = std::max(0, FViewOrigin.Y - gone);
        Invalidate();
    }
    UpdateLayout();
}

void TConsole::KeepRow(int Y, THistoryRow& Row) {
    Row.Text.assign(CellAt(0, Y), size_t(FCols));
    Row.Wrapped = FWrapped[size_t(BufferRow(Y))] != 0;
    if (!Row.Wrapped) ++FHistoryEnds;
    FHistoryBytes += RowBytes(Row);
}

void TConsole::ReleaseRow(THistoryRow& Row) {
    if (!Row.Wrapped) --FHistoryEnds;
    FHistoryBytes -= RowBytes(Row);
}

void TConsole::ClearHistory() {
    for (THistoryRow& row : FHistory) ReleaseRow(row);
    FHistory.clear();
    FHistoryEnds = 0;
    FHistoryBytes = 0;
    FSelAnchor = FSelEnd = -1;
    FSelFirst = 0;
    FSelLast = -1;
}

int TConsole::TrimHistory() {
    // Lines ended in the grid, above the cursor's row.
    int gridLines = 0;
    for (int y = 0; y < FCursorPos.Y; ++y) gridLines += FWrapped[size_t(BufferRow(y))] ? 0 : 1;
    int dropped = 0;
    while (!FHistory.empty() && (FHistoryEnds + gridLines > FHistoryLines || FHistoryBytes > MaxHistoryBytes)) {
        // The oldest line, whole.
        bool wrapped;
        do {
            wrapped = FHistory.front().Wrapped;
            ReleaseRow(FHistory.front());
            FHistory.pop_front();
            ++dropped;
        } while (wrapped && !FHistory.empty());
    }
    return dropped;
}

void TConsole::TextMovedUp(int Gone) {
    // One row higher still names what the window's pixels show.
    FViewOrigin.Y -= Gone;
    if (HasSelection()) {
        // The selection moves with its text; what of it went, went.
        FSelAnchor = std::max(FSelAnchor - Gone, 0);
        FSelEnd = std::max(FSelEnd - Gone, 0);
        FSelFirst = std::max(FSelFirst - Gone, 0);
        FSelLast -= Gone;
        if (FSelLast < 0) {
            FSelAnchor = FSelEnd = -1;
            FSelFirst = 0;
        }
    }
    if (FHistoryLines == 0) {
        // The live end moved a row down.
        ScrollBy(0, 1);
        return;
    }
    FScrollMax.Y = std::max(0, ViewRows() - FVisibleSize.Y);
    if (Following()) {
        FScrollBarTimer->SetEnabled(true);
        ScrollBy(0, 1);
        return;
    }
    if (HandleAllocated()) SetScrollRange(SB_VERT, 0, std::max(1, FScrollMax.Y), false);
    // The view stays on its text; text that went from under it is repainted.
    if (FViewOrigin.Y < 0) {
        FViewOrigin.Y = 0;
        Invalidate();
    }
    if (HandleAllocated()) SetScrollPos(SB_VERT, FViewOrigin.Y, true);
}

void TConsole::ScrollBarTimerTimer(TObject*) {
    FScrollBarTimer->SetEnabled(false);
    if (!HandleAllocated()) return;
    SetScrollRange(SB_VERT, 0, std::max(1, FScrollMax.Y), false);
    SetScrollPos(SB_VERT, FViewOrigin.Y, true);
}

// ---------------------------------------------------------------------------
// View rows: the history, then the grid

bool TConsole::RowWrapped(int Row) const {
    int h = HistoryRows();
    if (Row < h) return FHistory[size_t(Row)].Wrapped;
    return FWrapped[size_t(BufferRow(Row - h))] != 0;
}

const char* TConsole::RowChars(int Row) {
    int h = HistoryRows();
    return Row < h ? FHistory[size_t(Row)].Text.data() : CellAt(0, Row - h);
}

int TConsole::LastTextRow() const {
    // The cursor's row holds text once something was written on it.
    return HistoryRows() + FCursorPos.Y - (FCursorPos.X == 0 ? 1 : 0);
}

int TConsole::LineStart(int Row) const {
    while (Row > 0 && RowWrapped(Row - 1)) --Row;
    return Row;
}

int TConsole::LineEnd(int Row) const {
    while (Row < ViewRows() - 1 && RowWrapped(Row)) ++Row;
    return Row;
}

int TConsole::LiveEnd() const {
    return std::min(FScrollMax.Y, std::max(0, HistoryRows() + FCursorPos.Y - FVisibleSize.Y + 1));
}

int TConsole::ViewRowAt(int Y) const {
    int row = FViewOrigin.Y + (FCellSize.Y > 0 ? (Y < 0 ? -1 : Y / FCellSize.Y) : 0);
    return std::clamp(row, 0, std::max(0, LastTextRow()));
}

// ---------------------------------------------------------------------------
// Pause

void TConsole::SetPaused(bool Value) {
    if (Value == FPaused) return;
    FPaused = Value;
    FPausedLines = 0;
    if (FPaused) {
        FFollowing = false;
        return;
    }
    // Resumed: the live end, followed from now on.
    TMessage pending;
    PeekMessage(pending, WM_SCROLLBY, WM_SCROLLBY, PM_REMOVE | PM_NOYIELD);
    PeekMessage(pending, WM_TRACKCURSOR, WM_TRACKCURSOR, PM_REMOVE | PM_NOYIELD);
    FFollowing = true;
    ScrollTo(FViewOrigin.X, LiveEnd());
}

// ---------------------------------------------------------------------------
// Selection, copy and save

void TConsole::Select(int Anchor, int Last) {
    int first = FSelFirst, last = FSelLast;
    FSelAnchor = Anchor;
    FSelEnd = Anchor < 0 ? -1 : Last;
    if (!SelectedRows(FSelFirst, FSelLast)) {
        FSelFirst = 0;
        FSelLast = -1;
    }
    if (first != FSelFirst || last != FSelLast) Invalidate();
}

void TConsole::SelectAll() {
    if (LastTextRow() < 0) return;
    Select(0, LastTextRow());
}

bool TConsole::SelectedRows(int& First, int& Last) const {
    if (FSelAnchor < 0) return false;
    int lastText = LastTextRow();
    if (lastText < 0) return false;
    First = LineStart(std::min(std::min(FSelAnchor, FSelEnd), lastText));
    Last = std::min(LineEnd(std::max(FSelAnchor, FSelEnd)), lastText);
    return First <= Last;
}

std::string TConsole::LinesText(int First, int Last) const {
    std::string text;
    auto* self = const_cast<TConsole*>(this);
    for (int row = First; row <= Last; ++row) {
        const char* chars = self->RowChars(row);
        if (RowWrapped(row) && row < Last) {
            text.append(chars, size_t(FCols));
            continue;
        }
        size_t n = size_t(FCols);
        while (n > 0 && chars[n - 1] == ' ') --n;
        text.append(chars, n);
        text += '\n';
    }
    return text;
}

std::string TConsole::SelectedText() const {
    int first, last;
    return SelectedRows(first, last) ? LinesText(first, last) : std::string();
}

std::string TConsole::Text() const { return LinesText(0, LastTextRow()); }

void TConsole::CopyToClipboard() const {
    std::string text = SelectedText();
    if (!text.empty()) Clipboard()->SetAsText(text);
}

void TConsole::SaveToFile(const AnsiString& FileName) const {
    // A text file of today: UTF-8, whatever the cells' character set.
    std::string text = AnsiToUtf8(Text());
    auto fail = [&](int error, const char* reason = nullptr) {
        throw EInOutError(error, "Cannot write " + FileName + ": " + (reason ? reason : std::strerror(error)));
    };
    // A file that is there is replaced where it is, through any links, and
    // keeps its permissions; a device, a pipe or a folder is left alone, and
    // so is a file of another user (replacing it would make it ours).
    std::string target = FileName;
    mode_t mode = 0;
    struct stat st {};
    if (stat(FileName.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) fail(EINVAL, "not a regular file");
        if (st.st_uid != geteuid()) fail(EPERM, "the file belongs to another user");
        char* real = realpath(FileName.c_str(), nullptr);
        if (!real) fail(errno);
        target = real;
        free(real);
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // A new file beside the old one replaces it only once it is whole.
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) fail(errno);
    int error = 0;
    for (size_t done = 0; done < text.size() && !error;) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += size_t(n);
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (!error && fchmod(fd, mode) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        fail(error);
    }
}
