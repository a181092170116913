#include "DeviceRate.h"
#include "Recorder.h"
#include "tools/civsim/Frame.h"
#include "tools/civsim/Port.h"
#include "platform/win32/ConfigDir.h"

#include <Pty.h>
#include <TempConfigHome.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

using namespace civsim;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The device side, opened as a serial program opens it.
class Device {
public:
    explicit Device(const fs::path& path) : FFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (FFd < 0) throw std::runtime_error("cannot open " + path.string());
    }
    ~Device() { close(FFd); }
    int Fd() const { return FFd; }
    void Write(const std::string& s) const { ASSERT_EQ(write(FFd, s.data(), s.size()), ssize_t(s.size())); }
    std::string ReadAll() const {
        std::string out;
        char buf[256];
        for (;;) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) break;
            ssize_t n = read(FFd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }

private:
    int FFd;
};

// Waits until the port's main side has the bytes the device wrote.
void AwaitInput(const Port& port) {
    pollfd p{port.MainFd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
}

class PortTest : public ::testing::Test {
protected:
    TempConfigHome home;
    fs::path dir = DosDevicesDir();
    Bus bus;
};

TEST_F(PortTest, LinksTheDeviceAsComNAndRemovesTheLinkAfterwards) {
    fs::path link = dir / "com2";
    {
        Port port(bus, 2);
        EXPECT_EQ(port.LinkPath(), link);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "/proc/" + std::to_string(getpid()) + "/root" + port.Device());
        EXPECT_EQ(fs::canonical(link), port.Device());
        EXPECT_TRUE(port.Device().starts_with("/dev/pts/"));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(PortTest, NeverTakesOrRemovesALinkThatIsNotOurs) {
    fs::create_directories(dir);
    fs::create_symlink("/dev/null", dir / "com2");
    try {
        Port port(bus, 2);
        ADD_FAILURE() << "a taken COM2 was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), ("COM2 is taken: " + (dir / "com2").string() + " already exists; remove it or choose another port").c_str());
    }
    EXPECT_EQ(fs::read_symlink(dir / "com2"), "/dev/null");

    // Our link, replaced by the user while we run: left alone at the end.
    {
        Port port(bus, 3);
        fs::remove(dir / "com3");
        fs::create_symlink("/dev/ttyUSB0", dir / "com3");
    }
    EXPECT_EQ(fs::read_symlink(dir / "com3"), "/dev/ttyUSB0");
}

TEST_F(PortTest, ReplacesALinkToNothingLeftBehind) {
    fs::create_directories(dir);
    fs::create_symlink("/dev/pts/no-such-device", dir / "com4");
    {
        Port port(bus, 4);
        EXPECT_EQ(fs::canonical(dir / "com4"), port.Device());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "com4")));
}

TEST_F(PortTest, ReadsTheRateItsUserSet) {
    Port port(bus, 2);
    EXPECT_EQ(port.Rate(), 9600u) << "raw at 9600 until the user sets a rate";
    Device d(port.LinkPath());
    termios t{};
    ASSERT_EQ(tcgetattr(d.Fd(), &t), 0);
    cfsetspeed(&t, B1200);
    ASSERT_EQ(tcsetattr(d.Fd(), TCSANOW, &t), 0);
    EXPECT_EQ(port.Rate(), 1200u);
    for (unsigned rate : {14400u, 56000u, 128000u, 256000u}) {
        SetRateAnyBaud(d.Fd(), rate);
        EXPECT_EQ(port.Rate(), rate);
    }
}

TEST_F(PortTest, WritesGoOnTheBusAndComeBackAsEcho) {
    Port port(bus, 2);
    Recorder radio;
    bus.Join(&radio, 9600, true);
    Device d(port.LinkPath());
    SetRateAnyBaud(d.Fd(), 1200);
    d.Write(Bytes("FE FE 58 E0 03 FD"));
    AwaitInput(port);
    port.Pump(10s);
    EXPECT_EQ(port.LineRate(), 1200u);
    bus.RunUntil(20s);
    EXPECT_EQ(Hex(radio.Heard), "FE FE 58 E0 03 FD");
    EXPECT_EQ(radio.At.back(), 10s + 6 * Bus::ByteTime(1200));
    EXPECT_EQ(Hex(d.ReadAll()), "FE FE 58 E0 03 FD");
}

// A radio's USB port: the radio hears the user's bytes, the user hears the
// radio's, and no one hears their own.
TEST_F(PortTest, AsAUsbPortItHasNoEcho) {
    Duplex link;
    Port port(link, 2);
    Recorder radio;
    link.ToRadios().Join(&radio, 9600, false);
    const int radioSends = link.FromRadios().Join(nullptr, 9600, true);
    Device d(port.LinkPath());
    d.Write(Bytes("FE FE 58 E0 03 FD"));
    AwaitInput(port);
    port.Pump(10s);
    link.FromRadios().Send(radioSends, Bytes("FE FE E0 58 FB FD"), 10s);
    link.RunUntil(20s);
    EXPECT_EQ(Hex(radio.Heard), "FE FE 58 E0 03 FD");
    EXPECT_EQ(radio.At.back(), 10s + 6 * Bus::ByteTime(9600)) << "at the user's speed";
    EXPECT_EQ(Hex(d.ReadAll()), "FE FE E0 58 FB FD") << "the radio's bytes, never the user's own";
}

TEST_F(PortTest, TakesNoMoreThanAUartFifoAtATime) {
    Port port(bus, 2);
    Recorder radio;
    bus.Join(&radio, 9600, true);
    Device d(port.LinkPath());
    std::string frame = BuildFrame(0x58, 0xE0, 0x1A, std::string(34, '\x11'));  // 40 bytes
    d.Write(frame);
    AwaitInput(port);
    Time t = 1s;
    EXPECT_TRUE(port.Pump(t));
    EXPECT_EQ(port.Backlog(), Port::kFifo) << "the rest waits in the device";
    EXPECT_TRUE(port.FifoFull());
    EXPECT_FALSE(port.Pump(t));
    while (radio.Heard.size() < frame.size() && t < 10s) {
        t += Bus::ByteTime(9600);
        bus.RunUntil(t);
        port.Pump(t);
        EXPECT_LE(port.Backlog(), Port::kFifo);
    }
    EXPECT_EQ(Hex(radio.Heard), Hex(frame));
    EXPECT_EQ(radio.At.back(), 1s + 40 * Bus::ByteTime(9600)) << "no gap between the bytes";
}

TEST_F(PortTest, NobodyListeningMeansNoStaleBytesForTheNextUser) {
    Port port(bus, 2);
    int sender = bus.Join(nullptr, 9600, false);
    EXPECT_FALSE(port.InUse());
    bus.Send(sender, Bytes("FE FE 00 58 00 00 45 07 14 00 FD"), 0s);
    bus.RunUntil(1s);
    {
        Device d(port.LinkPath());
        EXPECT_TRUE(port.InUse());
        EXPECT_EQ(d.ReadAll(), "");
        bus.Send(sender, Bytes("FE FE E0 58 FB FD"), 2s);
        bus.RunUntil(3s);
        EXPECT_EQ(Hex(d.ReadAll()), "FE FE E0 58 FB FD");
    }
    EXPECT_FALSE(port.InUse());
}

}  // namespace
