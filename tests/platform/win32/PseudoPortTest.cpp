// The pseudo-port that another program opens as its serial device: the
// link that names it, bytes both ways, a program that leaves and one that
// comes, and no wake-ups while nobody holds it.
#include "platform/win32/Win32.h"

#include "DeviceHolder.h"
#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The other program: opens the link as its serial device.
class Program {
public:
    explicit Program(const std::string& Path) : FFd(open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Program() { Close(); }
    bool Opened() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    void Close() {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }
    void Write(const std::string& Bytes) const { ASSERT_EQ(write(FFd, Bytes.data(), Bytes.size()), ssize_t(Bytes.size())); }
    // Whatever comes until nothing more does for Quiet.
    std::string Drain(std::chrono::milliseconds Quiet = 200ms) const {
        std::string out;
        pollfd p{FFd, POLLIN, 0};
        while (poll(&p, 1, int(Quiet.count())) == 1 && (p.revents & POLLIN)) {
            char buf[256];
            const ssize_t n = read(FFd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }

    // What comes until it ends with End, or all of it when End does not
    // come within the deadline.
    std::string ReadUntil(const std::string& End, std::chrono::milliseconds Deadline = 2s) const {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + Deadline;
        pollfd p{FFd, POLLIN, 0};
        while (!out.ends_with(End)) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) != 1 || !(p.revents & POLLIN)) break;
            char buf[256];
            const ssize_t n = read(FFd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }

private:
    int FFd;
};

// Reads from the port on a thread of its own, as a forwarder does, and
// keeps what came.
class PortReader {
public:
    explicit PortReader(HANDLE Port) : FPort(Port), FThread([this] { Run(); }) {}
    ~PortReader() {
        FStop = true;
        SetCommMask(FPort, 0);
        FThread.join();
    }
    pid_t Thread() const { return FTid; }
    std::string Received() {
        std::lock_guard lock(FLock);
        return FReceived;
    }
    bool WaitFor(std::size_t Count) {
        for (int i = 0; i < 500; ++i) {
            if (Received().size() >= Count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    void Run() {
        FTid = gettid();
        while (!FStop) {
            char buf[256];
            DWORD done = 0;
            OVERLAPPED io{};
            if (!ReadFile(FPort, buf, sizeof buf, &done, &io)) return;
            if (done) {
                std::lock_guard lock(FLock);
                FReceived.append(buf, done);
                continue;
            }
            DWORD events = 0;
            if (!WaitCommEvent(FPort, &events, nullptr)) return;
        }
    }
    HANDLE FPort;
    std::atomic<bool> FStop{false};
    std::atomic<pid_t> FTid{0};
    std::mutex FLock;
    std::string FReceived;
    std::thread FThread;
};

bool WriteTo(HANDLE Port, const std::string& Bytes) {
    OVERLAPPED io{};
    DWORD done = 0;
    return WriteFile(Port, Bytes.data(), DWORD(Bytes.size()), &done, &io) && done == Bytes.size();
}

// The path of a pseudo-terminal that does not exist.
std::string NoPty() {
    for (int n = 9999;; --n)
        if (!fs::exists("/dev/pts/" + std::to_string(n))) return "/dev/pts/" + std::to_string(n);
}

// The path of a pseudo-terminal that is gone, whose number the next one gets.
std::string GonePty() {
    std::string path;
    {
        Pty gone;
        path = gone.DevicePath();
    }
    return path;
}

class PseudoPortTest : public testing::Test {
protected:
    void TearDown() override {
        if (FPort != INVALID_HANDLE_VALUE) CloseHandle(FPort);
    }
    void Create() {
        FPort = CreatePseudoPortA(FLink.c_str());
        ASSERT_NE(FPort, INVALID_HANDLE_VALUE) << SysErrorMessage(GetLastError());
        ASSERT_TRUE(SetCommMask(FPort, EV_RXCHAR));
    }
    TempConfigHome FHome;
    const std::string FLink = FHome.Path() + "/civ-share";
    HANDLE FPort = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST_F(PseudoPortTest, TheLinkIsMadeOnlyWhereNothingOrALinkToAGonePtyStands) {
    struct Case {
        const char* Name;
        std::function<void(const std::string&)> Put;  // what stands at the path before
        bool Made;
    };
    const std::string elsewhere = FHome.Path() + "/precious";
    Pty live;
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, true},
        {"a link to a pty that is gone", [](const std::string& p) { fs::create_symlink(NoPty(), p); }, true},
        {"a link to a gone pty whose number comes back", [](const std::string& p) { fs::create_symlink(GonePty(), p); }, true},
        {"a file", [](const std::string& p) { std::ofstream(p) << "keep me"; }, false},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, false},
        {"a link to a file", [&](const std::string& p) { fs::create_symlink(elsewhere, p); }, false},
        {"a link to nothing outside the ptys", [&](const std::string& p) { fs::create_symlink(FHome.Path() + "/none", p); }, false},
        {"a link to a live pty", [&](const std::string& p) { fs::create_symlink(live.DevicePath(), p); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(elsewhere) << "keep me";
        fs::remove_all(FLink);
        c.Put(FLink);
        const fs::file_status before = fs::symlink_status(FLink);
        const std::string target = fs::is_symlink(before) ? fs::read_symlink(FLink).string() : "";

        HANDLE port = CreatePseudoPortA(FLink.c_str());
        if (!c.Made) {
            EXPECT_EQ(port, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), DWORD(EEXIST));
            EXPECT_EQ(fs::symlink_status(FLink).type(), before.type()) << "left as it was";
            if (!target.empty()) {
                EXPECT_EQ(fs::read_symlink(FLink), target);
            }
            std::ifstream kept(elsewhere);
            std::string text;
            std::getline(kept, text);
            EXPECT_EQ(text, "keep me") << "never followed";
            continue;
        }
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << SysErrorMessage(GetLastError());
        ASSERT_TRUE(fs::is_symlink(FLink));
        const std::string pty = fs::read_symlink(FLink);
        EXPECT_TRUE(pty.starts_with("/dev/pts/")) << pty;
        struct stat st;
        ASSERT_EQ(stat(pty.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "for this user only";
        Program program(FLink);
        ASSERT_TRUE(program.Opened());
        termios t;
        ASSERT_EQ(tcgetattr(program.Fd(), &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw";
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << "raw";
        program.Close();
        ASSERT_TRUE(CloseHandle(port));
        EXPECT_FALSE(fs::exists(fs::symlink_status(FLink))) << "the link goes with the port";
    }
}

TEST_F(PseudoPortTest, ALinkThatIsNoLongerOursIsLeftAtClose) {
    Create();
    fs::remove(FLink);
    std::ofstream(FLink) << "the user's";
    ASSERT_TRUE(CloseHandle(FPort));
    FPort = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(fs::is_regular_file(FLink));
}

TEST_F(PseudoPortTest, BytesPassBothWaysAndNothingIsKeptForTheNextProgram) {
    Create();
    PortReader reader(FPort);
    {
        Program first(FLink);
        ASSERT_TRUE(first.Opened());
        std::string all(256, '\0');
        for (int i = 0; i < 256; ++i) all[std::size_t(i)] = char(i);  // every byte value, unchanged
        first.Write(all);
        ASSERT_TRUE(reader.WaitFor(256));
        EXPECT_EQ(reader.Received(), all);
        ASSERT_TRUE(WriteTo(FPort, all));
        EXPECT_EQ(first.Drain(), all);
        // It leaves without reading this.
        ASSERT_TRUE(WriteTo(FPort, "unread"));
    }
    // Nobody there: the bytes go nowhere, and the write says it is done.
    ASSERT_TRUE(WriteTo(FPort, "to nobody"));
    Program second(FLink);
    ASSERT_TRUE(second.Opened());
    EXPECT_EQ(second.Drain(), "") << "nothing from before it came";
    ASSERT_TRUE(WriteTo(FPort, "hello"));
    EXPECT_EQ(second.Drain(), "hello");
    second.Write("back");
    ASSERT_TRUE(reader.WaitFor(256 + 4));
    EXPECT_EQ(reader.Received().substr(256), "back");
}

// The reader sees the program leave while a write finds nobody there, both
// at once: whichever of them empties what the program left, the next
// program gets nothing from before and everything written for it.
TEST_F(PseudoPortTest, AProgramThatLeavesLeavesNothingBehindWhoeverSeesItGo) {
    Create();
    PortReader reader(FPort);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        {
            Program program(FLink);
            ASSERT_TRUE(program.Opened());
            ASSERT_TRUE(WriteTo(FPort, "unread"));
        }
        ASSERT_TRUE(WriteTo(FPort, "to nobody"));
        Program next(FLink);
        ASSERT_TRUE(next.Opened());
        ASSERT_TRUE(WriteTo(FPort, "hello"));
        ASSERT_EQ(next.ReadUntil("hello"), "hello");
    }
}

TEST_F(PseudoPortTest, NobodyHoldingItWakesNoWait) {
    Create();
    PortReader reader(FPort);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            Program program(FLink);
            ASSERT_TRUE(program.Opened());
            program.Write("x");
            ASSERT_TRUE(reader.WaitFor(std::size_t(round + 1)));
        }
        std::this_thread::sleep_for(100ms);  // the hang-up is taken in
        const unsigned long before = VoluntarySwitches(reader.Thread());
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(VoluntarySwitches(reader.Thread()), before) << "no wake-up while nobody holds it";
    }
}

TEST_F(PseudoPortTest, WhatIsWrittenBeforeTheFirstProgramComesGoesNowhere) {
    Create();
    ASSERT_TRUE(WriteTo(FPort, "before anybody came"));
    Program first(FLink);
    ASSERT_TRUE(first.Opened());
    EXPECT_EQ(first.Drain(), "") << "nothing from before it came";
    ASSERT_TRUE(WriteTo(FPort, "hello"));
    EXPECT_EQ(first.Drain(), "hello");
}

TEST_F(PseudoPortTest, TheModemStatusSaysWhetherAProgramHoldsTheOtherEnd) {
    Create();
    auto status = [&] {
        DWORD lines = 0xFFFF;
        EXPECT_TRUE(GetCommModemStatus(FPort, &lines)) << SysErrorMessage(GetLastError());
        return lines;
    };
    EXPECT_EQ(status(), 0u) << "nobody yet";
    {
        Program program(FLink);
        ASSERT_TRUE(program.Opened());
        EXPECT_EQ(status(), MS_DSR_ON | MS_RLSD_ON) << "its DTR, as a null-modem line carries it";
    }
    EXPECT_EQ(status(), 0u) << "gone again";
}

// A program that holds the port and reads nothing: writes wait for it. When
// it leaves, they end at once, and nothing turns over and over meanwhile.
TEST_F(PseudoPortTest, WritesThatWaitForAProgramThatLeavesEndAtOnce) {
    Create();
    Program program(FLink);
    ASSERT_TRUE(program.Opened());
    const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const std::string block(4096, 'x');
    COMSTAT queued{};
    // Until the terminal takes no more and the writes wait in the port. The
    // terminal may still take a few kilobytes after it first refused (its
    // buffers move on in the kernel's own time): a few blocks more wait, so
    // that the last write cannot end before the program leaves.
    for (int i = 0; i < 1000 && queued.cbOutQue <= 3 * block.size(); ++i) {
        OVERLAPPED io{};
        io.hEvent = done;
        DWORD written = 0;
        if (!WriteFile(FPort, block.data(), DWORD(block.size()), &written, &io)) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        }
        ASSERT_TRUE(ClearCommError(FPort, nullptr, &queued));
    }
    ASSERT_GT(queued.cbOutQue, 0u) << "the terminal took everything";
    EXPECT_EQ(WaitForSingleObject(done, 0), DWORD(WAIT_TIMEOUT)) << "the last write is still pending";

    program.Close();
    EXPECT_EQ(WaitForSingleObject(done, 10000), DWORD(WAIT_OBJECT_0)) << "the write ends when the program leaves";
    ASSERT_TRUE(ClearCommError(FPort, nullptr, &queued));
    EXPECT_EQ(queued.cbOutQue, 0u) << "nothing waits for a program that is gone";
    const unsigned long before = ReadWriteCalls();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ReadWriteCalls() - before, 50u) << "the port tries to write to a program that is gone, again and again";
    CloseHandle(done);
}

// A thread that waits for the bytes the program writes is not woken by
// what is written towards the program.
TEST_F(PseudoPortTest, WritingDoesNotWakeAWaitForReceivedBytes) {
    Create();
    PortReader reader(FPort);
    Program program(FLink);
    ASSERT_TRUE(program.Opened());
    program.Write("x");
    ASSERT_TRUE(reader.WaitFor(1));
    std::this_thread::sleep_for(100ms);
    const unsigned long before = VoluntarySwitches(reader.Thread());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(WriteTo(FPort, "ping"));
        std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(VoluntarySwitches(reader.Thread()), before) << "woken by writes it does not wait for";
    EXPECT_EQ(program.Drain().size(), 200u);
}
