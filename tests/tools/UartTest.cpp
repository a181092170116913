// Nodes that read the line at a speed of their own, as real UARTs do:
// bytes at their speed arrive as sent, bytes at another speed garbled.

#include "Recorder.h"
#include "tools/civsim/Bus.h"
#include "tools/civsim/Duplex.h"
#include "tools/civsim/Frame.h"
#include "tools/civsim/Uart.h"

#include <Pty.h>
#include <gtest/gtest.h>

using namespace civsim;
using namespace std::chrono_literals;

namespace {

// A listener with a UART at a fixed speed.
struct UartRecorder : Recorder {
    explicit UartRecorder(unsigned rate) : Rate(rate) {}
    unsigned ListenRate() const override { return Rate; }
    unsigned Rate;
};

// What a UART at `readAt` reads of bytes sent back to back at `sentAt`, with the line left idle afterwards.
std::string ReadAcross(const std::string& hex, unsigned sentAt, unsigned readAt) {
    Bus bus;
    UartRecorder reader(readAt);
    bus.Join(&reader, readAt, false);
    int sender = bus.Join(nullptr, sentAt, false);
    bus.Send(sender, Bytes(hex), 1s);
    bus.RunUntil(10s);
    EXPECT_FALSE(bus.NextEvent()) << "the line is quiet and every UART has read what it could";
    return Hex(reader.Heard);
}

TEST(Uart, ReadsEveryByteAsSentAtItsOwnSpeed) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    for (unsigned rate : {300u, 1200u, 9600u, 19200u, 57600u, 115200u}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(ReadAcross(Hex(all), rate, rate), Hex(all)) << "back to back";
        // A stop bit is long enough: speeds a little apart still read alike, as real UARTs do.
        EXPECT_EQ(ReadAcross("FE FE 94 E0 19 00 FD", rate, rate * 101 / 100), "FE FE 94 E0 19 00 FD");
    }
}

// The garbling worked out by hand on the bit patterns (LSB first, start low,
// stop high). 115200 is twelve times 9600: a slow bit lasts twelve fast ones.
TEST(Uart, ReadsBytesAtAnotherSpeedAsTheirEdgesAndSamplesMake) {
    struct Case {
        const char* Sent;
        unsigned SentAt, ReadAt;
        const char* Read;
        const char* Why;
    } cases[] = {
        {"FF", 9600, 115200, "00", "the slow start bit alone fills a fast byte (framing error)"},
        {"00", 9600, 115200, "00", "nine slow low bits: one fast byte, then no edge until the line is high again"},
        {"55", 9600, 115200, "00 00 00 00 00", "each of the five low bits is a fast byte of its own"},
        {"FE", 9600, 115200, "00", "start and bit 0 low, then high"},
        {"FF", 115200, 9600, "", "a start bit twelve times too short is high at its middle: a glitch"},
        {"00 00 00 00 00 00 00 00 00 00 00 00", 115200, 9600, "00", "twelve fast zeros, low at every slow sample"},
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 115200, 9600, "00 00", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAcross(c.Sent, c.SentAt, c.ReadAt), c.Read) << c.Sent << " at " << c.SentAt << " read at " << c.ReadAt << ": " << c.Why;
}

// A rig-ID request at every speed a finder tries: read at any other speed it
// is never a frame, and at most speeds not even its byte count survives.
TEST(Uart, AFrameAtAWrongSpeedIsNoFrame) {
    const std::string frame = "FE FE 00 E0 19 00 FD";
    const unsigned speeds[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200};
    for (unsigned sent : speeds)
        for (unsigned read : speeds) {
            SCOPED_TRACE(std::to_string(sent) + " read at " + std::to_string(read));
            std::string heard = Bytes(ReadAcross(frame, sent, read));
            FrameReader reader;
            int frames = 0;
            for (char b : heard) frames += reader.Feed(std::uint8_t(b)).has_value();
            EXPECT_EQ(frames, sent == read ? 1 : 0) << Hex(heard);
            if (sent != read) {
                EXPECT_NE(Hex(heard), frame);
            }
        }
}

TEST(Uart, ASlowReaderFinishesItsByteOnAnIdleLine) {
    Bus bus;
    UartRecorder slow(9600);
    bus.Join(&slow, 9600, false);
    int fast = bus.Join(nullptr, 115200, false);
    bus.Send(fast, Bytes("00"), 1s);
    bus.RunUntil(1s + Bus::ByteTime(115200));
    EXPECT_EQ(slow.Heard, "") << "the slow UART is still sampling";
    const Time last = 1s + Uart::Sample(9, 9600);
    EXPECT_EQ(bus.NextEvent(), last) << "the bus wakes for the slow UART's stop-bit sample";
    bus.RunUntil(last - 1ns);
    EXPECT_EQ(slow.Heard, "");
    bus.RunUntil(last);
    EXPECT_EQ(Hex(slow.Heard), "FF") << "a start bit, then the idle line";
    EXPECT_EQ(slow.At, std::vector<Time>{last});
    EXPECT_FALSE(bus.NextEvent()) << "nothing to wake for while the line is idle";
}

TEST(Uart, AByteAtTheRightSpeedAfterGarbleIsReadOnceTheReaderResyncs) {
    // A slow node's bytes garble a fast reader, but the reader waits for the
    // line to be high again and then reads the next fast bytes cleanly.
    Bus bus;
    UartRecorder fast(115200);
    bus.Join(&fast, 115200, false);
    int slowSender = bus.Join(nullptr, 9600, false);
    int fastSender = bus.Join(nullptr, 115200, false);
    bus.Send(slowSender, Bytes("FE FE E0 94 FB FD"), 0s);
    bus.RunUntil(1s);
    bus.Send(fastSender, Bytes("FE FE E0 94 FB FD"), 1s);
    bus.RunUntil(2s);
    ASSERT_GE(fast.Heard.size(), 6u);
    EXPECT_NE(Hex(fast.Heard.substr(0, fast.Heard.size() - 6)), "FE FE E0 94 FB FD");
    EXPECT_EQ(Hex(fast.Heard.substr(fast.Heard.size() - 6)), "FE FE E0 94 FB FD");
}

// The computer's end of a full-duplex link hears the radios through its
// UART, never its own bytes; the radio's end hears the computer's.
TEST(Duplex, EachEndHearsTheOtherThroughItsUartButNotItself) {
    Duplex link;
    UartRecorder port(9600), radio(9600);
    Tap pc(link.FromRadios(), link.ToRadios(), &port, 9600, false);
    Tap rig(link.ToRadios(), link.FromRadios(), &radio, 9600, true);
    pc.Send(Bytes("FE FE 94 E0 03 FD"), 0s);
    rig.Send(Bytes("FE FE E0 94 FB FD"), 0s);  // at the same time: nothing collides
    link.RunUntil(1s);
    EXPECT_EQ(Hex(port.Heard), "FE FE E0 94 FB FD");
    EXPECT_EQ(Hex(radio.Heard), "FE FE 94 E0 03 FD");
    EXPECT_EQ(link.ToRadios().Collisions() + link.FromRadios().Collisions(), 0u);

    // At another speed the radio's bytes reach the port garbled.
    port.Heard.clear();
    rig.SetRate(19200);
    rig.Send(Bytes("FE FE E0 94 FB FD"), 1s);
    link.RunUntil(2s);
    EXPECT_FALSE(port.Heard.empty());
    EXPECT_NE(Hex(port.Heard), "FE FE E0 94 FB FD");
    EXPECT_FALSE(link.NextEvent()) << "nothing to wake for while both lines are idle";
}

}  // namespace
