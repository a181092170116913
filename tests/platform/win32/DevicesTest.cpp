// The list of serial devices to pick from, read from a fake /dev and /sys.
#include "platform/win32/Devices.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace win32;

namespace {

// By-id names as udev makes them for real radios: the CP210x bridge inside
// an IC-7300, the two ports of an IC-9700, the CDC-ACM port of an IC-705.
const std::string Ic7300 = "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_IC-7300_03011354-if00-port0";
const std::string Ic9700A = "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_IC-9700_13013358_A-if00-port0";
const std::string Ic9700B = "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_IC-9700_13013358_B-if00-port0";
const std::string Ic705 = "usb-Icom_Inc._IC-705_IC-705_16001096-if00";
const std::string Gone = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

class FakeTree : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/quarlo-devtree-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Root = dir;
        fs::create_directories(Dev() / "serial/by-id");
        fs::create_directories(Sys() / "class/tty");
    }
    void TearDown() override { fs::remove_all(Root); }

    fs::path Dev() const { return Root / "dev"; }
    fs::path Sys() const { return Root / "sys"; }

    void Node(const std::string& Name) const { std::ofstream(Dev() / Name) << ""; }
    void ById(const std::string& Name, const fs::path& Target) const {
        fs::create_symlink(Target, Dev() / "serial/by-id" / Name);
    }
    void SysFile(const std::string& Path, const std::string& Text) const {
        fs::create_directories((Sys() / Path).parent_path());
        std::ofstream(Sys() / Path) << Text;
    }

    // Never hangs the suite: a reader that blocks fails here.
    std::vector<TSerialDevice> List() const {
        auto listing = std::async(std::launch::async, [this] { return ListSerialDevices(Dev(), Sys()); });
        if (listing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the device list hangs";
            std::_Exit(1);
        }
        return listing.get();
    }

    fs::path Root;
};

TEST_F(FakeTree, ListsRadiosByNameThenOtherUsbDevicesThenRealUarts) {
    for (const char* node : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyACM0", "ttyACM1", "ttyS0", "ttyS1",
                             "ttyS2", "ttyS10", "tty0", "ttyUSBx", "console"})
        Node(node);
    ById(Ic7300, "../../ttyUSB0");
    ById(Ic9700A, "../../ttyUSB1");
    ById(Ic9700B, Dev() / "ttyUSB2");  // an absolute link
    ById(Ic705, "../../ttyACM0");
    ById(Gone, "../../ttyUSB7");  // the device went: the name leads nowhere
    // An adapter that has no serial number, and so no by-id name.
    fs::create_directories(Sys() / "devices/usb1/1-2/1-2:1.0/ttyUSB3");
    SysFile("devices/usb1/1-2/product", "FT232R USB UART\n");
    fs::create_directory_symlink(Sys() / "devices/usb1/1-2/1-2:1.0/ttyUSB3", Sys() / "class/tty/ttyUSB3");
    fs::create_directory_symlink(".", Sys() / "devices/usb1/1-2/1-2:1.0/ttyUSB3/device");
    // ttyS0 and ttyS10 have a UART (16550A is type 4); ttyS1 is a placeholder; ttyS2 has no sysfs entry.
    SysFile("class/tty/ttyS0/type", "4\n");
    SysFile("class/tty/ttyS10/type", "4\n");
    SysFile("class/tty/ttyS1/type", "0\n");

    const std::vector<TSerialDevice> devices = List();
    std::vector<std::pair<std::string, std::string>> got;
    for (const TSerialDevice& d : devices) got.emplace_back(fs::path(d.Path).lexically_relative(Dev()).string(), d.Device);
    // By-id names in the order of their names.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"serial/by-id/" + Ic705, "ttyACM0"},   {"serial/by-id/" + Ic9700A, "ttyUSB1"},
        {"serial/by-id/" + Ic9700B, "ttyUSB2"}, {"serial/by-id/" + Ic7300, "ttyUSB0"},
        {"ttyUSB3", "ttyUSB3"},                  {"ttyACM1", "ttyACM1"},
        {"ttyS0", "ttyS0"},                      {"ttyS10", "ttyS10"},
    };
    EXPECT_EQ(got, expected);
    ASSERT_EQ(devices.size(), expected.size());
    // The words of the names as they are: what they say of a radio is civ's to read.
    EXPECT_EQ(devices[0].Description, "Icom Inc. IC-705 IC-705 16001096");
    EXPECT_EQ(devices[1].Description, "Silicon Labs CP2102N USB to UART Bridge Controller IC-9700 13013358 A");
    EXPECT_EQ(devices[2].Description, "Silicon Labs CP2102N USB to UART Bridge Controller IC-9700 13013358 B");
    EXPECT_EQ(devices[3].Description, "Silicon Labs CP2102 USB to UART Bridge Controller IC-7300 03011354");
    EXPECT_EQ(devices[4].Description, "FT232R USB UART");
    EXPECT_EQ(devices[5].Description, "USB serial device");
}

TEST_F(FakeTree, ByIdNamesAreFoundByTheirNameAlone) {
    ById(Ic7300, "../../ttyUSB0");
    ById(Gone, "../../ttyUSB7");
    EXPECT_EQ(ByIdPath(Ic7300, Dev()), (Dev() / "serial/by-id" / Ic7300).string());
    EXPECT_EQ(ByIdPath(Gone, Dev()), (Dev() / "serial/by-id" / Gone).string());  // opening it says the device is missing
    for (const std::string& other : {std::string("ttyUSB0"), std::string(".."), std::string("by-id/") + Ic7300,
                                     std::string(""), Ic9700A})
        EXPECT_EQ(ByIdPath(other, Dev()), "") << other;
}

TEST(DescribeByIdName, GivesTheWordsOfTheName) {
    const std::map<std::string, std::string> cases = {
        {Ic7300, "Silicon Labs CP2102 USB to UART Bridge Controller IC-7300 03011354"},
        {"usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_IC-7610_13001375_A-if00-port0",
         "Silicon Labs CP2102 USB to UART Bridge Controller IC-7610 13001375 A"},
        {"usb-Icom_Inc._IC-705_IC-705_16001096-if02", "Icom Inc. IC-705 IC-705 16001096"},
        {Gone, "FTDI FT232R USB UART A50285BI"},
        {"usb-1a86_USB_Serial-if00-port0", "1a86 USB Serial"},
        {"", ""},
    };
    for (const auto& [name, description] : cases) EXPECT_EQ(DescribeByIdName(name), description) << name;
}

// sysfs attributes are read whole and bounded: a FIFO, an endless device or
// a huge file in their place neither hangs the list nor names the device.
TEST_F(FakeTree, OddAttributeFilesAreIgnored) {
    for (const char* node : {"ttyS0", "ttyS1", "ttyS2", "ttyUSB0", "ttyUSB1", "ttyUSB2"}) Node(node);
    fs::create_directories(Sys() / "class/tty/ttyS0");
    ASSERT_EQ(mkfifo((Sys() / "class/tty/ttyS0/type").c_str(), 0600), 0);
    fs::create_directories(Sys() / "class/tty/ttyS1");
    fs::create_symlink("/dev/zero", Sys() / "class/tty/ttyS1/type");
    SysFile("class/tty/ttyS2/type", std::string(1 << 20, '4'));
    fs::create_directories(Sys() / "class/tty/ttyUSB0/device");
    ASSERT_EQ(mkfifo((Sys() / "class/tty/ttyUSB0/product").c_str(), 0600), 0);
    fs::create_directories(Sys() / "class/tty/ttyUSB1/device");
    fs::create_symlink("/dev/zero", Sys() / "class/tty/ttyUSB1/product");
    SysFile("class/tty/ttyUSB2/product", std::string(1 << 20, 'x'));

    const std::vector<TSerialDevice> devices = List();
    ASSERT_EQ(devices.size(), 3u);
    for (const TSerialDevice& d : devices) EXPECT_EQ(d.Description, "USB serial device") << d.Device;
}

TEST_F(FakeTree, AMissingTreeListsNothing) {
    fs::remove_all(Root);
    EXPECT_TRUE(List().empty());
}

}  // namespace

namespace {

TEST_F(FakeTree, ANamedDeviceIsLinkedByItsByIdName) {
    Node("ttyUSB0");
    Node("ttyUSB1");
    ById(Ic7300, "../../ttyUSB0");
    const std::string byId = (Dev() / "serial/by-id" / Ic7300).string();
    EXPECT_EQ(PreferredDevicePath((Dev() / "ttyUSB0").string(), Dev(), Sys()), byId);
    EXPECT_EQ(PreferredDevicePath(byId, Dev(), Sys()), byId);
    EXPECT_EQ(PreferredDevicePath((Dev() / "ttyUSB1").string(), Dev(), Sys()), (Dev() / "ttyUSB1").string());
    EXPECT_EQ(PreferredDevicePath("/nonexistent/tty", Dev(), Sys()), "/nonexistent/tty");
}

TEST(DefineDosDevice, MakesOrReplacesTheComLinkButNeverAFileOrFolder) {
    TempConfigHome home;
    const fs::path link = fs::path(home.QuarloDir()) / "dosdevices/com3";
    ASSERT_TRUE(DefineDosDeviceA(0, "COM3", "/dev/ttyUSB0"));  // the folder is made too
    EXPECT_EQ(fs::read_symlink(link), "/dev/ttyUSB0");
    ASSERT_TRUE(DefineDosDeviceA(0, "\\\\.\\COM3", "/dev/serial/by-id/x"));
    EXPECT_EQ(fs::read_symlink(link), "/dev/serial/by-id/x");
    EXPECT_EQ(DeviceNode("COM3"), "");  // it leads nowhere

    fs::remove(link);
    std::ofstream(link) << "mine";
    EXPECT_FALSE(DefineDosDeviceA(0, "COM3", "/dev/ttyUSB0"));
    EXPECT_EQ(GetLastError(), DWORD(EEXIST));
    std::ifstream kept(link);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "mine");

    fs::remove(link);
    fs::create_directory(link);
    fs::create_directory(link / "inside");
    EXPECT_FALSE(DefineDosDeviceA(0, "COM3", "/dev/ttyUSB0"));
    EXPECT_TRUE(fs::is_directory(link / "inside"));

    for (const char* bad : {"COM0", "LPT1", "", "COM3x"}) {
        EXPECT_FALSE(DefineDosDeviceA(0, bad, "/dev/ttyUSB0")) << bad;
        EXPECT_EQ(GetLastError(), DWORD(EINVAL));
    }
    EXPECT_FALSE(DefineDosDeviceA(0, "COM4", ""));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link.parent_path() / "com4")));
}

TEST(DeviceNode, TellsWhereAPortLeads) {
    TempConfigHome home;
    Pty pty;
    pty.LinkAs(2);
    EXPECT_EQ(DeviceNode("COM2"), fs::path(pty.DevicePath()).lexically_relative("/dev").string());
    EXPECT_EQ(DeviceNode("COM200"), "");  // no link, and no /dev/ttyS199
    EXPECT_EQ(DeviceNode("LPT1"), "");
}

// A device that comes or goes wakes the watch; other names in the folder do not.
TEST_F(FakeTree, TheListWatchSeesSerialDevicesComeAndGo) {
    HANDLE watch = CreateDeviceListWatchA(Dev().c_str());
    ASSERT_NE(watch, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_TIMEOUT);
    Node("sda1");
    EXPECT_EQ(WaitForSingleObject(watch, 50), WAIT_TIMEOUT);
    Node("ttyACM0");
    EXPECT_EQ(WaitForSingleObject(watch, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_TIMEOUT);
    // The by-id folder is made with the first USB device, and then watched.
    fs::remove_all(Dev() / "serial");
    EXPECT_EQ(WaitForSingleObject(watch, 2000), WAIT_OBJECT_0);
    fs::create_directories(Dev() / "serial/by-id");
    EXPECT_EQ(WaitForSingleObject(watch, 2000), WAIT_OBJECT_0);
    while (WaitForSingleObject(watch, 50) == WAIT_OBJECT_0) {
    }
    ById(Ic705, "../../ttyACM0");
    EXPECT_EQ(WaitForSingleObject(watch, 2000), WAIT_OBJECT_0);
    fs::remove(Dev() / "ttyACM0");
    EXPECT_EQ(WaitForSingleObject(watch, 2000), WAIT_OBJECT_0);

    // Closing it from another thread ends a wait.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CloseHandle(watch);
    });
    EXPECT_EQ(WaitForSingleObject(watch, 5000), WAIT_FAILED);
    closer.join();
}

}  // namespace
