#include "Classes.h"

#include "Dialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

void TPersistent::Assign(TPersistent* Source) {
    if (Source) {
        Source->AssignTo(this);
        return;
    }
    throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) {
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest->ClassName());
}

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    MarkDestroying();
    // Owned components go last-created first, each unlinking itself.
    while (!FComponents.empty()) FComponents.back()->Free();
    if (FOwner) {
        auto& siblings = FOwner->FComponents;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

void TComponent::SetName(const AnsiString& NewName) {
    if (NewName != FName) RenameComponent(NewName);
}

void TComponent::RenameComponent(const AnsiString& NewName) { FName = NewName; }

void TComponent::SetDesigning(bool Value) {
    if (Value)
        FState |= uint8_t(TComponentStateFlag::csDesigning);
    else
        FState &= uint8_t(~uint8_t(TComponentStateFlag::csDesigning));
}

void TComponent::SetLoading(bool Value) {
    if (Value)
        FState |= uint8_t(TComponentStateFlag::csLoading);
    else
        FState &= uint8_t(~uint8_t(TComponentStateFlag::csLoading));
}

void TComponent::BeginLoading() {
    SetLoading(true);
    for (TComponent* c : FComponents) c->SetLoading(true);
}

void TComponent::EndLoading() {
    SetLoading(false);
    for (TComponent* c : FComponents) c->SetLoading(false);
    Loaded();
    // Copy: a Loaded hook may create components.
    std::vector<TComponent*> owned = FComponents;
    for (TComponent* c : owned) c->Loaded();
}

void TComponent::Loaded() {}

// ---------------------------------------------------------------------------
// TThread

struct TThread::Handover {
    std::mutex Lock;
    std::condition_variable Changed;
    enum { Idle, Pending, Running, Done, Cancelled } State = Idle;
    const std::function<void()>* Call = nullptr;  // while Pending or Running
    std::function<void()> Queued;                 // a call of ForceQueue, which nobody waits for
};

namespace {

// Hand-overs waiting for the GUI thread. They travel through this queue,
// under a lock of ours, rather than inside the Qt event that wakes the GUI
// thread, so that every thread sees them whole (and the thread sanitizer
// sees why).
std::mutex QueueLock;
std::deque<std::shared_ptr<TThread::Handover>> Queue;

// The event loop level at which a hand-over is being served, or -1.
int ServingLevel = -1;
void (*Served)() = nullptr;

// Serves the hand-overs that wait; false when there were none.
bool ServeWaiting() {
    struct Serving {
        int Outer = ServingLevel;
        Serving() { ServingLevel = QThread::currentThread()->loopLevel(); }
        ~Serving() { ServingLevel = Outer; }
    } serving;
    bool any = false;
    for (;;) {
        std::shared_ptr<TThread::Handover> h;
        {
            std::lock_guard lock(QueueLock);
            if (Queue.empty()) return any;
            h = std::move(Queue.front());
            Queue.pop_front();
        }
        const std::function<void()>* call;
        {
            std::lock_guard lock(h->Lock);
            if (h->State != TThread::Handover::Pending) continue;  // given up meanwhile
            h->State = TThread::Handover::Running;
            call = h->Call;
        }
        any = true;
        // An error of the handler is shown here; the thread goes on.
        try {
            (*call)();
        } catch (const std::exception& e) {
            ShowException(e);
        }
        {
            std::lock_guard lock(h->Lock);
            h->State = TThread::Handover::Done;
        }
        // Told after the lock is let go: the woken thread then finds it free
        // instead of going back to sleep on it at once.
        h->Changed.notify_all();
    }
}

void ServeHandovers() {
    if (ServeWaiting() && Served) Served();
}

}  // namespace

bool ServingHandover() { return ServingLevel >= 0 && QThread::currentThread()->loopLevel() == ServingLevel; }

void SetHandoversServed(void (*Hook)()) { Served = Hook; }

namespace {

// On the thread that makes the waker, while it does.
thread_local bool MakingWaker = false;

// Receives the events that wake the GUI thread for waiting hand-overs. It
// reads nothing of the event: what to run is in the queue (and Qt's queue
// hands the event over unseen by the thread sanitizer).
class HandoverWaker : public QObject {
public:
    bool event(QEvent*) override {
        // Qt tells the waker of its move to the GUI thread on the thread
        // that makes it: nothing to serve there.
        if (!MakingWaker && thread() == QThread::currentThread()) ServeHandovers();
        return true;
    }
};

// The waker lives on the GUI thread, also when a call queued from another
// thread (ForceQueue) makes it.
QObject* Waker() {
    static QPointer<HandoverWaker> waker;
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!waker) {
        MakingWaker = true;
        waker = new HandoverWaker;
        if (QThread* gui = QCoreApplication::instance()->thread(); waker->thread() != gui) waker->moveToThread(gui);
        MakingWaker = false;
    }
    return waker;
}

}  // namespace

TThread::TThread(bool CreateSuspended) : FHandover(std::make_shared<Handover>()) {
    Waker();
    if (!CreateSuspended) Resume();
}

TThread::~TThread() { WaitFor(); }

void TThread::Resume() {
    if (FStarted) return;
    FStarted = true;
    FThread = std::thread([this] { Execute(); });
}

void TThread::Terminate() { FTerminated.store(true); }

void TThread::WaitFor() {
    Terminate();
    {
        std::lock_guard lock(FHandover->Lock);
        if (FHandover->State == Handover::Pending) {
            FHandover->State = Handover::Cancelled;
            FHandover->Changed.notify_all();
        }
    }
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::ForceQueue(std::function<void()> Call) {
    // Through the queue that Synchronize uses: the call is made here and run
    // there under the queue's lock, so that every thread (and the thread
    // sanitizer) sees it handed over whole.
    auto h = std::make_shared<Handover>();
    h->Queued = std::move(Call);
    h->Call = &h->Queued;
    h->State = Handover::Pending;
    {
        std::lock_guard lock(QueueLock);
        Queue.push_back(std::move(h));
    }
    QCoreApplication::postEvent(Waker(), new QEvent(QEvent::User));
}

bool TThread::Synchronize(const std::function<void()>& Call) {
    std::shared_ptr<Handover> h = FHandover;
    {
        std::lock_guard lock(h->Lock);
        if (Terminated()) return false;
        h->State = Handover::Pending;
        h->Call = &Call;
    }
    {
        std::lock_guard lock(QueueLock);
        Queue.push_back(h);
    }
    QCoreApplication::postEvent(Waker(), new QEvent(QEvent::User));

    std::unique_lock lock(h->Lock);
    h->Changed.wait(lock, [&] { return h->State == Handover::Done || h->State == Handover::Cancelled; });
    bool ran = h->State == Handover::Done;
    h->State = Handover::Idle;
    h->Call = nullptr;
    return ran;
}
