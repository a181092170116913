// Forwarding a shared port on real pseudo-terminals: the radio's port is a
// pty linked as COM3, the other program opens the share's link. Byte-exact
// both ways, programs that leave and come, a port that goes and comes back.
#include "port/Share.h"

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
    const auto toProgram = RandomPieces(random, 200000);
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
    for (const auto& p : toProgram) WriteAll(FRadio->MainFd(), p);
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
