#include "Menus.h"

#include "Dialogs.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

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
            QObject::connect(action, &QAction::triggered, [item] {
                try {
                    item->Click();
                } catch (const std::exception& e) {
                    ShowException(e);
                }
            });
        }
    }
}
