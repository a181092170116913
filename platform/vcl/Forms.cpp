#include "Forms.h"

#include "Menus.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

TApplication* Application = nullptr;

namespace {

// The frame of the classic window that form sizes are given for.
constexpr int BorderWidth = 4;
constexpr int CaptionHeight = 19;
constexpr int MenuHeight = 19;

}  // namespace

class FormWindow : public QMainWindow {
public:
    explicit FormWindow(TForm* Form) : FForm(Form) {}

protected:
    void changeEvent(QEvent* e) override {
        QMainWindow::changeEvent(e);
        if (e->type() == QEvent::ActivationChange && isActiveWindow()) FForm->Activated();
    }
    void closeEvent(QCloseEvent* e) override {
        QMainWindow::closeEvent(e);
        FForm->Closed();
    }

private:
    TForm* FForm;
};

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {}

TForm::~TForm() = default;

QWidget* TForm::CreateWidget(QWidget*) {
    auto* window = new FormWindow(this);
    window->setObjectName(QString::fromStdString(Name()));
    window->setWindowTitle(QString::fromStdString(FCaption));
    FClient = new QWidget(window);
    window->setCentralWidget(FClient);
    if (FMenu) FMenu->BuildMenuBar(window->menuBar());
    return window;
}

QWidget* TForm::ClientWidget() const { return FClient; }

void TForm::SetCaption(const AnsiString& Value) {
    FCaption = Value;
    if (Widget()) Widget()->setWindowTitle(QString::fromStdString(Value));
}

void TForm::SetMenu(TMainMenu* Value) {
    FMenu = Value;
    if (Widget() && FMenu) FMenu->BuildMenuBar(static_cast<QMainWindow*>(Widget())->menuBar());
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    if (Widget()) ApplyClientSize();
}

void TForm::ApplyClientSize() {
    auto* window = static_cast<QMainWindow*>(Widget());
    int clientWidth = Width() - 2 * BorderWidth;
    int clientHeight = Height() - 2 * BorderWidth - CaptionHeight - (FMenu ? MenuHeight : 0);
    int menuBar = FMenu ? window->menuBar()->sizeHint().height() : 0;
    window->move(Left(), Top());
    window->resize(clientWidth, clientHeight + menuBar);
}

void TForm::EndFormLoading() {
    EndLoading();
    CreateChildHandles();
    ApplyClientSize();
}

void TForm::AfterConstruction() {
    if (OnCreate.Assigned()) OnCreate(this);
}

void TForm::BeforeDestruction() {
    if (OnDestroy.Assigned()) OnDestroy(this);
}

void TForm::Show() {
    HandleNeeded();
    if (!FShownOnce && FPosition == poScreenCenter) {
        ApplyClientSize();
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QRect frame = Widget()->frameGeometry();
        Widget()->move(screen.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    FShownOnce = true;
    Widget()->show();
    Widget()->activateWindow();
}

void TForm::Close() {
    if (Widget()) Widget()->close();
}

void TForm::Activated() {
    if (OnActivate.Assigned()) OnActivate(this);
}

void TForm::Closed() {
    if (Application && Application->MainForm() == this) Application->Terminate();
}

// ---------------------------------------------------------------------------

void PrepareToolkit() {
    // Qt's own event loop wakes itself once where GLib's writes its wake-up
    // descriptor for every posted event.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    // A form's menu is part of its window, as on the system the forms come
    // from; asking the desktop for a global menu bar would also hold up the
    // start on the session bus.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
}

TApplication::TApplication() : TComponent(nullptr) { Application = this; }

TApplication::~TApplication() {
    // Forms go first-created last, each while the application still exists.
    while (ComponentCount() > 0) Components(ComponentCount() - 1)->Free();
    Application = nullptr;
}

void TApplication::SetTitle(const AnsiString& Value) {
    FTitle = Value;
    QCoreApplication::setApplicationName(QString::fromStdString(Value));
}

void TApplication::Run() {
    if (FMainForm) FMainForm->Show();
    if (!FTerminated) QApplication::exec();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::HandleMessage() {
    if (FTerminated) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::Terminate() {
    FTerminated = true;
    QCoreApplication::exit(0);
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}
