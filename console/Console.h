// Unit Console: a text console control with a fixed grid of character
// cells and a text cursor, written like a character terminal, and its
// descendant that keeps a colour attribute per cell.
#pragma once

#include "platform/vcl/CustomControl.h"
#include "platform/vcl/ExtCtrls.h"

#include <array>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

enum TConsoleOption : uint8_t {
    coAutoTracking,    // after each write the view follows the cursor
    coCheckEOF,        // Ctrl+Z ends a line read from the keyboard
    coCheckBreak,      // Ctrl+C and Ctrl+Break call DoBreak
    coFulltimeCursor,  // the caret shows whenever the control has the focus
    coLazyWrite,       // repaints, view scrolling and tracking wait for the message queue
    coStdInput,        // standard input reads from this console
    coStdOutput,       // standard output writes to this console
    coFixedPitchOnly,  // a font that is not fixed-pitch is refused
};

// A set of options in 8 bits, bit n for option n.
struct TConsoleOptions {
    uint8_t Bits = 0;

    constexpr TConsoleOptions() = default;
    constexpr explicit TConsoleOptions(uint8_t Value) : Bits(Value) {}
    constexpr TConsoleOptions(std::initializer_list<TConsoleOption> Options) {
        for (TConsoleOption o : Options) Bits |= uint8_t(1u << o);
    }
    constexpr bool Contains(TConsoleOption o) const { return Bits & (1u << o); }
    constexpr TConsoleOptions operator+(TConsoleOption o) const { return TConsoleOptions(uint8_t(Bits | 1u << o)); }
    constexpr TConsoleOptions operator-(TConsoleOption o) const { return TConsoleOptions(uint8_t(Bits & ~(1u << o))); }
    constexpr bool operator==(const TConsoleOptions&) const = default;
};

constexpr TConsoleOptions DefaultConsoleOptions{coAutoTracking, coCheckBreak, coLazyWrite, coFixedPitchOnly};
static_assert(DefaultConsoleOptions.Bits == 149);

enum TConsoleLineBreak : uint8_t { CRLF, CR, LF };

// Sender (the console), Buffer (8-bit characters), Count.
using TProcessControlCodes = TMethod<TObject*, const char*, uint32_t>;

// Private messages: the deferred cursor tracking and view scrolling.
constexpr unsigned WM_TRACKCURSOR = WM_USER + 100;
constexpr unsigned WM_SCROLLBY = WM_USER + 101;
static_assert(WM_TRACKCURSOR == 0x0464 && WM_SCROLLBY == 0x0465);

// A font with a background colour for the text written with it. The
// background is no part of the description, so it shares the handle.
class TFixedFont : public TFont {
public:
    TFixedFont();

    TColor BkColor() const { return FBkColor; }
    // Always notifies, even when the colour stays.
    void SetBkColor(TColor Value);

    void Assign(TPersistent* Source) override;
    AnsiString ClassName() const override { return "TFixedFont"; }

private:
    TColor FBkColor = clWindow;
};

class TTextStream;

// A row that has left the top of the grid, kept in the history.
struct THistoryRow {
    // A run of cells with one attribute (colour consoles only).
    struct TRun {
        uint32_t Count;
        uint32_t Attr;
    };
    std::string Text;         // every cell of the row
    std::vector<TRun> Attrs;  // the cells' attributes, run by run
    bool Wrapped = false;     // the line goes on in the next row
};

class EInvalidFont : public Exception {
public:
    using Exception::Exception;
};

class TConsole : public TCustomControl {
public:
    explicit TConsole(TComponent* AOwner);
    ~TConsole() override;

    // Published settings.
    TFixedFont* Font() const { return FFont.get(); }
    // Copies Value into the console's own font.
    void SetFont(TFont* Value) { FFont->Assign(Value); }
    TConsoleOptions Options() const { return FOptions; }
    // Adding or removing coStdInput and coStdOutput attaches or detaches the
    // process's standard input and output; raises when another console
    // already serves them.
    void SetOptions(TConsoleOptions Value);
    int Cols() const { return FCols; }
    // Where the next character goes: column X, row Y.
    TPoint CursorPos() const { return FCursorPos; }
    // One cell in pixels: X its width, Y the line height.
    TPoint CellSize() const { return FCellSize; }
    void SetCols(int Value);
    int Rows() const { return FRows; }
    void SetRows(int Value);
    TConsoleLineBreak LineBreak() const { return FLineBreak; }
    void SetLineBreak(TConsoleLineBreak Value) { FLineBreak = Value; }
    TProcessControlCodes ProcessControlCodes() const { return FProcessControlCodes; }
    void SetProcessControlCodes(TProcessControlCodes Value) { FProcessControlCodes = Value; }

    // Writing at the cursor, control characters handled.
    void WriteBuf(const char* Buffer, uint32_t Count);
    void WriteChar(char Ch);
    void WriteString(const AnsiString& S);
    void DefaultProcessControlCodes(const char* Buffer, uint32_t Count);
    void Clear();

    // Reading the keyboard: typed characters wait in the key buffer.
    bool KeyPressed();
    // The next typed character; waits for one while the application's
    // messages are served.
    char ReadKey();
    // Reads one line with echo and editing into Buffer (room for Count >= 3
    // characters), ending in CR LF, or in Ctrl+Z under coCheckEOF; returns
    // the number of characters stored.
    uint32_t ReadBuf(char* Buffer, uint32_t Count);

    // The cell of screen column X, row Y.
    char* CellAt(int X, int Y) {
        int r = Y + FFirstRow;
        if (r >= FRows) r -= FRows;
        return FBuffer.data() + size_t(r) * size_t(FCols) + size_t(X);
    }
    // Copies Count characters into row Y from column X on.
    virtual void WriteChars(int X, int Y, const char* Buffer, uint32_t Count);
    // Sets Count cells from (X, Y) on to Ch: a span inside row Y, or whole
    // rows from column 0 on, in screen order.
    virtual void FillChars(int X, int Y, char Ch, uint32_t Count);

    // The view: scroll command Code (SB_...) on Bar (0 horizontal, 1 vertical).
    void DoScroll(int Bar, int Code, int Pos);
    void ScrollTo(int X, int Y);
    TPoint ViewOrigin() const { return FViewOrigin; }

    // History. With a limit above 0, rows that scroll off the top of the
    // grid are kept, up to Value whole lines in the history and the grid
    // together (and never more than MaxHistoryBytes), and the view scrolls
    // over them: view rows 0 .. HistoryRows() - 1 are the history, the grid
    // follows. While the view is scrolled back or paused, the cursor is not
    // tracked and lines are added below it. 0, the default, keeps nothing.
    int HistoryLines() const { return FHistoryLines; }
    void SetHistoryLines(int Value);
    int HistoryRows() const { return int(FHistory.size()); }
    static constexpr size_t MaxHistoryBytes = 8u << 20;
    // The memory that the history's rows take.
    size_t HistoryBytes() const { return FHistoryBytes; }
    // The view stays where it is until resumed; then it shows the live end.
    bool Paused() const { return FPaused; }
    void SetPaused(bool Value);
    // Lines ended while paused.
    int PausedLines() const { return FPausedLines; }
    // Whether the view follows the cursor as lines arrive.
    bool Following() const { return FHistoryLines == 0 || (FFollowing && !FPaused); }

    // The selection: whole lines, from the line of view row Anchor to the
    // line of view row Last (either order); Anchor < 0 for none.
    void Select(int Anchor, int Last);
    void SelectAll();
    bool HasSelection() const { return FSelAnchor >= 0; }
    // The selected lines as shown, each ending in LF; trailing blanks left out.
    std::string SelectedText() const;
    // Every line of the history and the grid, the same way.
    std::string Text() const;
    void CopyToClipboard() const;
    // Writes Text() into a new file that then replaces FileName; on failure
    // the file is left as it was and EInOutError (TextStream.h) says why.
    void SaveToFile(const AnsiString& FileName) const;

    AnsiString ClassName() const override { return "TConsole"; }

protected:
    virtual void MetricsChanged(const TTextMetric& TextMetric);
    virtual void ShowCursor();
    void HideCursor();
    virtual void AllocBuffer();
    // Ctrl+C and Ctrl+Break under coCheckBreak; nothing here.
    virtual void DoBreak() {}
    // Makes this console the device of a standard text stream.
    virtual void AssignTextStream(TTextStream& Stream);

    void FontChanged(TObject* Sender) override;
    void ResetMetrics();
    void UpdateLayout();
    void UpdateScrollBars();
    void InvalidateChars(int From, int To);
    void ScrollBy(int DX, int DY);
    void TrackCursor();
    void ScrollToCursor();

    void Loaded() override;
    void RenameComponent(const AnsiString& NewName) override;
    void WndProc(TMessage& Message) override;
    void Paint() override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char& Key) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;

    // The history's side of the write path and the paint.
    int BufferRow(int Y) const { return Y + FFirstRow >= FRows ? Y + FFirstRow - FRows : Y + FFirstRow; }
    // Screen row Y leaves the grid: a copy goes into the history.
    virtual void KeepRow(int Y, THistoryRow& Row);
    // A history row goes: what it holds of the console's is given back.
    virtual void ReleaseRow(THistoryRow& Row);
    void ClearHistory();
    // Drops the oldest lines beyond the limits; returns the rows dropped.
    int TrimHistory();
    // Text moved up by Gone view rows (history rows dropped, or the grid's
    // top row lost): the view, the selection and the scroll range follow.
    void TextMovedUp(int Gone);
    // View rows: the history, then the grid.
    int ViewRows() const { return HistoryRows() + FRows; }
    bool RowWrapped(int Row) const;
    const char* RowChars(int Row);
    int LastTextRow() const;
    int LineStart(int Row) const;
    int LineEnd(int Row) const;
    // The view origin that shows the cursor on the last row in view.
    int LiveEnd() const;
    // The rows the selection covers, whole lines; false without one.
    bool SelectedRows(int& First, int& Last) const;
    bool RowSelected(int Row) const { return Row >= FSelFirst && Row <= FSelLast; }
    std::string LinesText(int First, int Last) const;
    int ViewRowAt(int Y) const;

    TConsoleOptions FOptions;
    bool FFocused = false;
    std::unique_ptr<TFixedFont> FFont;
    int FCols = 80, FRows = 25;
    TProcessControlCodes FProcessControlCodes;
    TConsoleLineBreak FLineBreak = CRLF;
    bool FReading = false;
    std::unique_ptr<TFixedFont> FLastFont;
    int FFirstRow = 0;
    int FKeyCount = 0;
    std::vector<char> FBuffer;
    TPoint FScrollMax;
    TPoint FViewOrigin;
    TPoint FVisibleSize;
    TPoint FCellSize;
    int FAscent = 0;
    int FOverhang = 0;
    std::array<char, 64> FKeyBuffer{};
    TPoint FCursorPos;
    std::vector<uint8_t> FWrapped;  // per buffer row: its line goes on in the next row
    int FHistoryLines = 0;
    std::deque<THistoryRow> FHistory;
    int FHistoryEnds = 0;  // rows of the history that end a line
    size_t FHistoryBytes = 0;
    bool FFollowing = true;
    // While the view follows a growing history, the bar's range and position
    // are brought up to date at this pace, not for every row: each change
    // makes the toolkit lay out and paint the bar, which a busy bus would do
    // hundreds of times a second.
    static constexpr unsigned ScrollBarPace = 250;  // ms
    TTimer* FScrollBarTimer = nullptr;
    void ScrollBarTimerTimer(TObject* Sender);
    bool FPaused = false;
    int FPausedLines = 0;
    int FSelAnchor = -1, FSelEnd = -1;  // view rows
    int FSelFirst = 0, FSelLast = -1;   // the rows shown selected: whole lines

private:
    struct MessageHandler {
        unsigned Msg;
        void (TConsole::*Handler)(TMessage&);
    };
    static const MessageHandler MessageHandlers[];

    void WMCreate(TMessage& Message);
    void WMSize(TMessage& Message);
    void WMHScroll(TMessage& Message);
    void WMVScroll(TMessage& Message);
    void WMSetFocus(TMessage& Message);
    void WMKillFocus(TMessage& Message);
    void WMGetDlgCode(TMessage& Message);
    void WMEraseBkgnd(TMessage& Message);
    void WMTrackCursor(TMessage& Message);
    void WMScrollBy(TMessage& Message);

    void CheckGridSize(int ACols, int ARows) const;
    void GridSizeChanged();
    bool CaretWanted() const;
};

// Unit-level: some console's ReadKey is waiting.
extern bool ReadActive;

// One colour attribute: a font description with text and background colour.
class TAttr : public TFixedFont {
public:
    explicit TAttr(TFixedFont* Font);

    uint32_t FRefCount = 0;  // cells that hold this attribute's index
    int8_t FXOffset = 0;     // text is drawn this far left of its cell

    AnsiString ClassName() const override { return "TAttr"; }
};

// The reference-counted attribute table of one console. A slot holds an
// attribute or, when free, the link to the next free slot; the most
// recently freed slot is reused first.
class TAttrManager : public TPersistent {
public:
    TAttrManager() = default;
    ~TAttrManager() override;

    int Count() const { return int(FList.size()); }
    // The slot of the attribute matching Font, created when there is none.
    int AttrIndex(TFixedFont* Font);
    // The attribute in a slot, or null for a free slot.
    TAttr* GetAttr(int Index) const;
    // Stores Attr (owned from now on) in the slot, appending at Count; null
    // frees the slot's attribute and puts the slot on the free list.
    void SetAttr(int Index, TAttr* Attr);
    void AddRefs(int Index, int Delta);
    int AllocSlot();
    void FreeSlot(int Index);
    void Clear();

    AnsiString ClassName() const override { return "TAttrManager"; }

private:
    // A free slot's link: the next free slot, or -1 at the end of the list.
    struct TFreeLink {
        int Next;
    };
    using TSlot = std::variant<std::unique_ptr<TAttr>, TFreeLink>;

    static bool Matches(const TAttr& Attr, const TFixedFont& Font);

    std::vector<TSlot> FList;
    TAttr* FLastAttr = nullptr;
    int FLastIndex = 0;
    int FFreeHead = -1;
};

class TColorConsole : public TConsole {
public:
    explicit TColorConsole(TComponent* AOwner);
    ~TColorConsole() override;

    // The attribute index of cell (X, Y).
    uint32_t* AttrAt(int X, int Y) { return FAttrBuffer.data() + (CellAt(X, Y) - FBuffer.data()); }
    // The attribute table that the indices name.
    const TAttrManager* AttrManager() const { return FAttrManager.get(); }
    // Gives Count cells from (X, Y) on the attribute of the current font.
    void StampAttr(int X, int Y, uint32_t Count);

    void WriteChars(int X, int Y, const char* Buffer, uint32_t Count) override;
    void FillChars(int X, int Y, char Ch, uint32_t Count) override;

    AnsiString ClassName() const override { return "TColorConsole"; }

protected:
    void AllocBuffer() override;
    void MetricsChanged(const TTextMetric& TextMetric) override;
    void Paint() override;
    void KeepRow(int Y, THistoryRow& Row) override;
    void ReleaseRow(THistoryRow& Row) override;

    std::vector<uint32_t> FAttrBuffer;
    std::vector<uint32_t> FRowAttrs;  // a history row's attributes, cell by cell, while it is painted
    std::unique_ptr<TAttrManager> FAttrManager;
    std::vector<int> FCellWidths;
};
