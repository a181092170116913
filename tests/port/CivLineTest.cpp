// The CI-V line on a real pseudo-terminal, opened as both programs open it.
#include "port/CivLine.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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

// The port is held: the message names the program, and for one that a
// desktop starts by itself, what keeps it away.
TEST(CivLineHolder, APortThatAProgramHoldsNamesItAndSaysWhatKeepsItAway) {
    TempConfigHome home;
    Pty line;
    line.LinkAs(6);
    struct Case {
        const char* Name;
        const char* Advice;  // the start of what follows the name; empty for none
    } cases[] = {
        {"ModemManager", "ModemManager tries every new serial port as a modem; a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}"},
        {"brltty", "brltty takes USB serial adapters for braille displays"},
        {"minicom", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_NAME, c.Name);
            const int fd = open(line.DevicePath().c_str(), O_RDWR | O_NOCTTY);
            const char one = fd >= 0 ? '1' : '0';
            [[maybe_unused]] ssize_t n = write(ready[1], &one, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char opened = 0;
        ASSERT_EQ(read(ready[0], &opened, 1), 1);
        close(ready[0]);
        ASSERT_EQ(opened, '1');
        const std::string holder = std::string(c.Name) + ", process " + std::to_string(child) + ", holds it" +
                                   (*c.Advice ? ": " + std::string(c.Advice) : std::string(")"));
        try {
            CloseCivLine(OpenCivLine("COM6", 9600));
            ADD_FAILURE() << "opened a port that another program holds";
        } catch (const TPortError& e) {
            const std::string expected = "cannot open COM6: Device or resource busy (" + holder;
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(PortHolder("COM6"), "") << "nobody holds it now";
}

// A port that is not there says where its link goes, for a COM name only.
TEST(CivLineMissing, OnlyAComNameIsToldWhereToLinkItsDevice) {
    TempConfigHome home;
    const std::string dir = home.QuarloDir() + "/dosdevices";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("/dev/quarlo-missing", dir + "/com7");
    const std::string missing = "No such file or directory";
    struct Case {
        const char* Name;
        std::string Message;
    } cases[] = {
        {"COM7", "cannot open COM7: " + missing + " (link its device as " + dir + "/com7)"},
        {"\\\\.\\com7", "cannot open \\\\.\\com7: " + missing + " (link its device as " + dir + "/com7)"},
        {"COM07", "cannot open COM07: " + missing},  // no COM name, and no link com07 would serve
        {"COM", "cannot open COM: " + missing},
        {"dev/ttyUSB", "cannot open dev/ttyUSB: " + missing},
        {"/dev/quarlo-missing", "cannot open /dev/quarlo-missing: " + missing},
    };
    for (const Case& c : cases) {
        try {
            CloseCivLine(OpenCivLine(c.Name, 9600));
            ADD_FAILURE() << c.Name << " opened";
        } catch (const TPortError& e) {
            EXPECT_EQ(e.what(), c.Message);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.Name << ": " << e.what();
        }
    }
}
