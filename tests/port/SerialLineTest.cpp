// The serial port as a radio's line, on real pseudo-terminals linked as a
// COM port: bytes in order with their time, bytes out, the device that goes
// away and comes back, or ends a line that must not wait.
#include "port/CivLine.h"
#include "port/LineBridge.h"
#include "port/LineFactory.h"
#include "port/SerialLine.h"

#include "FreePty.h"
#include "LineCatcher.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

using TKind = TRadioLine::TNoticeKind;

// What a line hands over, kept for the test to wait for.
class SerialLineTest : public testing::Test {
protected:
    // What the device side got, once Count bytes are there or 5 s passed.
    std::string Received(std::size_t Count) {
        std::string Got;
        for (const auto Deadline = std::chrono::steady_clock::now() + 5s;
             Got.size() < Count && std::chrono::steady_clock::now() < Deadline;)
            Got += Device.Drain(50);
        return Got;
    }

    void SetUp() override { Device.LinkAs(4); }
    std::unique_ptr<TRadioLine> Open(bool GoneEnds = false) {
        TLineChoice Choice;
        Choice.Device = "COM4";
        Choice.Speed = 9600;
        Choice.GoneEnds = GoneEnds;
        return OpenRadioLine(Choice, Got.Sink(), Got.Notice());
    }

    TempConfigHome Home;
    FreePty Device;
    LineCatcher Got;
};

}  // namespace

TEST_F(SerialLineTest, BytesComeInOrderWithTheirTimeAndOursGoOut) {
    const TWallTime Before = std::chrono::system_clock::now();
    const auto Line = Open();
    EXPECT_EQ(Line->Speed(), 9600u);
    EXPECT_FALSE(Line->SetSpeed(19200)) << "opened at one speed";
    ASSERT_EQ(Got.WaitNotice(TKind::Connected), "") << "open at once, nothing to say";
    std::string Sent;
    for (int i = 0; i < 200; ++i) Sent += std::string("\xFE\xFE\xE0\x94\x03") + char(i) + "\xFD";
    Device.Write(Sent);
    ASSERT_TRUE(Got.WaitSize(Sent.size()));
    EXPECT_EQ(Got.Bytes(), Sent);
    const std::vector<TWallTime> Times = Got.Times();
    EXPECT_TRUE(std::is_sorted(Times.begin(), Times.end()));
    EXPECT_GE(Times.front(), Before);

    const std::string Request = "\xFE\xFE\x94\xE0\x03\xFD";
    ASSERT_TRUE(Line->Send(std::span(reinterpret_cast<const uint8_t*>(Request.data()), Request.size())));
    EXPECT_EQ(Received(Request.size()), Request);
    Line->Stop();
    EXPECT_EQ(Got.Kinds(), std::vector<TKind>{TKind::Connected});
}

TEST_F(SerialLineTest, ADeviceThatGoesAwayIsLostAndBackWhenItComesAgain) {
    const auto Line = Open();
    ASSERT_EQ(Got.WaitNotice(TKind::Connected), "");
    Device.CloseMain();
    EXPECT_TRUE(Got.WaitNotice(TKind::Lost).value_or("").starts_with("COM4 is gone: "));

    FreePty Again;  // plugged in again: another device behind the same link
    std::filesystem::remove(Home.QuarloDir() + "/dosdevices/com4");
    Again.LinkAs(4);
    EXPECT_EQ(Got.WaitNotice(TKind::Back), "COM4 is back");
    Again.Write("\xFE\xFE\xE0\x94\xFB\xFD");
    ASSERT_TRUE(Got.WaitSize(6));
    Line->Stop();
    EXPECT_EQ(Got.Kinds(), (std::vector<TKind>{TKind::Connected, TKind::Lost, TKind::Back}));
}

TEST_F(SerialLineTest, ALineThatMustNotWaitEndsWhenItsDeviceGoes) {
    const auto Line = Open(true);
    ASSERT_EQ(Got.WaitNotice(TKind::Connected), "");
    Device.CloseMain();
    EXPECT_TRUE(Got.WaitNotice(TKind::Fatal).value_or("").starts_with("COM4: the port is gone: "));
    EXPECT_EQ(Got.Kinds(), (std::vector<TKind>{TKind::Connected, TKind::Fatal}));
}

TEST_F(SerialLineTest, APortThatCannotBeOpenedThrowsWithItsName) {
    std::filesystem::remove(Home.QuarloDir() + "/dosdevices/com4");
    try {
        Open();
        FAIL() << "opened";
    } catch (const TPortError& E) {
        EXPECT_TRUE(std::string(E.what()).starts_with("cannot open COM4: ")) << E.what();
    }
    EXPECT_TRUE(Got.Kinds().empty());
}

// What knows only serial ports reaches the serial line through a bridge's
// pseudo-port, both ways, as it reaches any other line.
TEST_F(SerialLineTest, AProgramTalksToTheSerialLineThroughABridge) {
    const std::string Link = Home.Path() + "/radio";
    TLineBridge Bridge(Link, [&](TRadioLine::TBytesSink Sink) {
        TLineChoice Choice;
        Choice.Device = "COM4";
        Choice.Speed = 9600;
        return OpenRadioLine(Choice, std::move(Sink), Got.Notice());
    });
    ASSERT_EQ(Got.WaitNotice(TKind::Connected), "");
    EXPECT_EQ(Bridge.Line().Speed(), 9600u);
    HANDLE Program = OpenCivLine(Link, 115200);
    const std::string Request = "\xFE\xFE\x94\xE0\x03\xFD";
    OVERLAPPED Io{};
    DWORD Done = 0;
    ASSERT_TRUE(WriteFile(Program, Request.data(), DWORD(Request.size()), &Done, &Io) || GetLastError() == ERROR_IO_PENDING);
    EXPECT_EQ(Received(Request.size()), Request) << "the program's bytes reach the radio";
    const std::string Answer = "\xFE\xFE\xE0\x94\x03\x00\x00\x07\x14\x00\xFD";
    Device.Write(Answer);
    std::string Heard;
    for (const auto Deadline = std::chrono::steady_clock::now() + 5s;
         Heard.size() < Answer.size() && std::chrono::steady_clock::now() < Deadline;) {
        char Buffer[64];
        OVERLAPPED ReadIo{};
        DWORD N = 0;
        if (ReadFile(Program, Buffer, sizeof Buffer, &N, &ReadIo) && N > 0)
            Heard.append(Buffer, N);
        else
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(Heard, Answer) << "the radio's bytes reach the program";
    CloseCivLine(Program);
    Bridge.Stop();
}
