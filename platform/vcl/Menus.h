// Main menus of the GUI toolkit layer.
#pragma once

#include "Classes.h"
#include "CustomControl.h"

#include <QPointer>

#include <vector>

class QMenuBar;
class QAction;
class QMenu;

// A key that chooses a menu item, as the toolkit codes it: the virtual key
// code (VK_ESCAPE, 'C'), with scCtrl added for Ctrl; 0 for none.
using TShortCut = uint16_t;
constexpr TShortCut scCtrl = 0x4000;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

    // A caption "-" makes the item a separator line.
    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value);
    int Tag() const { return FTag; }
    void SetTag(int Value) { FTag = Value; }
    // A check mark beside the caption.
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    TShortCut ShortCut() const { return FShortCut; }
    void SetShortCut(TShortCut Value);
    // Not the toolkit's: a text in the column where menus show shortcuts,
    // as a Win32 menu shows what follows a tab in the caption.
    const AnsiString& ShortCutText() const { return FShortCutText; }
    void SetShortCutText(const AnsiString& Value);

    void Add(TMenuItem* Item) { FItems.push_back(Item); }
    int Count() const { return int(FItems.size()); }
    TMenuItem* Items(int Index) const { return FItems[Index]; }

    // Runs OnClick, as choosing the item does; for a menu, as opening it does.
    void Click();

    TNotifyEvent OnClick;

    AnsiString ClassName() const override { return "TMenuItem"; }

private:
    friend class TMainMenu;
    void ShowInAction() const;
    AnsiString FCaption;
    int FTag = 0;
    bool FChecked = false;
    TShortCut FShortCut = 0;
    AnsiString FShortCutText;
    std::vector<TMenuItem*> FItems;
    QPointer<QAction> FAction;  // on the menu bar, once built
};

class TMainMenu : public TComponent {
public:
    explicit TMainMenu(TComponent* AOwner);

    TMenuItem* Items() const { return FItems; }  // the menus, as the items of one root

    // Builds the window's menu bar: one menu per item of the root, one
    // entry per item of each menu. Opening a menu runs its item's OnClick.
    void BuildMenuBar(QMenuBar* Bar);

    AnsiString ClassName() const override { return "TMainMenu"; }

private:
    TMenuItem* FItems;
};
