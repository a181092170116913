#include "platform/vcl/Classes.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace {

// Records where and how often its body handed calls over.
class CountingThread : public TThread {
public:
    CountingThread() : TThread(true) {}
    std::atomic<int> Ran{0};
    std::atomic<int> Refused{0};
    std::atomic<bool> RanOnGuiThread{true};
    const std::thread::id GuiThread = std::this_thread::get_id();

protected:
    void Execute() override {
        while (!Terminated()) {
            bool ran = Synchronize([this] {
                if (std::this_thread::get_id() != GuiThread) RanOnGuiThread = false;
                ++Ran;
            });
            if (!ran) ++Refused;
        }
    }
};

}  // namespace

TEST(TThreadTest, SynchronizeRunsOnTheGuiThreadWhileMessagesAreServed) {
    CountingThread t;
    t.Resume();
    while (t.Ran < 5) QCoreApplication::processEvents();
    EXPECT_TRUE(t.RanOnGuiThread);
}

namespace {

// Hands calls over until it is asked to end; counts them where the test can
// still look once the thread is gone.
class HandingThread : public TThread {
public:
    explicit HandingThread(std::atomic<int>& Ran) : TThread(true), FRan(Ran) {}

protected:
    void Execute() override {
        while (!Terminated()) Synchronize([this] { ++FRan; });
    }

private:
    std::atomic<int>& FRan;
};

}  // namespace

TEST(TThreadTest, DestroyingReleasesAHandOverThatNobodyServes) {
    std::atomic<int> ran{0};
    auto* t = new HandingThread(ran);
    t->Resume();
    while (ran == 0) QCoreApplication::processEvents();
    // Its next hand-over now waits for the GUI thread, which serves nothing
    // while the thread is destroyed: only the release lets the join end.
    // Destroyed beside, so that a join that waits for ever fails the test
    // instead of hanging it.
    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    std::thread destroyer([&] {
        delete t;
        destroyed.set_value();
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "destroying the thread waits for ever for a hand-over that nobody serves";
        std::fflush(stdout);
        std::_Exit(1);  // the destroyer cannot be brought back
    }
    destroyer.join();
    const int before = ran;
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ran, before) << "the released hand-over ran after all, after its thread was gone";
}

TEST(TThreadTest, ForceQueueRunsEveryCallLaterOnTheGuiThreadInOrder) {
    const std::thread::id gui = std::this_thread::get_id();
    std::vector<int> order;  // the GUI thread's alone
    bool elsewhere = false;
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i)
            TThread::ForceQueue([&, i] {
                if (std::this_thread::get_id() != gui) elsewhere = true;
                order.push_back(i);
            });
    });
    poster.join();
    bool ranAtOnce = false;
    TThread::ForceQueue([&] { order.push_back(1000); });
    ranAtOnce = !order.empty();
    for (int i = 0; i < 100 && order.size() < 1001; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(ranAtOnce) << "called on the GUI thread, it must still wait for the next events";
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(order.size(), 1001u);
    for (int i = 0; i <= 1000; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

TEST(TThreadTest, ASuspendedThreadThatNeverStartedIsDestroyedSafely) {
    CountingThread t;
    EXPECT_FALSE(t.Started());
}

namespace {

// Hands over a call that fails, then one that counts.
class FailingHandlerThread : public TThread {
public:
    FailingHandlerThread() : TThread(true) {}
    std::atomic<int> After{0};

protected:
    void Execute() override {
        Synchronize([] { throw Exception("handler failed"); });
        while (!Terminated()) Synchronize([this] { ++After; });
    }
};

}  // namespace

TEST(TThreadTest, AnErrorOfAHandedOverCallIsShownAndTheThreadGoesOn) {
    std::vector<AnsiString> shown;
    SetMessageDlgHook([&](const AnsiString& msg, TMsgDlgType) {
        shown.push_back(msg);
        return mrOk;
    });
    FailingHandlerThread t;
    t.Resume();
    while (t.After < 3) QCoreApplication::processEvents();
    t.WaitFor();
    SetMessageDlgHook(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "handler failed");
}

// Callers enable a pacing timer with every change: a running timer must keep
// counting then, or a steady stream of changes would keep it from ever firing.
TEST(TTimerTest, EnablingARunningTimerAgainDoesNotStartItOver) {
    struct Counter {
        int Fired = 0;
        void Tick(TObject*) { ++Fired; }
    } counter;
    TTimer timer(nullptr);
    timer.SetEnabled(false);
    timer.SetInterval(150);
    timer.OnTimer = Method<&Counter::Tick>(&counter);
    for (int i = 0; i < 30 && counter.Fired == 0; ++i) {
        timer.SetEnabled(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_GE(counter.Fired, 1);
    timer.SetEnabled(false);
}

TEST(TFontTest, HandleStandsForTheDescriptionNotTheColours) {
    TFont a, b;
    a.SetName("Courier");
    b.SetName("Courier");
    b.SetColor(clRed);
    EXPECT_EQ(a.Handle(), b.Handle());
    b.SetHeight(-20);
    EXPECT_NE(a.Handle(), b.Handle());
    b.SetHandle(StockFixedFont());
    EXPECT_EQ(b.Handle(), StockFixedFont());
    b.SetHeight(-11);
    EXPECT_NE(b.Handle(), StockFixedFont());
}

TEST(TFontTest, SizeAndHeightFollowEachOtherAt96PixelsPerInch) {
    TFont f;
    f.SetHeight(-13);
    EXPECT_EQ(f.Size(), 10);
    f.SetSize(8);
    EXPECT_EQ(f.Height(), -11);
}

TEST(TPersistentTest, AssigningSomethingThatIsNoFontFailsAndChangesNothing) {
    TFont f;
    f.SetName("Courier");
    TComponent notAFont(nullptr);
    EXPECT_THROW(f.Assign(&notAFont), EConvertError);
    EXPECT_THROW(f.Assign(nullptr), EConvertError);
    EXPECT_EQ(f.Name(), "Courier");
}
