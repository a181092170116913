#include "StdCtrls.h"

#include "Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcut>
#include <QStyleFactory>

namespace {

QString ToQ(const AnsiString& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
AnsiString FromQ(const QString& s) { return s.toLatin1().toStdString(); }

// Check boxes are laid out 13 pixels high, as the classic box is; the
// current style's box is taller and would lose its edges. This one draws the
// box in 11 pixels.
class CheckBoxStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override {
        if (Metric == PM_IndicatorWidth || Metric == PM_IndicatorHeight) return 11;
        return QProxyStyle::pixelMetric(Metric, Option, Widget);
    }
};

QStyle* CheckBoxLook() {
    static QStyle* style = [] {
        auto* s = new CheckBoxStyle(QApplication::style()->name());
        s->setParent(QCoreApplication::instance());
        return s;
    }();
    return style;
}

template <class W>
W* Make(QWidget* parent, const AnsiString& name) {
    auto* w = new W(parent);
    w->setObjectName(ToQ(name));
    return w;
}

}  // namespace

// --- TLabel

QLabel* TLabel::Label() const { return static_cast<QLabel*>(Widget()); }

void TLabel::SetCaption(const AnsiString& Value) {
    FCaption = Value;
    if (!Widget()) return;
    Label()->setText(ToQ(Value));
    AdjustWidth();
}

void TLabel::AdjustWidth() {
    SetWidth(Label()->sizeHint().width());
}

void TLabel::ApplyAppearance() {
    TControl::ApplyAppearance();
    AdjustWidth();
}

void TLabel::SetFocusControl(TWinControl* Value) {
    FFocusControl = Value;
    if (Widget() && Value && Value->Widget()) Label()->setBuddy(Value->Widget());
}

QWidget* TLabel::CreateWidget(QWidget* ParentWidget) {
    auto* label = Make<QLabel>(ParentWidget, Name());
    label->setTextFormat(Qt::PlainText);
    label->setText(ToQ(FCaption));
    return label;
}

void TLabel::WidgetCreated() {
    // The buddy may get its window after the label; look again when both exist.
    if (FFocusControl) {
        FFocusControl->HandleNeeded();
        Label()->setBuddy(FFocusControl->Widget());
    }
}

// --- TEdit

QWidget* TEdit::CreateWidget(QWidget* ParentWidget) {
    auto* edit = Make<QLineEdit>(ParentWidget, Name());
    edit->setText(ToQ(FText));
    // The style's own mask character: Qt takes none of ours.
    if (FPasswordChar) edit->setEchoMode(QLineEdit::Password);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this] {
        if (OnChange.Assigned()) OnChange(this);
    });
    return edit;
}

AnsiString TEdit::Text() const { return Widget() ? FromQ(static_cast<QLineEdit*>(Widget())->text()) : FText; }

void TEdit::SetText(const AnsiString& Value) {
    FText = Value;
    if (Widget())
        static_cast<QLineEdit*>(Widget())->setText(ToQ(Value));
    else if (OnChange.Assigned())
        OnChange(this);
}

void TEdit::SetPasswordChar(char Value) {
    FPasswordChar = Value;
    if (Widget()) static_cast<QLineEdit*>(Widget())->setEchoMode(Value ? QLineEdit::Password : QLineEdit::Normal);
}

// --- TComboBox

QWidget* TComboBox::CreateWidget(QWidget* ParentWidget) {
    auto* box = Make<QComboBox>(ParentWidget, Name());
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    for (const AnsiString& item : FItems) box->addItem(ToQ(item));
    box->setEditText(ToQ(FText));
    return box;
}

void TComboBox::SetItems(const std::vector<AnsiString>& Value) {
    FItems = Value;
    if (auto* box = static_cast<QComboBox*>(Widget())) {
        QString text = box->currentText();
        box->clear();
        for (const AnsiString& item : FItems) box->addItem(ToQ(item));
        box->setEditText(text);
    }
}

AnsiString TComboBox::Text() const {
    return Widget() ? FromQ(static_cast<QComboBox*>(Widget())->currentText()) : FText;
}

void TComboBox::SetText(const AnsiString& Value) {
    FText = Value;
    if (Widget()) static_cast<QComboBox*>(Widget())->setEditText(ToQ(Value));
}

// --- TCheckBox

QWidget* TCheckBox::CreateWidget(QWidget* ParentWidget) {
    auto* box = Make<QCheckBox>(ParentWidget, Name());
    box->setStyle(CheckBoxLook());
    box->setText(ToQ(FCaption));
    box->setChecked(FChecked);
    return box;
}

void TCheckBox::SetCaption(const AnsiString& Value) {
    FCaption = Value;
    if (Widget()) static_cast<QCheckBox*>(Widget())->setText(ToQ(Value));
}

bool TCheckBox::Checked() const { return Widget() ? static_cast<QCheckBox*>(Widget())->isChecked() : FChecked; }

void TCheckBox::SetChecked(bool Value) {
    FChecked = Value;
    if (Widget()) static_cast<QCheckBox*>(Widget())->setChecked(Value);
}

// --- TButton

QWidget* TButton::CreateWidget(QWidget* ParentWidget) {
    auto* button = Make<QPushButton>(ParentWidget, Name());
    button->setText(ToQ(FCaption));
    button->setDefault(FDefault);
    QObject::connect(button, &QPushButton::clicked, [this] { ClickFromWindow(); });
    return button;
}

void TButton::WidgetCreated() {
    TWinControl::WidgetCreated();
    if (!FDefault) return;
    // Enter in any control of the window presses the default button.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), Widget()->window());
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, Widget(), [this] { ClickFromWindow(); });
    }
}

void TButton::SetCaption(const AnsiString& Value) {
    FCaption = Value;
    if (Widget()) static_cast<QPushButton*>(Widget())->setText(ToQ(Value));
}

void TButton::Click() {
    if (OnClick.Assigned()) OnClick(this);
}

void TButton::ClickFromWindow() {
    try {
        Click();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}
