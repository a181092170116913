#include "CustomControl.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBasicTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

void MessageBeep(unsigned) { QApplication::beep(); }

namespace {

// The event that tells a control's window to serve its message queue.
const QEvent::Type ServeQueueEvent = QEvent::Type(QEvent::registerEventType());

struct KeyCode {
    int QtKey;
    uint16_t Vk;
};
constexpr KeyCode KeyCodes[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},          {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},     {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL}, {Qt::Key_Alt, VK_MENU},        {Qt::Key_Pause, VK_PAUSE},
    {Qt::Key_Cancel, VK_CANCEL},  {Qt::Key_Escape, VK_ESCAPE},    {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT},    {Qt::Key_End, VK_END},
    {Qt::Key_Home, VK_HOME},      {Qt::Key_Left, VK_LEFT},        {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},        {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},
};

// The virtual-key code of a key, or 0 for keys that have none here.
uint16_t VirtualKey(const QKeyEvent& e) {
    int key = e.key();
    // Ctrl+Break arrives as Ctrl+Pause.
    if (key == Qt::Key_Pause && (e.modifiers() & Qt::ControlModifier)) return VK_CANCEL;
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return uint16_t(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return uint16_t(VK_F1 + (key - Qt::Key_F1));
    for (const KeyCode& k : KeyCodes)
        if (k.QtKey == key) return k.Vk;
    return 0;
}

// The 8-bit character a key types, or -1 when it types none.
int TypedChar(const QKeyEvent& e) {
    int key = e.key();
    if ((e.modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;  // Ctrl+A is 1 ... Ctrl+Z is 26
    switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    }
    QString text = e.text();
    if (text.size() != 1) return -1;
    char16_t u = text[0].unicode();
    if (u < 32 || u == 127) return -1;
    for (int c = 0; c < 256; ++c)
        if (CharToUnicode(uint8_t(c)) == u) return c;
    return -1;
}

TShiftState ShiftOf(Qt::KeyboardModifiers m) {
    return TShiftState((m & Qt::ShiftModifier ? ssShift : 0) | (m & Qt::AltModifier ? ssAlt : 0) |
                       (m & Qt::ControlModifier ? ssCtrl : 0));
}

// The keys and the mouse buttons held.
TShiftState MouseShift(const QMouseEvent& e) {
    Qt::MouseButtons held = e.buttons();
    return ShiftOf(e.modifiers()) | (held & Qt::LeftButton ? ssLeft : 0) | (held & Qt::RightButton ? ssRight : 0) |
           (held & Qt::MiddleButton ? ssMiddle : 0);
}

// A scroll bar action and the scroll code it stands for.
struct ScrollAction {
    int Action;
    int Code;
};
constexpr ScrollAction ScrollActions[] = {
    {QAbstractSlider::SliderSingleStepSub, SB_LINEUP}, {QAbstractSlider::SliderSingleStepAdd, SB_LINEDOWN},
    {QAbstractSlider::SliderPageStepSub, SB_PAGEUP},   {QAbstractSlider::SliderPageStepAdd, SB_PAGEDOWN},
    {QAbstractSlider::SliderMove, SB_THUMBTRACK},      {QAbstractSlider::SliderToMinimum, SB_TOP},
    {QAbstractSlider::SliderToMaximum, SB_BOTTOM},
};

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// Every control that exists (GUI thread only).
std::vector<TCustomControl*>& Controls() {
    static std::vector<TCustomControl*> controls;
    return controls;
}

}  // namespace

// The window of a TCustomControl. The scroll bars only report actions; the
// control decides every position. Events come back to the control as long
// as it is linked (it unlinks itself before it goes).
class CustomControlWindow : public QAbstractScrollArea {
public:
    CustomControlWindow(TCustomControl* Control, QWidget* Parent) : QAbstractScrollArea(Parent), FControl(Control) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setFocusPolicy(Qt::ClickFocus);
        viewport()->setAutoFillBackground(false);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        viewport()->setAttribute(Qt::WA_NoSystemBackground);
        for (int bar : {SB_HORZ, SB_VERT}) {
            QScrollBar* b = Bar(bar);
            b->setRange(0, 0);
            b->setPageStep(1);
            connect(b, &QAbstractSlider::actionTriggered, this, [this, bar](int action) {
                for (const ScrollAction& a : ScrollActions)
                    if (a.Action == action && FControl) FControl->ScrollBarAction(bar, a.Code, Bar(bar)->sliderPosition());
            });
            connect(b, &QAbstractSlider::sliderReleased, this, [this, bar] {
                if (!FControl) return;
                FControl->ScrollBarAction(bar, SB_THUMBPOSITION, Bar(bar)->sliderPosition());
                FControl->ScrollBarAction(bar, SB_ENDSCROLL, 0);
            });
        }
        FBlink.setInterval(std::max(100, QApplication::cursorFlashTime() / 2));
        connect(&FBlink, &QTimer::timeout, this, [this] {
            if (!FControl) return;
            FControl->FCaret.BlinkOn = !FControl->FCaret.BlinkOn;
            FControl->InvalidateCaret();
        });
    }

    QScrollBar* Bar(int Which) const { return Which == SB_HORZ ? horizontalScrollBar() : verticalScrollBar(); }
    void Unlink() {
        FControl = nullptr;
        FTurnTimer.stop();
    }
    // A turn that has to wait until the next paint is due.
    void TurnAfter(int Milliseconds) {
        if (!FTurnTimer.isActive()) FTurnTimer.start(Milliseconds, Qt::PreciseTimer, this);
    }
    bool TurnWaits() const { return FTurnTimer.isActive(); }
    void Blink(bool On) {
        if (On && QApplication::cursorFlashTime() > 0)
            FBlink.start();
        else
            FBlink.stop();
    }

protected:
    // The control moves the pixels itself.
    void scrollContentsBy(int, int) override {}

    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() != FTurnTimer.timerId()) {
            QAbstractScrollArea::timerEvent(e);
            return;
        }
        FTurnTimer.stop();
        if (FControl) FControl->Turn();
    }

    bool event(QEvent* e) override {
        if (e->type() == ServeQueueEvent) {
            if (FControl) FControl->WokenUp();
            return true;
        }
        // Tab moves the focus unless the control asks for it.
        if (e->type() == QEvent::KeyPress && FControl) {
            auto* k = static_cast<QKeyEvent*>(e);
            if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
                (FControl->Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB)) {
                keyPressEvent(k);
                return true;
            }
        }
        return QAbstractScrollArea::event(e);
    }

    bool viewportEvent(QEvent* e) override {
        if (e->type() == QEvent::Resize && FControl) {
            QSize s = viewport()->size();
            FControl->FClient = {0, 0, s.width(), s.height()};
            FControl->Perform(WM_SIZE, 0, LPARAM(MakeWParam(s.width(), s.height())));
        }
        return QAbstractScrollArea::viewportEvent(e);
    }

    void paintEvent(QPaintEvent* e) override {
        QPainter painter(viewport());
        if (FControl)
            FControl->PaintWindow(painter, e->region());
        else
            painter.fillRect(e->rect(), palette().color(QPalette::Base));
    }

    void keyPressEvent(QKeyEvent* e) override {
        if (!FControl) return;
        uint16_t vk = VirtualKey(*e);
        if (vk) FControl->KeyDown(vk, ShiftOf(e->modifiers()));
        if (!FControl) return;
        int ch = TypedChar(*e);
        if (ch >= 0) {
            char c = char(ch);
            FControl->KeyPress(c);
        }
    }

    void mousePressEvent(QMouseEvent* e) override {
        if (!FControl) return;
        TMouseButton button = e->button() == Qt::RightButton ? mbRight
                              : e->button() == Qt::MiddleButton ? mbMiddle
                                                                : mbLeft;
        QPoint p = e->position().toPoint();
        FControl->MouseDown(button, MouseShift(*e), p.x(), p.y());
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        if (!FControl) return;
        QPoint p = e->position().toPoint();
        FControl->MouseMove(MouseShift(*e), p.x(), p.y());
    }

    // No base handling: it would repaint the whole window on every change
    // of focus.
    void focusInEvent(QFocusEvent*) override {
        if (FControl) FControl->Perform(WM_SETFOCUS, 0, 0);
    }
    void focusOutEvent(QFocusEvent*) override {
        if (FControl) FControl->Perform(WM_KILLFOCUS, 0, 0);
    }

private:
    TCustomControl* FControl;
    QTimer FBlink;
    QBasicTimer FTurnTimer;
};

// ---------------------------------------------------------------------------

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {
    Controls().push_back(this);
    SetHandoversServed(&TCustomControl::TurnAfterHandovers);
}

void TCustomControl::TurnAfterHandovers() {
    std::vector<TCustomControl*> waiting;
    for (TCustomControl* c : Controls())
        if (std::exchange(c->FTurnAfterHandover, false)) waiting.push_back(c);
    for (TCustomControl* c : waiting)
        // A turn may free other controls.
        if (std::find(Controls().begin(), Controls().end(), c) != Controls().end()) c->WokenUp();
}

TCustomControl::~TCustomControl() {
    auto& controls = Controls();
    controls.erase(std::find(controls.begin(), controls.end(), this));
    if (CustomControlWindow* w = Window()) w->Unlink();
    DestroyWidget();
}

CustomControlWindow* TCustomControl::Window() const { return static_cast<CustomControlWindow*>(Widget()); }

QWidget* TCustomControl::CreateWidget(QWidget* ParentWidget) {
    // Messages queued for an earlier window went with it.
    FQueue.clear();
    FWakePosted = false;
    FInvalid = QRegion();
    FInvalidRun = {};
    FMove.reset();
    FCaret = {};
    return new CustomControlWindow(this, ParentWidget);
}

void TCustomControl::WidgetCreated() {
    QWidget* viewport = Window()->viewport();
    FClient = {0, 0, viewport->width(), viewport->height()};
    TWinControl::WidgetCreated();
    Perform(WM_CREATE, 0, 0);
}

void TCustomControl::ApplyAppearance() { Invalidate(); }

int TCustomControl::ClientWidth() const {
    CustomControlWindow* w = Window();
    if (!w) return Width();
    // The layout of a hidden window may still be pending: work the
    // viewport's size out from the window's. A shown one has it.
    if (w->isVisible()) return w->viewport()->width();
    return std::max(0, w->width() - w->verticalScrollBar()->sizeHint().width());
}

int TCustomControl::ClientHeight() const {
    CustomControlWindow* w = Window();
    if (!w) return Height();
    if (w->isVisible()) return w->viewport()->height();
    return std::max(0, w->height() - w->horizontalScrollBar()->sizeHint().height());
}

QWidget* TCustomControl::ClientWidget() const { return Window() ? Window()->viewport() : nullptr; }

LRESULT TCustomControl::Perform(unsigned Msg, WPARAM WParam, LPARAM LParam) {
    TMessage m{Msg, WParam, LParam, 0};
    WndProc(m);
    return m.Result;
}

void TCustomControl::WndProc(TMessage& Message) {
    switch (Message.Msg) {
    case WM_ERASEBKGND:
        // Not answered by the control: fill with its colour.
        if (FCanvas) {
            FCanvas->Brush()->SetColor(Color());
            FCanvas->FillRect(FCanvas->ClipBox());
        }
        Message.Result = 1;
        break;
    default:
        Message.Result = 0;
        break;
    }
}

bool TCustomControl::PostMessage(unsigned Msg, WPARAM WParam, LPARAM LParam) {
    if (!Window()) return false;
    FQueue.push_back({Msg, WParam, LParam, 0});
    WakeUp();
    return true;
}

void TCustomControl::WakeUp() {
    // A turn already waiting for its time serves this too.
    if (FWakePosted || FTurnAfterHandover || !Window() || Window()->TurnWaits()) return;
    // Written to from a hand-over (received bytes): the turn comes right
    // after it, without a wake-up of its own.
    if (ServingHandover()) {
        FTurnAfterHandover = true;
        return;
    }
    FWakePosted = true;
    QCoreApplication::postEvent(Window(), new QEvent(ServeQueueEvent));
}

bool TCustomControl::PeekMessage(TMessage& Message, unsigned FilterMin, unsigned FilterMax, unsigned RemoveFlags) {
    if (FQueue.empty()) return false;
    bool any = FilterMin == 0 && FilterMax == 0;
    auto it = std::find_if(FQueue.begin(), FQueue.end(),
                           [&](const TMessage& m) { return any || (m.Msg >= FilterMin && m.Msg <= FilterMax); });
    if (it == FQueue.end()) return false;
    Message = *it;
    if (RemoveFlags & PM_REMOVE) FQueue.erase(it);
    return true;
}

void TCustomControl::WokenUp() {
    FWakePosted = false;
    CustomControlWindow* w = Window();
    if (!w || w->TurnWaits()) return;
    if (FQueue.empty() && !PaintPending()) return;  // done meanwhile
    if (FCoalesced) {
        // Queued requests and marked areas wait for the next paint that is due.
        using namespace std::chrono;
        auto now = steady_clock::now();
        auto due = FLastPaint + milliseconds(MinPaintInterval);
        if (now < due) {
            w->TurnAfter(int(duration_cast<milliseconds>(due - now).count()) + 1);
            return;
        }
    }
    Turn();
}

void TCustomControl::Turn() {
    // Only what was queued before: messages posted while serving wait for
    // the next turn of the event loop, as other events do. Areas marked
    // meanwhile are painted below, without another wake-up.
    FWakePosted = true;
    for (size_t n = FQueue.size(); n > 0 && !FQueue.empty(); --n) {
        TMessage m = FQueue.front();
        FQueue.erase(FQueue.begin());
        WndProc(m);
    }
    // What the messages and the writes before them marked is painted once,
    // without a detour through the posted events.
    if (Window() && PaintPending()) MoveAndPaint(true);
    FWakePosted = false;
    if (!FQueue.empty() || PaintPending()) WakeUp();
}

void TCustomControl::MoveAndPaint(bool Repaint) {
    QWidget* viewport = Window()->viewport();
    // The toolkit marks what the move uncovers as well; that is marked here
    // already and painted with the rest.
    if (FMove) viewport->scroll(FMove->By.x(), FMove->By.y(), FMove->Clip);
    FMove.reset();
    QRegion marked = TakeMarked();
    if (marked.isEmpty()) return;
    if (Repaint)
        viewport->repaint(marked);
    else
        viewport->update(marked);
}

QRegion TCustomControl::TakeMarked() {
    QRegion region = std::exchange(FInvalid, QRegion());
    if (!FInvalidRun.IsEmpty()) region += ToQRect(FInvalidRun);
    FInvalidRun = {};
    return region;
}

bool TCustomControl::AnyTurnPending() {
    return std::any_of(Controls().begin(), Controls().end(),
                       [](TCustomControl* c) {
                           return c->Window() && (c->PaintPending() || !c->FQueue.empty());
                       });
}

void TCustomControl::SetCoalescedPaints(bool Value) {
    if (Value == FCoalesced) return;
    FCoalesced = Value;
    // Whatever waits goes to the window system's paint cycle.
    if (!FCoalesced && PaintPending() && Window()) MoveAndPaint(false);
}

void TCustomControl::PaintWindow(QPainter& Painter, const QRegion& Region) {
    FLastPaint = std::chrono::steady_clock::now();
    // This paint draws the present state: pixels that waited to be moved
    // would be moved over it, so their area is painted again instead.
    if (FMove) {
        FInvalid += FMove->Clip;
        FMove.reset();
    }
    // Marked areas that this paint covers are done.
    if (PaintPending()) FInvalid = TakeMarked() - Region;
    TCanvas canvas(Painter, Region);
    FCanvas = &canvas;
    Perform(WM_ERASEBKGND, 0, 0);
    Paint();
    FCanvas = nullptr;
    if (CaretShown() && FCaret.BlinkOn) {
        Painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        Painter.fillRect(ToQRect(CaretRect()), Qt::white);
    }
}

void TCustomControl::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (OnKeyDown.Assigned()) OnKeyDown(this, Key, Shift);
}

void TCustomControl::KeyPress(char& Key) {
    if (OnKeyPress.Assigned()) OnKeyPress(this, Key);
}

void TCustomControl::MouseDown(TMouseButton, TShiftState, int, int) {}

void TCustomControl::MouseMove(TShiftState, int, int) {}

void TCustomControl::Invalidate() { InvalidateRect(nullptr); }

void TCustomControl::InvalidateRect(const TRect* Rect) {
    TRect& run = FInvalidRun;
    if (FCoalesced && Rect) {
        // Outside the client area (rows below the view while its scroll
        // waits): nothing to paint.
        if (Rect->Top >= FClient.Bottom || Rect->Bottom <= FClient.Top || Rect->Left >= FClient.Right ||
            Rect->Right <= FClient.Left)
            return;
        if (!run.IsEmpty() && Rect->Top == run.Top && Rect->Bottom == run.Bottom && Rect->Left <= run.Right &&
            Rect->Right >= run.Left) {
            // The next piece of the row that the last write marked.
            run.Left = std::min(run.Left, Rect->Left);
            run.Right = std::max(run.Right, Rect->Right);
            return;
        }
    }
    CustomControlWindow* w = Window();
    if (!w) return;
    QWidget* viewport = w->viewport();
    if (!FCoalesced) {
        if (Rect)
            viewport->update(ToQRect(*Rect));
        else
            viewport->update();
        return;
    }
    // A hidden window is painted whole when it is shown.
    if (!viewport->isVisible()) return;
    FClient = {0, 0, viewport->width(), viewport->height()};
    QRect r = Rect ? ToQRect(*Rect) & viewport->rect() : viewport->rect();
    if (r.isEmpty()) return;
    if (!run.IsEmpty()) FInvalid += ToQRect(run);
    run = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    WakeUp();
}

void TCustomControl::Update() {
    if (!Window()) return;
    if (FCoalesced) {
        if (PaintPending()) WakeUp();
        return;
    }
    TControl::Update();
}

void TCustomControl::MoveLater(const QRect& Clip, QPoint By, const QRect& Uncovered) {
    // The caret's pixels move with the rest: painted again where they go.
    if (CaretShown()) InvalidateCaret();
    if (FMove && FMove->Clip != Clip) {
        // Another area: the waiting move becomes a repaint of its own area.
        FInvalid += FMove->Clip;
        FMove.reset();
    }
    const QPoint total = (FMove ? FMove->By : QPoint()) + By;
    if (!FInvalidRun.IsEmpty()) FInvalid += ToQRect(std::exchange(FInvalidRun, {}));
    if (std::abs(total.x()) >= Clip.width() || std::abs(total.y()) >= Clip.height()) {
        // Nothing of the old pixels stays in view.
        FInvalid += Clip;
        FMove.reset();
    } else {
        // Marks inside the area go with its pixels; what leaves it is gone.
        FInvalid = (FInvalid - Clip) + ((FInvalid & Clip).translated(By) & Clip) + Uncovered;
        FMove = Move{Clip, total};
    }
    if (CaretShown()) InvalidateCaret();
    WakeUp();
}

TRect TCustomControl::ScrollWindow(int DX, int DY, const TRect& Clip) {
    QRect clip = ToQRect(Clip);
    QRect uncovered = (QRegion(clip) - QRegion(clip.translated(DX, DY))).boundingRect();
    CustomControlWindow* w = Window();
    if (w && !clip.isEmpty() && (DX || DY)) {
        if (FCoalesced) {
            // Moved with the next turn: moved now, the toolkit would post a
            // paint request of its own, one more wake-up for every scrolled
            // line. A hidden window is painted whole when it is shown.
            if (w->viewport()->isVisible()) MoveLater(clip, QPoint(DX, DY), uncovered);
        } else {
            // The caret's pixels move with the rest: repaint where they went.
            if (CaretShown()) InvalidateCaret();
            w->viewport()->scroll(DX, DY, clip);
            if (CaretShown()) w->viewport()->update(ToQRect(CaretRect()).translated(DX, DY));
        }
    }
    if (uncovered.isEmpty()) return {};
    return {uncovered.left(), uncovered.top(), uncovered.right() + 1, uncovered.bottom() + 1};
}

void TCustomControl::SetScrollRange(int Bar, int Min, int Max, bool) {
    CustomControlWindow* w = Window();
    if (!w) return;
    QScrollBar* b = w->Bar(Bar);
    // Both bars are always there: a new range needs no new layout of the
    // window, which the scroll area would make on the range's signal.
    QSignalBlocker quiet(b);
    b->setRange(Min, Max);
}

int TCustomControl::GetScrollTrackPos(int Bar) const {
    CustomControlWindow* w = Window();
    return w ? w->Bar(Bar)->sliderPosition() : 0;
}

int TCustomControl::SetScrollPos(int Bar, int Pos, bool) {
    CustomControlWindow* w = Window();
    if (!w) return 0;
    QScrollBar* b = w->Bar(Bar);
    int old = b->value();
    // A position set by the control is no scroll command.
    QSignalBlocker quiet(b);
    b->setValue(Pos);
    return old;
}

int TCustomControl::GetScrollPos(int Bar) const { return Window() ? Window()->Bar(Bar)->value() : 0; }

void TCustomControl::GetScrollRange(int Bar, int& Min, int& Max) const {
    Min = Max = 0;
    if (CustomControlWindow* w = Window()) {
        Min = w->Bar(Bar)->minimum();
        Max = w->Bar(Bar)->maximum();
    }
}

void TCustomControl::ScrollBarAction(int Bar, int Code, int Pos) {
    Perform(Bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL, MakeWParam(Code, Pos), 0);
    // The control has set the position it wants; the slider must not
    // apply the action on top of it.
    if (CustomControlWindow* w = Window()) {
        QSignalBlocker quiet(w->Bar(Bar));
        w->Bar(Bar)->setSliderPosition(w->Bar(Bar)->value());
    }
}

TRect TCustomControl::CaretRect() const {
    return {FCaret.X, FCaret.Y, FCaret.X + FCaret.Width, FCaret.Y + FCaret.Height};
}

void TCustomControl::InvalidateCaret() {
    // A caret not shown has no pixels on screen.
    if (!CaretShown() || !Window()) return;
    if (FCoalesced) {
        TRect caret = CaretRect();
        InvalidateRect(&caret);
    } else {
        Window()->viewport()->update(ToQRect(CaretRect()));
    }
}

void TCustomControl::CreateCaret(int Width, int Height) {
    DestroyCaret();
    FCaret.Exists = true;
    FCaret.Shown = false;
    FCaret.Width = Width;
    FCaret.Height = Height;
}

void TCustomControl::SetCaretPos(int X, int Y) {
    if (!FCaret.Exists) return;
    InvalidateCaret();
    FCaret.X = X;
    FCaret.Y = Y;
    InvalidateCaret();
}

void TCustomControl::ShowCaret() {
    if (!FCaret.Exists || FCaret.Shown) return;
    FCaret.Shown = true;
    FCaret.BlinkOn = true;
    InvalidateCaret();
    if (Window()) Window()->Blink(true);
}

void TCustomControl::DestroyCaret() {
    if (!FCaret.Exists) return;
    InvalidateCaret();
    FCaret = {};
    if (Window()) Window()->Blink(false);
}
