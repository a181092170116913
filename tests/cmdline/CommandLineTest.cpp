// The command line of the programs without a window: options, their values,
// numbers in a range, and what is said when one is wrong.
#include "cmdline/CommandLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

TEST(CommandLineTest, OptionsTakeTheirValueAfterABlankOrAnEqualsSign) {
    const char* argv[] = {"prog", "--port", "COM2", "--speed=9600", "--name=", "--time", "-h", "bare", "--port", "--x=a=b"};
    TArguments args(int(std::size(argv)), argv);
    std::vector<std::string> seen;
    while (args.Next()) {
        const std::string name = args.Name();
        if (name == "--time" || name == "-h" || name == "bare") {
            seen.push_back(name);
            continue;
        }
        seen.push_back(name + " " + args.Value());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"--port COM2", "--speed 9600", "--name ", "--time", "-h", "bare",
                                              "--port --x=a=b"}))
        << "a value may look like an option; only the first = splits";
}

TEST(CommandLineTest, MisusedOptionsSayWhatIsWrong) {
    struct Case {
        std::vector<const char*> Args;
        const char* Message;
    } cases[] = {
        {{"--port"}, "--port needs a value"},
        {{"--time=yes"}, "--time takes no value"},
        {{"--to", "58", "--to", "5C"}, "--to is given twice"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"COM2"}, "unexpected argument 'COM2'"},
        {{"a=b"}, "unexpected argument 'a=b'"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"prog"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        TArguments args(int(argv.size()), argv.data());
        bool time = false;
        bool given = false;
        try {
            while (args.Next()) {
                if (args.Name() == "--port")
                    args.Value();
                else if (args.Name() == "--time")
                    args.Flag(time);
                else if (args.Name() == "--to") {
                    args.Once(given);
                    given = true;
                } else
                    args.Refuse();
            }
            ADD_FAILURE() << c.Message << ": accepted";
        } catch (const TUsageError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(CommandLineTest, FlagsSetTheirFieldEitherWay) {
    const char* argv[] = {"prog", "--on", "--off"};
    TArguments args(3, argv);
    bool on = false, off = true;
    ASSERT_TRUE(args.Next());
    args.Flag(on);
    ASSERT_TRUE(args.Next());
    args.Flag(off, false);
    EXPECT_FALSE(args.Next());
    EXPECT_FALSE(args.Next()) << "stays at the end";
    EXPECT_TRUE(on);
    EXPECT_FALSE(off);
}

TEST(CommandLineTest, NumbersAreWholeDecimalsInTheirRange) {
    struct Case {
        const char* Text;
        unsigned Min, Max;
        std::optional<unsigned> Number;
    } cases[] = {
        {"0", 0, 100, 0u},           {"100", 0, 100, 100u},     {"101", 0, 100, std::nullopt},
        {"0", 1, 9, std::nullopt},   {"9", 1, 9, 9u},           {"09", 1, 9, 9u},
        {"10", 1, 9, std::nullopt},  {"", 0, 100, std::nullopt}, {"-1", 0, 100, std::nullopt},
        {"+1", 0, 100, std::nullopt}, {" 1", 0, 100, std::nullopt}, {"1 ", 0, 100, std::nullopt},
        {"1.5", 0, 100, std::nullopt}, {"0x10", 0, 100, std::nullopt}, {"ten", 0, 100, std::nullopt},
        {"4294967295", 1, UINT_MAX, UINT_MAX}, {"4294967296", 1, UINT_MAX, std::nullopt},
        {"99999999999999999999", 0, UINT_MAX, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseUnsigned(c.Text, c.Min, c.Max), c.Number) << '"' << c.Text << '"';
}
