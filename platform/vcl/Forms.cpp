#include "Forms.h"

#include "Menus.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

// The signals that ask a program to end, turned into a close of the main
// form on the GUI thread: the handler only writes the signal's number into
// a pipe, which the event loop watches.
class TApplication::TEndSignals {
public:
    static constexpr int Numbers[] = {SIGTERM, SIGHUP, SIGINT};

    TEndSignals() {
        if (pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        FNotifier = std::make_unique<QSocketNotifier>(Pipe[0], QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Received(); });
        struct sigaction action {};
        action.sa_handler = [](int Number) {
            const int saved = errno;
            const unsigned char byte = static_cast<unsigned char>(Number);
            [[maybe_unused]] ssize_t n = write(Pipe[1], &byte, 1);
            errno = saved;
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int number : Numbers) sigaction(number, &action, nullptr);
    }
    ~TEndSignals() {
        Default();
        FNotifier.reset();
        for (int& fd : Pipe)
            if (fd >= 0) close(std::exchange(fd, -1));
    }

private:
    static void Default() {
        for (int number : Numbers) signal(number, SIG_DFL);
    }
    void Received() {
        unsigned char bytes[16];
        while (read(Pipe[0], bytes, sizeof bytes) > 0) {
        }
        Default();  // the next one is not asked twice
        if (Application && Application->MainForm())
            Application->MainForm()->Close();
        else if (Application)
            Application->Terminate();
    }

    static inline int Pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
};

TApplication::TApplication() : TComponent(nullptr), FEndSignals(std::make_unique<TEndSignals>()) { Application = this; }

TApplication::~TApplication() {
    FEndSignals.reset();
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
