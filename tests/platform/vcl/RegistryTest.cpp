#include "platform/vcl/Registry.h"

#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const char Key[] = "SOFTWARE\\Morvel-soft\\icom-civ";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(TRegistryTest, ReadingAMissingKeyCreatesNothing) {
    TempConfigHome home;
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists(Key));
    EXPECT_FALSE(reg.OpenKey(Key, false));
    EXPECT_FALSE(std::filesystem::exists(home.QuarloDir()));
}

TEST(TRegistryTest, WrittenValuesKeepTheirTypesInTheExportFormat) {
    TempConfigHome home;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key, true));
        reg.WriteString("port", "COM2");
        reg.WriteInteger("speed", 9600);
        reg.WriteInteger("pnum", 2);
    }
    EXPECT_EQ(ReadFile(TRegistry::FileName()),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Morvel-soft\\icom-civ]\n"
              "\"port\"=\"COM2\"\n"
              "\"speed\"=dword:00002580\n"
              "\"pnum\"=dword:00000002\n");
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists(Key));
    EXPECT_TRUE(reg.KeyExists("software\\MORVEL-SOFT"));
    ASSERT_TRUE(reg.OpenKey(Key, false));
    EXPECT_EQ(reg.GetDataType("port"), rdString);
    EXPECT_EQ(reg.GetDataType("speed"), rdInteger);
    EXPECT_EQ(reg.ReadString("port"), "COM2");
    EXPECT_EQ(reg.ReadInteger("speed"), 9600);
    EXPECT_EQ(reg.ReadInteger("PNUM"), 2);
}

TEST(TRegistryTest, WritingKeepsEveryOtherKeyAndValue) {
    TempConfigHome home;
    WriteFile(TRegistry::FileName(),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
              "\"blob\"=hex:01,02,\\\r\n  03,04\r\n"
              "@=\"default \\\"quoted\\\" \\\\ text\"\r\n\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Morvel-soft\\icom-civ]\r\n"
              "\"port\"=\"COM7\"\r\n"
              "\"extra\"=dword:ffffffff\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, false));
    reg.WriteString("port", "COM3");
    EXPECT_EQ(reg.ReadString("port"), "COM3");
    EXPECT_EQ(reg.ReadInteger("extra"), -1);
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Other", false));
    EXPECT_EQ(reg.ReadString(""), "default \"quoted\" \\ text");
    EXPECT_EQ(reg.GetDataType("blob"), rdUnknown);
    EXPECT_NE(ReadFile(TRegistry::FileName()).find("\"blob\"=hex:01,02,\\\n  03,04\n"), std::string::npos);
}

TEST(TRegistryTest, ValuesOfTheWrongTypeOrMissingIntegersRaise) {
    TempConfigHome home;
    WriteFile(TRegistry::FileName(),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Morvel-soft\\icom-civ]\n"
              "\"port\"=dword:00000003\n"
              "\"speed\"=\"9600\"\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, false));
    EXPECT_THROW(reg.ReadString("port"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("speed"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("pnum"), ERegistryException);
    EXPECT_EQ(reg.ReadString("absent"), "");
}

TEST(TRegistryTest, AnUnreadableFileReadsAsEmptyAndIsKeptAsideOnTheNextWrite) {
    TempConfigHome home;
    const std::string garbage = "this is not a registry file\n\"port\"=\"COM9\"\n";
    WriteFile(TRegistry::FileName(), garbage);
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists(Key));
    EXPECT_EQ(ReadFile(TRegistry::FileName()), garbage);  // reading changed nothing
    ASSERT_TRUE(reg.OpenKey(Key, true));
    reg.WriteInteger("pnum", 4);
    EXPECT_EQ(ReadFile(TRegistry::FileName() + ".bad"), garbage);
    EXPECT_EQ(reg.ReadInteger("pnum"), 4);
    // A second unreadable file does not replace the first one kept aside.
    WriteFile(TRegistry::FileName(), "[broken\n");
    reg.WriteInteger("pnum", 5);
    EXPECT_EQ(ReadFile(TRegistry::FileName() + ".bad"), garbage);
    EXPECT_EQ(ReadFile(TRegistry::FileName() + ".bad.1"), "[broken\n");
}

TEST(TRegistryTest, AWriteThatCannotReachTheFileRaisesWithTheValueName) {
    TempConfigHome home;
    WriteFile(home.QuarloDir(), "a file where the folder should be");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key, true));
    try {
        reg.WriteString("port", "COM1");
        FAIL() << "the write succeeded";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message().rfind("Failed to set data for 'port'", 0), 0u) << e.Message();
    }
    EXPECT_EQ(ReadFile(home.QuarloDir()), "a file where the folder should be");
}
