// Line settings: the device control block as Linux termios. Kept apart from
// the other tests because the kernel's termios2 and the C library's termios
// cannot share a source file.
#include "platform/win32/CommState.h"
#include "platform/win32/Win32.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

DCB PlainDcb() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

// A line as a terminal leaves it: cooked, echoing, 8N1 at 38400.
termios2 CookedLine() {
    termios2 t{};
    t.c_iflag = ICRNL | IXON | IMAXBEL;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = B38400 | CS8 | CREAD | HUPCL;
    return t;
}

}  // namespace

TEST(CommStateTest, EveryRateOfTheListReachesTheDeviceStandardOnesAsBConstants) {
    struct Case {
        DWORD Rate;
        tcflag_t Bits;
    };
    const Case cases[] = {
        {110, B110},     {300, B300},     {600, B600},       {1200, B1200},    {2400, B2400},
        {4800, B4800},   {9600, B9600},   {14400, BOTHER},   {19200, B19200},  {38400, B38400},
        {56000, BOTHER}, {57600, B57600}, {115200, B115200}, {128000, BOTHER}, {256000, BOTHER},
    };
    TempConfigHome home;
    Pty pty;
    pty.LinkAs(3);
    // A second look at the same terminal, taken before the exclusive open.
    int observer = open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer, 0);
    HANDLE port =
        CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rate);
        DCB dcb = PlainDcb();
        dcb.BaudRate = c.Rate;
        ASSERT_TRUE(SetCommState(port, &dcb));
        termios2 t{};
        ASSERT_EQ(ioctl(observer, TCGETS2, &t), 0);
        EXPECT_EQ(t.c_cflag & CBAUD, c.Bits);
        EXPECT_EQ(t.c_ospeed, c.Rate);
        EXPECT_EQ(t.c_ispeed, c.Rate);
    }
    CloseHandle(port);
    close(observer);
}

// A pseudo-terminal forces 8 data bits without parity, so the framing is
// checked on the mapping itself.
TEST(CommStateTest, FramingFlowControlAndParityCheckingMapOntoTermios) {
    struct Case {
        const char* Name;
        void (*Change)(DCB&);
        tcflag_t Size, CflagSet, CflagClear, IflagSet, IflagClear;
    };
    const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
    const Case cases[] = {
        {"8N1", [](DCB&) {}, CS8, CREAD | CLOCAL, parityBits | CSTOPB | CRTSCTS, 0, INPCK | IXON | IXOFF},
        {"7 bits", [](DCB& d) { d.ByteSize = 7; }, CS7, 0, 0, 0, 0},
        {"odd", [](DCB& d) { d.Parity = ODDPARITY; }, CS8, PARENB | PARODD, CMSPAR, 0, 0},
        {"even", [](DCB& d) { d.Parity = EVENPARITY; }, CS8, PARENB, PARODD | CMSPAR, 0, 0},
        {"mark", [](DCB& d) { d.Parity = MARKPARITY; }, CS8, PARENB | CMSPAR | PARODD, 0, 0, 0},
        {"space", [](DCB& d) { d.Parity = SPACEPARITY; }, CS8, PARENB | CMSPAR, PARODD, 0, 0},
        {"2 stop bits", [](DCB& d) { d.StopBits = TWOSTOPBITS; }, CS8, CSTOPB, 0, 0, 0},
        {"parity checking", [](DCB& d) { d.fParity = 1; }, CS8, 0, 0, INPCK, 0},
        {"RTS/CTS",
         [](DCB& d) {
             d.fOutxCtsFlow = 1;
             d.fRtsControl = RTS_CONTROL_HANDSHAKE;
         },
         CS8, CRTSCTS, 0, 0, 0},
        {"XON/XOFF",
         [](DCB& d) {
             d.fOutX = 1;
             d.fInX = 1;
         },
         CS8, 0, CRTSCTS, IXON | IXOFF, 0},
        // No termios form: the line runs without flow control.
        {"DTR/DSR",
         [](DCB& d) {
             d.fOutxDsrFlow = 1;
             d.fDtrControl = DTR_CONTROL_HANDSHAKE;
         },
         CS8, 0, CRTSCTS, 0, IXON | IXOFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DCB dcb = PlainDcb();
        c.Change(dcb);
        termios2 t = CookedLine();
        ASSERT_TRUE(win32::DcbToTermios(dcb, t));
        EXPECT_EQ(t.c_cflag & CSIZE, c.Size);
        EXPECT_EQ(t.c_cflag & c.CflagSet, c.CflagSet);
        EXPECT_EQ(t.c_cflag & c.CflagClear, 0u);
        EXPECT_EQ(t.c_iflag & c.IflagSet, c.IflagSet);
        EXPECT_EQ(t.c_iflag & c.IflagClear, 0u);
        // Raw whatever the framing: no line editing, echo, signals or output processing.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IMAXBEL), 0u);
        EXPECT_EQ(t.c_cc[VSTART], 17);
        EXPECT_EQ(t.c_cc[VSTOP], 19);
    }
}

TEST(CommStateTest, SettingsWithoutALinuxFormAreRefusedAndChangeNothing) {
    const struct {
        const char* Name;
        void (*Change)(DCB&);
    } cases[] = {
        {"5 data bits", [](DCB& d) { d.ByteSize = 5; }},
        {"1.5 stop bits", [](DCB& d) { d.StopBits = 1; }},
        {"parity 5", [](DCB& d) { d.Parity = 5; }},
        {"rate 0", [](DCB& d) { d.BaudRate = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DCB dcb = PlainDcb();
        c.Change(dcb);
        termios2 t = CookedLine();
        const termios2 before = t;
        SetLastError(0);
        EXPECT_FALSE(win32::DcbToTermios(dcb, t));
        EXPECT_EQ(GetLastError(), DWORD(EINVAL));
        EXPECT_EQ(t.c_cflag, before.c_cflag);
        EXPECT_EQ(t.c_lflag, before.c_lflag);
    }
}
