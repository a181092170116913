#include "Classes.h"

#include "Dialogs.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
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
    uint64_t Call = 0;  // which hand-over the state belongs to
};

TThread::TThread(bool CreateSuspended) : FHandover(std::make_shared<Handover>()) {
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

bool TThread::Synchronize(const std::function<void()>& Call) {
    std::shared_ptr<Handover> h = FHandover;
    uint64_t call;
    {
        std::lock_guard lock(h->Lock);
        if (Terminated()) return false;
        h->State = Handover::Pending;
        call = ++h->Call;
    }
    // The queued call may run after this thread has given up on it (the
    // hand-over was cancelled); it then does nothing. It holds its own
    // reference to the shared state, so it never touches this object.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [h, call, &Call] {
            {
                std::lock_guard lock(h->Lock);
                if (h->Call != call || h->State != Handover::Pending) return;
                h->State = Handover::Running;
            }
            // An error of the handler is shown here; the thread goes on.
            try {
                Call();
            } catch (const std::exception& e) {
                ShowException(e);
            }
            std::lock_guard lock(h->Lock);
            h->State = Handover::Done;
            h->Changed.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(h->Lock);
    h->Changed.wait(lock, [&] { return h->State == Handover::Done || h->State == Handover::Cancelled; });
    bool ran = h->State == Handover::Done;
    h->State = Handover::Idle;
    return ran;
}
