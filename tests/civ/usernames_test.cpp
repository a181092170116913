// The user's names file: what a line may hold, and the names' precedence
// over the radio table and the name table in every line and reading.
#include "civ/quarlo_bytes.h"
#include "civ/quarlo_receiver.h"
#include "civ/quarlo_usernames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Puts names in force for one test and takes them away again.
struct NamesInForce {
    explicit NamesInForce(std::string_view Text) {
        std::vector<TNamesProblem> Problems;
        SetUserNames(TUserNames::Parse(Text, Problems));
    }
    ~NamesInForce() { SetUserNames({}); }
};

TEST(UserNames, GoodLinesCountAndEveryBadOneIsNamedByItsNumber) {
    const std::string Text = "# my shack\n"
                             "94 IC7300 shack\n"
                             "\n"
                             "  a4\tIC705 portable  \r\n"
                             "G4 not an address\n"
                             "1234 too long an address\n"
                             "98\n"
                             "94 the same address again\n"
                             "e2 tuner" + std::string(1, '\x07') + "bell\n"
                             "AA " + std::string(MaxUserName + 1, 'x') + "\n"
                             "AA " + std::string(MaxUserName, 'y') + "\n"
                             "6 amplifier";  // no line end at the end
    std::vector<TNamesProblem> Problems;
    const TUserNames Names = TUserNames::Parse(Text, Problems);
    EXPECT_EQ(Names.Find(0x94), "IC7300 shack");
    EXPECT_EQ(Names.Find(0xA4), "IC705 portable");
    EXPECT_EQ(Names.Find(0xAA), std::string(MaxUserName, 'y'));
    EXPECT_EQ(Names.Find(0x06), "amplifier");
    EXPECT_EQ(Names.Find(0x98), "");
    EXPECT_EQ(Names.Find(0xE2), "");
    EXPECT_EQ(Names.Count(), 4u);

    std::vector<int> Lines;
    for (const TNamesProblem& Problem : Problems) {
        Lines.push_back(Problem.Line);
        EXPECT_FALSE(Problem.Text.empty());
        for (char C : Problem.Text) EXPECT_GE(uint8_t(C), 0x20) << "a message shows on one line";
    }
    EXPECT_EQ(Lines, (std::vector<int>{5, 6, 7, 8, 9, 10}));
    EXPECT_NE(Problems[3].Text.find("line 2"), std::string::npos) << Problems[3].Text;
}

TEST(UserNames, NothingOrOnlyNoiseGivesNoNames) {
    for (const std::string& Text : {std::string(), std::string("\n\n\n"), std::string(5000, '\0'), std::string("\xFF\xFE")}) {
        std::vector<TNamesProblem> Problems;
        EXPECT_EQ(TUserNames::Parse(Text, Problems).Count(), 0u);
        EXPECT_LE(Problems.size(), 3u);
    }
}

TEST(UserNames, TakePrecedenceOverTheRadioTableAndTheNameTable) {
    const NamesInForce Names("94 IC7300 shack\n5C 756 club\nE0 logger\n");
    const struct {
        const char* Stream;
        const char* Line;
    } Cases[] = {
        {"FE FE E0 94 19 00 94 FD", "94 E0 19 00 94                          IC7300 shack>logger:rig id:ID: IC7300 shack"},
        {"FE FE E0 5C 03 00 00 10 14 00 FD", "5C E0 03 00 00 10 14 00                 756 club>logger:read freq:  14,100.000"},
        // Not named by the user: the radio table, then the name table.
        {"FE FE 00 98 19 00 98 FD", "98 00 19 00 98                          IC7610>All:rig id:ID: IC7610"},
        {"FE FE 00 58 19 00 36 FD", "58 00 19 00 36                          IC706MkII-G>All:rig id:ID: ??"},
    };
    TCivReceiver Receiver;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Stream);
        std::string Line;
        const std::string Stream = Case.Stream;
        for (std::size_t i = 0; i + 1 < Stream.size(); i += 3)
            if (const TCivFrame* Frame = Receiver.Receive(uint8_t(std::stoi(Stream.substr(i, 2), nullptr, 16))))
                AppendFrameLine(Line, *Frame, TNumberSeparators{',', '.'});
        EXPECT_EQ(Line, Case.Line);
    }
}

TEST(UserNames, NamesLastUntilReplaced) {
    {
        const NamesInForce Names("94 first\n");
        EXPECT_EQ(DeviceName(0x94), "first");
    }
    EXPECT_EQ(DeviceName(0x94), "IC7300");
    EXPECT_EQ(DeviceName(0x68), "IC703");   // a "future" row of the name table, now a model
    EXPECT_EQ(DeviceName(0xE0), "PC");
    EXPECT_EQ(DeviceName(0x95), "??");
}

} // namespace

// Names are UTF-8 text: what would steer a terminal or is no text at all is
// refused with its line; the length counts characters, not bytes.
TEST(UserNames, OnlyUtf8TextWithoutControlCharactersIsTakenAndItsLengthCountsCharacters) {
    const std::string Umlaut = "\xC3\x84";  // Ä, two bytes
    std::string Forty, FortyOne;
    for (int i = 0; i < 40; ++i) Forty += Umlaut;
    FortyOne = Forty + Umlaut;
    const struct {
        std::string Name;
        const char* Problem;  // null: taken
    } Cases[] = {
        {"IC7300 K\xC3\xBC" "che", nullptr},
        {Forty, nullptr},
        {"\xE2\x82\xAC 705 \xF0\x9F\x93\xBB", nullptr},  // € and a four-byte character
        {FortyOne, "the name is longer than 40 characters"},
        {"csi \xC2\x9B" "31m red", "the name holds a control character"},  // U+009B, the one-byte CSI
        {"nel \xC2\x85 here", "the name holds a control character"},
        {"esc \x1B[2J", "the name holds a control character"},
        {"del \x7F", "the name holds a control character"},
        {"IC7300 \xE2\x80\xAE" "0037CI", "the name holds a control character"},  // U+202E turns the rest round
        {"lri \xE2\x81\xA6" "x", "the name holds a control character"},         // U+2066, an isolate
        {"alm \xD8\x9C" "x", "the name holds a control character"},              // U+061C
        {"rlm \xE2\x80\x8F" "x", "the name holds a control character"},         // U+200F
        {"zwj \xE2\x80\x8D" "x", nullptr},  // U+200D steers no direction
        {"latin1 K\xFC" "che", "the name is not UTF-8 text"},
        {"raw csi \x9B" "31m", "the name is not UTF-8 text"},
        {"overlong \xC1\x81", "the name is not UTF-8 text"},
        {"surrogate \xED\xA0\x80", "the name is not UTF-8 text"},
        {"beyond \xF4\x90\x80\x80", "the name is not UTF-8 text"},
        {"cut \xE2\x82", "the name is not UTF-8 text"},
    };
    std::string Text = "# names\n";
    int Address = 0x10;
    for (const auto& Case : Cases) {
        char Hex[4];
        std::snprintf(Hex, sizeof Hex, "%02X ", Address++);
        Text += Hex + Case.Name + "\n";
    }
    std::vector<TNamesProblem> Problems;
    const TUserNames Names = TUserNames::Parse(Text, Problems);
    std::size_t NextProblem = 0;
    for (std::size_t i = 0; i < std::size(Cases); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i + 2);
        const uint8_t At = uint8_t(0x10 + i);
        if (!Cases[i].Problem) {
            EXPECT_EQ(Names.Find(At), Cases[i].Name);
            continue;
        }
        EXPECT_EQ(Names.Find(At), "");
        ASSERT_LT(NextProblem, Problems.size());
        EXPECT_EQ(Problems[NextProblem].Line, int(i + 2));
        EXPECT_EQ(Problems[NextProblem].Text, Cases[i].Problem);
        ++NextProblem;
    }
    EXPECT_EQ(NextProblem, Problems.size());
}
