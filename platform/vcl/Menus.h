// Main menus of the GUI toolkit layer.
#pragma once

#include "Classes.h"

#include <QPointer>

#include <vector>

class QMenuBar;
class QAction;
class QMenu;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value) { FCaption = Value; }
    int Tag() const { return FTag; }
    void SetTag(int Value) { FTag = Value; }
    // The key that chooses the item, as text: "Ctrl+C", "Pause".
    const AnsiString& ShortCut() const { return FShortCut; }
    void SetShortCut(const AnsiString& Value) { FShortCut = Value; }
    // A check mark beside the item.
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);

    void Add(TMenuItem* Item) { FItems.push_back(Item); }
    int Count() const { return int(FItems.size()); }
    TMenuItem* Items(int Index) const { return FItems[Index]; }

    // Runs OnClick, as choosing the item does.
    void Click();

    TNotifyEvent OnClick;

    AnsiString ClassName() const override { return "TMenuItem"; }

private:
    friend class TMainMenu;
    AnsiString FCaption;
    int FTag = 0;
    AnsiString FShortCut;
    bool FChecked = false;
    QPointer<QAction> FAction;  // on the menu bar, once built
    std::vector<TMenuItem*> FItems;
};

class TMainMenu : public TComponent {
public:
    explicit TMainMenu(TComponent* AOwner);

    TMenuItem* Items() const { return FItems; }  // the menus, as the items of one root

    // Builds the window's menu bar: one menu per item of the root, one
    // entry per item of each menu.
    void BuildMenuBar(QMenuBar* Bar);

    AnsiString ClassName() const override { return "TMainMenu"; }

private:
    TMenuItem* FItems;
};
