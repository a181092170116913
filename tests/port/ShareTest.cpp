// Forwarding a shared port on real pseudo-terminals: the radio's port is a
// pty linked as COM3, the other program opens the share's link. Byte-exact
// both ways, programs that leave and come, a port that goes and comes back.
#include "port/Share.h"

#include "DeviceHolder.h"
#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// FNV-1a: a hash of a whole stream.
uint64_t Hash(const std::string& Bytes) {
    uint64_t h = 1469598103934665603ull;
    for (char c : Bytes) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

// The program on the other side.
class Program {
public:
    explicit Program(const std::string& Path) : FFd(open(Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Program() { Close(); }
    bool Opened() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    void Close() {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

void WriteAll(int Fd, const std::string& Bytes) {
    for (std::size_t done = 0; done < Bytes.size();) {
        const ssize_t n = write(Fd, Bytes.data() + done, Bytes.size() - done);
        ASSERT_GT(n, 0) << strerror(errno);
        done += std::size_t(n);
    }
}

// Reads Fd until Count bytes came or nothing more does for Quiet.
std::string ReadUpTo(int Fd, std::size_t Count, std::chrono::milliseconds Quiet = 2s) {
    std::string out;
    pollfd p{Fd, POLLIN, 0};
    while (out.size() < Count && poll(&p, 1, int(Quiet.count())) == 1 && (p.revents & POLLIN)) {
        char buf[4096];
        const ssize_t n = read(Fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    return out;
}

// A stream as a bus carries it: frames with up to 20 data bytes, and noise
// between them, written in pieces that split frames anywhere.
std::vector<std::string> RandomPieces(std::mt19937& Random, std::size_t Size) {
    std::string stream;
    while (stream.size() < Size) {
        if (Random() % 4 == 0) stream += char(Random() % 256);  // noise
        std::string frame = "\xFE\xFE";
        frame += char(0x58);
        frame += char(0xE0);
        frame += char(Random() % 0x20);
        for (unsigned i = Random() % 21; i > 0; --i) frame += char(Random() % 0xFD);
        stream += frame + "\xFD";
    }
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + Random() % 300, stream.size() - at);
        pieces.push_back(stream.substr(at, n));
        at += n;
    }
    return pieces;
}

// How much a pseudo-terminal holds for a reader that does not read.
std::size_t PtyCapacity() {
    Pty pty;
    const int flags = fcntl(pty.MainFd(), F_GETFL);
    fcntl(pty.MainFd(), F_SETFL, flags | O_NONBLOCK);
    const std::string block(1024, 'x');
    std::size_t held = 0;
    for (int idle = 0; idle < 5;) {  // the terminal moves bytes on a moment later: asked again
        const ssize_t n = write(pty.MainFd(), block.data(), block.size());
        if (n > 0) {
            held += std::size_t(n);
            idle = 0;
        } else {
            ++idle;
            std::this_thread::sleep_for(10ms);
        }
    }
    return held;
}

// A program that opens the link without blocking, to write until it is held up.
int OpenWithoutBlocking(const std::string& Path) { return open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

class ShareTest : public testing::Test {
protected:
    void SetUp() override { FRadio->LinkAs(3); }

    void Start() {
        TPortShare::TRadioLine line{[] {
                                        HANDLE h = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                               FILE_FLAG_OVERLAPPED, nullptr);
                                        if (h == INVALID_HANDLE_VALUE) throw std::runtime_error(SysErrorMessage(GetLastError()));
                                        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
                                        SetCommTimeouts(h, &t);
                                        return h;
                                    },
                                    [](HANDLE h) { CloseHandle(h); }};
        FShare = std::make_unique<TPortShare>(
            "COM3", line, FLink,
            [this](TSide side, std::span<const uint8_t> bytes, TWallTime) {
                std::lock_guard lock(FLock);
                (side == TSide::Program ? FFromProgram : FFromBus).append(bytes.begin(), bytes.end());
                FSides.push_back(side);
                FChanged.notify_all();
            },
            [this](const std::string& text, TPortShare::TNoticeKind kind) {
                std::lock_guard lock(FLock);
                FNotices.push_back((kind == TPortShare::TNoticeKind::Fatal ? "fatal: " : "") + text);
                FChanged.notify_all();
            });
    }
    // Waits until the sink has Count bytes of the side.
    bool Seen(TSide Side, std::size_t Count) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, 10s, [&] { return (Side == TSide::Program ? FFromProgram : FFromBus).size() >= Count; });
    }
    bool Noticed(std::size_t Count) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, 10s, [&] { return FNotices.size() >= Count; });
    }
    std::vector<std::string> Notices() {
        std::lock_guard lock(FLock);
        return FNotices;
    }
    std::string Sunk(TSide Side) {
        std::lock_guard lock(FLock);
        return Side == TSide::Program ? FFromProgram : FFromBus;
    }

    TempConfigHome FHome;
    std::unique_ptr<Pty> FRadio = std::make_unique<Pty>();
    const std::string FLink = FHome.Path() + "/civ-share";
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FFromProgram, FFromBus;
    std::vector<std::string> FNotices;
    std::vector<TSide> FSides;  // of every chunk, in the order the sink had them
    std::unique_ptr<TPortShare> FShare;
};

}  // namespace

TEST_F(ShareTest, EveryByteArrivesUnchangedAndInOrderBothWays) {
    Start();
    Program program(FLink);
    ASSERT_TRUE(program.Opened());
    std::mt19937 random(21);
    const auto toRadio = RandomPieces(random, 200000);
    // The radio's bytes come at four times a 115200-baud line: a program
    // that reads gets every one (one that does not keep up loses some, as
    // on a serial port). The program writes as fast as it can.
    const auto toProgram = RandomPieces(random, 100000);
    constexpr double RadioBytesPerSecond = 4 * 11520;
    std::string wantRadio, wantProgram;
    for (const auto& p : toRadio) wantRadio += p;
    for (const auto& p : toProgram) wantProgram += p;

    // Both directions at once, each read as it comes.
    std::string atRadio, atProgram;
    std::thread radioReader([&] { atRadio = ReadUpTo(FRadio->MainFd(), wantRadio.size()); });
    std::thread programReader([&] { atProgram = ReadUpTo(program.Fd(), wantProgram.size()); });
    std::thread programWriter([&] {
        for (const auto& p : toRadio) WriteAll(program.Fd(), p);
    });
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    for (const auto& p : toProgram) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(double(sent) / RadioBytesPerSecond));
        WriteAll(FRadio->MainFd(), p);
        sent += p.size();
    }
    programWriter.join();
    radioReader.join();
    programReader.join();

    EXPECT_EQ(atRadio.size(), wantRadio.size());
    EXPECT_EQ(Hash(atRadio), Hash(wantRadio)) << "what the program wrote, at the radio";
    EXPECT_EQ(atProgram.size(), wantProgram.size());
    EXPECT_EQ(Hash(atProgram), Hash(wantProgram)) << "what the radio sent, at the program";
    ASSERT_TRUE(Seen(TSide::Program, wantRadio.size()));
    ASSERT_TRUE(Seen(TSide::Bus, wantProgram.size()));
    EXPECT_EQ(Hash(Sunk(TSide::Program)), Hash(wantRadio)) << "shown as the program's";
    EXPECT_EQ(Hash(Sunk(TSide::Bus)), Hash(wantProgram)) << "shown as the bus's";
}

TEST_F(ShareTest, AnEchoReachesTheSinkAfterTheBytesItEchoes) {
    Start();
    Program program(FLink);
    ASSERT_TRUE(program.Opened());
    const std::string frame = "\xFE\xFE\x58\xE0\x03\xFD";
    for (int round = 1; round <= 50; ++round) {
        WriteAll(program.Fd(), frame);
        // The bus gives it back the moment it is there.
        ASSERT_EQ(ReadUpTo(FRadio->MainFd(), frame.size()), frame);
        FRadio->Write(frame);
        ASSERT_EQ(ReadUpTo(program.Fd(), frame.size()), frame);
        ASSERT_TRUE(Seen(TSide::Bus, frame.size() * std::size_t(round)));
    }
    std::lock_guard lock(FLock);
    ASSERT_EQ(FSides.size(), 100u);
    for (std::size_t i = 0; i < FSides.size(); ++i) EXPECT_EQ(FSides[i], i % 2 ? TSide::Bus : TSide::Program) << i;
}

TEST_F(ShareTest, AProgramMayLeaveAndComeAndTheRadioIsHeardMeanwhile) {
    Start();
    {
        Program first(FLink);
        ASSERT_TRUE(first.Opened());
        WriteAll(first.Fd(), "\xFE\xFE\x58\xE0\x03\xFD");
        EXPECT_EQ(ReadUpTo(FRadio->MainFd(), 6), "\xFE\xFE\x58\xE0\x03\xFD");
    }
    std::this_thread::sleep_for(50ms);
    // Nobody holds the link: the radio's bytes are shown and go nowhere.
    FRadio->Write("\xFE\xFE\x00\x58\x00\x00\x40\x07\x14\x00\xFD"s);
    ASSERT_TRUE(Seen(TSide::Bus, 11));
    std::this_thread::sleep_for(50ms);
    Program second(FLink);
    ASSERT_TRUE(second.Opened());
    EXPECT_EQ(ReadUpTo(second.Fd(), 1, 200ms), "") << "nothing kept for a later program";
    FRadio->Write("\xFE\xFE\xE0\x58\xFB\xFD");
    EXPECT_EQ(ReadUpTo(second.Fd(), 6), "\xFE\xFE\xE0\x58\xFB\xFD");
    WriteAll(second.Fd(), "\xFE\xFE\x58\xE0\x04\xFD");
    EXPECT_EQ(ReadUpTo(FRadio->MainFd(), 6), "\xFE\xFE\x58\xE0\x04\xFD");
    EXPECT_TRUE(FNotices.empty());
}

TEST_F(ShareTest, APortThatGoesAwayIsWaitedForAndUsedWhenItComesBack) {
    Start();
    Program program(FLink);
    ASSERT_TRUE(program.Opened());
    FRadio->CloseMain();  // unplugged
    ASSERT_TRUE(Noticed(1));
    EXPECT_TRUE(FNotices[0].starts_with("COM3 is gone: ")) << FNotices[0];
    EXPECT_TRUE(FNotices[0].ends_with("; waiting for it to come back")) << FNotices[0];
    // Meanwhile the program's bytes are shown and go nowhere.
    WriteAll(program.Fd(), "\xFE\xFE\x58\xE0\x03\xFD");
    ASSERT_TRUE(Seen(TSide::Program, 6));

    // Plugged in again: a new device behind the same COM link.
    FRadio = std::make_unique<Pty>();
    fs::remove(FHome.QuarloDir() + "/dosdevices/com3");
    FRadio->LinkAs(3);
    ASSERT_TRUE(Noticed(2));
    EXPECT_EQ(FNotices[1], "COM3 is back");
    WriteAll(program.Fd(), "\xFE\xFE\x58\xE0\x04\xFD");
    EXPECT_EQ(ReadUpTo(FRadio->MainFd(), 6), "\xFE\xFE\x58\xE0\x04\xFD") << "only what came after its return";
    FRadio->Write("\xFE\xFE\xE0\x58\xFB\xFD");
    EXPECT_EQ(ReadUpTo(program.Fd(), 6), "\xFE\xFE\xE0\x58\xFB\xFD");
    EXPECT_EQ(FNotices.size(), 2u);
}

TEST_F(ShareTest, ALinkThatCannotBeMadeIsAClearErrorAndFreesThePort) {
    std::ofstream(FLink) << "the user's";
    try {
        Start();
        FAIL() << "shared over a file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot share as " + FLink +
                                             ": File exists (something else is there; only a link left by an earlier "
                                             "share is replaced)");
    }
    HANDLE again = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port was given back";
    CloseHandle(again);
}

// A program that writes far faster than the radio's line takes: as on a
// serial port its writes are held up, a few kilobytes wait for the radio at
// most, and what waits goes when the program leaves.
TEST_F(ShareTest, AProgramThatWritesFasterThanTheLineIsHeldUpAndWhatWaitsGoesWhenItLeaves) {
    Start();
    const int program = OpenWithoutBlocking(FLink);
    ASSERT_GE(program, 0) << strerror(errno);
    // The radio reads nothing: the line is full.
    std::mt19937 random(5);
    std::string written;
    std::string block(4096, '\0');
    const std::size_t most = std::size_t(4) << 20;
    while (written.size() < most) {
        for (char& c : block) c = char(random());
        const ssize_t n = write(program, block.data(), block.size());
        if (n > 0) {
            written.append(block, 0, std::size_t(n));
            continue;
        }
        ASSERT_EQ(errno, EAGAIN) << strerror(errno);
        pollfd p{program, POLLOUT, 0};
        if (poll(&p, 1, 500) == 0) break;  // held up
    }
    const std::size_t capacity = PtyCapacity();
    EXPECT_LE(written.size(), 2 * capacity + 2 * TPortShare::HeldLimit)
        << "the program wrote on while the radio took nothing (a terminal holds " << capacity << ")";
    EXPECT_GT(FShare->Counts().MostForRadio, 0u) << "the radio's port never had to wait";
    EXPECT_LE(FShare->Counts().MostForRadio, TPortShare::HeldLimit);

    close(program);
    for (int i = 0; i < 500 && FShare->Counts().DroppedForRadio == 0; ++i) std::this_thread::sleep_for(10ms);
    const uint64_t dropped = FShare->Counts().DroppedForRadio;
    EXPECT_GT(dropped, 0u) << "what waited for the radio went on after the program left";
    // What reached the radio: the program's bytes in order, the dropped ones not among them.
    const std::string atRadio = ReadUpTo(FRadio->MainFd(), written.size(), 500ms);
    EXPECT_LE(atRadio.size() + dropped, written.size());
    EXPECT_TRUE(atRadio == written.substr(0, atRadio.size())) << "not the program's bytes in their order";
    EXPECT_EQ(ReadUpTo(FRadio->MainFd(), 1, 300ms), "") << "bytes still reach the radio after the program left";
    EXPECT_EQ(Notices(), std::vector<std::string>{});
}

// A program that holds the share and reads nothing: of the radio's bytes a
// few kilobytes wait for it; the rest is dropped, counted, and said once
// when it has caught up. Every byte is still shown.
TEST_F(ShareTest, OfTheRadiosBytesAProgramDoesNotReadTheRestIsDroppedAndSaidOnce) {
    Start();
    const int program = OpenWithoutBlocking(FLink);
    ASSERT_GE(program, 0) << strerror(errno);
    std::string sent;
    const std::string frame = "\xFE\xFE\xE0\x94\x27\x00\x00\x01\x11\x00\x00\x10\x14\x00\x00\x50\x00\x00\x00\x00\xFD"s;
    // Far faster than a line, yet at a pace: a burst of a pseudo-terminal's
    // speed could meet the terminal moving its bytes on a moment later, and
    // the share would count a program that reads nothing as caught up.
    for (int i = 0; i < 500; ++i) {
        std::string piece;
        for (int k = 0; k < 20; ++k) piece += frame;
        FRadio->Write(piece);
        sent += piece;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(Seen(TSide::Bus, sent.size())) << "every byte is shown";
    EXPECT_LE(FShare->Counts().MostForProgram, TPortShare::HeldLimit);

    // It reads at last: what it got and what was dropped are all that was sent.
    std::string got;
    for (pollfd p{program, POLLIN, 0}; poll(&p, 1, 300) == 1;) {
        char buf[4096];
        const ssize_t n = read(program, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
    }
    const uint64_t dropped = FShare->Counts().DroppedForProgram;
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(got.size() + dropped, sent.size());
    EXPECT_EQ(Notices(), std::vector<std::string>{}) << "said before the program caught up";

    // The next bytes reach it, and the drop is said, once.
    const std::string after = "\xFE\xFE\xE0\x94\xFB\xFD";
    FRadio->Write(after);
    EXPECT_EQ(ReadUpTo(program, after.size()), after);
    ASSERT_TRUE(Noticed(1));
    FRadio->Write(after);
    EXPECT_EQ(ReadUpTo(program, after.size()), after);
    ASSERT_TRUE(Seen(TSide::Bus, sent.size() + 2 * after.size()));
    EXPECT_EQ(Notices(), std::vector<std::string>{std::to_string(dropped) +
                                                   " bytes from the radio were dropped: the program did not read them"});
    close(program);
}

TEST_F(ShareTest, WhatTheRadioSentBeforeTheFirstProgramCameIsNotKeptForIt) {
    Start();
    std::string sent;
    for (int i = 0; i < 3000; ++i) sent += "\xFE\xFE\x00\x94\x00\x00\x40\x07\x14\x00\xFD"s;
    FRadio->Write(sent);
    ASSERT_TRUE(Seen(TSide::Bus, sent.size()));
    Program program(FLink);
    ASSERT_TRUE(program.Opened());
    EXPECT_EQ(ReadUpTo(program.Fd(), 1, 300ms).size(), 0u) << "old bytes for a program that came later";
    FRadio->Write("\xFE\xFE\xE0\x94\xFB\xFD");
    EXPECT_EQ(Hex(ReadUpTo(program.Fd(), 6)), "FE FE E0 94 FB FD") << "only what came after it";
}
