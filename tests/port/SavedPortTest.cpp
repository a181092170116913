// The one reader of the saved port and speed, on settings files as the
// window leaves them and as users and other programs may spoil them.
#include "port/SavedPort.h"

#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace {

void WriteSettingsFile(const TempConfigHome& Home, const std::string& Text) {
    std::filesystem::create_directories(Home.QuarloDir());
    std::ofstream(Home.QuarloDir() + "/HKCU.reg") << "Windows Registry Editor Version 5.00\n\n" << Text;
}

constexpr char Key[] = "[HKEY_CURRENT_USER\\SOFTWARE\\Morvel-soft\\icom-civ]\n";

}  // namespace

TEST(SavedPort, WithoutASettingsFileThereIsNone) {
    TempConfigHome home;
    EXPECT_FALSE(LoadSavedPort());
    EXPECT_FALSE(std::filesystem::exists(home.QuarloDir())) << "reading created something";
}

TEST(SavedPort, ReadsWhatTheWindowSavedAndRefusesWhatItCannotOpen) {
    struct Case {
        const char* Name;
        std::string Text;
        std::optional<TSavedPort> Expected;
    };
    const Case cases[] = {
        {"as saved", std::string(Key) + "\"port\"=\"COM5\"\n\"speed\"=dword:00004b00\n\"pnum\"=dword:00000005\n",
         TSavedPort{"COM5", 5, 19200}},
        // The label shows the name, the port opened is the number: nothing makes them agree.
        {"name and number differ", std::string(Key) + "\"port\"=\"COM7\"\n\"speed\"=dword:00002580\n\"pnum\"=dword:00000003\n",
         TSavedPort{"COM7", 3, 9600}},
        {"no name reads as the empty one", std::string(Key) + "\"speed\"=dword:00002580\n\"pnum\"=dword:00000001\n",
         TSavedPort{"", 1, 9600}},
        {"the last port", std::string(Key) + "\"port\"=\"COM9\"\n\"speed\"=dword:0001c200\n\"pnum\"=dword:00000009\n",
         TSavedPort{"COM9", 9, 115200}},
        {"names in other case", "[HKEY_CURRENT_USER\\software\\morvel-soft\\ICOM-CIV]\n\"PORT\"=\"COM1\"\n\"Speed\"=dword:000004b0\n\"PNUM\"=dword:00000001\n",
         TSavedPort{"COM1", 1, 1200}},
        {"another program's key only", "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n\"speed\"=dword:00002580\n\"pnum\"=dword:00000001\n",
         std::nullopt},
        {"no speed", std::string(Key) + "\"port\"=\"COM1\"\n\"pnum\"=dword:00000001\n", std::nullopt},
        {"no number", std::string(Key) + "\"port\"=\"COM1\"\n\"speed\"=dword:00002580\n", std::nullopt},
        {"speed as text", std::string(Key) + "\"port\"=\"COM1\"\n\"speed\"=\"9600\"\n\"pnum\"=dword:00000001\n", std::nullopt},
        {"name as number", std::string(Key) + "\"port\"=dword:00000001\n\"speed\"=dword:00002580\n\"pnum\"=dword:00000001\n",
         std::nullopt},
        {"port 0", std::string(Key) + "\"port\"=\"COM1\"\n\"speed\"=dword:00002580\n\"pnum\"=dword:00000000\n", std::nullopt},
        {"port 10", std::string(Key) + "\"port\"=\"COM1\"\n\"speed\"=dword:00002580\n\"pnum\"=dword:0000000a\n", std::nullopt},
        {"a port number that is negative as an int", std::string(Key) + "\"port\"=\"COM1\"\n\"speed\"=dword:00002580\n\"pnum\"=dword:ffffffff\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempConfigHome home;
        WriteSettingsFile(home, c.Text);
        const std::optional<TSavedPort> saved = LoadSavedPort();
        ASSERT_EQ(saved.has_value(), c.Expected.has_value());
        if (!saved) continue;
        EXPECT_EQ(saved->PortName, c.Expected->PortName);
        EXPECT_EQ(saved->PortNum, c.Expected->PortNum);
        EXPECT_EQ(saved->Speed, c.Expected->Speed);
    }
}

TEST(SavedPort, OtherValuesReadByTypeWithoutCreatingAnything) {
    TempConfigHome home;
    WriteSettingsFile(home, std::string(Key) + "\"text\"=\"a\\\\b\"\n\"number\"=dword:ffffffff\n");
    const auto before = std::filesystem::last_write_time(home.QuarloDir() + "/HKCU.reg");
    {
        const TSavedSettings saved;
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved.Text("text"), "a\\b");
        EXPECT_EQ(saved.Text("absent"), "");
        EXPECT_EQ(saved.Text("number"), std::nullopt);
        EXPECT_EQ(saved.Number("number"), 0xffffffffu);
        EXPECT_EQ(saved.Number("text"), std::nullopt);
        EXPECT_EQ(saved.Number("absent"), std::nullopt);
    }
    EXPECT_EQ(std::filesystem::last_write_time(home.QuarloDir() + "/HKCU.reg"), before);
    EXPECT_FALSE(std::filesystem::exists(home.QuarloDir() + "/HKCU.reg.bad"));
}

// Whatever stands where the settings file should be, both programs go on
// without settings: nothing blocks, nothing is read without bound.
TEST(SavedPort, AFileThatIsNoSettingsFileIsNoneAndNeverBlocks) {
    const std::string valid = std::string("Windows Registry Editor Version 5.00\n\n") + Key +
                              "\"port\"=\"COM1\"\n\"speed\"=dword:00002580\n\"pnum\"=dword:00000001\n";
    struct Case {
        const char* Name;
        std::function<void(const std::string& Path)> Plant;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"valid settings followed by 2 MB",
         [&](const std::string& path) { std::ofstream(path) << valid << std::string(2 << 20, ';') << "\n"; }},
        {"cut inside the number",
         [&](const std::string& path) { std::ofstream(path) << valid.substr(0, valid.size() - 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempConfigHome home;
        std::filesystem::create_directories(home.QuarloDir());
        c.Plant(home.QuarloDir() + "/HKCU.reg");
        // On a thread of its own, so that a reader that blocks fails here
        // instead of holding up the test run.
        auto result = std::make_shared<std::promise<bool>>();
        std::future<bool> found = result->get_future();
        std::thread([result] { result->set_value(LoadSavedPort().has_value()); }).detach();
        ASSERT_EQ(found.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the reader blocks";
        EXPECT_FALSE(found.get());
    }
}

// The window's DTR and RTS, which the monitor follows when not told.
TEST(SavedPort, TheLinesAreLowOnlyWhenTheWindowKeptThemLow) {
    TempConfigHome home;
    EXPECT_FALSE(LoadSavedLinesLow()) << "no settings";
    const std::pair<std::string, bool> cases[] = {
        {"\"lines\"=\"low\"\n", true},
        {"\"lines\"=\"high\"\n", false},
        {"\"lines\"=\"LOW\"\n", false},
        {"\"lines\"=dword:00000001\n", false},
        {"\"port\"=\"COM1\"\n", false},
    };
    for (const auto& [text, low] : cases) {
        SCOPED_TRACE(text);
        WriteSettingsFile(home, std::string(Key) + text);
        EXPECT_EQ(LoadSavedLinesLow(), low);
    }
}
