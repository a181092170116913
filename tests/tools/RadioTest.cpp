#include "Recorder.h"
#include "tools/civsim/Radio.h"

#include <Pty.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace civsim;
using namespace std::chrono_literals;

namespace {

// A controller and one radio on a bus, on virtual time.
class RadioTest : public ::testing::Test {
protected:
    Bus bus;
    Recorder pc;
    int pcNode = bus.Join(&pc, 9600, false);
    Time now = 100s;
    std::unique_ptr<Radio> radio;

    void Make(std::uint8_t address, const Model& model, Radio::Settings settings = {true, false}) {
        radio = std::make_unique<Radio>(bus, model, address, settings, now);
    }
    void SetUp() override { Make(0x58, DefaultModel()); }

    // Sends a frame and returns everything the bus carried for the next second.
    std::string Exchange(const std::string& request) {
        std::size_t before = pc.Heard.size();
        bus.Send(pcNode, request, now);
        now += 1s;
        bus.RunUntil(now);
        return pc.Heard.substr(before);
    }
    // The radio's answer, after the echo of the request.
    std::string Reply(const std::string& requestHex) {
        std::string request = Bytes(requestHex);
        std::string heard = Exchange(request);
        EXPECT_EQ(Hex(heard.substr(0, request.size())), requestHex) << "echo";
        return Hex(heard.substr(std::min(request.size(), heard.size())));
    }
};

TEST_F(RadioTest, AnswersReadCommandsWithItsState) {
    struct {
        const char* Request;
        const char* Reply;
    } cases[] = {
        {"FE FE 58 E0 03 FD", "FE FE E0 58 03 00 40 07 14 00 FD"},  // 14.074 MHz
        {"FE FE 58 E0 04 FD", "FE FE E0 58 04 01 01 FD"},           // USB, wide
        {"FE FE 58 E0 02 FD", "FE FE E0 58 02 00 00 03 00 00 2D 00 00 00 70 04 FD"},
        {"FE FE 58 E0 11 FD", "FE FE E0 58 11 00 FD"},
        {"FE FE 58 E0 12 FD", "FE FE E0 58 12 00 FD"},
        {"FE FE 58 E0 14 01 FD", "FE FE E0 58 14 01 01 28 FD"},  // AF 128
        {"FE FE 58 E0 14 03 FD", "FE FE E0 58 14 03 00 00 FD"},  // squelch open
        {"FE FE 58 E0 15 01 FD", "FE FE E0 58 15 01 01 FD"},
        {"FE FE 58 E0 15 12 FD", "FE FE E0 58 15 12 00 00 FD"},  // SWR: not transmitting
        {"FE FE 58 E0 16 12 FD", "FE FE E0 58 16 12 02 FD"},     // AGC mid
        {"FE FE 58 E0 19 00 FD", "FE FE E0 58 19 00 58 FD"},
        {"FE FE 58 E1 03 FD", "FE FE E1 58 03 00 40 07 14 00 FD"},  // answers whoever asked
    };
    for (const auto& c : cases) EXPECT_EQ(Reply(c.Request), c.Reply) << c.Request;
}

TEST_F(RadioTest, WriteCommandsChangeTheStateAndGetOk) {
    struct {
        const char* Write;
        const char* Read;
        const char* ReadReply;
    } cases[] = {
        {"FE FE 58 E0 05 00 00 10 07 00 FD", "FE FE 58 E0 03 FD", "FE FE E0 58 03 00 00 10 07 00 FD"},
        {"FE FE 58 E0 06 03 02 FD", "FE FE 58 E0 04 FD", "FE FE E0 58 04 03 02 FD"},
        {"FE FE 58 E0 06 00 FD", "FE FE 58 E0 04 FD", "FE FE E0 58 04 00 02 FD"},  // filter kept
        {"FE FE 58 E0 11 20 FD", "FE FE 58 E0 11 FD", "FE FE E0 58 11 20 FD"},
        {"FE FE 58 E0 12 00 FD", "FE FE 58 E0 12 FD", "FE FE E0 58 12 00 FD"},
        {"FE FE 58 E0 14 01 02 55 FD", "FE FE 58 E0 14 01 FD", "FE FE E0 58 14 01 02 55 FD"},
        {"FE FE 58 E0 16 02 01 FD", "FE FE 58 E0 16 02 FD", "FE FE E0 58 16 02 01 FD"},
        {"FE FE 58 E0 16 47 02 FD", "FE FE 58 E0 16 47 FD", "FE FE E0 58 16 47 02 FD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Reply(c.Write), "FE FE E0 58 FB FD") << c.Write;
        EXPECT_EQ(Reply(c.Read), c.ReadReply) << c.Write;
    }
    EXPECT_EQ(radio->Frequency(), 7'100'000u);
}

TEST_F(RadioTest, UnknownAndMalformedCommandsGetNotOkAndChangeNothing) {
    const char* requests[] = {
        "FE FE 58 E0 1F FD",                    // unknown command
        "FE FE 58 E0 20 01 FD",                 //
        "FE FE 58 E0 03 00 FD",                 // a read with data
        "FE FE 58 E0 05 00 10 FD",              // frequency too short
        "FE FE 58 E0 05 00 00 10 07 00 00 FD",  // and too long
        "FE FE 58 E0 05 0A 00 10 07 00 FD",     // not BCD
        "FE FE 58 E0 05 00 00 00 00 05 FD",     // 500 MHz: out of range
        "FE FE 58 E0 06 09 FD",                 // no such mode
        "FE FE 58 E0 06 03 04 FD",              // no such filter
        "FE FE 58 E0 11 06 FD",                 // this model has no 6 dB attenuator
        "FE FE 58 E0 12 01 FD",                 // nor a second antenna
        "FE FE 58 E0 14 11 FD",                 // no such level
        "FE FE 58 E0 14 01 03 00 FD",           // level above 255
        "FE FE 58 E0 15 02 00 FD",              // meters are read only
        "FE FE 58 E0 16 4A 01 FD",              // no such switch
        "FE FE 58 E0 16 02 03 FD",              // preamp 3
        "FE FE 58 E0 19 01 FD",                 //
    };
    for (const char* r : requests) EXPECT_EQ(Reply(r), "FE FE E0 58 FA FD") << r;
    EXPECT_EQ(Reply("FE FE 58 E0 03 FD"), "FE FE E0 58 03 00 40 07 14 00 FD");
    EXPECT_EQ(Reply("FE FE 58 E0 04 FD"), "FE FE E0 58 04 01 01 FD");
}

TEST_F(RadioTest, IgnoresFramesForOthersAndMostBroadcasts) {
    const char* requests[] = {
        "FE FE 5C E0 03 FD",                 // another radio
        "FE FE E0 5C 03 00 40 07 14 00 FD",  // another radio's reply
        "FE FE 00 E0 03 FD",                 // to all: a radio does not answer reads
        "FE FE 00 5C 00 00 00 10 07 00 FD",  // another radio's broadcast: not followed
        "FE FE 58 E0 FD",                    // no command
        "FE FE 58 E0 FC 03 FD",              // jammed
    };
    for (const char* r : requests) EXPECT_EQ(Reply(r), "") << r;
    EXPECT_EQ(radio->Frequency(), Radio::kStartHz);
    // Who is there? Every radio tells.
    EXPECT_EQ(Reply("FE FE 00 E0 19 00 FD"), "FE FE E0 58 19 00 58 FD");
}

TEST_F(RadioTest, TheTransceiveFormSetsWithoutAnswer) {
    EXPECT_EQ(Reply("FE FE 58 E0 00 00 00 10 07 00 FD"), "");
    EXPECT_EQ(Reply("FE FE 58 E0 01 03 03 FD"), "");
    EXPECT_EQ(Reply("FE FE 58 E0 03 FD"), "FE FE E0 58 03 00 00 10 07 00 FD");
    EXPECT_EQ(Reply("FE FE 58 E0 04 FD"), "FE FE E0 58 04 03 03 FD");
}

TEST_F(RadioTest, AddressFourUsesFourByteFrequencies) {
    radio.reset();
    Make(0x04, *ModelAt(0x04));
    EXPECT_EQ(radio->GetModel().Name, "IC-735");
    EXPECT_EQ(Reply("FE FE 04 E0 03 FD"), "FE FE E0 04 03 00 40 07 14 FD");
    EXPECT_EQ(Reply("FE FE 04 E0 05 00 00 10 07 00 FD"), "FE FE E0 04 FA FD");
    EXPECT_EQ(Reply("FE FE 04 E0 05 00 00 10 07 FD"), "FE FE E0 04 FB FD");
    EXPECT_EQ(Reply("FE FE 04 E0 03 FD"), "FE FE E0 04 03 00 00 10 07 FD");
    EXPECT_EQ(Reply("FE FE 04 E0 02 FD"), "FE FE E0 04 02 00 00 10 00 2D 00 00 00 30 FD");
}

TEST_F(RadioTest, TheSMeterMovesAndTheSquelchFollowsIt) {
    std::set<std::string> readings;
    for (int i = 0; i < 10; ++i) {
        std::string r = Reply("FE FE 58 E0 15 02 FD");
        ASSERT_EQ(r.substr(0, 18), "FE FE E0 58 15 02 ");
        readings.insert(r);
    }
    EXPECT_GT(readings.size(), 3u);
    // Squelch all the way up: closed, whatever the meter says.
    EXPECT_EQ(Reply("FE FE 58 E0 14 03 02 55 FD"), "FE FE E0 58 FB FD");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Reply("FE FE 58 E0 15 01 FD"), "FE FE E0 58 15 01 00 FD");
}

TEST_F(RadioTest, TuningBroadcastsTheNewFrequencyWithTransceiveOn) {
    radio.reset();
    Make(0x58, DefaultModel(), {true, true, 1500ms});
    const Time start = now;
    radio->Tick(start + 1499ms);
    bus.RunUntil(start + 1499ms);
    EXPECT_EQ(pc.Heard, "");
    EXPECT_EQ(radio->NextTick(), start + 1500ms);
    radio->Tick(start + 1500ms);
    bus.RunUntil(start + 2s);
    EXPECT_EQ(Hex(pc.Heard), "FE FE 00 58 00 00 45 07 14 00 FD");
    EXPECT_EQ(radio->Frequency(), Radio::kStartHz + Radio::kTuneStepHz);

    // The dial goes up and comes back.
    Time t = start + 2s;
    for (int i = 1; i < 2 * Radio::kTuneSteps; ++i) radio->Tick(t += 1500ms);
    EXPECT_EQ(radio->Frequency(), Radio::kStartHz);
}

TEST_F(RadioTest, TuningIsSilentWithTransceiveOffAndAbsentWithTuneOff) {
    radio.reset();
    Make(0x58, DefaultModel(), {false, true, 1500ms});
    radio->Tick(now + 2s);
    now += 2s;
    bus.RunUntil(now);
    EXPECT_EQ(pc.Heard, "");
    EXPECT_EQ(Reply("FE FE 58 E0 03 FD"), "FE FE E0 58 03 00 45 07 14 00 FD");

    radio.reset();
    Make(0x5C, *ModelAt(0x5C), {true, false, 1500ms});
    EXPECT_EQ(radio->NextTick(), Time::max());
    radio->Tick(now + 1h);
    EXPECT_EQ(radio->Frequency(), Radio::kStartHz);
}

}  // namespace
