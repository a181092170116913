#include "Recorder.h"
#include "tools/civsim/Radio.h"

#include "civ/quarlo_support.h"

#include <Pty.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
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
        radio = std::make_unique<Radio>(model, address, settings, now);
        radio->Attach(bus);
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

// Answers begin the set delay after the request's end; the given share of
// them is never sent, spread evenly, so that a test knows which.
TEST_F(RadioTest, AnswersAfterItsDelayAndDropsItsShareOfAnswers) {
    struct {
        Time Delay;
        int Drop;
        std::vector<bool> Answered;  // of eight requests
    } cases[] = {
        {5ms, 0, {true, true, true, true, true, true, true, true}},
        {20ms, 25, {true, true, true, false, true, true, true, false}},
        {0ms, 50, {true, false, true, false, true, false, true, false}},
        {1ms, 100, {false, false, false, false, false, false, false, false}},
    };
    const std::string request = Bytes("FE FE 58 E0 19 00 FD"), answer = Bytes("FE FE E0 58 19 00 58 FD");
    const Time byte = Bus::ByteTime(9600);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Drop);
        radio.reset();
        Radio::Settings settings{true, false};
        settings.AnswerDelay = c.Delay;
        settings.DropPercent = c.Drop;
        Make(0x58, DefaultModel(), settings);
        for (bool answered : c.Answered) {
            const std::size_t before = pc.Heard.size();
            const Time sent = now;
            EXPECT_EQ(Exchange(request), answered ? request + answer : request);
            if (answered) {
                EXPECT_EQ(pc.At[before + request.size() - 1], sent + Time(request.size()) * byte.count());
                EXPECT_EQ(pc.At.back(), sent + (Time(request.size()) + Time(answer.size())) * byte.count() + c.Delay)
                    << "the answer begins the delay after the request's end";
            }
        }
        EXPECT_EQ(radio->Dropped(), unsigned(std::count(c.Answered.begin(), c.Answered.end(), false)));
    }
}

// A radio is never silent to a frame addressed to it: what it does not know
// it refuses with FA ("If the request command is invalid, NG (FA) will be
// returned", IC-7610 manual, control commands). Only the transceive forms
// 00 and 01 set without an answer.
TEST_F(RadioTest, EveryCommandGetsAnAnswerOrARefusal) {
    for (const Model& model : Models()) {
        SCOPED_TRACE(model.Key);
        radio.reset();
        Make(model.Address(), model);
        for (int cmd = 0x02; cmd < 0xFA; ++cmd) {
            if (cmd == civ::CmdPower) continue;  // 18 alone would switch it off, 18 00 is its command
            const std::string to = Hex(std::string{char(model.Address())});
            const std::string request = "FE FE " + to + " E0 " + Hex(std::string{char(cmd)}) + " FD";
            const std::string reply = Reply(request);
            EXPECT_TRUE(reply.starts_with("FE FE E0 " + to + " ")) << request << " got " << reply;
        }
    }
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
    EXPECT_EQ(radio->GetModel().Name(), "IC735");
    EXPECT_EQ(Reply("FE FE 04 E0 03 FD"), "FE FE E0 04 03 00 40 07 14 FD");
    EXPECT_EQ(Reply("FE FE 04 E0 05 00 00 10 07 00 FD"), "FE FE E0 04 FA FD");
    EXPECT_EQ(Reply("FE FE 04 E0 05 00 00 10 07 FD"), "FE FE E0 04 FB FD");
    EXPECT_EQ(Reply("FE FE 04 E0 03 FD"), "FE FE E0 04 03 00 00 10 07 FD");
    EXPECT_EQ(Reply("FE FE 04 E0 02 FD"), "FE FE E0 04 02 00 00 10 00 2D 00 00 00 30 FD");
}

// civsim lists no address of its own: each model is an entry of the radio table.
TEST(Models, AreEntriesOfTheRadioTable) {
    for (const Model& m : Models()) {
        SCOPED_TRACE(m.Key);
        const auto table = RadioModels();
        ASSERT_TRUE(std::any_of(table.begin(), table.end(), [&](const TRadioModel& r) { return r.Name == m.Key; }));
        EXPECT_EQ(FindRadio(m.Address()), &m.Entry());
        EXPECT_EQ(ModelAt(m.Address()), &m);
        EXPECT_EQ(FindModel(m.Name()), &m);
    }
    EXPECT_EQ(ModelAt(0x94), FindModel("IC-7300")) << "names with a dash are found too";
    EXPECT_EQ(DefaultModel().Address(), 0x58);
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

namespace {

// An IC-7300 at its factory address, its dial still.
class Ic7300Test : public RadioTest {
protected:
    void SetUp() override { Make(0x94, *FindModel("IC-7300")); }

    // Runs the bus and the radio's own doings (dial, scope) on virtual time.
    void Run(Time length) {
        const Time until = now + length;
        for (;;) {
            Time next = std::min(radio->NextTick(), bus.NextEvent().value_or(Time::max()));
            if (next > until) break;
            radio->Tick(next);
            bus.RunUntil(next);
        }
        bus.RunUntil(until);
        now = until;
    }
    // Runs on until the line is quiet, so that a request collides with no sweep.
    void AwaitQuiet() {
        while (radio->Backlog() > 0 || bus.NextEvent()) Run(1ms);
    }
    // The frames the controller heard, as "to from cmd data" hex.
    static std::vector<std::string> Frames(const std::string& heard) {
        FrameReader reader;
        std::vector<std::string> out;
        for (char b : heard)
            if (auto f = reader.Feed(std::uint8_t(b))) out.push_back(Hex(std::string{char(f->To), char(f->From), char(f->Cmd)} + f->Data));
        return out;
    }
};

TEST_F(Ic7300Test, AnswersTheCommandsOfCurrentRadios) {
    struct {
        const char* Request;
        const char* Reply;
    } cases[] = {
        {"FE FE 94 E0 19 00 FD", "FE FE E0 94 19 00 94 FD"},
        {"FE FE 94 E0 02 FD", "FE FE E0 94 02 00 00 03 00 00 2D 00 00 80 74 00 FD"},  // 30 kHz to 74.8 MHz
        {"FE FE 94 E0 25 00 FD", "FE FE E0 94 25 00 00 40 07 14 00 FD"},
        {"FE FE 94 E0 25 01 FD", "FE FE E0 94 25 01 00 40 07 07 00 FD"},
        {"FE FE 94 E0 26 00 FD", "FE FE E0 94 26 00 01 00 01 FD"},  // USB, data off, filter 1
        {"FE FE 94 E0 26 01 FD", "FE FE E0 94 26 01 00 00 01 FD"},
        {"FE FE 94 E0 1A 06 FD", "FE FE E0 94 1A 06 00 01 FD"},
        {"FE FE 94 E0 1A 05 00 71 FD", "FE FE E0 94 1A 05 00 71 01 FD"},  // CI-V transceive on
        {"FE FE 94 E0 1A 05 00 60 FD", "FE FE E0 94 1A 05 00 60 01 28 FD"},
        {"FE FE 94 E0 1C 00 FD", "FE FE E0 94 1C 00 00 FD"},
        {"FE FE 94 E0 1C 03 FD", "FE FE E0 94 1C 03 00 40 07 14 00 FD"},
        {"FE FE 94 E0 21 00 FD", "FE FE E0 94 21 00 00 00 00 FD"},
        {"FE FE 94 E0 21 01 FD", "FE FE E0 94 21 01 00 FD"},
        {"FE FE 94 E0 27 10 FD", "FE FE E0 94 27 10 01 FD"},
        {"FE FE 94 E0 27 11 FD", "FE FE E0 94 27 11 00 FD"},
        {"FE FE 94 E0 11 FD", "FE FE E0 94 11 00 FD"},
        // What loggers and rig-control programs poll.
        {"FE FE 94 E0 07 FD", "FE FE E0 94 FB FD"},                 // VFO mode
        {"FE FE 94 E0 0F FD", "FE FE E0 94 0F 00 FD"},              // split off
        {"FE FE 94 E0 10 FD", "FE FE E0 94 10 00 FD"},              // tuning step
        {"FE FE 94 E0 1A 03 FD", "FE FE E0 94 1A 03 34 FD"},        // filter width 3000 Hz
        {"FE FE 94 E0 1A 04 FD", "FE FE E0 94 1A 04 05 FD"},        // AGC time constant
        {"FE FE 94 E0 1B 00 FD", "FE FE E0 94 1B 00 00 08 85 FD"},  // repeater tone 88.5 Hz
        {"FE FE 94 E0 1B 01 FD", "FE FE E0 94 1B 01 00 08 85 FD"},
        {"FE FE 94 E0 14 12 FD", "FE FE E0 94 14 12 01 28 FD"},     // NB level
        {"FE FE 94 E0 14 16 FD", "FE FE E0 94 14 16 01 28 FD"},     // VOX gain
        {"FE FE 94 E0 14 17 FD", "FE FE E0 94 14 17 01 28 FD"},     // anti-VOX
        {"FE FE 94 E0 15 07 FD", "FE FE E0 94 15 07 00 FD"},        // no overflow
        {"FE FE 94 E0 15 11 FD", "FE FE E0 94 15 11 00 00 FD"},     // receiving: no power,
        {"FE FE 94 E0 15 14 FD", "FE FE E0 94 15 14 00 00 FD"},     // no compression,
        {"FE FE 94 E0 15 15 FD", "FE FE E0 94 15 15 01 57 FD"},     // 13.8 V,
        {"FE FE 94 E0 15 16 FD", "FE FE E0 94 15 16 00 00 FD"},     // no drain current
        {"FE FE 94 E0 16 65 FD", "FE FE E0 94 16 65 00 FD"},        // IP+
        {"FE FE 94 E0 1A 05 00 66 FD", "FE FE E0 94 1A 05 00 66 00 FD"},  // modulation input: mic
        {"FE FE 94 E0 1A 05 00 67 FD", "FE FE E0 94 1A 05 00 67 03 FD"},  // ... in data mode: USB
        {"FE FE 94 E0 1A 05 00 94 FD", "FE FE E0 94 1A 05 00 94 20 24 01 01 FD"},  // date
        {"FE FE 94 E0 1A 05 00 96 FD", "FE FE E0 94 1A 05 00 96 00 00 00 FD"},     // UTC offset
        {"FE FE 94 E0 27 14 00 FD", "FE FE E0 94 27 14 00 00 FD"},  // centre mode
        {"FE FE 94 E0 27 15 00 FD", "FE FE E0 94 27 15 00 00 50 02 00 00 FD"},  // +/- 25 kHz
        {"FE FE 94 E0 27 16 00 FD", "FE FE E0 94 27 16 00 01 FD"},  // edge 1
        {"FE FE 94 E0 27 17 00 FD", "FE FE E0 94 27 17 00 00 FD"},  // no hold
        {"FE FE 94 E0 27 19 00 FD", "FE FE E0 94 27 19 00 00 00 00 FD"},  // reference 0 dB
        {"FE FE 94 E0 27 1A 00 FD", "FE FE E0 94 27 1A 00 01 FD"},  // mid speed
    };
    for (const auto& c : cases) EXPECT_EQ(Reply(c.Request), c.Reply) << c.Request;
}

TEST_F(Ic7300Test, SetsWhatItReadsBack) {
    struct {
        const char* Write;
        const char* Read;
        const char* ReadReply;
    } cases[] = {
        {"FE FE 94 E0 25 01 00 00 10 07 00 FD", "FE FE 94 E0 25 01 FD", "FE FE E0 94 25 01 00 00 10 07 00 FD"},
        {"FE FE 94 E0 25 00 00 50 07 21 00 FD", "FE FE 94 E0 03 FD", "FE FE E0 94 03 00 50 07 21 00 FD"},
        {"FE FE 94 E0 26 00 03 00 02 FD", "FE FE 94 E0 04 FD", "FE FE E0 94 04 03 02 FD"},
        {"FE FE 94 E0 1A 06 01 03 FD", "FE FE 94 E0 26 00 FD", "FE FE E0 94 26 00 03 01 03 FD"},
        {"FE FE 94 E0 1A 06 00 00 FD", "FE FE 94 E0 1A 06 FD", "FE FE E0 94 1A 06 00 03 FD"},  // data off, filter kept
        {"FE FE 94 E0 1A 05 01 91 05 FD", "FE FE 94 E0 1A 05 01 91 FD", "FE FE E0 94 1A 05 01 91 05 FD"},
        {"FE FE 94 E0 21 00 50 01 01 FD", "FE FE 94 E0 21 00 FD", "FE FE E0 94 21 00 50 01 01 FD"},  // -150 Hz
        {"FE FE 94 E0 21 02 01 FD", "FE FE 94 E0 1C 03 FD", "FE FE E0 94 1C 03 50 48 07 21 00 FD"},  // TX 21.074850
        {"FE FE 94 E0 1C 01 02 FD", "FE FE 94 E0 1C 01 FD", "FE FE E0 94 1C 01 01 FD"},  // tuned: tuner on
        {"FE FE 94 E0 27 10 00 FD", "FE FE 94 E0 27 10 FD", "FE FE E0 94 27 10 00 FD"},
        {"FE FE 94 E0 0F 01 FD", "FE FE 94 E0 0F FD", "FE FE E0 94 0F 01 FD"},
        {"FE FE 94 E0 1A 03 12 FD", "FE FE 94 E0 1A 03 FD", "FE FE E0 94 1A 03 12 FD"},
        {"FE FE 94 E0 1B 01 00 10 00 FD", "FE FE 94 E0 1B 01 FD", "FE FE E0 94 1B 01 00 10 00 FD"},  // 100.0 Hz
        {"FE FE 94 E0 14 12 00 77 FD", "FE FE 94 E0 14 12 FD", "FE FE E0 94 14 12 00 77 FD"},
        {"FE FE 94 E0 27 14 00 01 FD", "FE FE 94 E0 27 14 00 FD", "FE FE E0 94 27 14 00 01 FD"},
        {"FE FE 94 E0 27 15 00 00 00 01 00 00 FD", "FE FE 94 E0 27 15 00 FD", "FE FE E0 94 27 15 00 00 00 01 00 00 FD"},
        {"FE FE 94 E0 27 19 00 10 50 01 FD", "FE FE 94 E0 27 19 00 FD", "FE FE E0 94 27 19 00 10 50 01 FD"},  // -10.5 dB
        {"FE FE 94 E0 1A 05 00 96 05 30 01 FD", "FE FE 94 E0 1A 05 00 96 FD", "FE FE E0 94 1A 05 00 96 05 30 01 FD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Reply(c.Write), "FE FE E0 94 FB FD") << c.Write;
        EXPECT_EQ(Reply(c.Read), c.ReadReply) << c.Write;
    }
}

// What rig-control programs read from these radios: every read answered,
// none refused, and every menu item takes back the value it reads. The
// reads: wfview's rig files (rigs/IC-7300.rig and rigs/IC-705.rig, their
// read commands), wfview's rigcommander.cpp (getDuplexMode: 0F and 1A 05 00
// 46; the tones 1B 00 to 02, 1C 00 and 1C 03), Hamlib icom.c
// (icom_get_rptr_offs: 0C; icom_get_powerstat: 18) and flrig IC705.cxx
// (get_modeA: the CW sideband, 1A 05 00 53; get_notch: 16 48 and 14 0D;
// get_agc, get_preamp, get_attenuator and the meters), besides what Hamlib's rigctl
// polls (CivsimTest). Not yet: memories (1A 00, 08 to 0B), band stacks
// (1A 01), scanning (0E) and the scope's fixed edges (27 1E; the IC-7300's
// menu items 0112 to 0150 and 0204 to 0216).
TEST_F(RadioTest, CurrentRadiosAnswerWhatRigControlProgramsRead) {
    const std::vector<std::string> common = {
        "02", "03", "04", "07", "0F", "10", "11", "14 01", "14 02", "14 03", "14 06", "14 07", "14 08", "14 09", "14 0A",
        "14 0B", "14 0C", "14 0D", "14 0E", "14 0F", "14 12", "14 15", "14 16", "14 17", "15 01", "15 02", "15 05", "15 07", "15 11",
        "15 12", "15 13", "15 14", "15 15", "15 16", "16 02", "16 12", "16 22", "16 40", "16 41", "16 42", "16 43", "16 44",
        "16 45", "16 46", "16 47", "16 48", "16 4F", "16 50", "16 56", "16 58", "19 00", "1A 03", "1A 05 00 46",
        "1A 06", "1B 00", "1B 01", "1B 02", "1C 00", "1C 03", "18", "21 00", "21 01", "21 02", "25 00", "25 01", "26 00", "26 01",
        "27 10", "27 11", "27 14 00", "27 15 00", "27 16 00", "27 17 00", "27 19 00", "27 1A 00", "27 1B 00",
        "27 1C 00", "27 1D 00", "27 1F 00", "1A 01 01 01", "1A 01 02 01", "1A 01 03 01", "1A 01 04 01", "1A 01 05 01",
        "1A 01 06 01", "1A 01 07 01", "1A 01 08 01", "1A 01 09 01", "1A 01 10 01", "1A 01 11 01", "1A 01 05 02", "1A 01 05 03"};
    struct {
        std::uint8_t Address;
        const char* Model;
        std::vector<std::string> Reads;  // besides the common ones
    } radios[] = {
        {0x94, "IC-7300",
         {"1A 04", "16 57", "16 65", "1A 05 00 01", "1A 05 00 02", "1A 05 00 03", "1A 05 00 04", "1A 05 00 05", "1A 05 00 06",
          "1A 05 00 07", "1A 05 00 08", "1A 05 00 09", "1A 05 00 10", "1A 05 00 12", "1A 05 00 13", "1A 05 00 17",
          "1A 05 00 18", "1A 05 00 19", "1A 05 00 20", "1A 05 00 30", "1A 05 00 61", "1A 05 00 64", "1A 05 00 65",
          "1A 05 00 66", "1A 05 00 67", "1A 05 00 71", "1A 05 00 94", "1A 05 00 95", "1A 05 00 96",
          "1A 05 01 89", "1A 05 01 90", "1A 00 00 01", "1A 00 00 99", "1A 00 01 01"}},
        {0xA4, "IC-705",
         {"0C", "0D", "14 05", "14 13", "14 14", "16 32", "16 53", "16 5D", "1A 05 00 45", "1A 05 00 53", "1A 05 00 89", "1A 05 01 12",
          "1A 05 01 16", "1A 05 01 17", "1A 05 01 18", "1A 05 01 19", "1A 05 01 65", "1A 05 01 66", "1A 05 01 70",
          "1A 05 02 52", "1B 07", "1C 01", "1C 02", "1C 04", "27 12", "27 13", "1A 01 13 01", "1A 01 14 01"}},
    };
    for (const auto& r : radios) {
        radio.reset();
        Make(r.Address, *FindModel(r.Model));
        const std::string to = Hex(std::string(1, char(r.Address))), ask = "FE FE " + to + " E0 ", answer = "FE FE E0 " + to + " ";
        std::vector<std::string> reads = common;
        reads.insert(reads.end(), r.Reads.begin(), r.Reads.end());
        for (const std::string& read : reads) {
            SCOPED_TRACE(std::string(r.Model) + ": " + read);
            const std::string reply = Reply(ask + read + " FD");
            EXPECT_NE(reply, answer + "FA FD");
            EXPECT_TRUE(reply.starts_with(answer)) << reply;
            if (!read.starts_with("1A 05")) continue;
            // A menu item: its value, as read, is taken back.
            if (!reply.starts_with(answer + read + " ")) {
                ADD_FAILURE() << "no value: " << reply;
                continue;
            }
            const std::string value = reply.substr(answer.size() + read.size() + 1, reply.size() - answer.size() - read.size() - 4);
            EXPECT_EQ(Reply(ask + read + " " + value + " FD"), answer + "FB FD") << value;
        }
    }
}

// 1A 01 band register: the band stacking register's record, as flrig
// (IC7300.cxx, IC705.cxx get_band_selection) lays it out for each radio.
TEST_F(RadioTest, BandStackingRegistersHoldARecordForEachBand) {
    const std::string call = "43 51 43 51 43 51 20 20", blank = "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20";
    struct {
        const char* Model;
        const char* Read;  // band, register
        std::string Record;
    } cases[] = {
        // Frequency, mode, filter, flags, transmit and receive tone.
        {"IC-7300", "05 01", "00 00 00 14 00 01 01 00 00 08 85 00 08 85"},
        {"IC-7300", "01 03", "00 00 80 01 00 01 01 00 00 08 85 00 08 85"},
        {"IC-7300", "11 02", "00 00 03 00 00 01 01 00 00 08 85 00 08 85"},
        // Frequency, mode, filter, data, duplex and tone, digital squelch,
        // repeater and squelch tones, DTCS code, DSQL code, offset, call, name.
        {"IC-705", "13 02", "00 00 00 44 01 01 01 00 00 00 00 08 85 00 08 85 00 00 23 00 00 60 00 " + call + " " + blank},
        {"IC-705", "11 01", "00 00 80 74 00 06 01 00 00 00 00 08 85 00 08 85 00 00 23 00 00 60 00 " + call + " " + blank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Model) + ": " + c.Read);
        const Model& model = *FindModel(c.Model);
        radio.reset();
        Make(model.Address(), model);
        const std::string to = Hex(std::string(1, char(model.Address())));
        EXPECT_EQ(Reply("FE FE " + to + " E0 1A 01 " + c.Read + " FD"), "FE FE E0 " + to + " 1A 01 " + c.Read + " " + c.Record + " FD");
    }
}

TEST_F(Ic7300Test, KeepsABandStackingRegisterWrittenAndRefusesWhatItHasNot) {
    const std::string record = "40 07 07 14 00 01 02 10 00 08 85 00 08 85";  // 14.070.740, USB-D, filter 2
    EXPECT_EQ(Reply("FE FE 94 E0 1A 01 05 02 " + record + " FD"), "FE FE E0 94 FB FD");
    EXPECT_EQ(Reply("FE FE 94 E0 1A 01 05 02 FD"), "FE FE E0 94 1A 01 05 02 " + record + " FD");
    EXPECT_EQ(Reply("FE FE 94 E0 1A 01 05 01 FD"), "FE FE E0 94 1A 01 05 01 00 00 00 14 00 01 01 00 00 08 85 00 08 85 FD");
    const std::string refused[] = {
        "1A 01 12 01",                                 // no band 12
        "1A 01 13 01",                                 // no 2 m
        "1A 01 05 04",                                 // three registers a band
        "1A 01 05 00",                                 //
        "1A 01 05",                                    //
        "1A 01 05 02 40 07 07 14 00 01 02 10 00 08",   // a record cut short
        "1A 01 05 02 4A 07 07 14 00 01 02 10 00 08 85 00 08 85",  // not BCD
    };
    for (const std::string& r : refused) EXPECT_EQ(Reply("FE FE 94 E0 " + r + " FD"), "FE FE E0 94 FA FD") << r;
}

// 1A 00 channel: a memory's content, as wfview's rigs/IC-7300.rig lays it out
// (MemFormat): select, frequency, mode, filter, data mode and tone type,
// repeater tone, squelch tone; the same for its second frequency; the name.
TEST_F(Ic7300Test, KeepsItsMemoriesAndRefusesChannelsItHasNot) {
    const std::string initial = "00 00 00 00 14 00 01 01 00 00 08 85 00 08 85 00 00 00 14 00 01 01 00 00 08 85 00 08 85"
                                " 20 20 20 20 20 20 20 20 20 20";  // 14.000 USB, filter 1, twice; no name
    EXPECT_EQ(Reply("FE FE 94 E0 1A 00 00 42 FD"), "FE FE E0 94 1A 00 00 42 " + initial + " FD");
    const std::string memory = "00 00 40 07 14 00 01 02 10 00 08 85 00 08 85 00 00 07 07 00 00 01 00 00 08 85 00 08 85"
                               " 46 54 38 20 20 20 20 20 20 20";  // 14.074 USB-D, 7.070 LSB, "FT8"
    EXPECT_EQ(Reply("FE FE 94 E0 1A 00 00 42 " + memory + " FD"), "FE FE E0 94 FB FD");
    EXPECT_EQ(Reply("FE FE 94 E0 1A 00 00 42 FD"), "FE FE E0 94 1A 00 00 42 " + memory + " FD");
    EXPECT_EQ(Reply("FE FE 94 E0 1A 00 00 43 FD"), "FE FE E0 94 1A 00 00 43 " + initial + " FD");
    const std::string refused[] = {
        "1A 00 00 00",                     // channels 1 to 101
        "1A 00 01 02",                     //
        "1A 00 00 4A",                     // not BCD
        "1A 00 00",                        //
        "1A 00 00 42 00 00 40 07 14 00",   // a record cut short
        "1A 00 00 42 " + memory + " 20",   // one byte too many
    };
    for (const std::string& r : refused) EXPECT_EQ(Reply("FE FE 94 E0 " + r + " FD"), "FE FE E0 94 FA FD") << r;
}

TEST_F(Ic7300Test, RefusesWhatItHasNot) {
    const char* requests[] = {
        "FE FE 94 E0 25 02 FD",                    // no third receiver
        "FE FE 94 E0 25 00 00 00 00 00 01 FD",     // 100 MHz
        "FE FE 94 E0 26 00 06 00 01 FD",           // no wide FM
        "FE FE 94 E0 26 00 01 02 01 FD",           // data mode 2
        "FE FE 94 E0 1A 05 00 99 FD",              // no such menu item
        "FE FE 94 E0 1A 05 00 71 02 FD",           // transceive 2
        "FE FE 94 E0 1A 05 01 91 0A FD",           // not BCD
        "FE FE 94 E0 1A 06 01 00 FD",              // data on needs a filter
        "FE FE 94 E0 21 00 00 00 02 FD",           // no such sign
        "FE FE 94 E0 1C 02 FD",                    //
        "FE FE 94 E0 27 00 FD",                    // the waveform is sent, not taken
        "FE FE 94 E0 27 12 FD",                    //
        "FE FE 94 E0 27 11 02 FD",                 //
        "FE FE 94 E0 18 02 FD",                    //
        "FE FE 94 E0 11 06 FD",                    // its one attenuator is 20 dB
        "FE FE 94 E0 07 02 FD",                    // no VFO C
        "FE FE 94 E0 07 00 00 FD",                 //
        "FE FE 94 E0 0F 02 FD",                    //
        "FE FE 94 E0 1A 03 50 FD",                 // no filter width 50
        "FE FE 94 E0 1A 03 4A FD",                 // not BCD
        "FE FE 94 E0 1B 00 00 06 00 FD",           // 60.0 Hz is no CTCSS tone
        "FE FE 94 E0 14 04 FD",                    // no IF shift
        "FE FE 94 E0 15 15 01 00 FD",              // meters are read only
        "FE FE 94 E0 16 4A FD",                    //
        "FE FE 94 E0 27 15 00 00 00 00 00 00 FD",  // no span of 0 Hz
        "FE FE 94 E0 27 16 00 05 FD",              // no edge 5
        "FE FE 94 E0 27 19 00 20 50 00 FD",        // +20.5 dB
        "FE FE 94 E0 27 19 00 10 00 02 FD",        // no such sign
        "FE FE 94 E0 27 1E 06 01 FD",              // fixed edges are not simulated
    };
    for (const char* r : requests) EXPECT_EQ(Reply(r), "FE FE E0 94 FA FD") << r;
    // An older radio knows none of these.
    radio.reset();
    Make(0x58, DefaultModel());
    for (const char* r : {"FE FE 58 E0 25 00 FD", "FE FE 58 E0 1A 06 FD", "FE FE 58 E0 27 11 01 FD", "FE FE 58 E0 18 00 FD",
                          "FE FE 58 E0 07 00 FD", "FE FE 58 E0 0F FD", "FE FE 58 E0 1A 03 FD"})
        EXPECT_EQ(Reply(r), "FE FE E0 58 FA FD") << r;
}

TEST_F(Ic7300Test, SelectingAVfoMakesItTheSelectedReceiver) {
    struct {
        const char* Select;
        const char* Selected;    // 25 00
        const char* Unselected;  // 25 01
    } steps[] = {
        {"FE FE 94 E0 07 01 FD", "00 40 07 07 00", "00 40 07 14 00"},  // B
        {"FE FE 94 E0 07 01 FD", "00 40 07 07 00", "00 40 07 14 00"},  // B again: nothing changes
        {"FE FE 94 E0 07 00 FD", "00 40 07 14 00", "00 40 07 07 00"},  // A
        {"FE FE 94 E0 07 B0 FD", "00 40 07 07 00", "00 40 07 14 00"},  // A and B exchanged
        {"FE FE 94 E0 07 A0 FD", "00 40 07 07 00", "00 40 07 07 00"},  // A = B
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Select);
        EXPECT_EQ(Reply(step.Select), "FE FE E0 94 FB FD");
        EXPECT_EQ(Reply("FE FE 94 E0 25 00 FD"), std::string("FE FE E0 94 25 00 ") + step.Selected + " FD");
        EXPECT_EQ(Reply("FE FE 94 E0 25 01 FD"), std::string("FE FE E0 94 25 01 ") + step.Unselected + " FD");
    }
    // The mode goes with the VFO.
    EXPECT_EQ(Reply("FE FE 94 E0 07 00 FD"), "FE FE E0 94 FB FD");
    EXPECT_EQ(Reply("FE FE 94 E0 06 03 02 FD"), "FE FE E0 94 FB FD");
    EXPECT_EQ(Reply("FE FE 94 E0 07 01 FD"), "FE FE E0 94 FB FD");
    EXPECT_EQ(Reply("FE FE 94 E0 26 01 FD"), "FE FE E0 94 26 01 03 00 02 FD");
}

// Every setting of every model reads back what was written, and refuses a
// value out of its range or a write when it is read only.
TEST_F(RadioTest, EverySettingReadsBackWhatWasWrittenAndRefusesWhatIsOutOfRange) {
    for (const Model& model : Models()) {
        SCOPED_TRACE(model.Key);
        radio.reset();
        Make(model.Address(), model);
        const std::string to = Hex(std::string{char(model.Address())});
        auto frame = [&](const Setting& s, const std::string& value) {
            return Hex(BuildFrame(model.Address(), civ::Controller, s.Cmd, std::string(s.Name) + value));
        };
        const std::string ok = "FE FE E0 " + to + " FB FD", ng = "FE FE E0 " + to + " FA FD";
        for (const Setting& s : model.Settings) {
            SCOPED_TRACE(Hex(std::string{char(s.Cmd)} + std::string(s.Name)));
            const std::string read = Hex(BuildFrame(civ::Controller, model.Address(), s.Cmd, std::string(s.Name) + s.Encode(s.Initial)));
            if (s.Name != model.TransceiveItem) {
                EXPECT_EQ(Reply(frame(s, "")), read);
            }
            if (s.ReadOnly) {
                EXPECT_EQ(Reply(frame(s, s.Encode(s.Initial))), ng);
                continue;
            }
            for (int v : {s.Max, s.Min}) {
                EXPECT_EQ(Reply(frame(s, s.Encode(v))), ok) << v;
                EXPECT_EQ(Reply(frame(s, "")), Hex(BuildFrame(civ::Controller, model.Address(), s.Cmd, std::string(s.Name) + s.Encode(v))));
            }
            // One beyond either end, where the value's bytes can carry it.
            long long capacity = 255;
            if (s.Kind != TValue::Byte) {
                capacity = 1;
                for (int i = 0; i < s.Bytes; ++i) capacity *= 100;
                capacity -= 1;
            }
            if (s.Max < capacity) {
                EXPECT_EQ(Reply(frame(s, s.Encode(s.Max + 1))), ng) << "above " << s.Max;
            }
            if (s.Min > 0 || (s.Kind == TValue::SignedBcd && -s.Min < capacity)) {
                EXPECT_EQ(Reply(frame(s, s.Encode(s.Min - 1))), ng) << "below " << s.Min;
            }
            EXPECT_EQ(Reply(frame(s, s.Encode(s.Max) + std::string(1, '\x00'))), ng) << "a byte too many";
        }
    }
}

TEST_F(Ic7300Test, SwitchedOffItAnswersOnlyTheCommandThatSwitchesItOn) {
    EXPECT_EQ(Reply("FE FE 94 E0 18 00 FD"), "FE FE E0 94 FB FD");
    EXPECT_EQ(Reply("FE FE 94 E0 03 FD"), "");
    EXPECT_EQ(Reply("FE FE 00 E0 19 00 FD"), "");
    // A controller wakes it with a run of FE before the frame.
    EXPECT_EQ(Reply(Hex(std::string(150, '\xFE')) + " FE FE 94 E0 18 01 FD"), "FE FE E0 94 FB FD");
    EXPECT_EQ(Reply("FE FE 94 E0 03 FD"), "FE FE E0 94 03 00 40 07 14 00 FD");
}

TEST_F(Ic7300Test, TheTransceiveMenuItemSwitchesItsBroadcasts) {
    radio.reset();
    Make(0x94, *FindModel("IC-7300"), {true, true, 1500ms});
    EXPECT_EQ(Reply("FE FE 94 E0 1A 05 00 71 00 FD"), "FE FE E0 94 FB FD");
    std::size_t before = pc.Heard.size();
    Run(5s);
    EXPECT_EQ(pc.Heard.size(), before) << "no broadcast with transceive off";
    EXPECT_EQ(Reply("FE FE 94 E0 1A 05 00 71 01 FD"), "FE FE E0 94 FB FD");
    before = pc.Heard.size();
    Run(2s);
    EXPECT_EQ(Hex(pc.Heard.substr(before, 5)), "FE FE 00 94 00") << "broadcasts to all again";
}

// What a sweep looks like on the line, frame by frame.
void ExpectSweep(const std::vector<std::string>& frames, std::size_t first, unsigned number, const std::string& to) {
    ASSERT_GE(frames.size(), first + 11);
    EXPECT_EQ(frames[first], to + " 94 27 00 00 01 11 00 00 40 07 14 00 00 50 02 00 00 00")
        << "the header: centre mode, 14.074 MHz, +/- 25 kHz, in range";
    char seq[8];
    for (int f = 2; f <= 11; ++f) {
        const std::string& frame = frames[first + std::size_t(f) - 1];
        std::snprintf(seq, sizeof seq, "%02d 11", f);
        EXPECT_EQ(frame.substr(0, 20), to + " 94 27 00 00 " + seq) << frame;
        std::string data = Bytes(frame.substr(21));
        EXPECT_EQ(data.size(), f == 11 ? 25u : 50u);
        EXPECT_EQ(std::uint8_t(data[0]) + 160u * std::uint8_t(data[1]), number) << "the sweep number in the points";
        for (char p : data) EXPECT_LE(std::uint8_t(p), 160) << frame;
    }
}

TEST_F(Ic7300Test, StreamsTenSweepsASecondOnceAskedAndStopsWhenTold) {
    radio.reset();
    Radio::Settings settings{true, false};
    settings.Baud = 115200;
    Make(0x94, *FindModel("IC-7300"), settings);
    bus.SetRate(pcNode, 115200);
    EXPECT_EQ(radio->NextTick(), Time::max()) << "nothing to wake for while the scope output is off";

    EXPECT_EQ(Reply("FE FE 94 E1 27 11 01 FD"), "FE FE E1 94 FB FD");
    EXPECT_TRUE(radio->Streaming());
    const std::size_t before = pc.Heard.size();
    const Time start = now;
    Run(2s);
    AwaitQuiet();  // the last sweep out whole
    const std::vector<std::string> frames = Frames(pc.Heard.substr(before));
    // 18 to 21 sweeps in two seconds, depending on where the first one fell.
    EXPECT_GE(frames.size(), 18u * 11);
    EXPECT_LE(frames.size(), 21u * 11);
    EXPECT_EQ(frames.size() % 11, 0u) << "whole sweeps";
    for (std::size_t s = 0; s + 11 <= frames.size(); s += 11) ExpectSweep(frames, s, unsigned(s / 11), "E1");
    // About half the line at 115200 baud: 597 bytes a sweep.
    const double share = double(pc.Heard.size() - before) * 10 / 115200 / std::chrono::duration<double>(now - start).count();
    EXPECT_NEAR(share, 0.52, 0.05);

    EXPECT_EQ(Reply("FE FE 94 E1 27 11 00 FD"), "FE FE E1 94 FB FD");
    EXPECT_FALSE(radio->Streaming());
    EXPECT_EQ(radio->NextTick(), Time::max());
    const std::size_t stopped = pc.Heard.size();
    Run(2s);
    EXPECT_EQ(pc.Heard.size(), stopped) << "no sweep after the output is off";
}

TEST_F(Ic7300Test, TheScopeSettingStreamsFromTheStartToTheController) {
    radio.reset();
    Radio::Settings settings{true, false};
    settings.Scope = true;
    settings.Baud = 115200;
    Make(0x94, *FindModel("IC-7300"), settings);
    bus.SetRate(pcNode, 115200);
    EXPECT_TRUE(radio->Streaming());
    Run(1s);
    std::vector<std::string> frames = Frames(pc.Heard);
    ExpectSweep(frames, 0, 0, "E0");
    AwaitQuiet();
    EXPECT_EQ(Reply("FE FE 94 E0 27 11 FD"), "FE FE E0 94 27 11 01 FD");
    EXPECT_EQ(Reply("FE FE 94 E0 18 00 FD"), "FE FE E0 94 FB FD");
    EXPECT_FALSE(radio->Streaming()) << "switched off";
    EXPECT_EQ(radio->NextTick(), Time::max());
    EXPECT_EQ(Reply("FE FE 94 E0 18 01 FD"), "FE FE E0 94 FB FD");
    EXPECT_TRUE(radio->Streaming()) << "switched on again, the output setting still on";
}

// The sweep's header shows the scope's mode and span as set.
TEST_F(Ic7300Test, TheSweepsShowTheModeAndSpanSet) {
    radio.reset();
    Radio::Settings settings{true, false};
    settings.Baud = 115200;
    Make(0x94, *FindModel("IC-7300"), settings);
    bus.SetRate(pcNode, 115200);
    struct {
        const char* Mode;
        const char* Span;
        const char* Header;
    } cases[] = {
        {"00", "00 00 01 00 00", "00 00 40 07 14 00 00 00 01 00 00"},  // centre 14.074 MHz, +/- 10 kHz
        {"01", "00 00 01 00 00", "01 00 40 06 14 00 00 40 08 14 00"},  // fixed: 14.064 to 14.084 MHz
        {"03", "00 00 05 00 00", "03 00 40 02 14 00 00 40 12 14 00"},  // scroll fixed: 14.024 to 14.124 MHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        EXPECT_EQ(Reply(std::string("FE FE 94 E0 27 14 00 ") + c.Mode + " FD"), "FE FE E0 94 FB FD");
        EXPECT_EQ(Reply(std::string("FE FE 94 E0 27 15 00 ") + c.Span + " FD"), "FE FE E0 94 FB FD");
        EXPECT_EQ(Reply("FE FE 94 E0 27 11 01 FD"), "FE FE E0 94 FB FD");
        const std::size_t before = pc.Heard.size();
        Run(150ms);
        AwaitQuiet();
        const std::vector<std::string> frames = Frames(pc.Heard.substr(before));
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front(), std::string("E0 94 27 00 00 01 11 ") + c.Header + " 00");
        EXPECT_EQ(Reply("FE FE 94 E0 27 11 00 FD"), "FE FE E0 94 FB FD");
    }
}

TEST_F(Ic7300Test, OnASlowLineItSendsWholeSweepsAsFastAsTheLineTakes) {
    radio.reset();
    Radio::Settings settings{true, false};
    settings.Scope = true;
    Make(0x94, *FindModel("IC-7300"), settings);  // at 9600: a sweep takes 0.62 s
    Run(10s);
    EXPECT_LE(radio->Backlog(), 597u) << "no more than one sweep waits";
    const std::vector<std::string> frames = Frames(pc.Heard);
    EXPECT_GE(radio->Sweeps(), 14u);
    EXPECT_LE(radio->Sweeps(), 17u);
    for (std::size_t s = 0; s + 11 <= frames.size(); s += 11) ExpectSweep(frames, s, unsigned(s / 11), "E0");
}

}  // namespace

namespace {

// A radio with two ports: its one-wire jack and a USB port.
class RadioPortsTest : public ::testing::Test {
protected:
    Bus jack;
    Duplex usb;
    Recorder onJack, onUsb;
    int jackNode = jack.Join(&onJack, 115200, false);
    std::optional<Tap> usbEnd;
    Time now = 100s;
    std::unique_ptr<Radio> radio;

    void Make(Radio::Settings settings) {
        radio = std::make_unique<Radio>(*FindModel("IC-7300"), 0x94, settings, now);
        radio->Attach(jack);
        radio->Attach(usb);
        usbEnd.emplace(usb.FromRadios(), usb.ToRadios(), &onUsb, 115200, false);
    }
    void SetUp() override {
        Radio::Settings settings{true, false};
        settings.Baud = 115200;
        Make(settings);
    }
    void Run(Time length) {
        const Time until = now + length;
        for (;;) {
            Time next = std::min({radio->NextTick(), jack.NextEvent().value_or(Time::max()), usb.NextEvent().value_or(Time::max())});
            if (next > until) break;
            radio->Tick(next);
            jack.RunUntil(next);
            usb.RunUntil(next);
        }
        jack.RunUntil(until);
        usb.RunUntil(until);
        now = until;
    }
    static std::vector<std::string> Frames(const std::string& heard) {
        FrameReader reader;
        std::vector<std::string> out;
        for (char b : heard)
            if (auto f = reader.Feed(std::uint8_t(b))) out.push_back(Hex(std::string{char(f->To), char(f->From), char(f->Cmd)} + f->Data));
        return out;
    }
};

TEST_F(RadioPortsTest, AnswersOnThePortTheRequestCameByAndTellsEveryPort) {
    jack.Send(jackNode, Bytes("FE FE 94 E0 03 FD"), now);
    Run(100ms);
    usbEnd->Send(Bytes("FE FE 94 E1 19 00 FD"), now);
    Run(100ms);
    EXPECT_EQ(Frames(onJack.Heard), (std::vector<std::string>{"94 E0 03", "E0 94 03 00 40 07 14 00"}));
    EXPECT_EQ(Frames(onUsb.Heard), (std::vector<std::string>{"E1 94 19 00 94"})) << "no echo, and only its own answers";

    // A turned dial is told on every port.
    radio.reset();
    Radio::Settings settings{true, true, 1s};
    settings.Baud = 115200;
    onJack.Heard.clear();
    onUsb.Heard.clear();
    usbEnd.reset();
    Make(settings);
    Run(1500ms);
    EXPECT_EQ(Frames(onJack.Heard), (std::vector<std::string>{"00 94 00 00 45 07 14 00"}));
    EXPECT_EQ(Frames(onUsb.Heard), Frames(onJack.Heard));
}

// A logger polls the radio's USB port while the scope streams to it: a
// full-duplex port, so every sweep arrives whole and every request is
// answered. On the one-wire jack the same polling breaks sweeps.
TEST_F(RadioPortsTest, UnderPollingOnUsbEverySweepArrivesWholeAndEveryRequestIsAnswered) {
    usbEnd->Send(Bytes("FE FE 94 E0 27 11 01 FD"), now);
    Run(50ms);
    const std::vector<std::string> polls = {"FE FE 94 E0 03 FD", "FE FE 94 E0 15 02 FD", "FE FE 94 E0 04 FD",
                                            "FE FE 94 E0 1C 00 FD", "FE FE 94 E0 14 0A FD"};
    int asked = 0;
    for (int i = 0; i < 200; ++i) {  // every 10 ms for 2 s, as a busy logger
        usbEnd->Send(Bytes(polls[std::size_t(i) % polls.size()]), now + Time(std::chrono::microseconds(i * 137 % 1000)));
        ++asked;
        Run(10ms);
    }
    usbEnd->Send(Bytes("FE FE 94 E0 27 11 00 FD"), now);
    Run(300ms);
    const std::vector<std::string> frames = Frames(onUsb.Heard);
    std::size_t answers = 0, sweeps = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string& f = frames[i];
        if (f == "E0 94 FB") continue;  // the scope output switched on
        if (!f.starts_with("E0 94 27 00 00 ")) {
            ++answers;
            continue;
        }
        ASSERT_TRUE(f.starts_with("E0 94 27 00 00 01 11 ")) << "a sweep begins with its header: " << f;
        ASSERT_GE(frames.size(), i + 11) << "a sweep cut off at the end";
        // Answers may come between the frames of a sweep, never inside one.
        std::size_t seen = 1;
        for (std::size_t j = i + 1; seen < 11; ++j) {
            ASSERT_LT(j, frames.size());
            if (!frames[j].starts_with("E0 94 27 00 00 ")) continue;
            char seq[8];
            std::snprintf(seq, sizeof seq, "%02zu 11", seen + 1);
            EXPECT_TRUE(frames[j].starts_with("E0 94 27 00 00 " + std::string(seq))) << frames[j];
            ++seen;
            if (seen == 11) {
                for (std::size_t k = i + 1; k < j; ++k)
                    if (!frames[k].starts_with("E0 94 27")) ++answers;
                i = j;
            }
        }
        ++sweeps;
    }
    EXPECT_EQ(answers, std::size_t(asked)) << "every request answered";
    EXPECT_GE(sweeps, 18u);
    EXPECT_EQ(radio->Sweeps(), sweeps) << "every sweep sent arrived whole";
    EXPECT_EQ(usb.FromRadios().Collisions() + usb.ToRadios().Collisions(), 0u);
}

TEST_F(RadioPortsTest, OnTheOneWireJackTheSamePollingBreaksSweepsThatTheRadioSendsAgain) {
    jack.Send(jackNode, Bytes("FE FE 94 E0 27 11 01 FD"), now);
    Run(50ms);
    for (int i = 0; i < 100; ++i) {
        jack.Send(jackNode, Bytes("FE FE 94 E0 15 02 FD"), now + Time(std::chrono::microseconds(i * 137 % 1000)));
        Run(10ms);
    }
    EXPECT_GT(jack.Collisions(), 0u) << "the polling met the sweeps";
    // Each broken frame of a sweep went out again: whole sweeps still follow.
    std::size_t headers = 0;
    for (const std::string& f : Frames(onJack.Heard)) headers += f.starts_with("E0 94 27 00 00 01 11 ");
    EXPECT_GE(headers, 8u);
}

}  // namespace

namespace {

// The IC-705: its range with its gap, its modes, its menu, its scope.
TEST_F(RadioTest, AnIc705AnswersAsAnIc705) {
    radio.reset();
    Make(0xA4, *ModelAt(0xA4));
    EXPECT_EQ(radio->GetModel().Name(), "IC705");
    struct {
        const char* Request;
        const char* Reply;
    } cases[] = {
        {"FE FE A4 E0 19 00 FD", "FE FE E0 A4 19 00 A4 FD"},
        {"FE FE A4 E0 25 00 00 00 00 45 01 FD", "FE FE E0 A4 FB FD"},        // 145 MHz
        {"FE FE A4 E0 25 00 00 00 00 00 03 FD", "FE FE E0 A4 FA FD"},        // 300 MHz: not received
        {"FE FE A4 E0 25 00 00 00 00 99 01 FD", "FE FE E0 A4 FB FD"},        // 199 MHz
        {"FE FE A4 E0 25 00 00 00 00 00 02 FD", "FE FE E0 A4 FA FD"},        // 200 MHz
        {"FE FE A4 E0 25 00 00 00 00 30 04 FD", "FE FE E0 A4 FB FD"},        // 430 MHz
        {"FE FE A4 E0 25 00 00 00 00 80 04 FD", "FE FE E0 A4 FA FD"},        // 480 MHz
        {"FE FE A4 E0 06 17 01 FD", "FE FE E0 A4 FB FD"},                    // DV
        {"FE FE A4 E0 04 FD", "FE FE E0 A4 04 17 01 FD"},
        {"FE FE A4 E0 1A 05 01 31 FD", "FE FE E0 A4 1A 05 01 31 01 FD"},     // CI-V transceive
        {"FE FE A4 E0 1A 05 03 59 FD", "FE FE E0 A4 1A 05 03 59 02 FD"},     // VOX delay
        {"FE FE A4 E0 1A 05 00 71 FD", "FE FE E0 A4 FA FD"},                 // the IC-7300's item
        {"FE FE A4 E0 27 15 00 FD", "FE FE E0 A4 27 15 00 00 50 02 00 00 FD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Reply(c.Request), c.Reply) << c.Request;
}

// Over the network a sweep is one long frame: the scope's number, 1 of 1,
// the header, then all 475 points, 490 bytes from the scope's number to FD
// as wfview reads it (icomudpcivdata.cpp). The radio takes the computer's
// bytes as they were sent, whatever the speeds.
TEST(RadioOverTheNetwork, SendsASweepAsOneFrameAndHearsBytesAsSent) {
    Duplex usb, lan(Duplex::Kind::Network);
    Recorder onUsb, onLan;
    Tap usbEnd(usb.FromRadios(), usb.ToRadios(), &onUsb, 115200, false);
    Tap lanEnd(lan.FromRadios(), lan.ToRadios(), &onLan, 9600, false);  // no speed of its own on the network
    Radio::Settings settings{true, false};
    settings.Baud = 115200;
    Time now = 100s;
    Radio radio(*FindModel("IC-705"), 0xA4, settings, now);
    radio.Attach(usb);
    radio.Attach(lan);
    auto run = [&](Time length) {
        const Time until = now + length;
        for (;;) {
            Time next = std::min({radio.NextTick(), usb.NextEvent().value_or(Time::max()), lan.NextEvent().value_or(Time::max())});
            if (next > until) break;
            radio.Tick(next);
            usb.RunUntil(next);
            lan.RunUntil(next);
        }
        usb.RunUntil(until);
        lan.RunUntil(until);
        now = until;
    };
    auto frames = [](const std::string& heard) {
        FrameReader reader;
        std::vector<Frame> out;
        for (char b : heard)
            if (auto f = reader.Feed(std::uint8_t(b))) out.push_back(*f);
        return out;
    };
    lanEnd.Send(Bytes("FE FE A4 E0 27 11 01 FD"), now);
    run(250ms);
    lanEnd.Send(Bytes("FE FE A4 E0 27 11 00 FD"), now);
    run(250ms);

    // FrameReader keeps short frames only: find the long one in the bytes.
    const std::string& heard = onLan.Heard;
    const std::size_t start = heard.find(Bytes("FE FE E0 A4 27 00 00 01 01"));
    ASSERT_NE(start, std::string::npos) << Hex(heard.substr(0, 40));
    const std::size_t scope = start + 6;  // the scope's number
    const std::size_t end = heard.find(char(civ::End), scope);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - scope, 490u) << "from the scope's number to FD";
    EXPECT_EQ(Hex(heard.substr(scope + 3, 12)), "00 00 40 07 14 00 00 50 02 00 00 00") << "the header: centre 14.074 MHz, +/- 25 kHz";
    for (std::size_t i = scope + 15; i < end; ++i) EXPECT_LE(std::uint8_t(heard[i]), 160u);
    // Every sweep on the network is one frame; nothing of it went to USB.
    EXPECT_EQ(onUsb.Heard, "");
    std::size_t sweeps = 0;
    for (std::size_t at = heard.find(Bytes("27 00 00 01 01")); at != std::string::npos; at = heard.find(Bytes("27 00 00 01 01"), at + 1)) ++sweeps;
    EXPECT_EQ(sweeps, radio.Sweeps());
    EXPECT_GE(sweeps, 2u);
    std::vector<Frame> answers = frames(heard);
    ASSERT_EQ(answers.size(), 2u) << "the two FB";
    EXPECT_EQ(answers[0].Cmd, civ::Ok);
}

}  // namespace

namespace {

// What civsim's radios offer, Quarlo reads: every mode of every model has
// its name, and every switch of 16 its reading, in the decoder.
TEST(Models, EveryModeAndSwitchTheyOfferHasAReading) {
    for (const Model& model : Models()) {
        SCOPED_TRACE(model.Key);
        for (char mode : model.Modes) {
            TCivFrame f;
            f.FmAdr = model.Address();
            f.Cmd = civ::CmdRxMode;
            f.Data[0] = 0x00;
            f.Data[1] = std::uint8_t(mode);
            f.Len = 2;
            EXPECT_EQ(DecodeFrame(f).find("???"), std::string::npos) << Hex(std::string(1, mode));
        }
        for (const Setting& s : model.Settings) {
            if (s.Cmd != civ::CmdSwitch) continue;
            TCivFrame f;
            f.FmAdr = model.Address();
            f.Cmd = civ::CmdSwitch;
            f.Data[0] = std::uint8_t(s.Name[0]);
            f.Data[1] = std::uint8_t(s.Max);
            f.Len = 2;
            EXPECT_EQ(DecodeFrame(f).find("??"), std::string::npos) << Hex(std::string(s.Name));
        }
    }
}

}  // namespace
