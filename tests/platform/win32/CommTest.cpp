// The serial calls on real pseudo-terminals linked as COM devices: the
// lookup of a COM name, line events, hang-up and overlapped writes.
#include "platform/win32/Win32.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include <termios.h>

using namespace std::chrono_literals;

namespace {

HANDLE OpenCom(const char* Name) {
    return CreateFileA(Name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

struct WaitResult {
    BOOL Ok;
    DWORD Events;
    DWORD Error;
};

// WaitCommEvent on a thread of its own, so a test can see whether it blocks.
std::future<WaitResult> StartWait(HANDLE Port) {
    return std::async(std::launch::async, [Port] {
        DWORD events = 0xDEAD;
        BOOL ok = WaitCommEvent(Port, &events, nullptr);
        return WaitResult{ok, events, GetLastError()};
    });
}

// A wait that must end soon. If it does not, the mask change releases it,
// so the test fails instead of hanging.
WaitResult FinishedWait(HANDLE Port, std::future<WaitResult>& Wait) {
    if (Wait.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "WaitCommEvent did not return";
        SetCommMask(Port, 0);
    }
    return Wait.get();
}

class CommTest : public testing::Test {
protected:
    void SetUp() override {
        FPty.LinkAs(3);
        FPort = OpenCom("COM3");
        ASSERT_NE(FPort, INVALID_HANDLE_VALUE) << SysErrorMessage(GetLastError());
        COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(FPort, &timeouts));
        FEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(FEvent, nullptr);
    }
    void TearDown() override {
        if (FPort != INVALID_HANDLE_VALUE) CloseHandle(FPort);
        CloseHandle(FEvent);
    }
    // Waits until at least Count bytes are queued for reading.
    bool PumpUntilQueued(DWORD Count) {
        for (int i = 0; i < 2000; ++i) {
            COMSTAT status{};
            if (ClearCommError(FPort, nullptr, &status) && status.cbInQue >= Count) return true;
            Sleep(1);
        }
        return false;
    }
    std::string ReadAll() {
        std::string bytes(256, '\0');
        DWORD done = 0;
        OVERLAPPED io{};
        io.hEvent = FEvent;
        EXPECT_TRUE(ReadFile(FPort, bytes.data(), DWORD(bytes.size()), &done, &io));
        bytes.resize(done);
        return bytes;
    }

    TempConfigHome FHome;
    Pty FPty;
    HANDLE FPort = INVALID_HANDLE_VALUE;
    HANDLE FEvent = nullptr;
};

}  // namespace

TEST_F(CommTest, ComNamesFindTheLinkedDeviceOpenedExclusively) {
    // The port of the fixture is the linked pty: what it writes comes out there.
    OVERLAPPED io{};
    io.hEvent = FEvent;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(FPort, "ping", 4, &done, &io));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(FPty.Read(4), "ping");

    // In use: a second open fails, whatever the name's spelling; after the
    // close it opens again.
    for (const char* name : {"COM3", "\\\\.\\COM3", "com3"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenCom(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(EBUSY));
    }
    ASSERT_TRUE(CloseHandle(FPort));
    FPort = OpenCom("\\\\.\\COM3");
    EXPECT_NE(FPort, INVALID_HANDLE_VALUE);
}

TEST_F(CommTest, NamesThatAreNoComPortAndLinksThatLeadNowhereFail) {
    // A link whose device is gone must not fall back to /dev/ttyS3.
    std::filesystem::create_symlink("/dev/quarlo-missing", FHome.QuarloDir() + "/dosdevices/com4");
    for (const char* name : {"COM4", "COM0", "COM", "COM03", "COM3x", "LPT1", "dev/tty"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenCom(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ENOENT));
    }
}

TEST(CommLookupTest, AnAbsolutePathNamesATerminalDeviceDirectly) {
    Pty pty;
    HANDLE port = OpenCom(pty.DevicePath().c_str());
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << SysErrorMessage(GetLastError());
    CloseHandle(port);
    EXPECT_EQ(OpenCom("/dev/null"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ENOTTY));
}

TEST(CommLookupTest, WithoutXdgConfigHomeTheLinksLiveUnderHomeDotConfig) {
    TempConfigHome home;  // restores XDG_CONFIG_HOME afterwards
    Pty pty;
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.Path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(home.Path() + "/.config/quarlo/dosdevices");
    std::filesystem::create_symlink(pty.DevicePath(), home.Path() + "/.config/quarlo/dosdevices/com2");

    HANDLE port = OpenCom("COM2");
    DWORD error = GetLastError();
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << SysErrorMessage(error);
    CloseHandle(port);
}

TEST_F(CommTest, ReceivedCharactersAreAnEventOnlyWhenNewBytesArrive) {
    ASSERT_TRUE(SetCommMask(FPort, EV_RXCHAR));
    FPty.Write("abc");
    auto first = StartWait(FPort);
    WaitResult r = FinishedWait(FPort, first);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Events, EV_RXCHAR);

    // The three bytes are still queued: the next wait blocks until the mask
    // changes, and then reports nothing.
    auto second = StartWait(FPort);
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    ASSERT_TRUE(SetCommMask(FPort, EV_RXCHAR));
    r = FinishedWait(FPort, second);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Events, 0u);

    FPty.Write("d");
    auto third = StartWait(FPort);
    r = FinishedWait(FPort, third);
    EXPECT_EQ(r.Events, EV_RXCHAR);
    EXPECT_EQ(ReadAll(), "abcd");
}

TEST_F(CommTest, TheTransmitQueueRunningEmptyIsAnEvent) {
    ASSERT_TRUE(SetCommMask(FPort, EV_RXCHAR | EV_TXEMPTY));
    auto wait = StartWait(FPort);
    OVERLAPPED io{};
    io.hEvent = FEvent;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(FPort, "xy", 2, &done, &io));
    WaitResult r = FinishedWait(FPort, wait);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Events, EV_TXEMPTY);
}

TEST_F(CommTest, AHangUpMakesEveryWaitFail) {
    ASSERT_TRUE(SetCommMask(FPort, EV_RXCHAR | EV_TXEMPTY));
    auto waiting = StartWait(FPort);
    FPty.CloseMain();
    WaitResult r = FinishedWait(FPort, waiting);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, DWORD(EIO));
    // And again at once, not only on the change.
    auto again = StartWait(FPort);
    r = FinishedWait(FPort, again);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, DWORD(EIO));
}

TEST_F(CommTest, ClosingTheHandleEndsAWait) {
    ASSERT_TRUE(SetCommMask(FPort, EV_RXCHAR));
    auto waiting = StartWait(FPort);
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(CloseHandle(FPort));
    WaitResult r = FinishedWait(FPort, waiting);
    FPort = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, DWORD(EBADF));
}

TEST_F(CommTest, AWriteTheDeviceCannotTakeGoesPendingAndCompletesThroughTheEvent) {
    // More than a pseudo-terminal holds while nobody reads the other side.
    std::string bytes(40000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    OVERLAPPED io{};
    io.hEvent = FEvent;
    DWORD done = 12345;
    ASSERT_FALSE(WriteFile(FPort, bytes.data(), DWORD(bytes.size()), &done, &io));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(done, 0u);
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(FPort, nullptr, &status));
    EXPECT_GT(status.cbOutQue, 0u);
    // Not complete: the wait times out and leaves the write's code in place.
    EXPECT_EQ(WaitForSingleObject(FEvent, 50), WAIT_TIMEOUT);
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);

    EXPECT_EQ(FPty.Read(bytes.size(), 10s), bytes);  // everything, in order
    EXPECT_EQ(WaitForSingleObject(FEvent, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(ClearCommError(FPort, nullptr, &status));
    EXPECT_EQ(status.cbOutQue, 0u);
}

TEST_F(CommTest, APendingWriteEndsWithItsTimeOutOrWhenPurged) {
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 200};
    ASSERT_TRUE(SetCommTimeouts(FPort, &timeouts));
    std::string bytes(40000, 'x');
    OVERLAPPED io{};
    io.hEvent = FEvent;
    ASSERT_FALSE(WriteFile(FPort, bytes.data(), DWORD(bytes.size()), nullptr, &io));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(FEvent, 5000), WAIT_OBJECT_0);  // nobody read: the time-out ended it
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(FPort, nullptr, &status));
    EXPECT_EQ(status.cbOutQue, 0u);

    timeouts.WriteTotalTimeoutConstant = 0;  // no time-out: only the purge ends it
    ASSERT_TRUE(SetCommTimeouts(FPort, &timeouts));
    ASSERT_FALSE(WriteFile(FPort, bytes.data(), DWORD(bytes.size()), nullptr, &io));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(FEvent, 100), WAIT_TIMEOUT);
    ASSERT_TRUE(PurgeComm(FPort, PURGE_TXABORT | PURGE_RXABORT));
    EXPECT_EQ(WaitForSingleObject(FEvent, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(ClearCommError(FPort, nullptr, &status));
    EXPECT_EQ(status.cbOutQue, 0u);
}

TEST(CommOpenTest, APortStartsEmptyAndIsGivenBackWithTheLineSettingsItHad) {
    TempConfigHome home;
    Pty pty;
    pty.LinkAs(2);
    // A terminal as a shell leaves it: cooked, echoing, at 4800 baud.
    termios found{};
    ASSERT_EQ(tcgetattr(pty.DeviceFd(), &found), 0);
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_iflag |= ICRNL;
    found.c_oflag |= OPOST;
    cfsetspeed(&found, B4800);
    ASSERT_EQ(tcsetattr(pty.DeviceFd(), TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(pty.DeviceFd(), &found), 0);
    pty.Write("old\n");  // waits in the queue from before the open

    HANDLE port = OpenCom("COM2");
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << SysErrorMessage(GetLastError());
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(port, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 0u) << "bytes from before the open are no news";
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 19200;
    dcb.ByteSize = 8;
    ASSERT_TRUE(SetCommState(port, &dcb));
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.DeviceFd(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & ICANON, 0u);
    CloseHandle(port);

    termios back{};
    ASSERT_EQ(tcgetattr(pty.DeviceFd(), &back), 0);
    EXPECT_EQ(back.c_lflag, found.c_lflag);
    EXPECT_EQ(back.c_iflag, found.c_iflag);
    EXPECT_EQ(back.c_oflag, found.c_oflag);
    EXPECT_EQ(back.c_cflag, found.c_cflag);
    EXPECT_EQ(cfgetospeed(&back), B4800);
}

TEST_F(CommTest, ReadsAreServedInOrderAndClearingTheReceiveQueueDropsEveryByte) {
    FPty.Write("abcdef");
    COMSTAT status{};
    ASSERT_TRUE(PumpUntilQueued(6));
    char c = 0;
    DWORD done = 0;
    OVERLAPPED io{};
    io.hEvent = FEvent;
    ASSERT_TRUE(ReadFile(FPort, &c, 1, &done, &io));
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(c, 'a');
    ASSERT_TRUE(ClearCommError(FPort, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 5u) << "bytes already taken from the device still count as queued";
    EXPECT_EQ(ReadAll(), "bcdef");

    FPty.Write("ghij");
    ASSERT_TRUE(PumpUntilQueued(4));
    ASSERT_TRUE(ReadFile(FPort, &c, 1, &done, &io));
    EXPECT_EQ(c, 'g');
    ASSERT_TRUE(PurgeComm(FPort, PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(FPort, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    EXPECT_EQ(ReadAll(), "");
    FPty.Write("k");
    ASSERT_TRUE(PumpUntilQueued(1));
    EXPECT_EQ(ReadAll(), "k");
    EXPECT_FALSE(PurgeComm(FPort, 0x10));
    EXPECT_EQ(GetLastError(), DWORD(EINVAL));
}

TEST_F(CommTest, BytesThatArriveAfterAReadEmptiedTheQueueAreReadAfterTheirEvent) {
    ASSERT_TRUE(SetCommMask(FPort, EV_RXCHAR));
    OVERLAPPED io{};
    io.hEvent = FEvent;
    auto readBytes = [&](size_t Limit) {
        std::string got;
        char c = 0;
        DWORD done = 0;
        while (got.size() < Limit && ReadFile(FPort, &c, 1, &done, &io) && done == 1) got += c;
        return got;
    };
    // Taken byte by byte, each time by a reader that stops at the last byte
    // it expects or when none is left, as the window reads.
    for (auto [piece, stopAtLast] : {std::pair{"ab", true}, {"c", false}, {"de", true}, {"f", true}, {"g", false}}) {
        FPty.Write(piece);
        auto wait = StartWait(FPort);
        WaitResult r = FinishedWait(FPort, wait);
        ASSERT_EQ(r.Events, DWORD(EV_RXCHAR)) << piece;
        EXPECT_EQ(readBytes(stopAtLast ? strlen(piece) : SIZE_MAX), piece);
    }
}

TEST(HandleTest, ClosedOrUnknownHandlesFailAndTextsExistForEveryCode) {
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // automatic reset
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(EBADF));
    EXPECT_FALSE(CloseHandle(event));

    EXPECT_EQ(CreateEventA(nullptr, FALSE, TRUE, "Event1"), nullptr);

    EXPECT_EQ(SysErrorMessage(EIO), "Input/output error");
    EXPECT_FALSE(SysErrorMessage(ERROR_IO_PENDING).empty());
    EXPECT_FALSE(SysErrorMessage(WAIT_TIMEOUT).empty());
}
