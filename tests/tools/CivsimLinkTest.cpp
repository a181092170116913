// The simulator's COM links as the serial layer finds them: in the one
// configuration folder, and never leading to a pty that is no longer the
// simulator's.
#include "CivsimProcess.h"

#include "platform/win32/Win32.h"

#include <Pty.h>
#include <EnvValue.h>
#include <TempConfigHome.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace {

HANDLE OpenCom(const char* Name) {
    return CreateFileA(Name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}


}  // namespace

TEST(CivsimLinks, ALinkLeftByAKilledSimulatorLeadsNowhereEvenWhenItsPtyIsTakenAgain) {
    TempConfigHome home;
    fs::path link = fs::path(home.QuarloDir()) / "dosdevices" / "com2";
    std::string device;
    {
        CivsimProcess sim({"--port", "2", "--no-tune"});
        auto ready = sim.WaitReady(1);
        ASSERT_EQ(ready.size(), 1u) << sim.Stderr();
        device = ready[2];
        EXPECT_EQ(sim.Stop(SIGKILL), 128 + SIGKILL);  // no chance to clean up
    }
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(link));

    // Other programs take ptys, most likely the simulator's number among
    // them (a terminal, say): the link must not lead to it.
    std::vector<std::unique_ptr<Pty>> others;
    for (int i = 0; i < 8; ++i) others.push_back(std::make_unique<Pty>());
    EXPECT_EQ(OpenCom("COM2"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ENOENT));
}

TEST(CivsimLinks, ARelativeXdgConfigHomeIsIgnoredAlikeByTheSimulatorAndTheSerialLayer) {
    TempConfigHome home;  // puts XDG_CONFIG_HOME back afterwards
    EnvValue homeDir("HOME", home.Path());
    EnvValue relative("XDG_CONFIG_HOME", "relative/config");
    CivsimProcess sim({"--port", "2", "--no-tune"});
    ASSERT_EQ(sim.WaitReady(1).size(), 1u) << sim.Stderr();
    EXPECT_TRUE(fs::is_symlink(home.Path() + "/.config/quarlo/dosdevices/com2"));
    HANDLE port = OpenCom("COM2");
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << SysErrorMessage(GetLastError());
    CloseHandle(port);
}
