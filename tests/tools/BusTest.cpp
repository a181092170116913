#include "Recorder.h"
#include "tools/civsim/Bus.h"
#include "tools/civsim/Frame.h"

#include <Pty.h>
#include <gtest/gtest.h>

using namespace civsim;
using namespace std::chrono_literals;

namespace {

TEST(Bus, EveryNodeHearsEveryByteTheWriterIncluded) {
    Bus bus;
    Recorder a, b, c;
    int writer = bus.Join(&a, 9600, false);
    bus.Join(&b, 9600, false);
    bus.Join(&c, 9600, true);
    bus.Send(writer, Bytes("FE FE 58 E0 03 FD"), 0s);
    bus.RunUntil(1s);
    for (Recorder* r : {&a, &b, &c}) EXPECT_EQ(Hex(r->Heard), "FE FE 58 E0 03 FD");
    EXPECT_EQ(bus.Collisions(), 0u);
    EXPECT_FALSE(bus.NextEvent());
}

TEST(Bus, BytesTakeTenBitTimesAtTheWritersSpeed) {
    for (unsigned rate : {1200u, 9600u, 14400u, 19200u}) {
        SCOPED_TRACE(rate);
        Bus bus;
        Recorder listener;
        int writer = bus.Join(nullptr, rate, false);
        bus.Join(&listener, 115200, false);  // the listener's own speed plays no part
        const Time start = 5s;
        bus.Send(writer, std::string(100, '\x55'), start);

        const Time byte = Time(10'000'000'000 / rate);
        bus.RunUntil(start + byte - 1us);
        EXPECT_EQ(listener.Heard.size(), 0u) << "a byte arrives only once all its bits are over";
        EXPECT_EQ(bus.NextEvent().value_or(0s), start + Bus::ByteTime(rate));
        bus.RunUntil(start + 10s);
        ASSERT_EQ(listener.At.size(), 100u);
        for (int i : {0, 1, 49, 99}) EXPECT_NEAR(double((listener.At[i] - start).count()), double(byte.count()) * (i + 1), 1000.0);
        // 100 bytes of 10 bits: 100 * 10 / rate seconds.
        EXPECT_NEAR(std::chrono::duration<double>(listener.At.back() - start).count(), 1000.0 / rate, 1e-6);
        EXPECT_EQ(bus.Collisions(), 0u) << "bytes sent back to back do not collide";
    }
}

TEST(Bus, BytesWrittenWhileSendingQueueBehind) {
    Bus bus;
    Recorder r;
    int writer = bus.Join(&r, 9600, false);
    const Time byte = Bus::ByteTime(9600);
    bus.Send(writer, Bytes("FE FE 58"), 0s);
    bus.RunUntil(byte + byte / 2);
    bus.Send(writer, Bytes("E0 03 FD"), byte + byte / 2);
    bus.RunUntil(1s);
    EXPECT_EQ(Hex(r.Heard), "FE FE 58 E0 03 FD");
    EXPECT_EQ(r.At.back(), 6 * byte);
}

TEST(Bus, OverlappingBytesArriveAsOneGarbledByte) {
    struct Case {
        bool Jam;
        std::string First, Second, Heard;
    } cases[] = {
        {false, "F0", "3C", "30"},
        {true, "F0", "3C", "30"},       // no radio noticed it: no jam
        {false, "F0 0F FF", "3C", "30 0F FF"},  // a PC's UART goes on sending
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Heard);
        Bus bus(c.Jam);
        Recorder a, b;
        int na = bus.Join(&a, 9600, false);
        int nb = bus.Join(&b, 9600, false);
        const Time byte = Bus::ByteTime(9600);
        bus.Send(na, Bytes(c.First), 0s);
        bus.RunUntil(byte / 2);
        bus.Send(nb, Bytes(c.Second), byte / 2);
        bus.RunUntil(1s);
        EXPECT_EQ(Hex(a.Heard), c.Heard);
        EXPECT_EQ(b.Heard, a.Heard);
        EXPECT_EQ(a.At.front(), byte) << "the garbled byte ends with the first one";
        EXPECT_EQ(bus.Collisions(), 1u);
    }
}

// A collision on the one-wire bus breaks only the frames whose bytes
// overlapped. A radio whose frame broke waits for a quiet line, sends the
// jam code when told to, then the frame again; a PC's bytes go on as sent.
TEST(Bus, CollisionsBreakOnlyTheFramesWhoseBytesOverlapped) {
    const std::string tune = "FE FE 00 58 00 00 45 07 14 00 FD";
    const std::string ok = "FE FE E0 58 FB FD";
    const std::string jam = "FC FC FC FC FC";
    struct Case {
        const char* What;
        bool Jam;
        std::string Radio;  // what the radio sends at 0
        double PcAt;        // when the PC writes, in byte times
        std::string Pc;
        std::string Heard;  // what everybody hears (a collided byte is the AND of both)
        unsigned Collisions;
    } cases[] = {
        {"into the radio's third byte", false, tune, 2.5, "58", "FE FE 00 " + tune, 1},
        {"with the jam code", true, tune, 2.5, "58", "FE FE 00 " + jam + " " + tune, 1},
        {"the frame after it is not touched", false, tune + " " + ok, 2.5, "58", "FE FE 00 " + tune + " " + ok, 1},
        {"into its last byte", false, ok, 5.5, "FF", "FE FE E0 58 FB FD " + ok, 1},
        // The PC's frame is broken too and goes on as a PC's UART sends; the
        // radio waits until the PC's last byte is off the line.
        {"a PC frame into it", true, tune, 1.5, "FE FE 58 E0 03 FD", "FE FE FE 58 E0 03 FD " + jam + " " + tune, 1},
        {"a PC frame after it", false, ok, 6.0, "FE FE 58 E0 03 FD", ok + " FE FE 58 E0 03 FD", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Bus bus(c.Jam);
        Recorder pc, other;
        int np = bus.Join(&pc, 9600, false);
        int nr = bus.Join(nullptr, 9600, true);
        bus.Join(&other, 9600, false);
        const Time byte = Bus::ByteTime(9600);
        bus.Send(nr, Bytes(c.Radio), 0s);
        const Time at = Time(std::int64_t(c.PcAt * double(byte.count())));
        bus.RunUntil(at);
        bus.Send(np, Bytes(c.Pc), at);
        bus.RunUntil(1s);
        EXPECT_EQ(Hex(pc.Heard), c.Heard);
        EXPECT_EQ(other.Heard, pc.Heard);
        EXPECT_EQ(bus.Collisions(), c.Collisions);
        EXPECT_EQ(bus.Backlog(nr), 0u);
    }
}

// A radio that collides again and again gives its frame up in the end.
TEST(Bus, ARadioGivesItsFrameUpAfterItsRetries) {
    Bus bus;
    Recorder pc;
    int np = bus.Join(&pc, 9600, false);
    int nr = bus.Join(nullptr, 9600, true);
    const std::string frame = Bytes("FE FE 00 58 00 00 45 07 14 00 FD");
    const Time byte = Bus::ByteTime(9600);
    bus.Send(nr, frame, 0s);
    int attempts = 0;
    unsigned collisions = 0;
    bool hit = false;  // the attempt under way is broken already
    for (Time t = 0s; t < 1s; t += byte / 4) {
        bus.RunUntil(t);
        if (bus.Collisions() != collisions) hit = false;
        collisions = bus.Collisions();
        if (bus.Backlog(nr) == frame.size() - 1 && !hit) {  // an attempt has begun: break it
            ++attempts;
            hit = true;
            bus.Send(np, Bytes("00"), t);
        }
    }
    EXPECT_EQ(attempts, 1 + Bus::kRetries);
    EXPECT_EQ(bus.Backlog(nr), 0u);
    EXPECT_EQ(pc.Heard.find(frame), std::string::npos);
    EXPECT_EQ(bus.Collisions(), unsigned(attempts));

    // The next frame has all its retries again.
    bus.Send(nr, frame, 2s);
    bus.RunUntil(2s + byte / 2);
    bus.Send(np, Bytes("00"), 2s + byte / 2);
    bus.RunUntil(3s);
    EXPECT_NE(pc.Heard.find(frame), std::string::npos);
}

TEST(Bus, ARadioWaitsForAQuietLineBeforeItStartsAFrame) {
    Bus bus;
    Recorder pc;
    int np = bus.Join(&pc, 9600, false);
    int nr = bus.Join(nullptr, 9600, true);
    const Time byte = Bus::ByteTime(9600);
    bus.Send(np, Bytes("FE FE 58 E0 03 FD"), 0s);
    bus.RunUntil(byte / 2);
    bus.Send(nr, Bytes("FE FE E0 58 FB FD"), byte / 2);
    bus.RunUntil(1s);
    EXPECT_EQ(Hex(pc.Heard), "FE FE 58 E0 03 FD FE FE E0 58 FB FD");
    EXPECT_EQ(bus.Collisions(), 0u);
    EXPECT_EQ(pc.At.back(), 12 * byte);
}

TEST(Frame, ReaderFindsFramesAsARadioDoes) {
    struct Case {
        std::string Stream;
        std::string Frames;  // each found frame as "to from cmd data;"
    } cases[] = {
        {"FE FE 58 E0 03 FD", "58 E0 03;"},
        {"00 FE FE FE 58 E0 05 00 40 07 14 00 FD", "58 E0 05 00 40 07 14 00;"},  // noise, a third FE
        {"FE FE 58 E0 FD", ""},                                                   // no command
        {"FE FE 58 E0 FC 03 FD", ""},                                             // jammed
        {"FE FE 58 E0 03 FE FE 58 E0 04 FD", "58 E0 04;"},                        // restarted
        {"FE 00 FE FE 58 E0 03 FD FE FE E0 58 FB FD", "58 E0 03;E0 58 FB;"},
    };
    for (const Case& c : cases) {
        FrameReader reader;
        std::string found;
        for (char b : Bytes(c.Stream))
            if (auto f = reader.Feed(std::uint8_t(b)))
                found += Hex(std::string{char(f->To), char(f->From), char(f->Cmd)} + f->Data) + ";";
        EXPECT_EQ(found, c.Frames) << c.Stream;
    }
    FrameReader reader;
    std::optional<Frame> f;
    for (char b : std::string(100, '\x11') + Bytes("FE FE 58 E0 03 FD")) f = reader.Feed(std::uint8_t(b));
    EXPECT_TRUE(f) << "a runaway stream does not stop the reader";
}

TEST(Frame, BcdRoundTripsAndRefusesNonDigits) {
    EXPECT_EQ(Hex(civ::BcdString(14'074'000, 5)), "00 40 07 14 00");
    EXPECT_EQ(Hex(civ::BcdString(145'225'000, 5)), "00 50 22 45 01");
    EXPECT_EQ(Hex(civ::BcdString(7'074'000, 4)), "00 40 07 07");
    EXPECT_EQ(civ::FromBcd(civ::AsBytes(Bytes("00 50 22 45 01"))), 145'225'000u);
    EXPECT_FALSE(civ::IsBcd(civ::AsBytes(Bytes("0A 00 00 00 00"))));
    EXPECT_FALSE(civ::IsBcd(civ::AsBytes(Bytes("00 00 F0 00 00"))));
    EXPECT_EQ(Hex(BuildFrame(0x58, civ::Controller, civ::CmdReadFreq)), "FE FE 58 E0 03 FD");
}

}  // namespace
