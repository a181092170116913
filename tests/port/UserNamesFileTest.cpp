// Reading the user's names file: the file in the configuration folder or one
// given, its bad lines, and what may stand in its place.
#include "port/UserNamesFile.h"

#include "civ/quarlo_usernames.h"

#include "TempConfigHome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

class UserNamesFileTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(Home.QuarloDir()); }
    void TearDown() override { SetUserNames({}); }

    // Loads with a time limit: a reader that blocks fails the test instead
    // of hanging it, and is then set free through the FIFO's other end.
    TNamesLoad LoadWithin(const std::filesystem::path& File, bool Optional) {
        auto Loading = std::async(std::launch::async, [&] { return LoadUserNames(File, Optional); });
        if (Loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "reading " << File << " blocked";
            const int Writer = open(File.c_str(), O_WRONLY | O_NONBLOCK);
            if (Writer >= 0) close(Writer);
        }
        return Loading.get();
    }

    TempConfigHome Home;
};

TEST_F(UserNamesFileTest, TheConfigurationFoldersFileNamesAddressesAndNamesItsBadLines) {
    const std::filesystem::path File = UserNamesFile();
    EXPECT_EQ(File, std::filesystem::path(Home.QuarloDir()) / "names.txt");
    std::ofstream(File) << "# the shack\n94 IC7300 shack\nzz amplifier\nE0 logger\n";
    const TNamesLoad Load = LoadWithin(File, true);
    EXPECT_TRUE(Load.Read);
    ASSERT_EQ(Load.Messages.size(), 1u);
    EXPECT_EQ(Load.Messages[0].rfind(File.string() + ", line 3: ", 0), 0u) << Load.Messages[0];
    EXPECT_EQ(DeviceName(0x94), "IC7300 shack");
    EXPECT_EQ(DeviceName(0xE0), "logger");
    EXPECT_EQ(DeviceName(0x98), "IC7610");
}

TEST_F(UserNamesFileTest, AMissingFileIsNoFaultUnlessItWasAskedFor) {
    const std::filesystem::path File = UserNamesFile();
    std::ofstream(File) << "94 old name\n";
    LoadWithin(File, true);
    std::filesystem::remove(File);

    TNamesLoad Load = LoadWithin(File, true);
    EXPECT_FALSE(Load.Read);
    EXPECT_TRUE(Load.Messages.empty());
    EXPECT_EQ(DeviceName(0x94), "IC7300") << "names of an earlier load are gone";

    const std::filesystem::path Given = Home.Path() + "/mine.txt";
    Load = LoadWithin(Given, false);
    EXPECT_FALSE(Load.Read);
    ASSERT_EQ(Load.Messages.size(), 1u);
    EXPECT_EQ(Load.Messages[0], Given.string() + ": no such file");
}

TEST_F(UserNamesFileTest, WhatIsNoPlainFileOrTooLargeIsToldAndNotRead) {
    const std::filesystem::path Fifo = UserNamesFile();
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    const std::filesystem::path Huge = Home.Path() + "/huge.txt";
    {
        std::ofstream(Huge) << "94 big\n";
        std::filesystem::resize_file(Huge, std::uintmax_t(1) << 30);  // sparse: costs no disk
    }
    const std::filesystem::path Over = Home.Path() + "/over.txt";
    std::ofstream(Over) << "94 x\n" << std::string(MaxUserNamesFile, '#');

    const struct {
        std::filesystem::path File;
        const char* Says;
    } Cases[] = {
        {Fifo, "not a plain file"},
        {"/dev/zero", "not a plain file"},
        {Home.QuarloDir(), "not a plain file"},
        {Huge, "larger than 64 KiB"},
        {Over, "larger than 64 KiB"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.File);
        for (bool Optional : {true, false}) {
            const TNamesLoad Load = LoadWithin(Case.File, Optional);
            EXPECT_FALSE(Load.Read);
            ASSERT_EQ(Load.Messages.size(), 1u);
            EXPECT_EQ(Load.Messages[0].rfind(Case.File.string() + ": ", 0), 0u) << Load.Messages[0];
            EXPECT_NE(Load.Messages[0].find(Case.Says), std::string::npos) << Load.Messages[0];
            EXPECT_EQ(DeviceName(0x94), "IC7300");
        }
    }
}

TEST_F(UserNamesFileTest, AFileCutShortKeepsItsWholeLinesAndItsLastOne) {
    const std::filesystem::path File = UserNamesFile();
    std::ofstream(File) << "94 shack\r\nA4 porta";  // cut in the middle of a name
    const TNamesLoad Load = LoadWithin(File, true);
    EXPECT_TRUE(Load.Read);
    EXPECT_TRUE(Load.Messages.empty());
    EXPECT_EQ(DeviceName(0x94), "shack");
    EXPECT_EQ(DeviceName(0xA4), "porta");
}

} // namespace
