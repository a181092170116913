// TSerial on real pseudo-terminals linked as COM3: opening, line settings,
// the event thread and the data path.
#include "SerialFixture.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

class SerialPortTest : public SerialOnPtyTest {
protected:
    // Waits, without serving messages, until the written bytes are in the
    // receive queue and the thread has had time to pick them up: it is then
    // held in its hand-over of OnRxData.
    void AwaitBytesUnserved(int Count) {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (FSerial->RxWaiting() < Count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(FSerial->RxWaiting(), Count);
        std::this_thread::sleep_for(50ms);
    }
};

// Moves only when the test advances it; the event thread's waits on it end then.
class TTestClock final : public TPaceClock {
public:
    TimePoint Now() override {
        std::lock_guard lock(FLock);
        return FNow;
    }
    void SleepUntil(TimePoint Time) override {
        std::unique_lock lock(FLock);
        FSleeper = Time;
        FChanged.wait(lock, [&] { return FNow >= Time; });
    }
    void Advance(std::chrono::milliseconds Step) {
        {
            std::lock_guard lock(FLock);
            FNow += Step;
            if (FSleeper && *FSleeper <= FNow) FSleeper.reset();
        }
        FChanged.notify_all();
    }
    // A thread waits on this clock for a time still to come.
    bool Sleeping() {
        std::lock_guard lock(FLock);
        return FSleeper.has_value();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    TimePoint FNow = TimePoint{} + std::chrono::hours(1);
    std::optional<TimePoint> FSleeper;
};

}  // namespace

TEST_F(SerialPortTest, BytesArrivingEveryMillisecondAreHandedOverOncePerIntervalAndIdleCostsNothing) {
    TTestClock clock;
    FSerial->SetPaceClock(clock);
    // However the test ends, the thread goes before the clock it may wait on.
    struct Release {
        TTestClock& Clock;
        std::unique_ptr<TProbeSerial>& Serial;
        ~Release() {
            Clock.Advance(1h);
            Serial.reset();
        }
    } release{clock, FSerial};
    Open();
    const auto start = clock.Now();
    std::string sent;
    std::vector<std::chrono::milliseconds> handovers;  // when each OnRxData ran
    // Serves hand-overs until the thread waits on the clock or has handed
    // over every byte sent; it has then done all it can at this time.
    auto settle = [&] {
        ASSERT_TRUE(PumpUntil([&] { return clock.Sleeping() || FRec.Received.size() == sent.size(); }));
        if (size_t(FRec.RxDataCount) > handovers.size())
            handovers.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start));
    };
    // A piece of two bytes every millisecond for 100 ms, as a USB adapter delivers a 19200-baud bus.
    for (int ms = 0; ms < 100; ++ms) {
        const std::string piece{char(ms), char(~ms)};
        FPty.Write(piece);
        sent += piece;
        settle();
        clock.Advance(1ms);
    }
    for (int ms = 0; ms < 20 && FRec.Received.size() < sent.size(); ++ms) {
        settle();
        if (FRec.Received.size() < sent.size()) clock.Advance(1ms);
    }
    EXPECT_EQ(Hex(FRec.Received), Hex(sent));
    ASSERT_FALSE(handovers.empty());
    EXPECT_EQ(handovers.front(), 0ms) << "the first piece after a quiet time waits for nothing";
    EXPECT_LE(handovers.size(), 14u) << "100 ms / 8 ms, rounded up, and one";
    EXPECT_LE(handovers.back(), 99ms + TEventThread::RxHandoverInterval) << "the last piece came at 99 ms";

    // Nothing more comes: once the last interval is over the thread waits
    // for the port alone. It neither hands over bytes it has handed over
    // already nor wakes by itself.
    clock.Advance(TEventThread::RxHandoverInterval);
    PumpFor(50ms);
    EXPECT_FALSE(clock.Sleeping()) << "waiting for the port, not for the clock";
    const unsigned passes = FSerial->WaitPasses();
    const int rxData = FRec.RxDataCount;
    clock.Advance(100ms);
    PumpFor(200ms);
    EXPECT_EQ(FSerial->WaitPasses(), passes);
    EXPECT_EQ(FRec.RxDataCount, rxData);
    EXPECT_FALSE(clock.Sleeping());
}

TEST_F(SerialPortTest, OpeningPort3AppliesTheLineSettings) {
    // A second look at the terminal, taken before the exclusive open.
    int observer = open(FPty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer, 0);
    Open();
    EXPECT_TRUE(FSerial->Active());
    termios t{};
    ASSERT_EQ(tcgetattr(observer, &t), 0);
    close(observer);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // The pseudo-terminal refuses DTR and RTS; that is no error.
    EXPECT_TRUE(FRec.Dialogs.empty());
    EXPECT_EQ(FSerial->ErrorCode(), 0);
}

TEST_F(SerialPortTest, APortInUseOrMissingFailsToOpenWithoutANotification) {
    Open();
    TSerial second(nullptr);
    second.SetPort(3);
    EXPECT_THROW(second.SetActive(true), ESerialError);
    EXPECT_FALSE(second.Active());
    FSerial->SetActive(false);

    // Another program holding the device.
    int other = open(FPty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_THROW(FSerial->SetActive(true), ESerialError);
    close(other);

    std::filesystem::create_symlink("/dev/quarlo-missing", FHome.QuarloDir() + "/dosdevices/com5");
    FSerial->SetPort(5);  // closed: only stored
    EXPECT_THROW(FSerial->SetActive(true), ESerialError);
    FSerial->SetPort(9);  // no link, and no /dev/ttyS8
    EXPECT_THROW(FSerial->SetActive(true), ESerialError);

    EXPECT_FALSE(FSerial->Active());
    EXPECT_EQ(FSerial->ErrorCode(), 0);
    EXPECT_EQ(second.ErrorCode(), 0);
    EXPECT_TRUE(FRec.Dialogs.empty());
    EXPECT_EQ(FRec.ErrorCount, 0);

    // The first port is free again once the other program let go.
    FSerial->SetPort(3);
    Open();
    EXPECT_TRUE(FSerial->Active());
}

TEST_F(SerialPortTest, SettersReopenAnOpenPortOnlyWhenTheyMust) {
    Open();
    unsigned openings = FSerial->Openings();
    auto reopened = [&] {
        unsigned now = FSerial->Openings();
        bool changed = now != openings;
        openings = now;
        return changed && FSerial->Active();
    };
    FSerial->SetBaudrate(9600);
    EXPECT_FALSE(reopened());
    FSerial->SetBaudrate(230400);
    EXPECT_FALSE(reopened());
    EXPECT_EQ(FSerial->Baudrate(), 9600);
    EXPECT_EQ(FRec.Dialogs, std::vector<AnsiString>{"Baudrate is not valid"});
    for (int rate : {115200, 128000, 256000}) {
        FSerial->SetBaudrate(rate);
        EXPECT_TRUE(reopened()) << rate;
        EXPECT_EQ(FSerial->FCommDCB.BaudRate, DWORD(rate));
    }
    FSerial->SetPort(3);
    EXPECT_FALSE(reopened());
    FSerial->SetRxQueueSize(1024);
    EXPECT_TRUE(reopened());
    FSerial->SetTxQueueSize(1024);
    EXPECT_TRUE(reopened());
    FSerial->SetActive(true);
    EXPECT_TRUE(reopened());
    FSerial->SetMessageStartChar('<');  // stored only
    EXPECT_FALSE(reopened());
    EXPECT_EQ(FRec.Dialogs.size(), 1u);
}

TEST_F(SerialPortTest, WithoutFlowControlTheWriteTimeOutOfAnEarlierOpeningStays) {
    Open();
    EXPECT_EQ(FSerial->FCommTimeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(FSerial->FCommTimeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(FSerial->FCommTimeouts.WriteTotalTimeoutConstant, 0u);
    FSerial->SetTimeout(5000);
    EXPECT_EQ(FSerial->FCommTimeouts.WriteTotalTimeoutConstant, 0u);
    FSerial->SetFlowMode(fcRTS_CTS);
    EXPECT_EQ(FSerial->FCommTimeouts.WriteTotalTimeoutConstant, 5000u);
    FSerial->SetFlowMode(fcNone);
    EXPECT_TRUE(FSerial->Active());
    EXPECT_EQ(FSerial->FCommTimeouts.WriteTotalTimeoutConstant, 5000u);
    EXPECT_TRUE(FRec.Dialogs.empty());
}

TEST_F(SerialPortTest, ThreeBytesTogetherGiveOneRxDataAndAreReadOneByOne) {
    Open();
    unsigned passes = FSerial->WaitPasses();
    FPty.Write("\x01\x02\x03");
    ASSERT_TRUE(PumpUntil([&] { return FRec.RxDataCount > 0 && FSerial->WaitPasses() > passes; }));
    EXPECT_EQ(FRec.RxDataCount, 1);
    EXPECT_EQ(FRec.ReadResults, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(FRec.Received, "\x01\x02\x03");

    uint8_t c = 0x55;
    EXPECT_EQ(FSerial->ReadChar(c), 0);  // empty queue
    EXPECT_EQ(c, 0x55);
    EXPECT_TRUE(FRec.Dialogs.empty());
}

TEST_F(SerialPortTest, SendStringWritesEveryByteButNothingForAnEmptyOrOverlongString) {
    Open();
    FSerial->SendString("");
    FSerial->SendString(std::string(1025, 'x'));  // more than TxQueueSize
    const std::string frame("\xFE\xFE\x58\x00\x03\xFD", 6);
    FSerial->SendString(frame);
    EXPECT_EQ(Hex(FPty.Read(frame.size())), Hex(frame));
    EXPECT_EQ(FPty.Drain(), "");
    EXPECT_EQ(FRec.Dialogs, std::vector<AnsiString>{"String too long for Tx buffer"});
}

TEST_F(SerialPortTest, AWriteThatCannotCompleteInTimeEndsWith997AndNoDialog) {
    FSerial->SetTxQueueSize(30000);
    FSerial->SetTimeout(300);
    Open();
    // Nobody reads the other side, and it holds less than this.
    FSerial->SendString(std::string(20000, 'x'));
    EXPECT_EQ(FSerial->ErrorCode(), 997);
    EXPECT_TRUE(FRec.Dialogs.empty());
}

TEST_F(SerialPortTest, SendStringWaitsForRoomWhileTheGuiGoesOn) {
    FSerial->SetTxQueueSize(20000);
    FSerial->SetTimeout(200);
    Open();
    const std::string first(19000, 'a'), second(19500, 'b');
    FSerial->SendString(first);  // partly still queued when it returns
    ASSERT_EQ(FSerial->ErrorCode(), 997);
    ASSERT_GT(FSerial->TxWaiting(), int(FSerial->TxQueueSize() - second.size()));  // no room for the second
    FPty.Write("r");
    std::string arrived;
    std::thread reader([&] {
        std::this_thread::sleep_for(300ms);
        arrived = FPty.Read(first.size() + second.size(), 20s);
    });
    FSerial->SendString(second);  // no room until the reader drains
    // The byte that came in meanwhile was handled inside the wait.
    EXPECT_EQ(FRec.Received, "r");
    reader.join();
    EXPECT_TRUE(arrived == first + second) << arrived.size() << " bytes arrived";
    EXPECT_TRUE(FRec.Dialogs.empty());
}

TEST_F(SerialPortTest, InMessageModeOnlyCompleteMessagesAreRaised) {
    FSerial->SetRxEventMode(rxMessage);
    Open();
    FPty.Write("\x41\x02\x41\x42\x03\x43");
    ASSERT_TRUE(PumpUntil([&] { return !FRec.Messages.empty(); }));
    EXPECT_EQ(FRec.Messages, std::vector<AnsiString>{"\x02\x41\x42\x03"});
    EXPECT_EQ(FRec.RxDataCount, 0);
    // The byte after the message is read (and dropped) once the handler of
    // the message has returned.
    EXPECT_TRUE(PumpUntil([&] { return FSerial->RxWaiting() == 0; }));
    EXPECT_EQ(FRec.Messages.size(), 1u);
}

TEST_F(SerialPortTest, InMessageModeWithoutOnMessageTheBytesStayQueued) {
    FSerial->SetRxEventMode(rxMessage);
    FSerial->OnMessage = {};
    Open();
    unsigned passes = FSerial->WaitPasses();
    FPty.Write("\x02\x41\x03");
    ASSERT_TRUE(PumpUntil([&] { return FSerial->RxWaiting() == 3 && FSerial->WaitPasses() > passes; }));
    EXPECT_EQ(FSerial->RxWaiting(), 3);
    EXPECT_EQ(FRec.RxDataCount, 0);
}

TEST_F(SerialPortTest, ClosingRaisesNoEventForTheWaitItEnded) {
    Open();
    FSerial->SetActive(false);
    PumpFor(300ms);
    EXPECT_EQ(FRec.TxEmptyCount + FRec.RxDataCount + FRec.ErrorCount, 0);

    // Bytes that woke the thread just before the close: the hand-over of
    // their OnRxData is served only after the port has been closed, and is
    // dropped (the handler would read a closed port).
    Open();
    FPty.Write("abc");
    AwaitBytesUnserved(3);
    FSerial->SetActive(false);
    PumpFor(300ms);
    EXPECT_EQ(FRec.RxDataCount, 0);
    EXPECT_TRUE(FRec.Dialogs.empty());
}

TEST_F(SerialPortTest, DestroyingWhileTheThreadWaitsForAHandlerDoesNotDeadlock) {
    Open();
    FPty.Write("abc");
    AwaitBytesUnserved(3);
    FSerial.reset();
    PumpFor(100ms);  // the hand-over it left behind does nothing
    EXPECT_EQ(FRec.RxDataCount, 0);
}

TEST_F(SerialPortTest, ClosingReopeningAndDestroyingWhileBytesStreamIn) {
    int feed = FPty.MainFd();
    fcntl(feed, F_SETFL, fcntl(feed, F_GETFL) | O_NONBLOCK);  // a full queue must not block the feeder
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            [[maybe_unused]] ssize_t n = write(feed, "\xFE\xFE\x58\xE0\x03\xFD", 6);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 6; ++i) {
        auto serial = std::make_unique<TSerial>(nullptr);
        FRec.Attach(*serial);
        serial->SetPort(3);
        serial->SetActive(true);
        size_t before = FRec.Received.size();
        EXPECT_TRUE(PumpUntil([&] { return FRec.Received.size() > before; }));
        serial->SetActive(false);
        serial->SetActive(true);
        PumpFor(20ms);
        if (i % 3 == 1) serial->SetActive(false);
        if (i % 3 == 2) std::this_thread::sleep_for(20ms);  // likely held in a hand-over
        serial.reset();
    }
    stop = true;
    feeder.join();
    EXPECT_TRUE(FRec.Dialogs.empty());
}

TEST_F(SerialPortTest, AHungUpPortIsReportedOnceAndReopensWhenTheDeviceIsBack) {
    Open();
    FPty.CloseMain();
    ASSERT_TRUE(PumpUntil([&] { return !FRec.Dialogs.empty(); }));
    EXPECT_EQ(FRec.Dialogs[0], SysErrorMessage(EIO));
    EXPECT_EQ(FSerial->ErrorCode(), EIO);
    // The thread no longer waits on the dead port: no spinning, no more reports.
    unsigned passes = FSerial->WaitPasses();
    PumpFor(500ms);
    EXPECT_EQ(FSerial->WaitPasses(), passes);
    EXPECT_EQ(FRec.Dialogs.size(), 1u);

    FSerial->SetActive(false);
    EXPECT_EQ(FRec.Dialogs.size(), 1u);
    Pty again;
    again.LinkAs(3);
    FSerial->SetActive(true);
    again.Write("z");
    EXPECT_TRUE(PumpUntil([&] { return FRec.Received == "z"; }));
    EXPECT_EQ(FRec.Dialogs.size(), 1u);
}
