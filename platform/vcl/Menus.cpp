#include "Menus.h"

#include "Dialogs.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <utility>

namespace {

// The toolkit's key for a shortcut: letters and digits are their own codes
// in both; other keys are listed.
QKeySequence KeyOf(TShortCut ShortCut) {
    static constexpr std::pair<uint16_t, int> Keys[] = {{VK_ESCAPE, Qt::Key_Escape}, {VK_PAUSE, Qt::Key_Pause}};
    const uint16_t code = ShortCut & 0xFF;
    int key = 0;
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) key = code;
    for (auto [vk, qt] : Keys)
        if (vk == code) key = qt;
    if (key == 0) return {};
    return QKeySequence(key | ((ShortCut & scCtrl) ? int(Qt::CTRL) : 0));
}

}  // namespace

void TMenuItem::Click() {
    if (OnClick.Assigned()) OnClick(this);
}

void TMenuItem::SetCaption(const AnsiString& Value) {
    FCaption = Value;
    ShowInAction();
}

void TMenuItem::SetChecked(bool Value) {
    FChecked = Value;
    ShowInAction();
}

void TMenuItem::SetShortCut(TShortCut Value) {
    FShortCut = Value;
    ShowInAction();
}

void TMenuItem::SetShortCutText(const AnsiString& Value) {
    FShortCutText = Value;
    ShowInAction();
}

void TMenuItem::ShowInAction() const {
    if (!FAction) return;
    QString text = QString::fromStdString(FCaption);
    if (!FShortCutText.empty()) text += '\t' + QString::fromStdString(FShortCutText);
    FAction->setText(text);
    FAction->setShortcut(KeyOf(FShortCut));
    FAction->setCheckable(FChecked);
    FAction->setChecked(FChecked);
}

TMainMenu::TMainMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

void TMainMenu::BuildMenuBar(QMenuBar* Bar) {
    Bar->clear();
    for (TMenuItem* menuItem : FItems->FItems) {
        QMenu* menu = Bar->addMenu(QString::fromStdString(menuItem->Caption()));
        menu->setObjectName(QString::fromStdString(menuItem->Name()));
        QObject::connect(menu, &QMenu::aboutToShow, [menuItem] {
            try {
                menuItem->Click();
            } catch (const std::exception& e) {
                ShowException(e);
            }
        });
        for (TMenuItem* item : menuItem->FItems) {
            if (item->Caption() == "-") {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString());
            action->setObjectName(QString::fromStdString(item->Name()));
            item->FAction = action;
            item->ShowInAction();
            QObject::connect(action, &QAction::triggered, [item] {
                try {
                    item->Click();
                } catch (const std::exception& e) {
                    ShowException(e);
                }
                item->ShowInAction();  // the check mark is the handler's to set, not the click's
            });
        }
    }
}
