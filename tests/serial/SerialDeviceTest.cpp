// TSerial on devices as users have them. This program runs with the
// usb_latency library preloaded: every line-setting and modem-line call
// takes as long as on a USB adapter. Ports are also held by other programs,
// and devices vanish and come back.
//
// The tests run as root here. Root sees the open files of every process, so
// a holder is found whoever runs it; an ordinary user finds only the
// programs of its own (the usual case: the logging program runs as the same
// user).
#include "SerialFixture.h"

#include "DeviceHolder.h"
#include "Pty.h"
#include "TempConfigHome.h"

#include "platform/win32/ConfigDir.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string Frame("\xFE\xFE\x58\xE0\x03\xFD", 6);

class SerialDeviceTest : public SerialOnPtyTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(UsbLatencyLoaded()) << "run with LD_PRELOAD=libusb_latency.so, as ctest does";
        SerialOnPtyTest::SetUp();
    }
    // The bytes written to the device reach the recorder's OnRxData.
    static bool Receives(TRecorder& Rec, const Pty& pty, const std::string& Bytes) {
        pty.Write(Bytes);
        return PumpUntil([&] { return Rec.Received.ends_with(Bytes); });
    }
};

std::string LockFile(const std::string& Device) { return "/var/lock/LCK.." + fs::path(Device).filename().string(); }

bool LockFolderWritable() { return access("/var/lock", W_OK) == 0; }

std::string ReadText(const std::string& Path) {
    std::ifstream in(Path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(SerialDeviceTest, EveryOpeningReceivesHoweverSlowlyTheLineIsSetUp) {
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            FPty.Write(Frame);
            std::this_thread::sleep_for(2ms);
        }
    });
    for (int i = 0; i < 40; ++i) {
        // Opened again at once, or after the port was closed for a moment:
        // each time the thread is at another point of its work.
        if (i % 2) {
            FSerial->SetActive(false);
            PumpFor(std::chrono::milliseconds(i * 13 % 100));
        }
        FSerial->SetActive(true);
        size_t before = FRec.Received.size();
        EXPECT_TRUE(PumpUntil([&] { return FRec.Received.size() > before; }, 5s)) << "opening " << i << " receives nothing";
    }
    stop = true;
    feeder.join();
    EXPECT_TRUE(FRec.Dialogs.empty());
}

TEST_F(SerialDeviceTest, AnOpenSilentPortAndAVanishedOneLeaveTheEventThreadAsleep) {
    // (A closed port costs the thread one look every 100 ms, as it always has.)
    Open();
    struct Stage {
        const char* Name;
        std::function<void()> Enter;
    } stages[] = {
        {"open and silent", [] {}},
        {"opened again, silent", [&] {
             FSerial->SetActive(false);
             Open();
         }},
        {"vanished", [&] {
             // Its link goes with it, as a simulator's does: the test then
             // does not see other tests make ptys in /dev/pts, which wake a
             // watch on the device's folder (and only that).
             FPty.CloseMain();
             fs::remove(DosDevicesDir() / "com3");
             ASSERT_TRUE(PumpUntil([&] { return FRec.Disconnects == 1; }));
         }},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.Name);
        stage.Enter();
        PumpFor(100ms);  // whatever the change itself woke
        unsigned long switches = VoluntarySwitches(FSerial->EventThreadId());
        PumpFor(500ms);
        EXPECT_EQ(VoluntarySwitches(FSerial->EventThreadId()), switches);
    }
}

TEST_F(SerialDeviceTest, ModemLinesOfAnAdapterAreWaitedForAndRaisedInOrder) {
    // Most adapters say when a line changes; then a silent port costs
    // nothing. Others must be asked now and then; their changes come too.
    for (bool canWait : {true, false}) {
        SCOPED_TRACE(canWait ? "adapter that says when lines change" : "adapter that must be asked");
        TRecorder rec;
        rec.Attach(*FSerial);
        ModelModem(FPty.DevicePath(), canWait);
        Open();
        if (canWait) {
            PumpFor(100ms);
            unsigned long reads = ModemReads();
            unsigned long switches = VoluntarySwitches(FSerial->EventThreadId());
            PumpFor(500ms);
            EXPECT_EQ(ModemReads(), reads) << "the lines are not looked at while nothing changes";
            EXPECT_EQ(VoluntarySwitches(FSerial->EventThreadId()), switches);
        }
        SetModemLines(TIOCM_CTS);
        ASSERT_TRUE(PumpUntil([&] { return rec.Signals.size() == 1; }));
        SetModemLines(TIOCM_CTS | TIOCM_DSR | TIOCM_CD);
        ASSERT_TRUE(PumpUntil([&] { return rec.Signals.size() == 3; }));
        const std::vector<std::pair<eModemInSignal, bool>> expected = {
            {miCTS, true}, {miDSR, true}, {miRLSD, true}};
        EXPECT_EQ(rec.Signals, expected);
        FSerial->SetActive(false);  // ends the wait for line changes
        SetModemLines(0);
        EXPECT_TRUE(rec.Dialogs.empty());
    }
}

TEST_F(SerialDeviceTest, APortThatAnotherProgramHoldsWithoutAnyLockIsRefused) {
    {
        DeviceHolder other(FPty.DevicePath());
        EXPECT_THROW(FSerial->SetActive(true), ESerialError);
        EXPECT_FALSE(FSerial->Active());
        EXPECT_TRUE(FRec.Dialogs.empty());
    }
    Open();
    EXPECT_TRUE(Receives(FRec, FPty, Frame));
}

TEST_F(SerialDeviceTest, LockFilesOfOtherProgramsAreHonouredAndOneOfOurOwnIsHeldWhileOpen) {
    if (!LockFolderWritable()) GTEST_SKIP() << "/var/lock cannot be written here";
    const std::string lock = LockFile(FPty.DevicePath());
    pid_t gone = fork();  // a process that has ended: its pid holds nothing
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    char goneText[16];
    std::snprintf(goneText, sizeof goneText, "%10d\n", int(gone));

    struct Case {
        const char* Name;
        std::string Content;  // "" for no lock file
        bool Opens;
    } cases[] = {
        {"no lock", "", true},
        {"a live process's lock (pid 1)", "         1\n", false},
        {"the old binary form of a live pid", std::string("\x01\x00\x00\x00", 4), false},
        {"a lock left by a process that is gone", goneText, true},
        {"a lock that names no process", "garbage\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(lock);
        if (!c.Content.empty()) std::ofstream(lock, std::ios::binary) << c.Content;
        if (!c.Opens) {
            EXPECT_THROW(FSerial->SetActive(true), ESerialError);
            EXPECT_EQ(ReadText(lock), c.Content) << "another program's lock is left alone";
            continue;
        }
        FSerial->SetActive(true);
        char ours[16];
        std::snprintf(ours, sizeof ours, "%10d\n", int(getpid()));
        EXPECT_EQ(ReadText(lock), ours);
        FSerial->SetActive(false);
        EXPECT_FALSE(fs::exists(lock));
    }
    fs::remove(lock);
    EXPECT_TRUE(FRec.Dialogs.empty());
}

TEST_F(SerialDeviceTest, AReadErrorIsReportedInsteadOfLookingLikeSilence) {
    // A failure that leaves the device as it is, and one that means it has
    // gone (it is then watched for, and opened again at once since it is
    // still there).
    struct Case {
        int Error;
        bool Gone;
    } cases[] = {{EPROTO, false}, {EIO, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Error);
        TRecorder rec;
        rec.Attach(*FSerial);
        Open();
        FailReads(FPty.DevicePath(), c.Error);
        FPty.Write("a");
        ASSERT_TRUE(PumpUntil([&] { return rec.RxDataCount == 1; }));
        FailReads(FPty.DevicePath(), 0);
        EXPECT_EQ(rec.ReadResults, std::vector<int>{0});
        // For a device gone, the box comes once the hand-over is over.
        ASSERT_TRUE(PumpUntil([&] { return !rec.Dialogs.empty(); }));
        ASSERT_EQ(rec.Dialogs.size(), 1u);
        EXPECT_EQ(rec.Dialogs[0], SysErrorMessage(DWORD(c.Error)));
        EXPECT_EQ(FSerial->ErrorCode(), c.Error);
        if (c.Gone) {
            EXPECT_TRUE(PumpUntil([&] { return rec.Reconnects == 1; }));
        }
        EXPECT_EQ(rec.Disconnects, c.Gone ? 1 : 0);
        EXPECT_TRUE(FSerial->Active());
        EXPECT_TRUE(Receives(rec, FPty, "b"));
        EXPECT_EQ(rec.Dialogs.size(), 1u);
        FSerial->SetActive(false);
    }
}

TEST_F(SerialDeviceTest, AVanishedDeviceIsReportedOnceAndOpenedAgainWhenItComesBack) {
    // How the device comes back: its COM link made anew (a simulator
    // started again), or the COM link leads through a stable name, as
    // /dev/serial/by-id gives one, whose folder goes and comes with the
    // device.
    const fs::path byId = fs::path(FHome.Path()) / "serial" / "by-id";
    const fs::path stableName = byId / "usb-Radio_CI-V-if00-port0";
    struct Case {
        const char* Name;
        std::function<void(const Pty&)> Plug;
        std::function<void()> Unplug;
    } cases[] = {
        {"COM link made anew", [](const Pty& pty) { pty.LinkAs(3); }, [] {}},
        {"COM link removed and made anew", [](const Pty& pty) { pty.LinkAs(3); },
         [] { fs::remove(DosDevicesDir() / "com3"); }},
        {"stable name",
         [&](const Pty& pty) {
             fs::create_directories(byId);
             fs::create_symlink(pty.DevicePath(), stableName);
             // COM3 is linked by the stable name once; it stays as it is.
             std::error_code ec;
             if (fs::read_symlink(DosDevicesDir() / "com3", ec) != stableName) {
                 fs::remove(DosDevicesDir() / "com3");
                 fs::create_symlink(stableName, DosDevicesDir() / "com3");
             }
         },
         [&] { fs::remove_all(byId.parent_path()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecorder rec;
        rec.Attach(*FSerial);
        auto first = std::make_unique<Pty>();
        c.Plug(*first);
        Open();
        ASSERT_TRUE(PumpUntil([&] { return FSerial->Active(); }));
        first->Write("a");
        ASSERT_TRUE(PumpUntil([&] { return rec.Received == "a"; }));

        first->CloseMain();
        c.Unplug();
        ASSERT_TRUE(PumpUntil([&] { return rec.Disconnects == 1; }));
        EXPECT_FALSE(FSerial->Active());
        ASSERT_TRUE(PumpUntil([&] { return !rec.Dialogs.empty(); }));  // the box follows the hand-over
        ASSERT_EQ(rec.Dialogs.size(), 1u);
        EXPECT_EQ(rec.Dialogs[0], SysErrorMessage(EIO));
        FSerial->SendString(Frame);  // a Send while it is gone: one plain message
        ASSERT_EQ(rec.Dialogs.size(), 2u);
        EXPECT_EQ(rec.Dialogs[1], "The port's device has gone; the port opens again by itself when the device is back");

        Pty second;
        c.Plug(second);
        ASSERT_TRUE(PumpUntil([&] { return rec.Reconnects == 1; }));
        EXPECT_TRUE(FSerial->Active());
        second.Write("b");
        EXPECT_TRUE(PumpUntil([&] { return rec.Received == "ab"; }));
        EXPECT_EQ(rec.Dialogs.size(), 2u);
        FSerial->SetActive(false);
    }
}

TEST_F(SerialDeviceTest, ChoosingWhileTheDeviceIsGoneEndsTheWaitForIt) {
    Open();
    FPty.CloseMain();
    ASSERT_TRUE(PumpUntil([&] { return FRec.Disconnects == 1; }));
    FSerial->SetActive(false);  // the user closes it (or chooses another port)
    Pty back;
    back.LinkAs(3);
    PumpFor(500ms);
    EXPECT_EQ(FRec.Reconnects, 0);
    EXPECT_FALSE(FSerial->Active());
    Open();
    EXPECT_TRUE(Receives(FRec, back, "c"));
    EXPECT_EQ(FRec.Dialogs.size(), 1u);
}
