// The capture format: written as bytes arrive, read back line by line.
#include "monitor/Capture.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono;

// Turns microseconds since 1970 into the clock's own unit, so the tests can give the same number
// that a capture line shows: 1765966530123456 is written as 1765966530.123456.
TWallTime At(int64_t Micros) { return TWallTime(duration_cast<TWallTime::duration>(microseconds(Micros))); }

TEST(Capture, LinesReadAsTimeAndBytes) {
    // HasBytes is what the parser returns: false for comments and blank lines, which are valid but
    // carry nothing. Decimals count from the left, so 12.5 is 12500000 microseconds, and digits
    // past the sixth are cut, not rounded: 12.123456789 gives 12123456.
    struct Case {
        std::string Line;
        bool HasBytes;
        int64_t Micros;
        std::string Bytes;
        std::optional<TSide> Side = std::nullopt;  // none in a capture of the bus alone
    } Cases[] = {
        {"1765966530.123456 FE FE 00 58 FB FD", true, 1765966530123456, "FE FE 00 58 FB FD"},
        {"12 fe", true, 12000000, "FE"},
        {"12.5 00", true, 12500000, "00"},
        {"12.123456789 00\r", true, 12123456, "00"},  // nanoseconds are dropped; a CR from another system too
        {"  7.000001\t11  22 ", true, 7000001, "11 22"},
        {"# quarlo-monitor capture of COM2 at 9600 baud", false, 0, ""},
        {"   # indented", false, 0, ""},
        {"", false, 0, ""},
        {" \t", false, 0, ""},
        {"1765966530.123456 >> FE FE 58 E0 03 FD", true, 1765966530123456, "FE FE 58 E0 03 FD", TSide::Program},
        {"12.5 << FE", true, 12500000, "FE", TSide::Bus},
        {"12.5\t<<\t00 ", true, 12500000, "00", TSide::Bus},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Line);
        TCaptureChunk chunk;
        ASSERT_EQ(ParseCaptureLine(c.Line, chunk), c.HasBytes);
        // Without bytes the chunk has no meaning, so it is not looked at.
        if (!c.HasBytes) continue;
        EXPECT_EQ(duration_cast<microseconds>(chunk.At.time_since_epoch()).count(), c.Micros);
        // Comparing as hex text evens out lower case and repeated blanks: "11  22" reads as 11 22.
        EXPECT_EQ(Hex(std::string(chunk.Bytes.begin(), chunk.Bytes.end())), c.Bytes);
        EXPECT_EQ(chunk.Side, c.Side);
    }
}

TEST(Capture, LinesThatAreNotCaptureLinesSayWhy) {
    // Each line must throw, and the message must begin with the text beside it. Long lines are
    // quoted up to 40 characters: "12.5 " and 35 ones, then dots. A clock of 64-bit nanoseconds
    // ends within second 9223372036, and that whole second is already refused. The string with a
    // zero byte gives its length, 19, as it would otherwise end there. Its valid two-byte letter
    // at the end stays as it is, while the control characters before it are escaped.
    const std::pair<std::string, std::string> Cases[] = {
        {"FE FE 58 E0 03 FD", "no time at the start of the line: 'FE FE 58 E0 03 FD'"},
        {"-5 FE", "no time at the start of the line"},
        {"12.5", "a time without bytes"},
        {"12.5   ", "a time without bytes"},
        {"12.5FE", "bytes must be separated by blanks"},
        {"12.5 FEFE", "a byte that is not two hex digits: '12.5 FEFE'"},
        {"12.5 F", "a byte that is not two hex digits"},
        {"12.5 FG", "a byte that is not two hex digits"},
        {"12.1234567891 FE", "a time with more than nine decimals"},
        {"12.5 >>", "a time without bytes"},
        {"12.5 >> << FE", "a byte that is not two hex digits"},
        {"12.5 >>FE", "a byte that is not two hex digits"},
        {"12.5 FE >> FD", "a byte that is not two hex digits"},
        {"12.5 " + std::string(200, '1'), "a byte that is not two hex digits: '12.5 " + std::string(35, '1') + "...'"},
        // Times the clock cannot hold.
        {"9223372036 FE", "a time beyond the end of the clock: '9223372036 FE'"},
        {"9223372037 FE FE E0 58 03 FD", "a time beyond the end of the clock"},
        {"9223372036854775807 FE", "a time beyond the end of the clock"},
        {"99999999999999999999999 FE", "a time beyond the end of the clock"},
        // Bytes that would steer the terminal, or cut the message short, are shown escaped.
        {std::string("1 \x1b]0;X\a\x1b[2J\0 \x9b\xc2\x9b\xc3\xa9", 19),
         "a byte that is not two hex digits: '1 \\x1b]0;X\\x07\\x1b[2J\\x00 \\x9b\\xc2\\x9b\xc3\xa9'"},
        // and so is a character that would turn the rest of the message round (U+202E).
        {"1 \xe2\x80\xae" "EF FE", "a byte that is not two hex digits: '1 \\xe2\\x80\\xaeEF FE'"},
    };
    for (const auto& [line, message] : Cases) {
        SCOPED_TRACE(line);
        TCaptureChunk chunk;
        try {
            ParseCaptureLine(line, chunk);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // Compares only as much as the case spells out, so most cases can leave out the quoted
            // line.
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message);
        }
    }
}

TEST(Capture, WhatIsWrittenReadsBackByteForByteAndToTheMicrosecond) {
    TempConfigHome home;
    const std::string path = home.Path() + "/bus.txt";
    {
        // The temporary stream closes at the end of this statement, so the old text is in the file
        // before the writer opens it.
        std::ofstream(path) << "an older file that is replaced\n";
        TCaptureWriter writer(path, "quarlo-monitor capture of COM2 at 9600 baud");
        // A frame in two reads, then noise, a frame cut short, a whole one
        // and noise in one read.
        writer.Write(std::vector<uint8_t>{0xFE, 0xFE, 0x00}, At(1765966530123456));
        writer.Write(std::vector<uint8_t>{0x58, 0x00, 0xFD}, At(1765966530200001));
        // One read becomes four lines with the same time: the noise 11 22, the frame cut short
        // where the next FE FE begins, the whole frame up to FD, and the 33 after it.
        writer.Write(std::vector<uint8_t>{0x11, 0x22, 0xFE, 0xFE, 0xE0, 0x58, 0x14, 0xFE, 0xFE, 0xE0, 0x58, 0xFB, 0xFD, 0x33},
                     At(1765966530300000));
        writer.Write(std::vector<uint8_t>{0xFE, 0xFE, 0x58, 0xE0, 0x03, 0xFD}, At(1765966531000000), TSide::Program);
        // A lone FE may be the start of a frame, so it is held back and is missing from the early
        // reading below.
        writer.Write(std::vector<uint8_t>{0xFE}, At(1765966531000100), TSide::Bus);
        // Flushed as written: another reader sees every whole frame before
        // the writer closes; the frame under way is written at the end.
        std::ifstream early(path);
        std::stringstream text;
        text << early.rdbuf();
        EXPECT_EQ(text.str(),
                  "# quarlo-monitor capture of COM2 at 9600 baud\n"
                  "# time (seconds since 1970-01-01 00:00 UTC) and the bytes that arrived then, in hex\n"
                  "1765966530.200001 FE FE 00 58 00 FD\n"
                  "1765966530.300000 11 22\n"
                  "1765966530.300000 FE FE E0 58 14\n"
                  "1765966530.300000 FE FE E0 58 FB FD\n"
                  "1765966530.300000 33\n"
                  "1765966531.000000 >> FE FE 58 E0 03 FD\n");
    }
    // Read only after the block has ended, as closing the writer is what puts out the held FE.
    std::ifstream in(path);
    std::string line;
    std::vector<TCaptureChunk> chunks;
    TCaptureChunk chunk;
    while (std::getline(in, line))
        if (ParseCaptureLine(line, chunk)) chunks.push_back(chunk);
    // Six lines were there before the close and the held byte makes the seventh; the two lines
    // starting with # give no chunk.
    ASSERT_EQ(chunks.size(), 7u);
    EXPECT_EQ(chunks[0].At, At(1765966530200001)) << "the time of the frame's end byte";
    EXPECT_EQ(chunks[0].Bytes, (std::vector<uint8_t>{0xFE, 0xFE, 0x00, 0x58, 0x00, 0xFD}));
    EXPECT_EQ(chunks[0].Side, std::nullopt);
    EXPECT_EQ(chunks[5].Side, TSide::Program);
    EXPECT_EQ(chunks[6].Side, TSide::Bus);
    EXPECT_EQ(chunks[6].Bytes, std::vector<uint8_t>{0xFE}) << "the frame under way, as far as it came";
}

// A USB adapter hands a busy line over in pieces of a few bytes: the
// capture still holds one line per frame, and the same bytes.
TEST(Capture, PiecesOfABusyLineMakeOneLinePerFrame) {
    TempConfigHome home;
    const std::string path = home.Path() + "/bus.txt";
    std::vector<uint8_t> stream;
    for (int i = 0; i < 100; ++i)
        for (uint8_t b : {0xFE, 0xFE, 0x00, 0x94, 0x27, 0x00, 0x00, 0x02, 0x11, 0x10, 0x20, 0x30, 0xFD}) stream.push_back(b);
    {
        TCaptureWriter writer(path, "x");
        // 100 frames of 13 bytes are 1300 bytes: 185 pieces of seven and a last one of five, which
        // is why the length is limited. Seven does not divide 13, so the cuts fall at changing
        // places within the frames.
        for (std::size_t at = 0; at < stream.size(); at += 7)
            writer.Write(std::span(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at)),
                         At(1765966530000000 + int64_t(at)), TSide::Bus);
    }
    std::ifstream in(path);
    std::string line;
    std::vector<uint8_t> back;
    std::size_t lines = 0;
    TCaptureChunk chunk;
    while (std::getline(in, line))
        if (ParseCaptureLine(line, chunk)) {
            ++lines;
            back.insert(back.end(), chunk.Bytes.begin(), chunk.Bytes.end());
        }
    EXPECT_EQ(lines, 100u);
    // The line count alone would not notice a lost or doubled byte within a frame; the joined
    // bytes do.
    EXPECT_EQ(back, stream);
}

// Both failures must come out of the constructor, as nothing is written afterwards. The missing
// folder is not created but reported with the system's reason.
TEST(Capture, AFileThatCannotBeWrittenSaysSo) {
    TempConfigHome home;
    try {
        TCaptureWriter writer(home.Path() + "/no/such/folder/bus.txt", "x");
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + home.Path() + "/no/such/folder/bus.txt: No such file or directory");
    }
    try {
        // This Linux device opens normally and refuses the data, so the error shows only if the
        // heading lines are really sent out and the result is checked while the writer is being
        // made.
        TCaptureWriter full("/dev/full", "x");  // a disk that is full
        ADD_FAILURE() << "wrote";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write /dev/full: No space left on device");
    }
}

}  // namespace
