// --only and --hide: the shared table of filter specs against the shared
// table of frames, through the real monitor replaying a capture of them;
// the summary counts what was hidden.
#include "FilterCases.h"
#include "MonitorProcess.h"
#include "TempConfigHome.h"

#include "civ/quarlo_receiver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace {

class MonitorFilter : public testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        // Every frame of the table arrives on its own, and a broken frame
        // (an end byte where the command belongs) after them.
        std::ofstream out(Capture);
        int second = 1765966530;
        TCivReceiver receiver;
        for (const FilterFrame& f : FilterFrames) {
            out << second++ << ".000000";
            for (uint8_t b : f.Bytes) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", b);
                out << hex;
                if (const TCivFrame* frame = receiver.Receive(b)) {
                    std::string line;
                    AppendFrameLine(line, *frame, TNumberSeparators{',', '.'});
                    LineOf[line] = f.Name;
                }
            }
            out << "\n";
            Bytes += f.Bytes.size();
        }
        out << second << ".000000 FE FE E0 94 FD\n";
        out << "# ended at " << second << ".000000\n";  // whole: what still waits was left waiting
        Bytes += 5;
    }

    TempConfigHome Home;
    const std::string Capture = Home.Path() + "/bus.txt";
    std::map<std::string, char> LineOf;  // a line printed, and its frame
    std::size_t Bytes = 0;
};

TEST_F(MonitorFilter, TheTableOfSpecsAgainstTheTableOfFrames) {
    for (const FilterCase& c : FilterCases) {
        // The requests among the frames are not said to go unanswered here.
        std::vector<std::string> args = {"--replay", Capture, "--answer-wait", "60s"};
        for (const std::string& s : c.Only) args.insert(args.end(), {"--only", s});
        for (const std::string& s : c.Hide) args.insert(args.end(), {"--hide", s});
        SCOPED_TRACE(testing::PrintToString(args));
        MonitorProcess monitor(args);
        ASSERT_EQ(monitor.Wait(), 0) << monitor.Stderr();
        std::string shown;
        for (const std::string& line : monitor.Lines()) {
            ASSERT_TRUE(LineOf.count(line)) << line;
            shown += LineOf[line];
        }
        EXPECT_EQ(shown, c.Shown);
        // Seven frames taken (H is refused), one broken; the rest hidden.
        std::string summary = "quarlo-monitor: 7 frames, " + std::to_string(Bytes) + " bytes, 1 broken frame";
        if (!c.Only.empty() || !c.Hide.empty()) summary += ", " + std::to_string(7 - c.Shown.size()) + " hidden";
        EXPECT_EQ(monitor.Messages(), std::vector<std::string>{summary});
    }
}

TEST_F(MonitorFilter, EchoShowsTheControllersFramesToTheFilter) {
    MonitorProcess monitor({"--replay", Capture, "--echo", "--only", "@E0", "--hide", "@E0"});
    EXPECT_EQ(monitor.Wait(), 0);
    EXPECT_TRUE(monitor.Lines().empty());
    EXPECT_EQ(monitor.Messages().back(), "quarlo-monitor: 8 frames, " + std::to_string(Bytes) +
                                             " bytes, 1 broken frame, 8 hidden");
}

TEST_F(MonitorFilter, ABadSpecIsAUsageErrorThatNamesIt) {
    for (const std::string& bad : BadFilterSpecs) {
        for (const char* option : {"--only", "--hide"}) {
            MonitorProcess monitor({"--replay", Capture, option, bad});
            EXPECT_EQ(monitor.Wait(), 3) << bad;
            ASSERT_EQ(monitor.Messages().size(), 1u);
            EXPECT_NE(monitor.Messages()[0].find(std::string(option) + ": \"" + bad + "\""), std::string::npos)
                << monitor.Messages()[0];
            EXPECT_TRUE(monitor.Lines().empty());
        }
    }
}

TEST(MonitorFilterHelp, DocumentsTheFilters) {
    MonitorProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    for (const char* text : {"--only SPEC", "--hide SPEC", "(27.00)", "(@94)", "hidden"})
        EXPECT_NE(help.Stdout().find(text), std::string::npos) << text;
}

}  // namespace
