#include "Menus.h"

#include "Dialogs.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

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
    FAction->setShortcut(FShortCut == VK_ESCAPE ? QKeySequence(Qt::Key_Escape) : QKeySequence());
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
