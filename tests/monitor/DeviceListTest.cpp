// --list from a fake /dev and /sys whose names and USB product strings hold
// terminal escapes and line ends: every device stays on one line, and no
// byte that steers a terminal is written as it stands.
#include "monitor/DeviceList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FakeDeviceTree : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/quarlo-list-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Root = dir;
        fs::create_directories(Root / "dev/serial/by-id");
        fs::create_directories(Root / "sys/class/tty");
    }
    void TearDown() override { fs::remove_all(Root); }
    // A USB adapter without a serial number: its product string is all the list has.
    void UsbDevice(const std::string& Node, const std::string& Product) const {
        std::ofstream(Root / "dev" / Node) << "";
        const fs::path device = Root / "sys/devices/usb1/1-2/1-2:1.0" / Node;
        fs::create_directories(device);
        std::ofstream(Root / "sys/devices/usb1/1-2/product") << Product;
        fs::create_directory_symlink(device, Root / "sys/class/tty" / Node);
        fs::create_directory_symlink(".", device / "device");
    }
    fs::path Root;
};

}  // namespace

TEST_F(FakeDeviceTree, NamesAndProductStringsAreEscapedAndEachDeviceKeepsItsLine) {
    UsbDevice("ttyUSB3", "\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31mRed\n");
    std::ofstream(Root / "dev/ttyUSB0") << "";
    const std::string byId = "usb-Evil\nfake line\x1b[1A-if00-port0";
    fs::create_symlink("../../ttyUSB0", Root / "dev/serial/by-id" / byId);

    const std::string text = DeviceListText(win32::ListSerialDevices(Root / "dev", Root / "sys"));
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "a control byte as it stands: " << int(byte);
    }
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << "the one-byte CSI as it stands";
    const std::string dev = (Root / "dev").string();
    EXPECT_EQ(text,
              dev + "/serial/by-id/usb-Evil\\x0afake line\\x1b[1A-if00-port0  Evil\\x0afake line\\x1b[1A (ttyUSB0)\n" +
                  dev + "/ttyUSB3  \\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b31mRed (ttyUSB3)\n");
}

TEST(DeviceListText, NoDevicesIsNoLine) { EXPECT_EQ(DeviceListText({}), ""); }
