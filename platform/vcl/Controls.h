// Controls of the GUI toolkit layer: a control owns one Qt widget, its
// window, created once the control has a parent with a window (or on
// demand), and placed absolutely within its parent's client area.
#pragma once

#include "Graphics.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

enum TAlign : uint8_t { alNone, alBottom, alClient };

class TWinControl;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* AParent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value) { FParentColor = Value; }
    TFont* Font() const { return FFont.get(); }

    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    // The control's window, or null while it has none.
    QWidget* Widget() const { return FWidget; }
    bool HandleAllocated() const { return FWidget != nullptr; }
    // Creates the window now: inside the parent's window, or as a window of
    // its own when the control has no parent.
    void HandleNeeded();

    // Marks the whole control for repainting.
    virtual void Invalidate();
    // Runs the pending paint at once.
    virtual void Update();

    AnsiString ClassName() const override { return "TControl"; }

protected:
    virtual QWidget* CreateWidget(QWidget* ParentWidget) = 0;
    // The window has just been created (the creation message).
    virtual void WidgetCreated() {}
    // Applies font and colour to the window; controls that paint themselves
    // override this.
    virtual void ApplyAppearance();
    virtual void FontChanged(TObject* Sender);
    void DestroyWidget();

    friend class TWinControl;

private:
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = alNone;
    TColor FColor = clBtnFace;
    bool FParentColor = true;
    std::unique_ptr<TFont> FFont;
    bool FVisible = true;
    bool FEnabled = true;
    QPointer<QWidget> FWidget;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;

    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool Value);
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int Value);

    void SetFocus();

    // Size of the area in which child controls and content are placed.
    virtual int ClientWidth() const;
    virtual int ClientHeight() const;
    // The widget into which child windows go.
    virtual QWidget* ClientWidget() const { return Widget(); }

    // Places the aligned children after a change of the client size.
    void AlignControls();
    // Creates the windows of the children that have none yet.
    void CreateChildHandles();

    AnsiString ClassName() const override { return "TWinControl"; }

protected:
    void WidgetCreated() override;

private:
    friend class TControl;
    void UpdateTabOrder();

    std::vector<TControl*> FControls;
    bool FTabStop = false;
    int FTabOrder = -1;
};
