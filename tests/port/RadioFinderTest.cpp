// The radio search on a pseudo-terminal with a scripted radio behind it:
// what counts as a radio, and the words for what was seen.
#include "port/RadioFinder.h"

#include "civ/quarlo_composer.h"
#include "civ/quarlo_usernames.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace {

std::string Frame(std::initializer_list<int> Bytes) {
    std::string s;
    for (int b : Bytes) s += char(b);
    return s;
}

// Answers every rig-ID question with the given bytes, as long as it runs.
class ScriptedRadio {
public:
    ScriptedRadio(const Pty& Line, std::string Answer) : FLine(Line), FAnswer(std::move(Answer)) {
        FThread = std::thread([this] { Run(); });
    }
    ~ScriptedRadio() {
        FStop = true;
        FThread.join();
    }

private:
    void Run() {
        std::string heard;
        while (!FStop) {
            pollfd p{FLine.MainFd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(FLine.MainFd(), buffer, sizeof buffer);
            if (n <= 0) continue;
            heard.append(buffer, size_t(n));
            for (size_t end; (end = heard.find('\xFD')) != std::string::npos; heard.erase(0, end + 1))
                if (heard.find("\x19\x00", 0, 2) != std::string::npos) FLine.Write(FAnswer);
        }
    }
    const Pty& FLine;
    const std::string FAnswer;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TEST(RadioFinder, OnlyAWellFormedRigIdReplyCountsAsARadio) {
    struct Case {
        const char* Name;
        std::string Answer;
        bool Found;
    } cases[] = {
        {"a proper reply", Frame({0xFE, 0xFE, 0xE0, 0x98, 0x19, 0x00, 0x98, 0xFD}), true},
        {"no address in it", Frame({0xFE, 0xFE, 0xE0, 0x98, 0x19, 0x00, 0xFD}), false},
        {"another address in it", Frame({0xFE, 0xFE, 0xE0, 0x98, 0x19, 0x00, 0x94, 0xFD}), false},
        {"to all, not to us", Frame({0xFE, 0xFE, 0x00, 0x98, 0x19, 0x00, 0x98, 0xFD}), false},
        {"another command", Frame({0xFE, 0xFE, 0xE0, 0x98, 0x03, 0x00, 0x98, 0xFD}), false},
        {"cut off", Frame({0xFE, 0xFE, 0xE0, 0x98, 0x19, 0x00, 0x98}), false},
        {"noise", Frame({0x98, 0x19, 0x00, 0x98, 0xFD, 0x00, 0xFF}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempConfigHome home;
        Pty line;
        line.LinkAs(1);
        ScriptedRadio radio(line, c.Answer);
        TRadioFinder finder("COM1", {0x98});
        const TFindResult result = finder.Run();
        EXPECT_TRUE(result.OpenError.empty()) << result.OpenError;
        ASSERT_EQ(result.Radios.size(), c.Found ? 1u : 0u);
        if (c.Found) {
            EXPECT_EQ(result.Radios[0].Address, 0x98);
            EXPECT_EQ(result.Radios[0].Name, "IC7610");
            EXPECT_EQ(result.Radios[0].Speed, 115200u);  // the first speed tried; a pty takes any
        }
        // Something arrived at every speed: the radio answers whatever it hears.
        EXPECT_EQ(result.SpeedsWithBytes.size(), std::size(FindSpeeds));
    }
}

// The search opens its port as the window and the monitor do: what keeps it
// from opening comes with the hint of what to do about it.
TEST(RadioFinder, APortThatWillNotOpenIsToldWithItsHint) {
    TempConfigHome home;
    const std::string dir = home.QuarloDir() + "/dosdevices";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("/dev/quarlo-missing", dir + "/com7");
    const std::vector<std::string> missing = DescribeFindResult(TRadioFinder("COM7", {0x98}).Run());
    EXPECT_EQ(missing, std::vector<std::string>{"cannot open COM7: No such file or directory (link its device as " + dir +
                                                "/com7)"});

    // A device its user may not open: as root, the search runs as nobody.
    Pty line;
    ASSERT_EQ(chmod(line.DevicePath().c_str(), 0600), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(line.DevicePath().c_str(), 0), 0);
    }
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(1);
        const std::vector<std::string> lines = DescribeFindResult(TRadioFinder(line.DevicePath(), {0x98}).Run());
        const std::string first = lines.empty() ? "" : lines.front();
        [[maybe_unused]] ssize_t n = write(said[1], first.data(), first.size());
        _exit(0);
    }
    close(said[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;) message.append(buffer, size_t(n));
    close(said[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(message, "cannot open " + line.DevicePath() +
                           ": Permission denied (no permission; is the user in the dialout group?)");
}

TEST(RadioFinder, ACancelEndsTheSearchWithWhatItFound) {
    TempConfigHome home;
    Pty line;
    line.LinkAs(1);
    ScriptedRadio radio(line, Frame({0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD}));
    TRadioFinder finder("COM1", FindAddresses());
    std::atomic<bool> found{false};
    TFindResult result;
    std::thread search([&] {
        result = finder.Run([&](const std::string& Step) {
            if (Step.find("answered") != std::string::npos) found = true;
        });
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!found && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(found) << "the radio was never found";
    finder.Cancel();
    search.join();
    EXPECT_TRUE(result.Cancelled);
    ASSERT_EQ(result.Radios.size(), 1u);
    EXPECT_EQ(result.Radios[0].Address, 0x94);
    EXPECT_LT(result.SpeedsWithBytes.size(), std::size(FindSpeeds));
}

TEST(RadioFinder, AskTheTableAndTheUsersNames) {
    std::vector<TNamesProblem> problems;
    SetUserNames(TUserNames::Parse("94 my 7300\n5C old rig\n", problems));
    const std::vector<uint8_t> addresses = FindAddresses();
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0x94), 1);  // once, though named twice
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0x5C), 1);
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0xA4), 1);  // the IC-705, from the table
    SetUserNames(TUserNames());
}

TEST(RadioFinder, TheReportSaysWhatWasSeenInPlainWords) {
    TFindResult none;
    EXPECT_EQ(DescribeFindResult(none), std::vector<std::string>({"No radio answered: no frame came at any speed."}));
    TFindResult bytes;
    bytes.SpeedsWithBytes = {115200, 9600};
    bytes.Echo = true;
    EXPECT_EQ(DescribeFindResult(bytes),
              std::vector<std::string>({"No radio answered; bytes came at 115200, 9600 baud.",
                                        "The frames sent came back: a one-wire bus, or the radio's CI-V echo is on."}));
    TFindResult found;
    found.Radios = {{0x94, "IC7300", 115200}};
    found.Transceive = true;
    found.Cancelled = true;
    EXPECT_EQ(DescribeFindResult(found),
              std::vector<std::string>({"Found IC7300 at address 94, 115200 baud.",
                                        "The frames sent did not come back (no echo).",
                                        "The radio sends frames on its own (CI-V transceive is on).",
                                        "The search was ended before it was done."}));
    TFindResult closed;
    closed.OpenError = "cannot open COM9: No such file or directory";
    EXPECT_EQ(DescribeFindResult(closed), std::vector<std::string>({closed.OpenError}));
}

}  // namespace
