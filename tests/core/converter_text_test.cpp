// The converter's text pieces that guard the user's terminal and files: how input text is
// quoted in a message, numbers beyond a double, position names, line ends, and the output
// file's handling of links, devices, the file-size limit and leftover temporary files.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_file.h"
#include "test_support.h"
#include "tools/line_reader.h"
#include "tools/star_sources.h"
#include "tools/star_text.h"
#include "tools/viewer_check.h"

namespace fs = std::filesystem;

namespace {

// The closing quote is left to the caller through end, because a cut text has its dots before the
// quote and a byte count after it, while a whole text ends in the quote alone.
std::string quoted(const std::string& text, const char* end) {
    std::string out = "\"";
    out.append(text);
    out.append(end);
    return out;
}

TEST(MessageQuote, ControlBytesAreEscapedAndLongTextCut) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The row of control bytes passes its length of 5, since a string built from the literal alone
    // would end at the NUL. The C1 row is written as two literals because a hex escape takes in
    // the hex digits after it, so the 31 of "31m" would become part of \x9b.
    const std::vector<Case> cases = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"a\x1b[2Jb", "\"a\\x1b[2Jb\""},
        {std::string("\r\n\t\0\x7f", 5), "\"\\r\\n\\t\\x00\\x7f\""},
        {"Boötes α", "\"Boötes α\""},  // UTF-8 stays as it is
        {"\xc2\x9b"
         "31m",
         "\"\\xc2\\x9b31m\""},  // a C1 control in UTF-8 (CSI)
        {"\xff\xfe"
         "x",
         "\"\\xff\\xfex\""},             // bytes that are no UTF-8
        {"\xe2\x82", "\"\\xe2\\x82\""},  // a sequence cut short
        {std::string(80, 'x'), quoted(std::string(80, 'x'), "\"")},
        {std::string(81, 'x'), quoted(std::string(80, 'x'), "...\" (81 bytes)")},
        // Characters are counted, not bytes: 80 Greek letters of two bytes each.
        {[] {
             // 90 letters make 180 bytes. The message keeps 80 letters, and the count behind them
             // is that of the whole input, not of the part shown.
             std::string s;
             for (int k = 0; k < 90; ++k) s += "α";
             return s;
         }(),
         [] {
             std::string s = "\"";
             for (int k = 0; k < 80; ++k) s += "α";
             return s + "...\" (180 bytes)";
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(star_text::quotedForMessage(c.text), c.shown);
    }
}

TEST(NumberRange, BeyondADoubleIsToldFromNoNumber) {
    using star_text::NumberError;
    struct Case {
        std::string_view text;
        NumberError error;
    };
    // A number too close to zero is out of range just like one too large. The form is judged
    // before the range: 1e400x is no number at all, although its front part would overflow. Only
    // the first row names Case, and the list takes its element type from there.
    for (const Case& c : {Case{"1e400", NumberError::OutOfRange},
                          {"-1e400", NumberError::OutOfRange},
                          {"1e-400", NumberError::OutOfRange},
                          {" +1e308 ", NumberError::None},
                          {"inf", NumberError::NotANumber},
                          {"nan", NumberError::NotANumber},
                          {"1e400x", NumberError::NotANumber},
                          {"", NumberError::NotANumber},
                          {"-4.5", NumberError::None}}) {
        SCOPED_TRACE(c.text);
        double value = 0;
        EXPECT_EQ(star_text::readNumber(c.text, value), c.error);
        // Both functions must agree on what is usable: parseNumber gives a value exactly where
        // readNumber reports no error.
        EXPECT_EQ(star_text::parseNumber(c.text).has_value(), c.error == NumberError::None);
    }
}

// Twelve significant digits, the last one rounded from what follows it, never cut: the
// computed minutes carry noise just below or above the source's digits.
TEST(SignificantNumber, TheLastDigitIsRoundedNotCut) {
    struct Case {
        double value;
        const char* text;
    };
    // The digit before the point counts even when it is 0, so 2/3 shows eleven decimals. 0.6e-11
    // rounds up to the last of these places, while 0.49e-11 falls to 0 and loses its minus sign. A
    // carry may run through all digits: 59.999999999996 becomes 60, without a point or trailing
    // zeros.
    for (const Case& c :
         {Case{(-16.716116 + 16) * 60, "-42.96696"}, Case{(6.7525 - 6) * 60, "45.15"},
          Case{2.0 / 3, "0.66666666667"}, Case{-2.0 / 3, "-0.66666666667"},
          Case{1.0 / 3, "0.33333333333"}, Case{0.6e-11, "0.00000000001"}, Case{0.49e-11, "0"},
          Case{-0.49e-11, "0"}, Case{123456789012.5, "123456789013"},
          Case{59.9999999999, "59.9999999999"}, Case{59.999999999996, "60"}, Case{0.1 + 0.2, "0.3"},
          Case{-5, "-5"}}) {
        SCOPED_TRACE(c.text);
        std::string out;
        star_text::appendSignificant(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(PositionName, DigitsOfTheSourceColumnsCutNotRounded) {
    EXPECT_EQ(positionName("064508.92", "-164258.0"), "J064508.9-164258");
    // Rounding 235959.99 to one decimal would give 60.0 seconds, which is no valid time; cutting
    // leaves 59.9.
    EXPECT_EQ(positionName("235959.99", "+895959.9"), "J235959.9+895959");
    // The minus of a declination of zero has to survive, which it would not if the text went
    // through an integer.
    EXPECT_EQ(positionName("000000.00", "-000000.0"), "J000000.0-000000");
}

// The lines of a file as the converter's reader hands them out.
std::vector<std::string> readerLines(const std::string& bytes, bool& crOnly) {
    // The path is relative to the current folder, so a test that calls this sets up a TempFolder
    // first.
    writeFileBytes("lines.txt", bytes);
    LineReader reader;
    EXPECT_FALSE(reader.open("lines.txt"));
    std::vector<std::string> lines;
    // Each view is copied into a string of its own, so the collected lines do not depend on how
    // long the reader keeps the bytes behind it.
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line);
    // Asked after the last line, when the whole file has been read.
    crOnly = reader.crOnlyLineEnds();
    return lines;
}

TEST(LineEnds, CrOnlyFilesAreSplitAtCr) {
    TempFolder folder;
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
        bool crOnly;
    };
    // The first CR falls on the last byte of the reader's first 1 MB block.
    const std::string block(1 << 20, 'x');
    // This leaves 1,048,575 bytes of x, which puts the CR at byte 1,048,576. Whether an LF follows
    // can only be seen in the next block, and the last two rows cover both answers.
    const std::string beforeCr = block.substr(1);
    // Once LF ends the lines, a lone CR is content and stays inside its line, as in "b\rc". A file
    // without a line end is not CR-only, and an empty file gives no line at all, not one empty
    // line.
    const std::vector<Case> cases = {
        {"a\rb\rc", {"a", "b", "c"}, true},
        {"a\r\nb\r\n", {"a", "b"}, false},
        {"a\nb\rc\n", {"a", "b\rc"}, false},
        {"a\r", {"a"}, true},
        {"", {}, false},
        {"abc", {"abc"}, false},
        {beforeCr + "\r\nnext\r\n", {beforeCr, "next"}, false},
        {beforeCr + "\rnext\r", {beforeCr, "next"}, true},
    };
    for (const Case& c : cases) {
        // Shortened because the block rows would put a megabyte of text into a failure message.
        SCOPED_TRACE(c.bytes.substr(0, 12));
        bool crOnly = false;
        EXPECT_EQ(readerLines(c.bytes, crOnly), c.lines);
        EXPECT_EQ(crOnly, c.crOnly);
    }
}

// What the reader hands out for each line of a file under a line limit: the line, "<long>"
// for one over the limit, and "<no end>" after a last line without its line end.
std::vector<std::string> limitedLines(const std::string& bytes, std::size_t limit,
                                      std::uint64_t& bytesRead, bool& crOnly) {
    writeFileBytes("lines.txt", bytes);
    LineReader reader;
    reader.setLineLimit(limit);
    EXPECT_FALSE(reader.open("lines.txt"));
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line)) {
        // The flags describe the line just handed out, so they are read before the next call of
        // next().
        if (reader.lineTooLong()) {
            EXPECT_TRUE(line.empty());
            lines.emplace_back("<long>");
        } else {
            lines.emplace_back(line);
        }
        if (reader.lineUnterminated()) lines.emplace_back("<no end>");
        EXPECT_EQ(reader.lineNumber(), lines.size() - (reader.lineUnterminated() ? 1 : 0));
    }
    // next() also has to stop on a failed read, so an empty error text shows that the loop ended
    // at the end of the file.
    EXPECT_TRUE(reader.readError().empty());
    bytesRead = reader.bytesRead();
    crOnly = reader.crOnlyLineEnds();
    return lines;
}

TEST(LineLimit, LongerLinesAreHandedOutEmptyAndTheLastLineEndIsTold) {
    TempFolder folder;
    struct Case {
        std::string bytes;
        std::size_t limit;
        std::vector<std::string> lines;
        bool crOnly;
    };
    // Lines of several of the reader's 1 MB blocks, and ones that end right at a block's end.
    const std::string block(1 << 20, 'x');
    const std::string threeBlocks = block + block + block;
    const std::string nul(5 << 20, '\0');
    // The limit is inclusive and leaves out the line end: with 8, "12345678\r\n" passes and nine
    // digits do not. The default limit is pinned from both sides, as a line of 1,048,576 bytes is
    // handed out and one of 3,145,727 is not. A skipped line must still leave the reader at the
    // start of the next one, whichever line end is used.
    const std::vector<Case> cases = {
        {"12345678\n123456789\nok\n", 8, {"12345678", "<long>", "ok"}, false},
        {"12345678\r\n123456789\r\nok", 8, {"12345678", "<long>", "ok", "<no end>"}, false},
        {"123456789\r\nok\r\n", 8, {"<long>", "ok"}, false},
        {"123456789\rok\rlast", 8, {"<long>", "ok", "last", "<no end>"}, true},
        {"123456789\r", 8, {"<long>"}, true},
        {"ok\n123456789", 8, {"ok", "<long>", "<no end>"}, false},
        {"a\nb", 8, {"a", "b", "<no end>"}, false},
        {"a\nb\n", 8, {"a", "b"}, false},
        {threeBlocks + "\nnext\n", LineReader::DefaultLineLimit, {"<long>", "next"}, false},
        {"first\n" + threeBlocks + "\r\nnext",
         LineReader::DefaultLineLimit,
         {"first", "<long>", "next", "<no end>"},
         false},
        {threeBlocks + "\rnext\r", LineReader::DefaultLineLimit, {"<long>", "next"}, true},
        {threeBlocks.substr(1) + "\r\nnext\r\n",
         LineReader::DefaultLineLimit,
         {"<long>", "next"},
         false},
        {nul, LineReader::DefaultLineLimit, {"<long>", "<no end>"}, false},
        {block + "\n", LineReader::DefaultLineLimit, {block}, false},
    };
    for (const Case& c : cases) {
        // The size is added because several rows begin with the same 24 bytes.
        SCOPED_TRACE(c.bytes.substr(0, 24) + " (" + std::to_string(c.bytes.size()) + " bytes)");
        std::uint64_t bytesRead = 0;
        bool crOnly = false;
        EXPECT_EQ(limitedLines(c.bytes, c.limit, bytesRead, crOnly), c.lines);
        // Bytes of skipped lines and of line ends count too, so the total equals the file size.
        EXPECT_EQ(bytesRead, c.bytes.size());
        EXPECT_EQ(crOnly, c.crOnly);
    }
}

// The viewer's check of converted lines keeps the texts of one batch at a time, whatever the
// number of rows checked: nothing is kept for each row.
TEST(ViewerCheckMemory, TheCheckKeepsNoTextsOfEarlierBatches) {
    std::vector<std::string> texts;
    for (int k = 0; k < 4096; ++k)
        texts.push_back(" \t \tStar " + std::to_string(k) + "\tHIP " + std::to_string(k) +
                        "\t6\t45\t-16\t-43\t5.5\tG\t2\t" + std::to_string(10 + k % 90) +
                        "\tcomment of row " + std::to_string(k));
    // The views point into texts, so they are made only after the last push_back; a growing vector
    // would move its strings and leave the views dangling.
    const std::vector<std::string_view> lines(texts.begin(), texts.end());
    std::vector<const char*> refusals(lines.size());
    ViewerCheck check;
    check.check(lines, refusals);
    // A null pointer means that the line was accepted. A refused line might hold no text, which
    // would make the sizes below meaningless.
    for (const char* refusal : refusals) ASSERT_EQ(refusal, nullptr);
    const std::size_t oneBatch = check.textBytesHeld();
    EXPECT_GT(oneBatch, 4096u * 40);  // the detail texts of the batch are there
    // Starts at 1 because the first batch is already checked. After 16 batches, or 65,536 rows, a
    // check that kept every text would hold about sixteen times as much.
    for (int batch = 1; batch < 16; ++batch) check.check(lines, refusals);
    EXPECT_EQ(check.textBytesHeld(), oneBatch);
}

// The iterator leaves out "." and "..", so an empty list means that no name with a leading dot is
// left in the current folder.
std::vector<std::string> hiddenFiles() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().front() == '.')
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(OutputTargets, LinksDevicesAndLoops) {
    TempFolder folder;
    fs::create_directory("real");
    fs::create_symlink("real/picture.png", "picture.png");
    {
        OutputFile out;
        ASSERT_FALSE(out.open("picture.png"));
        out.write("new");
        EXPECT_FALSE(out.commit());
    }
    // Renaming a finished file over the link's own name would replace the link, so the output has
    // to go to the file it points to.
    EXPECT_TRUE(fs::is_symlink("picture.png"));
    EXPECT_EQ(readFileBytes("real/picture.png"), "new");
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});

    {
        OutputFile out;
        ASSERT_FALSE(out.open("/dev/null"));
        out.write("discarded");
        EXPECT_FALSE(out.commit());
    }
    struct stat null {};
    // The same holds for a device: the name must still be a character device, not a regular file
    // put in its place.
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));

    fs::create_symlink("loop-b", "loop-a");
    fs::create_symlink("loop-a", "loop-b");
    OutputFile loop;
    const std::optional<std::string> error = loop.open("loop-a");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, std::strerror(ELOOP));
}

TEST(OutputTargets, TheFileSizeLimitIsAWriteErrorNotASignal) {
    TempFolder folder;
    writeFileBytes("out.bin", "earlier");
    // The limit is set in a child process because a lowered hard limit cannot be raised again
    // without privileges, and it would hamper the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going past this limit raises SIGXFSZ, which by default ends the process. The write fails
        // with EFBIG only if the signal is ignored or handled.
        const struct rlimit limit = {16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        OutputFile out;
        // _exit skips the exit handlers and buffered output copied from the parent. Codes 3 and 4
        // tell a failed open from a wrong result of commit.
        if (out.open("out.bin")) ::_exit(3);
        const std::string block(1 << 16, 'b');
        // 40 blocks of 64 KiB are 2.5 MiB against a limit of 16 KiB. No write is checked here: the
        // error has to be kept until commit reports it.
        for (int k = 0; k < 40; ++k) out.write(block);
        const std::optional<std::string> error = out.commit();
        ::_exit(error && *error == std::strerror(EFBIG) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFileBytes("out.bin"), "earlier");
    // _exit ran no destructor in the child, so the temporary file must have been removed by the
    // calls made before it.
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
}

TEST(OutputTargets, LeftoversOfKilledRunsGoOthersStay) {
    TempFolder folder;
    fs::create_directory("run");
    // The two entries are the access time and the modification time.
    const struct timeval dayAgo[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
    auto make = [&](const std::string& name, bool old) {
        writeFileBytes("run/" + name, "x");
        if (old) ::utimes(("run/" + name).c_str(), dayAgo);
    };
    make(".StarData.txt.q1W2e3.part", true);                // a killed run's: removed
    make(".StarData.txt.r4T5y6.part", false);               // made this very second: kept
    make(".StarData.txt.u7I8o9", true);                     // no suffix: kept
    make(".StarData.txt.u7-8o9.part", true);                // not mkstemp's letters: kept
    make("StarData.txt.a1B2c3.part", true);                 // not hidden: kept
    fs::create_directory("run/.StarData.txt.d1R2r3.part");  // a folder: kept
    ::utimes("run/.StarData.txt.d1R2r3.part", dayAgo);
    {
        OutputFile out;
        ASSERT_FALSE(out.open("run/StarData.txt"));
        out.write("1\r\n");
        ASSERT_FALSE(out.commit());
    }
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator("run"))
        left.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified. Sorted by bytes, "-" comes before "I",
    // which puts u7-8o9 ahead of u7I8o9.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{".StarData.txt.d1R2r3.part", ".StarData.txt.r4T5y6.part",
                                        ".StarData.txt.u7-8o9.part", ".StarData.txt.u7I8o9",
                                        "StarData.txt", "StarData.txt.a1B2c3.part"}));
}

}  // namespace
