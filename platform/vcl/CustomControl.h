// A control that draws itself: its own window over a Qt scroll area with
// both standard scroll bars, a paint hook with a canvas, messages dispatched
// by number with a message queue of its own, key and mouse hooks, and a
// caret. The calls keep the shapes of the window system they stand for.
#pragma once

#include "Canvas.h"
#include "Controls.h"

#include <QRegion>

#include <chrono>
#include <optional>
#include <vector>

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct TMessage {
    unsigned Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

constexpr unsigned WM_CREATE = 0x0001;
constexpr unsigned WM_SIZE = 0x0005;
constexpr unsigned WM_SETFOCUS = 0x0007;
constexpr unsigned WM_KILLFOCUS = 0x0008;
constexpr unsigned WM_ERASEBKGND = 0x0014;
constexpr unsigned WM_GETDLGCODE = 0x0087;
constexpr unsigned WM_HSCROLL = 0x0114;
constexpr unsigned WM_VSCROLL = 0x0115;
constexpr unsigned WM_USER = 0x0400;

constexpr LRESULT DLGC_WANTARROWS = 0x01;
constexpr LRESULT DLGC_WANTTAB = 0x02;
constexpr LRESULT DLGC_WANTCHARS = 0x80;

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_ENDSCROLL = 8;

constexpr unsigned PM_NOREMOVE = 0x0000;
constexpr unsigned PM_REMOVE = 0x0001;
constexpr unsigned PM_NOYIELD = 0x0002;

constexpr uint16_t VK_BACK = 0x08;
constexpr uint16_t VK_CANCEL = 0x03;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10;
constexpr uint16_t VK_CONTROL = 0x11;
constexpr uint16_t VK_MENU = 0x12;
constexpr uint16_t VK_PAUSE = 0x13;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_SPACE = 0x20;
constexpr uint16_t VK_PRIOR = 0x21;
constexpr uint16_t VK_NEXT = 0x22;
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;
constexpr uint16_t VK_F1 = 0x70;

inline WPARAM MakeWParam(int Low, int High) { return WPARAM(uint16_t(Low)) | WPARAM(uint16_t(High)) << 16; }
inline int LoWordSigned(WPARAM Value) { return int16_t(uint16_t(Value)); }
inline int HiWordSigned(WPARAM Value) { return int16_t(uint16_t(Value >> 16)); }

using TShiftState = uint8_t;  // a set of these bits
constexpr TShiftState ssShift = 0x01;
constexpr TShiftState ssAlt = 0x02;
constexpr TShiftState ssCtrl = 0x04;
constexpr TShiftState ssLeft = 0x08;
constexpr TShiftState ssRight = 0x10;
constexpr TShiftState ssMiddle = 0x20;

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

using TKeyEvent = TMethod<TObject*, uint16_t&, TShiftState>;
using TKeyPressEvent = TMethod<TObject*, char&>;

constexpr unsigned MB_OK = 0;
void MessageBeep(unsigned Type);

class CustomControlWindow;

class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* AOwner);
    ~TCustomControl() override;

    // Delivers a message at once and returns its result.
    LRESULT Perform(unsigned Msg, WPARAM WParam, LPARAM LParam);
    // Puts a message at the end of the control's queue, which the event
    // loop serves; false when the control has no window.
    bool PostMessage(unsigned Msg, WPARAM WParam, LPARAM LParam);
    // Looks for the first queued message with FilterMin <= Msg <= FilterMax
    // (both 0: any); PM_REMOVE takes it off the queue.
    bool PeekMessage(TMessage& Message, unsigned FilterMin, unsigned FilterMax, unsigned RemoveFlags);

    // The canvas of the paint that is running, or null.
    TCanvas* Canvas() const { return FCanvas; }

    // The client area is the scroll area's viewport.
    int ClientWidth() const override;
    int ClientHeight() const override;
    QWidget* ClientWidget() const override;
    TRect ClientRect() const { return {0, 0, ClientWidth(), ClientHeight()}; }

    // The window's client area is the viewport: that is what repaints.
    void Invalidate() override;
    // Marks a rectangle of the client area (all of it for null) for
    // repainting. Painting covers every pixel, so nothing is erased.
    void InvalidateRect(const TRect* Rect);
    // Paints what is marked: at once, or with coalesced paints at the next
    // turn of the message loop.
    void Update() override;
    // Moves the pixels of Clip by (DX, DY); returns the rectangle around the
    // part of Clip that nothing moved into. With coalesced paints the move
    // waits for the next turn, together with the moves after it, and the
    // areas marked before it move along.
    TRect ScrollWindow(int DX, int DY, const TRect& Clip);

    // With coalesced paints, the control's queued messages are served and
    // the areas marked meanwhile painted together, in one turn of the
    // message loop, and at most once every MinPaintInterval milliseconds: a
    // stream of small changes costs one paint per interval, not one per
    // change. Without, the queue is served at the next turn and marked areas
    // are painted as the window system does it.
    void SetCoalescedPaints(bool Value);
    bool CoalescedPaints() const { return FCoalesced; }
    // Some area waits to be painted, or pixels to be moved.
    bool PaintPending() const { return !FInvalid.isEmpty() || !FInvalidRun.IsEmpty() || FMove; }
    // Some control has queued messages or areas waiting to be painted.
    static bool AnyTurnPending();
    static constexpr int MinPaintInterval = 4;

    void SetScrollRange(int Bar, int Min, int Max, bool Redraw);
    int SetScrollPos(int Bar, int Pos, bool Redraw);
    int GetScrollPos(int Bar) const;
    // Where the thumb is while it is dragged, in full: a scroll message
    // carries it in 16 bits only.
    int GetScrollTrackPos(int Bar) const;
    void GetScrollRange(int Bar, int& Min, int& Max) const;

    // The caret: a blinking inverted bar, one per control.
    void CreateCaret(int Width, int Height);
    void SetCaretPos(int X, int Y);
    void ShowCaret();
    void DestroyCaret();
    bool CaretExists() const { return FCaret.Exists; }
    bool CaretShown() const { return FCaret.Exists && FCaret.Shown; }
    TRect CaretRect() const;

    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

    AnsiString ClassName() const override { return "TCustomControl"; }

protected:
    // Handles one message; the base answers the ones it knows by default.
    virtual void WndProc(TMessage& Message);
    virtual void Paint() {}
    // Key is a virtual-key code; the base fires OnKeyDown, which may clear it.
    virtual void KeyDown(uint16_t& Key, TShiftState Shift);
    // Key is an 8-bit character; the base fires OnKeyPress.
    virtual void KeyPress(char& Key);
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    // The mouse moved over the control, or anywhere while a button pressed
    // on it is held.
    virtual void MouseMove(TShiftState Shift, int X, int Y);

    QWidget* CreateWidget(QWidget* ParentWidget) override;
    void WidgetCreated() override;
    // The control paints itself: a colour change repaints, nothing more.
    void ApplyAppearance() override;

private:
    friend class CustomControlWindow;
    void PaintWindow(QPainter& Painter, const QRegion& Region);
    // Makes sure the message loop turns to this control soon.
    void WakeUp();
    // The loop has turned to this control: its turn now, or once the next
    // paint is due.
    void WokenUp();
    // Serves the queued messages, then paints the marked areas.
    void Turn();
    // The turns that writes from hand-overs left.
    static void TurnAfterHandovers();
    // The marked areas, which are then no longer marked.
    QRegion TakeMarked();
    // Moves the pixels that wait to be moved; with Repaint the marked
    // areas are painted at once, otherwise as the window system does it.
    void MoveAndPaint(bool Repaint);
    // Adds a move of Clip's pixels by By to the one that waits.
    void MoveLater(const QRect& Clip, QPoint By, const QRect& Uncovered);
    void ScrollBarAction(int Bar, int Code, int Pos);
    void InvalidateCaret();

    CustomControlWindow* Window() const;

    TCanvas* FCanvas = nullptr;
    std::vector<TMessage> FQueue;  // a few messages at most
    bool FWakePosted = false;
    bool FTurnAfterHandover = false;
    bool FCoalesced = false;
    // Marked areas not yet painted. Writes mark one row piece after another:
    // the pieces of one row gather in FInvalidRun before they join the region.
    QRegion FInvalid;
    TRect FInvalidRun;
    // A move of pixels that waits for the next turn: all of Clip by By.
    struct Move {
        QRect Clip;
        QPoint By;
    };
    std::optional<Move> FMove;
    TRect FClient;  // the client area as last seen
    std::chrono::steady_clock::time_point FLastPaint;
    struct Caret {
        bool Exists = false;
        bool Shown = false;
        bool BlinkOn = true;
        int Width = 0, Height = 0, X = 0, Y = 0;
    } FCaret;
};
