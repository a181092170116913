// Forms and the application object of the GUI toolkit layer.
#pragma once

#include "Controls.h"

class QMainWindow;
class TMainMenu;

enum TPosition : uint8_t { poDesigned, poScreenCenter };

// A top-level window with an optional main menu. Controls are placed in its
// client area. Width and Height are the outer size of a classic framed
// window (4-pixel borders, a 19-pixel caption and a 19-pixel menu line), so
// that a form keeps the client area it was laid out for; the real frame is
// the window manager's.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& Value);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition Value) { FPosition = Value; }
    TMainMenu* Menu() const { return FMenu; }
    void SetMenu(TMainMenu* Value);

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    QWidget* ClientWidget() const override;

    void Show();
    void Close();

    TNotifyEvent OnCreate;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDestroy;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    AnsiString ClassName() const override { return "TForm"; }

protected:
    QWidget* CreateWidget(QWidget* ParentWidget) override;
    // Form descriptions are loaded in the constructor of a form class,
    // between BeginLoading and this call, which ends loading and creates
    // the windows.
    void EndFormLoading();

private:
    friend class FormWindow;
    void Activated();
    void Closed();
    void ApplyClientSize();

    AnsiString FCaption;
    TPosition FPosition = poDesigned;
    TMainMenu* FMenu = nullptr;
    bool FShownOnce = false;
    QWidget* FClient = nullptr;  // child of the window
};

// Settings of the window system connection that must be made before the
// QApplication exists. The user's environment overrides them.
void PrepareToolkit();

class TApplication : public TComponent {
public:
    // Needs a running QApplication. Sets the global Application. While it
    // exists, SIGTERM (a desktop that logs out), SIGHUP and SIGINT close the
    // main form as its close button does, so that the program ends as
    // usual; a second such signal ends it at once.
    TApplication();
    ~TApplication() override;

    void Initialize() {}
    const AnsiString& Title() const { return FTitle; }
    void SetTitle(const AnsiString& Value);

    // Creates a form owned by the application; the first one created is the
    // main form.
    template <class T>
    void CreateForm(T*& Reference) {
        Reference = new T(this);
        Reference->AfterConstruction();
        if (!FMainForm) FMainForm = Reference;
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and serves messages until the application is
    // told to quit; then frees the forms.
    void Run();
    // Serves every message that is waiting, without waiting for more.
    void ProcessMessages();
    // Waits for at least one message and serves what is waiting.
    void HandleMessage();
    // The quit request: a waiting HandleMessage returns, Terminated turns true.
    void Terminate();
    bool Terminated() const { return FTerminated; }

    AnsiString ClassName() const override { return "TApplication"; }

private:
    class TEndSignals;

    AnsiString FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    std::unique_ptr<TEndSignals> FEndSignals;
};

extern TApplication* Application;
