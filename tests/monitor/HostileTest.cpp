// Files, pipes and terminals that an attacker or an unlucky user puts where
// quarlo-monitor reads or writes: each run ends by itself, within a time and
// a memory ceiling, with a clear message.
#include "DeviceSpeed.h"
#include "FreePty.h"
#include "MonitorProcess.h"
#include "ReceivedLines.h"
#include "TempConfigHome.h"

#include "platform/win32/Win32.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using received::Marker;
using received::MarkerLine;

// Far above what the monitor needs (a few MB, some tens under the
// sanitizers), far below a file read whole.
constexpr long PeakCeilingKb = 400 * 1024;

std::string Repeat(const std::string& Text, int Count) {
    std::string Out;
    for (int i = 0; i < Count; ++i) Out += Text;
    return Out;
}

void WriteText(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

struct Hostile {
    const char* Name;
    std::function<void(const std::string& Path)> Make;
    // What --replay of it says after "FILE:"; empty: it waits for a writer until Ctrl+C.
    std::string ReplayMessage;
    bool Fifo = false;
};

const std::vector<Hostile>& Hostiles() {
    static const std::vector<Hostile> Table = {
        {"a FIFO nobody writes", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "", true},
        {"/dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "1: a line longer than 64 KB"},
        {"a sparse file of 2 GB",
         [](const std::string& p) {
             WriteText(p, "");
             ASSERT_EQ(truncate(p.c_str(), off_t(2) << 30), 0);
         },
         "1: a line longer than 64 KB"},
        {"a line of 96 KB", [](const std::string& p) { WriteText(p, "# capture\n1" + Repeat(" FE", 32768) + "\n"); },
         "2: a line longer than 64 KB"},
        {"a time past the clock's end", [](const std::string& p) { WriteText(p, "9223372037 FE FE E0 58 03 FD\n"); },
         "1: a time beyond the end of the clock: '9223372037 FE FE E0 58 03 FD'"},
        {"bytes that steer the terminal",
         [](const std::string& p) { WriteText(p, std::string("1 \x1b]0;X\a\x1b[2J\0 FD\n", 17)); },
         "1: a byte that is not two hex digits: '1 \\x1b]0;X\\x07\\x1b[2J\\x00 FD'"},
    };
    return Table;
}

class HostileFiles : public testing::Test {
protected:
    void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }

    // Ends by itself, in bounded memory; the exit status.
    static int Ended(MonitorProcess& M, std::chrono::milliseconds Timeout = 10s) {
        const int Status = M.Wait(Timeout);
        EXPECT_NE(Status, -1) << "did not end by itself";
        EXPECT_LT(M.PeakKb(), PeakCeilingKb);
        return Status;
    }
    // Whether it has taken the stop signals over (before, Ctrl+C kills it).
    static bool StopSignalsHeld(const MonitorProcess& M) {
        std::ifstream status("/proc/" + std::to_string(M.Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1));
        return false;
    }
    // Runs until Ctrl+C, which ends it cleanly.
    static void EndedByCtrlC(MonitorProcess& M) {
        EXPECT_TRUE(M.WaitFor([&] { return StopSignalsHeld(M); }));
        EXPECT_FALSE(M.WaitFor([] { return false; }, 300ms));
        EXPECT_EQ(M.Stop(SIGINT), 0) << M.Stderr();
        EXPECT_LT(M.PeakKb(), PeakCeilingKb);
    }

    TempConfigHome Home;
    FreePty Line;
};

TEST_F(HostileFiles, ReplayRefusesWhatIsNoCaptureAndWaitsOnAPipeUntilCtrlC) {
    for (const Hostile& h : Hostiles()) {
        SCOPED_TRACE(h.Name);
        const std::string path = Home.Path() + "/replay";
        h.Make(path);
        MonitorProcess replay({"--replay", path, "--time"});
        if (h.ReplayMessage.empty()) {
            EndedByCtrlC(replay);
        } else {
            EXPECT_EQ(Ended(replay), 4);
            EXPECT_EQ(replay.Messages().at(0), "quarlo-monitor: " + path + ":" + h.ReplayMessage);
            EXPECT_EQ(replay.Stderr().find('\x1b'), std::string::npos);
            EXPECT_EQ(replay.Stdout(), "");
        }
        fs::remove(path);
    }
}

TEST_F(HostileFiles, ACaptureFileOfAnyKindNeverHoldsThePort) {
    for (const Hostile& h : Hostiles()) {
        SCOPED_TRACE(h.Name);
        const std::string path = Home.Path() + "/capture";
        h.Make(path);
        MonitorProcess capture({"--device", Line.DevicePath(), "--speed", "9600", "--capture", path});
        if (h.Fifo) {
            EXPECT_EQ(Ended(capture), 4);
            EXPECT_EQ(capture.Messages().back(), "quarlo-monitor: cannot write " + path + ": no program reads this FIFO");
        } else {  // replaced, or a device that takes anything
            ASSERT_TRUE(capture.WaitListening()) << capture.Stderr();
            EndedByCtrlC(capture);
        }
        fs::remove(path);
    }
    // A FIFO that is read is a pipe like any other.
    const std::string fifo = Home.Path() + "/read";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    MonitorProcess capture({"--device", Line.DevicePath(), "--speed", "9600", "--capture", fifo});
    ASSERT_TRUE(capture.WaitListening()) << capture.Stderr();
    Line.Write(Marker);
    ASSERT_TRUE(capture.WaitLines(1));
    std::string text(4096, '\0');
    text.resize(std::size_t(std::max<ssize_t>(0, read(reader, text.data(), text.size()))));
    EXPECT_NE(text.find("# quarlo-monitor capture of"), std::string::npos) << text;
    EndedByCtrlC(capture);
    close(reader);
}

TEST_F(HostileFiles, ASettingsFileOfAnyKindIsABadOneAndTheDefaultsAreUsed) {
    fs::create_directories(Home.QuarloDir());
    const std::string path = Home.QuarloDir() + "/HKCU.reg";
    for (const Hostile& h : Hostiles()) {
        SCOPED_TRACE(h.Name);
        h.Make(path);
        MonitorProcess monitor({"--device", Line.DevicePath()});
        ASSERT_TRUE(monitor.WaitListening()) << monitor.Stderr();
        EXPECT_EQ(monitor.Messages().at(0), "quarlo-monitor: listening on " + Line.DevicePath() + " at 9600 baud");
        EndedByCtrlC(monitor);
        fs::remove(path);
    }
}

// The lock folder is shared by every user of the machine.
class HostileLocks : public HostileFiles {
protected:
    void SetUp() override {
        HostileFiles::SetUp();
        if (access("/var/lock", W_OK) != 0) GTEST_SKIP() << "/var/lock cannot be written here";
        LockPath = "/var/lock/LCK.." + fs::path(Line.DevicePath()).filename().string();
    }
    void TearDown() override {
        if (!LockPath.empty()) unlink(LockPath.c_str());
    }
    std::string LockPath;
};

TEST_F(HostileLocks, ALockFileThatIsNoLockKeepsThePortBusyAndStays) {
    for (const Hostile& h : Hostiles()) {
        SCOPED_TRACE(h.Name);
        h.Make(LockPath);
        struct stat before{};
        ASSERT_EQ(lstat(LockPath.c_str(), &before), 0);
        MonitorProcess monitor({"--device", Line.DevicePath(), "--speed", "9600"});
        EXPECT_EQ(Ended(monitor), 4);
        EXPECT_EQ(monitor.Stderr(),
                  "quarlo-monitor: cannot open " + Line.DevicePath() + ": Device or resource busy (another program holds it)\n");
        struct stat after{};
        ASSERT_EQ(lstat(LockPath.c_str(), &after), 0) << "the lock file was removed";
        EXPECT_EQ(after.st_ino, before.st_ino);
        unlink(LockPath.c_str());
    }
}

// A pid that no process has now, within [From, To).
pid_t DeadPid(pid_t From, pid_t To) {
    for (pid_t pid = From; pid < To; ++pid)
        if (kill(pid, 0) != 0 && errno == ESRCH) return pid;
    return 0;
}
// A running process whose pid has four digits, or 0.
pid_t LiveFourDigitPid() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 4 && name.find_first_not_of("0123456789") == std::string::npos) return pid_t(std::stoi(name));
    }
    return 0;
}

TEST_F(HostileLocks, ALiveOwnerKeepsItsLockInEitherFormAndADeadOnesLockIsTaken) {
    struct Case {
        const char* Name;
        std::function<std::string()> Content;  // empty: no such pid to be found here
        bool Live;
    } Cases[] = {
        {"ten digits and a line feed, live", [] { return std::string("         1\n"); }, true},
        {"four ASCII digits without a line feed, live",
         [] {
             const pid_t pid = LiveFourDigitPid();
             return pid ? std::to_string(pid) : std::string();
         },
         true},
        // Read as binary, these four would be a pid far beyond any: a dead one.
        {"four ASCII digits with leading zeros (pid 1), live", [] { return std::string("0001"); }, true},
        {"binary, live", [] { return std::string("\x01\0\0\0", 4); }, true},
        {"ten digits and a line feed, dead", [] { return "  " + std::to_string(DeadPid(400000, 4000000)) + "\n"; }, false},
        {"four ASCII digits without a line feed, dead",
         [] {
             const pid_t pid = DeadPid(1000, 10000);
             return pid ? std::to_string(pid) : std::string();
         },
         false},
        {"binary, dead",
         [] {
             const int32_t pid = DeadPid(400000, 4000000);
             return std::string(reinterpret_cast<const char*>(&pid), 4);
         },
         false},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        const std::string content = c.Content();
        if (content.empty()) {
            std::printf("skipped: %s (no such pid here)\n", c.Name);
            continue;
        }
        WriteText(LockPath, content);
        MonitorProcess monitor({"--device", Line.DevicePath(), "--speed", "9600"});
        if (c.Live) {
            EXPECT_EQ(Ended(monitor), 4);
            EXPECT_NE(monitor.Stderr().find("Device or resource busy"), std::string::npos) << monitor.Stderr();
            std::ifstream in(LockPath, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << "the lock was touched";
        } else {
            ASSERT_TRUE(monitor.WaitListening()) << monitor.Stderr();
            EndedByCtrlC(monitor);
            EXPECT_FALSE(fs::exists(LockPath)) << "the lock taken over is removed at the end";
        }
        unlink(LockPath.c_str());
    }
}

// A process that made the pseudo-terminal its controlling terminal (as a
// shell's session does) and then runs Args, or waits.
class Session {
public:
    Session(const std::string& Device, const std::vector<std::string>& Args) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        FPid = fork();
        if (FPid < 0) throw std::runtime_error("fork failed");
        if (FPid == 0) {
            setsid();
            const int fd = open(Device.c_str(), O_RDWR);  // the first terminal a session leader opens becomes its own
            if (fd < 0) _exit(120);
            close(fd);
            dup2(err[1], STDERR_FILENO);
            if (Args.empty()) {
                [[maybe_unused]] ssize_t n = write(STDERR_FILENO, "r", 1);  // it is ours now
                pause();
                _exit(0);
            }
            std::vector<char*> argv;
            std::vector<std::string> all = Args;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(121);
        }
        close(err[1]);
        FErr = err[0];
        if (Args.empty()) {
            pollfd ready{FErr, POLLIN, 0};
            char r = 0;
            if (poll(&ready, 1, 10000) != 1 || read(FErr, &r, 1) != 1) throw std::runtime_error("the session did not start");
        }
    }
    ~Session() {
        if (FPid > 0) {  // never -1: that would be every process
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FErr);
    }
    // The exit status within Timeout, -1 when it did not end; its standard error.
    int Wait(std::chrono::milliseconds Timeout, std::string& Err) {
        const auto deadline = std::chrono::steady_clock::now() + Timeout;
        int status = 0;
        while (waitpid(FPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            usleep(10000);
        }
        FPid = -1;
        char buf[1024];
        for (ssize_t n; (n = read(FErr, buf, sizeof buf)) > 0;) Err.append(buf, std::size_t(n));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t FPid = -1;
    int FErr = -1;
};

bool Canonical(int Fd) {
    termios t{};
    return tcgetattr(Fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

TEST_F(HostileFiles, TheUsersOwnTerminalIsNoPort) {
    ASSERT_TRUE(Canonical(Line.MainFd()));
    {  // /dev/tty, from inside the session
        Session own(Line.DevicePath(), {MonitorProcess::Path(), "--device", "/dev/tty", "--speed", "9600"});
        std::string err;
        EXPECT_EQ(own.Wait(10s, err), 4);
        EXPECT_EQ(err, "quarlo-monitor: cannot open /dev/tty: Device or resource busy (another program holds it)\n");
    }
    {  // the terminal of another session, which holds it open nowhere
        Session other(Line.DevicePath(), {});
        MonitorProcess monitor({"--device", Line.DevicePath(), "--speed", "9600"});
        EXPECT_EQ(Ended(monitor), 4);
        EXPECT_EQ(monitor.Stderr(), "quarlo-monitor: cannot open " + Line.DevicePath() +
                                        ": Device or resource busy (another program holds it)\n");
    }
    EXPECT_TRUE(Canonical(Line.MainFd())) << "the terminal's modes were changed";
}

TEST_F(HostileFiles, OutputThatCannotBeWrittenEndsTheMonitorWithExitFour) {
    const std::string capture = Home.Path() + "/good.txt";
    WriteText(capture, "1.0 FE FE E0 58 03 FD\n");
    MonitorProcess replay({"--replay", capture}, false, "/dev/full");
    EXPECT_EQ(Ended(replay), 4);
    EXPECT_EQ(replay.Messages(), (std::vector<std::string>{"quarlo-monitor: cannot write standard output: No space left on device",
                                                           "quarlo-monitor: 1 frame, 6 bytes, 0 broken frames"}));

    MonitorProcess help({"--help"}, false, "/dev/full");
    EXPECT_EQ(Ended(help), 4);
    EXPECT_EQ(help.Stderr(), "quarlo-monitor: cannot write standard output: No space left on device\n");

    // An answer that cannot be shown is no answer reported.
    MonitorProcess send({"--device", Line.DevicePath(), "--speed", "9600", "--send", "FE FE 58 E0 03 FD", "--wait", "5s"},
                        false, "/dev/full");
    ASSERT_TRUE(send.WaitListening()) << send.Stderr();
    ASSERT_TRUE(send.WaitFor([&] { return Line.Drain(50).find("\xFE\xFE\x58\xE0\x03\xFD") != std::string::npos; }));
    Line.Write(std::string("\xFE\xFE\xE0\x58\x03\x00\x00\x00\x00\x00\xFD", 11));
    EXPECT_EQ(Ended(send), 4);
    EXPECT_NE(send.Stderr().find("quarlo-monitor: cannot write standard output: No space left on device\n"),
              std::string::npos)
        << send.Stderr();
    EXPECT_EQ(send.Stderr().find("answered"), std::string::npos) << send.Stderr();
}

// A reader that stops reading (less scrolled back, a stuck FIFO reader)
// keeps neither Ctrl+C waiting nor the port held.
TEST_F(HostileFiles, OutputThatIsNoLongerReadNeverHoldsCtrlC) {
    const std::string replayed = Home.Path() + "/long.txt";
    {
        std::ofstream out(replayed);
        for (int i = 0; i < 4000; ++i) out << "1.0 FE FE E0 58 03 FD\n";
    }
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        bool Capture;  // the FIFO is the capture, else standard output
        bool Fed;      // frames come from the port
    } Cases[] = {
        {"standard output", {"--device", Line.DevicePath(), "--speed", "9600"}, false, true},
        {"a capture", {"--device", Line.DevicePath(), "--speed", "9600", "--capture"}, true, true},
        {"standard output of a share", {"--device", Line.DevicePath(), "--speed", "9600", "--share", Home.Path() + "/link"}, false, true},
        {"standard output of a replay", {"--replay", replayed}, false, false},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        const std::string fifo = Home.Path() + "/stalled";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // open, never read
        ASSERT_GE(reader, 0);
        ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);  // full after a few lines
        std::vector<std::string> args = c.Args;
        if (c.Capture) args.push_back(fifo);
        MonitorProcess monitor(args, false, c.Capture ? "" : fifo);
        if (c.Fed) {
            ASSERT_TRUE(monitor.WaitFor([&] { return monitor.Stderr().find(" baud") != std::string::npos; })) << monitor.Stderr();
            // Far more than the FIFO holds, far less than the pty holds while the monitor is stuck.
            for (int i = 0; i < 40; ++i) {
                Line.Write(Repeat(Marker, 8));
                std::this_thread::sleep_for(5ms);
            }
        }
        // Full: what it holds stops changing (a write that does not fit in
        // what is left of the FIFO's page waits whole, so full is not 4096).
        int last = -1;
        EXPECT_TRUE(monitor.WaitFor(
            [&] {
                int queued = 0;
                if (ioctl(reader, FIONREAD, &queued) != 0 || queued == 0) return false;
                std::this_thread::sleep_for(200ms);
                return std::exchange(last, queued) == queued;
            },
            20s))
            << monitor.Stderr();
        EXPECT_FALSE(monitor.WaitFor([] { return false; }, 300ms)) << "ended with output unread";
        EXPECT_EQ(monitor.Stop(SIGINT), 4) << monitor.Stderr();
        EXPECT_NE(monitor.Stderr().find(": nobody read it when the monitor was stopped\n"), std::string::npos)
            << monitor.Stderr();
        EXPECT_NE(monitor.Stderr().find(" frames, "), std::string::npos) << "no summary: " << monitor.Stderr();
        if (c.Fed && access("/var/lock", W_OK) == 0) {
            EXPECT_FALSE(fs::exists("/var/lock/LCK.." + fs::path(Line.DevicePath()).filename().string()));
        }
        close(reader);
        fs::remove(fifo);
        Line.Drain(50);
    }
}

TEST_F(HostileFiles, AClosedPipeEndsTheMonitorCleanly) {
    termios found{};
    ASSERT_EQ(tcgetattr(Line.MainFd(), &found), 0);
    cfsetspeed(&found, B38400);
    ASSERT_EQ(tcsetattr(Line.MainFd(), TCSANOW, &found), 0);
    MonitorProcess monitor({"--device", Line.DevicePath(), "--speed", "115200"});
    ASSERT_TRUE(monitor.WaitListening()) << monitor.Stderr();
    EXPECT_EQ(DeviceSpeed(Line.MainFd()), 115200u);
    monitor.CloseStdout();  // | head -1, after its line
    Line.Write(Marker);
    EXPECT_EQ(Ended(monitor), 4);
    EXPECT_EQ(monitor.Messages(),
              (std::vector<std::string>{"quarlo-monitor: listening on " + Line.DevicePath() + " at 115200 baud",
                                        "quarlo-monitor: cannot write standard output: Broken pipe",
                                        "quarlo-monitor: 1 frame, 6 bytes, 0 broken frames"}));
    EXPECT_EQ(DeviceSpeed(Line.MainFd()), 38400u) << "the line settings were not given back";
    if (access("/var/lock", W_OK) == 0) {
        EXPECT_FALSE(fs::exists("/var/lock/LCK.." + fs::path(Line.DevicePath()).filename().string()));
    }
}

}  // namespace
