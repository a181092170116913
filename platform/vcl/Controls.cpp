#include "Controls.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace {

// Tells a window control when its client widget changes size, so that
// aligned children follow.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(TWinControl* Control, QObject* Parent) : QObject(Parent), FControl(Control) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) FControl->AlignControls();
        return false;
    }

private:
    TWinControl* FControl;
};

}  // namespace

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>()) {
    FFont->OnChange = Method<&TControl::FontChanged>(this);
}

TControl::~TControl() {
    if (FParent) {
        auto& siblings = FParent->FControls;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        FParent = nullptr;
    }
    DestroyWidget();
}

void TControl::DestroyWidget() {
    delete FWidget.data();
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent) return;
    if (FParent) {
        auto& siblings = FParent->FControls;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    FParent = AParent;
    if (!FParent) {
        if (FWidget) FWidget->setParent(nullptr);
        return;
    }
    FParent->FControls.push_back(this);
    if (FWidget) {
        FWidget->setParent(FParent->ClientWidget());
        FWidget->setVisible(FVisible);
    } else if (FParent->HandleAllocated() && !Loading()) {
        HandleNeeded();
    }
    if (FAlign != alNone) FParent->AlignControls();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    if (FWidget) FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetAlign(TAlign Value) {
    FAlign = Value;
    if (FParent) FParent->AlignControls();
}

void TControl::SetColor(TColor Value) {
    FColor = Value;
    FParentColor = false;
    if (FWidget) ApplyAppearance();
}

void TControl::SetVisible(bool Value) {
    FVisible = Value;
    if (FWidget) FWidget->setVisible(Value);
}

void TControl::SetEnabled(bool Value) {
    FEnabled = Value;
    if (FWidget) FWidget->setEnabled(Value);
}

void TControl::HandleNeeded() {
    if (FWidget) return;
    QWidget* parentWidget = nullptr;
    if (FParent) {
        FParent->HandleNeeded();
        parentWidget = FParent->ClientWidget();
    }
    FWidget = CreateWidget(parentWidget);
    FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    FWidget->setEnabled(FEnabled);
    ApplyAppearance();
    if (parentWidget) FWidget->setVisible(FVisible);
    WidgetCreated();
    if (FParent) FParent->UpdateTabOrder();
}

void TControl::Invalidate() {
    if (FWidget) FWidget->update();
}

void TControl::Update() {
    // The window's update request, sent rather than taken from the posted
    // events: serving posted events from inside a handler of one lets the
    // outer serving pass run on for as long as events keep coming, and
    // Qt's list of posted events then grows without end.
    if (!FWidget) return;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(FWidget->window(), &request);
}

void TControl::ApplyAppearance() {
    FWidget->setFont(FFont->QtFont());
    QPalette palette = FWidget->palette();
    QColor text = ToQColor(FFont->Color());
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    if (!FParentColor) {
        palette.setColor(QPalette::Window, ToQColor(FColor));
        FWidget->setAutoFillBackground(true);
    }
    FWidget->setPalette(palette);
}

void TControl::FontChanged(TObject*) {
    if (FWidget) ApplyAppearance();
}

// ---------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
    // Children go with their parent, whoever owns them.
    while (!FControls.empty()) FControls.back()->Free();
}

void TWinControl::SetTabStop(bool Value) {
    FTabStop = Value;
    if (Widget()) Widget()->setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::SetTabOrder(int Value) {
    FTabOrder = Value;
    if (Parent()) Parent()->UpdateTabOrder();
}

void TWinControl::UpdateTabOrder() {
    std::vector<TWinControl*> chain;
    for (TControl* c : FControls)
        if (auto* w = dynamic_cast<TWinControl*>(c); w && w->FTabOrder >= 0 && w->Widget()) chain.push_back(w);
    std::stable_sort(chain.begin(), chain.end(), [](auto* a, auto* b) { return a->FTabOrder < b->FTabOrder; });
    for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1]->Widget(), chain[i]->Widget());
}

void TWinControl::SetFocus() {
    HandleNeeded();
    Widget()->setFocus(Qt::OtherFocusReason);
}

int TWinControl::ClientWidth() const { return ClientWidget() ? ClientWidget()->width() : Width(); }

int TWinControl::ClientHeight() const { return ClientWidget() ? ClientWidget()->height() : Height(); }

void TWinControl::AlignControls() {
    int w = ClientWidth(), h = ClientHeight();
    for (TControl* c : FControls) {
        switch (c->Align()) {
        case alNone:
            break;
        case alBottom:
            c->SetBounds(0, h - c->Height(), w, c->Height());
            break;
        case alClient:
            c->SetBounds(0, 0, w, h);
            break;
        }
    }
}

void TWinControl::CreateChildHandles() {
    HandleNeeded();
    for (TControl* c : FControls) {
        c->HandleNeeded();
        if (auto* w = dynamic_cast<TWinControl*>(c)) w->CreateChildHandles();
    }
    AlignControls();
    UpdateTabOrder();
}

void TWinControl::WidgetCreated() {
    ClientWidget()->installEventFilter(new ResizeWatcher(this, ClientWidget()));
    if (FTabStop) Widget()->setFocusPolicy(Qt::StrongFocus);
}
