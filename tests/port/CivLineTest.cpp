// The CI-V line on a real pseudo-terminal, opened as both programs open it.
#include "port/CivLine.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <cerrno>

namespace {

// A pty linked as COM4 and opened through the layer, as a program opens its port.
class CivLineTest : public testing::Test {
protected:
    void SetUp() override {
        Line.LinkAs(4);
        Port = CreateFileA("COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(Port, INVALID_HANDLE_VALUE) << SysErrorMessage(GetLastError());
    }
    void TearDown() override {
        if (Port != INVALID_HANDLE_VALUE) CloseHandle(Port);
    }

    termios Settings() const {
        termios t{};
        EXPECT_EQ(tcgetattr(Line.DeviceFd(), &t), 0);
        return t;
    }

    TempConfigHome Home;
    Pty Line;
    HANDLE Port = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST_F(CivLineTest, EightDataBitsNoParityOneStopBitNoFlowControlRaw) {
    for (DWORD speed : {1200u, 19200u, 115200u}) {
        SCOPED_TRACE(speed);
        // A pseudo-terminal has no modem lines: raising DTR and RTS is refused, and that is no failure.
        ASSERT_TRUE(SetCivLine(Port, speed)) << SysErrorMessage(GetLastError());
        const termios t = Settings();
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        const speed_t expected = speed == 1200 ? B1200 : speed == 19200 ? B19200 : B115200;
        EXPECT_EQ(cfgetospeed(&t), expected);
    }
}

TEST_F(CivLineTest, ReadsReturnAtOnceWithWhatHasArrived) {
    ASSERT_TRUE(SetCivLine(Port, 9600));
    char buffer[16];
    DWORD done = 99;
    OVERLAPPED io{};
    ASSERT_TRUE(ReadFile(Port, buffer, sizeof buffer, &done, &io));
    EXPECT_EQ(done, 0u);
    Line.Write("\xFE\xFE");
    for (int i = 0; i < 200 && done == 0; ++i) {
        ASSERT_TRUE(ReadFile(Port, buffer, sizeof buffer, &done, &io));
        if (done == 0) Sleep(5);
    }
    EXPECT_EQ(std::string(buffer, done), "\xFE\xFE");
}

TEST_F(CivLineTest, ALineTheDeviceRefusesIsAFailureWithItsCode) {
    ASSERT_FALSE(SetCivLine(Port, 0));
    EXPECT_EQ(GetLastError(), DWORD(EINVAL));
}
