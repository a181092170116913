// Standard controls of the GUI toolkit layer: labels, edit fields, combo
// boxes, check boxes and push buttons.
#pragma once

#include "Controls.h"

#include <vector>

class QLabel;
class QLineEdit;
class QComboBox;
class QCheckBox;
class QPushButton;

// A label sizes its width to its caption, as the toolkit's labels do.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner) : TControl(AOwner) {}

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value);
    // The control that the caption's accelerator (the letter after '&') focuses.
    void SetFocusControl(TWinControl* Value);

    AnsiString ClassName() const override { return "TLabel"; }

protected:
    QWidget* CreateWidget(QWidget* ParentWidget) override;
    void WidgetCreated() override;
    void ApplyAppearance() override;

private:
    QLabel* Label() const;
    void AdjustWidth();
    AnsiString FCaption;
    TWinControl* FFocusControl = nullptr;
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* AOwner) : TWinControl(AOwner) {}

    AnsiString Text() const;
    void SetText(const AnsiString& Value);
    // Not 0: the text is shown as this character repeated (a password's
    // field), and cannot be copied out.
    char PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(char Value);

    // The text changed, by the user or by SetText.
    TNotifyEvent OnChange;

    AnsiString ClassName() const override { return "TEdit"; }

protected:
    QWidget* CreateWidget(QWidget* ParentWidget) override;

private:
    AnsiString FText;  // until the window exists
    char FPasswordChar = 0;
};

// An editable drop-down combo box: the text can be typed or chosen from the items.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* AOwner) : TWinControl(AOwner) {}

    const std::vector<AnsiString>& Items() const { return FItems; }
    void SetItems(const std::vector<AnsiString>& Value);
    AnsiString Text() const;
    void SetText(const AnsiString& Value);

    AnsiString ClassName() const override { return "TComboBox"; }

protected:
    QWidget* CreateWidget(QWidget* ParentWidget) override;

private:
    std::vector<AnsiString> FItems;
    AnsiString FText;  // until the window exists
};

class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {}

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value);
    bool Checked() const;
    void SetChecked(bool Value);

    AnsiString ClassName() const override { return "TCheckBox"; }

protected:
    QWidget* CreateWidget(QWidget* ParentWidget) override;

private:
    AnsiString FCaption;
    bool FChecked = false;  // until the window exists
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner) : TWinControl(AOwner) {}

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value);
    // The default button of its window: Enter anywhere in the window presses it.
    bool Default() const { return FDefault; }
    void SetDefault(bool Value) { FDefault = Value; }

    void Click();
    TNotifyEvent OnClick;

    AnsiString ClassName() const override { return "TButton"; }

protected:
    QWidget* CreateWidget(QWidget* ParentWidget) override;
    void WidgetCreated() override;

private:
    void ClickFromWindow();  // a click or Enter: errors of the handler are shown
    AnsiString FCaption;
    bool FDefault = false;
};
