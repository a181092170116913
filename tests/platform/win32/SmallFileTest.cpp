// Reading a small user file whole: what is planted in its place (a FIFO, a
// device, a huge or growing file) is refused at once, in bounded memory.
#include "platform/win32/SmallFile.h"
#include "platform/win32/Win32.h"

#include "TempConfigHome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using win32::ReadSmallFile;
using win32::TSmallFileResult;

// Runs Body in a child process, so that a read that blocks fails the test
// instead of hanging it: true when Body returned true within Timeout. Peak
// gets the child's peak resident size (VmHWM) in kB.
bool InChild(const std::function<bool()>& Body, long& PeakKb, std::chrono::seconds Timeout = std::chrono::seconds(10)) {
    int report[2];
    if (pipe(report) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {  // never kill or wait for -1: that would be every process
        close(report[0]);
        close(report[1]);
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        const bool ok = Body();
        long peak = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
        [[maybe_unused]] ssize_t n = write(report[1], &peak, sizeof peak);
        _exit(ok ? 0 : 1);
    }
    close(report[1]);
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(report[0]);
            ADD_FAILURE() << "it did not end by itself";
            return false;
        }
        usleep(5000);
    }
    PeakKb = 0;
    [[maybe_unused]] ssize_t n = read(report[0], &PeakKb, sizeof PeakKb);
    close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Far above the few MB the reading takes (some tens under the sanitizers).
constexpr long PeakCeilingKb = 400 * 1024;

TEST(SmallFile, WhatIsNoSmallRegularFileIsRefusedAtOnce) {
    TempConfigHome home;
    const std::string path = home.Path() + "/file";
    constexpr std::size_t Limit = 1 << 16;
    struct Case {
        const char* Name;
        std::function<void()> Make;
        TSmallFileResult Result;
    } Cases[] = {
        {"a FIFO nobody writes", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, TSmallFileResult::NotRegular},
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, TSmallFileResult::NotRegular},
        {"a folder", [&] { fs::create_directory(path); }, TSmallFileResult::NotRegular},
        {"a sparse file of 4 GB",
         [&] {
             std::ofstream{path};
             ASSERT_EQ(truncate(path.c_str(), off_t(4) << 30), 0);
         },
         TSmallFileResult::TooLarge},
        {"one byte over the limit", [&] { std::ofstream{path} << std::string(Limit + 1, 'x'); }, TSmallFileResult::TooLarge},
        {"missing", [] {}, TSmallFileResult::Missing},
        {"no permission",
         [&] {
             std::ofstream{path} << "x";
             chmod(path.c_str(), 0);
         },
         geteuid() == 0 ? TSmallFileResult::Ok : TSmallFileResult::Failed},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        c.Make();
        long peak = 0;
        EXPECT_TRUE(InChild([&] { return ReadSmallFile(path, Limit).Result == c.Result; }, peak));
        EXPECT_LT(peak, PeakCeilingKb);
        const win32::TSmallFile file = ReadSmallFile(path, Limit);  // and here, now that it is known to end
        EXPECT_EQ(file.Result, c.Result);
        if (file.Result != TSmallFileResult::Ok) {
            EXPECT_EQ(file.Text, "");
        }
        if (c.Result == TSmallFileResult::Missing) {
            EXPECT_EQ(file.Error, ENOENT);
        }
        fs::remove_all(path);
    }
}

TEST(SmallFile, AFileUpToTheLimitIsReadWhole) {
    TempConfigHome home;
    const std::string path = home.Path() + "/file";
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(1000)}) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = char(i * 7);
        std::ofstream(path, std::ios::binary) << text;
        const win32::TSmallFile file = ReadSmallFile(path, 1000);
        EXPECT_EQ(file.Result, TSmallFileResult::Ok) << size;
        EXPECT_EQ(file.Text, text);
    }
}

TEST(SmallFile, AFileThatGrowsWhileItIsReadStopsAtTheLimit) {
    TempConfigHome home;
    const std::string path = home.Path() + "/file";
    std::ofstream(path) << "small";
    // A writer makes it grow past the limit, again and again.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string chunk(4096, 'x');
        while (!stop) {
            if (write(fd, chunk.data(), chunk.size()) < 0) break;
            if (lseek(fd, 0, SEEK_END) > (off_t(64) << 20) && ftruncate(fd, 5) != 0) break;
        }
        close(fd);
    });
    constexpr std::size_t Limit = 1 << 20;
    bool sawLarge = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; (i < 200 || !sawLarge) && std::chrono::steady_clock::now() < deadline; ++i) {
        const win32::TSmallFile file = ReadSmallFile(path, Limit);
        ASSERT_TRUE(file.Result == TSmallFileResult::Ok || file.Result == TSmallFileResult::TooLarge);
        EXPECT_LE(file.Text.size(), Limit);
        sawLarge = sawLarge || file.Result == TSmallFileResult::TooLarge;
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(sawLarge);

    // A file that says it is empty and is not (as those in /proc): read up
    // to the limit, and no further.
    const win32::TSmallFile maps = ReadSmallFile("/proc/self/maps", 64);
    EXPECT_EQ(maps.Result, TSmallFileResult::TooLarge);
    const win32::TSmallFile whole = ReadSmallFile("/proc/self/maps", 1 << 20);
    EXPECT_EQ(whole.Result, TSmallFileResult::Ok);
    EXPECT_GT(whole.Text.size(), 64u);
}

// The settings file is read with it: anything but a small regular file is a
// bad settings file, kept aside when the settings are written, and the
// defaults hold until then.
TEST(SmallFile, ASettingsFileThatIsNoSmallFileIsKeptAsBad) {
    TempConfigHome home;
    fs::create_directories(home.QuarloDir());
    const std::string path = home.QuarloDir() + "/HKCU.reg";
    const struct {
        const char* Name;
        std::function<void()> Make;
        fs::file_type Kept;
    } Cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, fs::file_type::symlink},
        {"a sparse file of 2 GB",
         [&] {
             std::ofstream{path};
             ASSERT_EQ(truncate(path.c_str(), off_t(2) << 30), 0);
         },
         fs::file_type::regular},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        c.Make();
        long peak = 0;
        EXPECT_TRUE(InChild(
            [] {
                HKEY key;
                if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &key) != ERROR_FILE_NOT_FOUND) return false;
                if (RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Test", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
                    ERROR_SUCCESS)
                    return false;
                const DWORD value = 7;
                const bool written =
                    RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                    ERROR_SUCCESS;
                RegCloseKey(key);
                return written;
            },
            peak));
        EXPECT_LT(peak, PeakCeilingKb);
        EXPECT_EQ(fs::symlink_status(path + ".bad").type(), c.Kept);
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
        EXPECT_LT(fs::file_size(path), 200u);
        fs::remove(path + ".bad");
        fs::remove(path);
    }
}

}  // namespace
