// The control base under the console: its own message queue served by the
// application's message loop, and messages delivered by number.
#include "platform/vcl/CustomControl.h"
#include "platform/vcl/Forms.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr unsigned WM_FIRST = WM_USER + 1;
constexpr unsigned WM_SECOND = WM_USER + 2;

class Recorder : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::vector<TMessage> Seen;

protected:
    void WndProc(TMessage& Message) override {
        if (Message.Msg >= WM_USER || Message.Msg == WM_CREATE) {
            Seen.push_back(Message);
            if (Message.Msg == WM_FIRST && Message.WParam == 99) PostMessage(WM_SECOND, 100, 0);
            return;
        }
        TCustomControl::WndProc(Message);
    }
};

TEST(CustomControlQueue, PostedMessagesWaitForTheMessageLoop) {
    TApplication application;
    Recorder control(nullptr);
    EXPECT_FALSE(control.PostMessage(WM_FIRST, 1, 2)) << "no window, no queue";
    control.HandleNeeded();
    ASSERT_EQ(control.Seen.size(), 1u);
    EXPECT_EQ(control.Seen[0].Msg, WM_CREATE);
    control.Seen.clear();

    EXPECT_TRUE(control.PostMessage(WM_FIRST, 1, -2));
    EXPECT_TRUE(control.PostMessage(WM_SECOND, 3, 4));
    EXPECT_TRUE(control.PostMessage(WM_FIRST, 5, 6));
    EXPECT_TRUE(control.Seen.empty()) << "nothing is delivered before the loop runs";

    TMessage m;
    ASSERT_TRUE(control.PeekMessage(m, WM_SECOND, WM_SECOND, PM_NOREMOVE));
    EXPECT_EQ(m.WParam, 3u);
    ASSERT_TRUE(control.PeekMessage(m, WM_SECOND, WM_SECOND, PM_REMOVE | PM_NOYIELD));
    EXPECT_FALSE(control.PeekMessage(m, WM_SECOND, WM_SECOND, PM_NOREMOVE));
    ASSERT_TRUE(control.PeekMessage(m, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.Msg, WM_FIRST);
    EXPECT_EQ(m.LParam, -2);

    application.ProcessMessages();
    ASSERT_EQ(control.Seen.size(), 2u);
    EXPECT_EQ(control.Seen[0].WParam, 1u);
    EXPECT_EQ(control.Seen[1].WParam, 5u);
    EXPECT_FALSE(control.PeekMessage(m, 0, 0, PM_NOREMOVE));
}

TEST(CustomControlQueue, HandleMessageWakesForAPostedMessage) {
    TApplication application;
    Recorder control(nullptr);
    control.HandleNeeded();
    control.Seen.clear();
    // A message posted while one is served waits for the next turn.
    control.PostMessage(WM_FIRST, 99, 0);
    while (control.Seen.size() < 2) application.HandleMessage();
    EXPECT_EQ(control.Seen[0].Msg, WM_FIRST);
    EXPECT_EQ(control.Seen[1].Msg, WM_SECOND);
    EXPECT_EQ(control.Seen[1].WParam, 100u);
}

TEST(CustomControlQueue, PerformDeliversAtOnceWithTheResult) {
    Recorder control(nullptr);
    control.HandleNeeded();
    control.Seen.clear();
    control.Perform(WM_SECOND, 7, 8);
    ASSERT_EQ(control.Seen.size(), 1u);
    EXPECT_EQ(control.Seen[0].LParam, 8);
    // Erasing is answered by default: painting fills with the control's colour.
    EXPECT_EQ(control.Perform(WM_ERASEBKGND, 0, 0), 1);
}

// A handler of posted events that posts the next one and asks the control
// to update at once, as a stream of received bytes does.
class Chain : public QObject {
public:
    Chain(TCustomControl& Control, int Length) : FControl(Control), FLeft(Length) {}
    int Handled = 0;

    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++Handled;
        if (--FLeft > 0) QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        FControl.Invalidate();
        FControl.Update();
        return true;
    }

private:
    TCustomControl& FControl;
    int FLeft;
};

TEST(CustomControlUpdate, ATurnOfTheLoopEndsWhileHandlersKeepPostingAndUpdating) {
    // Updating must not serve posted events from inside a handler of one:
    // that lets the turn run on for as long as events keep coming, and
    // nothing else (input, the window system) gets its turn meanwhile.
    for (bool coalesced : {false, true}) {
        TApplication application;
        Recorder control(nullptr);
        control.SetCoalescedPaints(coalesced);
        control.SetBounds(0, 0, 200, 100);
        control.HandleNeeded();
        control.Widget()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(control.Widget()));
        application.ProcessMessages();
        Chain chain(control, 1000);
        QCoreApplication::postEvent(&chain, new QEvent(QEvent::User));
        application.ProcessMessages();
        EXPECT_GE(chain.Handled, 1);
        EXPECT_LT(chain.Handled, 10) << (coalesced ? "coalesced" : "eager");
    }
}

}  // namespace
