// Where the settings and the COM links live, and the registry calls on the
// settings file.
#include "platform/win32/ConfigDir.h"
#include "platform/win32/Win32.h"

#include "EnvValue.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

TEST(ConfigDirTest, FollowsTheXdgRules) {
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string passwdHome = pw->pw_dir;
    struct Case {
        std::optional<std::string> Xdg, Home;
        fs::path Expected;
    } cases[] = {
        {"/tmp/cfg", "/home/a", "/tmp/cfg/quarlo"},
        {"relative/cfg", "/home/a", "/home/a/.config/quarlo"},  // a relative value is ignored
        {"", "/home/a", "/home/a/.config/quarlo"},
        {std::nullopt, "/home/a", "/home/a/.config/quarlo"},
        {std::nullopt, std::nullopt, fs::path(passwdHome) / ".config/quarlo"},
        {"rel", "", fs::path(passwdHome) / ".config/quarlo"},
    };
    for (const Case& c : cases) {
        EnvValue xdg("XDG_CONFIG_HOME", c.Xdg);
        EnvValue home("HOME", c.Home);
        SCOPED_TRACE(c.Xdg.value_or("(unset)") + " / " + c.Home.value_or("(unset)"));
        EXPECT_EQ(ConfigDir(), c.Expected);
        EXPECT_EQ(DosDevicesDir(), c.Expected / "dosdevices");
    }
}

TEST(RegistryCallsTest, ReadValuesWithTheirTypesAndSizes) {
    TempConfigHome home;
    fs::create_directories(home.QuarloDir());
    std::ofstream(home.QuarloDir() + "/HKCU.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                                     "[HKEY_CURRENT_USER\\SOFTWARE\\Maker\\tool]\r\n"
                                                     "\"port\"=\"COM5\"\r\n"
                                                     "\"speed\"=dword:0001c200\r\n"
                                                     "\"blob\"=hex:01,02\r\n";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\maker\\TOOL", 0, KEY_READ, &key), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "port", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 5u);  // the zero byte counts
    char text[8] = {};
    size = 3;
    EXPECT_EQ(RegQueryValueExA(key, "port", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "port", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "COM5");

    uint32_t speed = 0;
    size = sizeof speed;
    ASSERT_EQ(RegQueryValueExA(key, "SPEED", nullptr, &type, reinterpret_cast<BYTE*>(&speed), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(speed, 115200u);

    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_NONE);
    EXPECT_EQ(RegQueryValueExA(key, "pnum", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_NE(RegCloseKey(key), ERROR_SUCCESS);  // closed once only

    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Other", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &missing), ERROR_SUCCESS);  // a parent exists
    RegCloseKey(missing);
}
