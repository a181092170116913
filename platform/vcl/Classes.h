// Component model of the GUI toolkit layer: objects, persistent objects,
// owned components, method-pointer events, lists, exceptions and threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using AnsiString = std::string;  // counted 8-bit text; may hold any byte, zero included

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    AnsiString Message() const { return what(); }
};
class EInvalidOperation : public Exception { using Exception::Exception; };
class EConvertError : public Exception { using Exception::Exception; };

class TObject {
public:
    virtual ~TObject() = default;
    TObject() = default;
    // Destroys the object after its BeforeDestruction hook has run, while
    // the whole object still exists.
    void Free() {
        BeforeDestruction();
        delete this;
    }
    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual AnsiString ClassName() const { return "TObject"; }
};

// A method pointer: an object and one of its members. "Assigned" means the
// member is set; calling an unassigned event is the caller's mistake, so
// callers test Assigned() first, as the toolkit's convention is.
template <class... Args>
struct TMethod {
    void* Data = nullptr;
    void (*Code)(void*, Args...) = nullptr;

    bool Assigned() const { return Code != nullptr; }
    void operator()(Args... args) const { Code(Data, args...); }
};

template <auto Member>
struct TMethodBinder;
template <class C, class... Args, void (C::*Member)(Args...)>
struct TMethodBinder<Member> {
    static void Call(void* data, Args... args) { (static_cast<C*>(data)->*Member)(args...); }
    static TMethod<Args...> Bind(C* object) { return {object, &Call}; }
};

// Binds object->Member as an event: Serial1->OnRxData = Method<&Tquarlof1::Serial1RxData>(this)
template <auto Member, class C>
auto Method(C* object) {
    return TMethodBinder<Member>::Bind(object);
}

using TNotifyEvent = TMethod<TObject*>;

class TPersistent : public TObject {
public:
    // Copies Source into this object; raises EConvertError when this class
    // cannot take it.
    virtual void Assign(TPersistent* Source);
    AnsiString ClassName() const override { return "TPersistent"; }

protected:
    virtual void AssignTo(TPersistent* Dest);
};

enum class TComponentStateFlag : uint8_t { csLoading = 1, csDesigning = 2, csDestroying = 4 };

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    const AnsiString& Name() const { return FName; }
    void SetName(const AnsiString& NewName);

    bool Loading() const { return FState & uint8_t(TComponentStateFlag::csLoading); }
    bool Designing() const { return FState & uint8_t(TComponentStateFlag::csDesigning); }
    bool Destroying() const { return FState & uint8_t(TComponentStateFlag::csDestroying); }
    void SetDesigning(bool Value);

    // Form-description loading: BeginLoading marks this component and its
    // owned components as loading; EndLoading clears the mark and calls
    // Loaded on each, in creation order.
    void BeginLoading();
    void EndLoading();

    int ComponentCount() const { return int(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents[Index]; }

    AnsiString ClassName() const override { return "TComponent"; }

protected:
    virtual void Loaded();
    virtual void RenameComponent(const AnsiString& NewName);  // the renaming hook
    void MarkDestroying() { FState |= uint8_t(TComponentStateFlag::csDestroying); }

private:
    void SetLoading(bool Value);

    TComponent* FOwner;
    AnsiString FName;
    uint8_t FState = 0;
    std::vector<TComponent*> FComponents;
};

// A thread created suspended; Resume starts it. Synchronize hands a call
// over to the GUI thread and waits for it. A TThread object is owned by
// whoever created it: its destructor asks the body to end, releases a
// hand-over that is still waiting, and joins, so no body outlives the
// objects it serves.
// The GUI thread is inside a hand-over's call (and not in an event loop
// that the call runs).
bool ServingHandover();
// Hook is called on the GUI thread each time it has served the hand-overs
// that were waiting, before it turns to other events: work that a handler
// left for later is done there without another wake-up.
void SetHandoversServed(void (*Hook)());

class TThread : public TObject {
public:
    explicit TThread(bool CreateSuspended);
    ~TThread() override;

    void Resume();
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    bool Started() const { return FStarted; }
    // Waits for the body to leave, releasing a hand-over that waits for the
    // GUI thread. Call it from the GUI thread (or any thread but this one).
    void WaitFor();

protected:
    virtual void Execute() = 0;
    // Runs Call on the GUI thread and waits until it has returned; an error
    // that escapes Call is shown there. Returns false without running it
    // when the thread has been asked to end.
    bool Synchronize(const std::function<void()>& Call);

public:
    // Runs Call on the GUI thread later, once the GUI thread processes
    // events again, without waiting for it; also when called there.
    static void ForceQueue(std::function<void()> Call);

    struct Handover;  // the state of one thread's hand-over

private:
    std::atomic<bool> FTerminated{false};
    bool FStarted = false;
    std::thread FThread;
    std::shared_ptr<Handover> FHandover;
};
