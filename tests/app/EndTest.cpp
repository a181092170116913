// The real window as a process: a desktop that logs out sends SIGTERM, a
// closed terminal SIGHUP, Ctrl+C SIGINT. Each ends it as its close button
// does: the port closed and its lock removed, the settings written.
#include "ChildProcess.h"
#include "FreePty.h"
#include "TempConfigHome.h"

#include "platform/win32/Devices.h"
#include "platform/win32/Win32.h"
#include "port/Settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void StoreSettings(const std::string& Port, DWORD Speed, DWORD PortNum) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, SettingsPortName, 0, REG_SZ, reinterpret_cast<const BYTE*>(Port.c_str()), DWORD(Port.size() + 1));
    RegSetValueExA(key, SettingsSpeed, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Speed), sizeof Speed);
    RegSetValueExA(key, SettingsPortNum, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&PortNum), sizeof PortNum);
    RegCloseKey(key);
}

// Whether the window wrote this value of its view, which only closing writes.
bool Stored(const char* Name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    const bool found = RegQueryValueExA(key, Name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

// Whether the process has the device open.
bool Holds(pid_t Pid, const std::string& Device) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == Device) return true;
    return false;
}

speed_t Speed(const std::string& Device) {
    const int fd = open(Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    const bool read = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) close(fd);
    return read ? cfgetospeed(&t) : B0;
}

}  // namespace

TEST(WindowEnd, TermHupAndIntEndTheWindowAsItsCloseButtonDoes) {
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        TempConfigHome home;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        FreePty radio;  // the window refuses a device that another process holds
        radio.LinkAs(2);
        const speed_t found = Speed(radio.DevicePath());
        StoreSettings("COM2", 19200, 2);
        const std::string lock = win32::TUucpLock::LockPath(radio.DevicePath());
        ChildProcess window(QUARLO_PATH, {}, false, ChildProcess::TStderr::File);
        ASSERT_TRUE(window.WaitFor([&] { return Holds(window.Pid(), radio.DevicePath()); }, 20s)) << window.Stderr();
        // Its lock is made right after the open (where the lock folder may be written).
        window.WaitFor([&] { return fs::exists(lock); }, 2s);
        const bool locked = fs::exists(lock);
        EXPECT_FALSE(Stored(SettingsStamps)) << "written before the end";

        EXPECT_EQ(window.Stop(number, 20s), 0) << window.Stderr();
        if (locked) {
            EXPECT_FALSE(fs::exists(lock)) << "the lock file stayed behind";
        }
        EXPECT_EQ(Speed(radio.DevicePath()), found) << "the port was not given back with the settings it had";
        EXPECT_TRUE(Stored(SettingsStamps)) << "the settings were not written";
        EXPECT_TRUE(Stored(SettingsHistory));
    }
}
