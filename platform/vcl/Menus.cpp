#include "Menus.h"

#include "Dialogs.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

void TMenuItem::SetChecked(bool Value) {
    FChecked = Value;
    if (FAction) {
        FAction->setCheckable(true);
        FAction->setChecked(Value);
    }
}

void TMenuItem::Click() {
    if (OnClick.Assigned()) OnClick(this);
}

TMainMenu::TMainMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

void TMainMenu::BuildMenuBar(QMenuBar* Bar) {
    Bar->clear();
    for (TMenuItem* menuItem : FItems->FItems) {
        QMenu* menu = Bar->addMenu(QString::fromStdString(menuItem->Caption()));
        menu->setObjectName(QString::fromStdString(menuItem->Name()));
        for (TMenuItem* item : menuItem->FItems) {
            QAction* action = menu->addAction(QString::fromStdString(item->Caption()));
            action->setObjectName(QString::fromStdString(item->Name()));
            if (!item->ShortCut().empty()) action->setShortcut(QKeySequence(QString::fromStdString(item->ShortCut())));
            // The item's check mark is the program's to set.
            if (item->Checked()) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            item->FAction = action;
            QObject::connect(action, &QAction::triggered, [item, action] {
                action->setChecked(item->Checked());
                try {
                    item->Click();
                } catch (const std::exception& e) {
                    ShowException(e);
                }
            });
        }
    }
}
