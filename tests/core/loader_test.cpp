/*
 * Writes byte strings to the work file in a temporary folder, loads them with Read_DataTXT and
 * compares the resulting scene, the messages and the end flag with what the bytes call for. The
 * scene arrays are parallel: accepted line k fills index k, the Earth follows at index N, and one
 * spare entry closes them at N + 1. A refused load leaves the scene as it was, while a failing
 * entry ends the load part way. The last two tests need no scene: they compare parseRecord with
 * Val bit by bit, and cutAtTabs with a plain search for tabs.
 */
#include "catalogue/loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/guide_files.h"
#include "catalogue/number_text.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// A scene in a fresh current folder, set up as the startup leaves it.
struct LoaderFixture : ::testing::Test {
    // Declared first, so the folder is there before the other members are built and goes after
    // they are destroyed.
    TempFolder folder;
    SceneState state;
    RecordingMessages messages;
    RecordingEnd end;

    // The tests write no file under FileName; their bytes go to WorkFileName, which is the name
    // the loader's messages quote.
    LoaderFixture() {
        setFixedNames(state);
        resetCoreParameters(state);
        state.FileName = "StarData.txt";
    }

    // Can be called several times in one test: the same state is loaded again, while messages and
    // end keep what earlier calls left in them. Tests that load twice therefore count the messages
    // of both loads.
    LoadOutcome loadWorkFile(const std::string& bytes) {
        writeFileBytes(state.WorkFileName, bytes);
        return Read_DataTXT(state, messages, end);
    }
};

// With no accepted line N is 0, so the Earth stands at index 0 and its text is the short one of
// four name lines, without brightness or distance. A file of dollar lines must end up like an
// empty file.
TEST_F(LoaderFixture, NoAcceptedLineLeavesOnlyTheEarth) {
    for (const char* bytes : {"", "$ header\r\n$ remark\r\n"}) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile(bytes));
        EXPECT_EQ(0, state.ActivateLines_SumNumber);
        EXPECT_EQ("Stella: \t \r\nGreek:  \t \r\nName1:   \tEarthPoint\r\nName2: \t \r\n",
                  state.TotalName[0]);
        // Indices 0 to N + 1.
        EXPECT_EQ(2u, state.XtoOperate.size());
        EXPECT_EQ(2u, state.TotalName.size());
    }
}

// The dollar sign stands in the last field, far behind the name, so looking at the start of the
// line would not find it. Two lines stay: the third moves to index 1 and the Earth to index 2.
TEST_F(LoaderFixture, DollarAnywhereDropsTheLineAndLaterLinesMoveUp) {
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile("1\t\t\tFirst\r\n"
                                                "2\t\t\tSecond\t\t\t\t\t\t\t\t\t\tcosts $5\r\n"
                                                "3\t\t\tThird\r\n"));
    ASSERT_EQ(2, state.ActivateLines_SumNumber);
    EXPECT_NE(std::string::npos, state.TotalName[0].find("First"));
    EXPECT_NE(std::string::npos, state.TotalName[1].find("Third"));
    EXPECT_NE(std::string::npos, state.TotalName[2].find("EarthPoint"));
}

// A lone line end is one accepted line, unlike the empty file above, which has none. Its missing
// fields become a single blank in the texts, two blanks for the colour, and 0 for the numbers;
// magnitude 0 at distance 0 gives the brightness 85.5.
TEST_F(LoaderFixture, EmptyLineIsAnObjectAtTheOrigin) {
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile("\r\n"));
    ASSERT_EQ(1, state.ActivateLines_SumNumber);
    EXPECT_EQ(
        "Stella: \t \r\nGreek:  \t \r\nName1:   \t \r\nName2: \t \r\n\r\nAbsoluteBright:\r\n"
        "\t85.5  SolBright\r\nColor:  \t  \r\nDistance:\t0  LightYear\r\nEtc:  \t ",
        state.TotalName[0]);
    EXPECT_EQ(0.0, state.XtoOperate[0]);
}

// Fourteen fields count, from the index to the comment. Each of the four lines departs from that
// in its own way, and a field that is missing must read like one that is blank.
TEST_F(LoaderFixture, FieldCountsAndBlankFields) {
    ASSERT_EQ(LoadOutcome::Loaded,
              loadWorkFile(
                  // 16 fields: the last two are ignored.
                  "1\tbet\tOrion\tRigel\tR2\t5\t14.5\t-8\t-12\t0.13\tB\t8\t860\tnote\textra\t99\r\n"
                  // 5 fields: position, magnitude and distance are 0.
                  "2\tgam\tLyra\tSulafat\tS2\r\n"
                  // Two tabs in a row: a blank Greek letter and a blank distance.
                  "3\t\tCygnus\tDeneb\t\t20\t41.4\t45\t16.8\t1.25\tA\t2\t\t\r\n"
                  // Numbers followed by letters, and text where a number belongs.
                  "4\tx\ty\tz\tw\t12h\tabc\t8.6deg\t\t1\tG\t\t8.6ly\t\r\n"));
    ASSERT_EQ(4, state.ActivateLines_SumNumber);
    EXPECT_NE(std::string::npos, state.TotalName[0].find("Etc:  \tnote"));
    EXPECT_EQ("note", state.Comment[0]);
    EXPECT_DOUBLE_EQ(860, state.Distance[0]);

    // Index 1 is the line of five fields.
    EXPECT_EQ(0.0, state.LongiTude[1]);
    EXPECT_EQ(0.0, state.lAtiTude[1]);
    EXPECT_EQ(0.0, state.Distance[1]);
    EXPECT_EQ("  ", state.Color[1]);
    EXPECT_DOUBLE_EQ(85.5, state.ABS_Bright[1]);

    // The two adjoining tabs must yield a blank field rather than be taken as one separator, or
    // Cygnus would move into the Greek letter's place and each later field with it.
    EXPECT_NE(std::string::npos, state.TotalName[2].find("Greek:  \t \r\n"));
    EXPECT_EQ(0.0, state.Distance[2]);
    EXPECT_EQ(" ", state.Comment[2]);

    // Hours become degrees at 15 each: "12h" reads as 12, the minutes "abc" as 0, so the longitude
    // is 180.
    EXPECT_DOUBLE_EQ(12 * 15, state.LongiTude[3]);
    EXPECT_DOUBLE_EQ(8.6, state.lAtiTude[3]);
    EXPECT_DOUBLE_EQ(8.6, state.Distance[3]);
    // The record holds the Earth entry after a load.
    EXPECT_EQ("EarthPoint", state.record.Name_starJPN);
    EXPECT_EQ(" ", state.record.tmpComment);
    EXPECT_EQ(0.0, state.record.tmpDistance);
}

// The count of 4 shows that a carriage return with its line feed ends one line, not two, since an
// empty line between them would load as an object. It also shows that the last line needs no line
// end.
TEST_F(LoaderFixture, LineEndsOfEveryKind) {
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile("1\t\t\tA\n2\t\t\tB\r3\t\t\tC\r\n4\t\t\tD"));
    ASSERT_EQ(4, state.ActivateLines_SumNumber);
    const char* names[] = {"A", "B", "C", "D"};
    for (int k = 0; k < 4; ++k) {
        // The name is the last field of its line, so a carriage return left over from the cut
        // would stand between it and the expected line end and the search would fail.
        EXPECT_NE(std::string::npos, state.TotalName[std::size_t(k)].find(
                                         std::string("Name1:   \t") + names[k] + "\r\n"));
    }
}

TEST_F(LoaderFixture, ALaterLoadDiscardsEverythingOfTheEarlierOne) {
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile("1\t\t\tA\r\n2\t\t\tB\r\n3\t\t\tC\r\n"));
    // Marks the old entries, because zeros left over from the first load could not be told from
    // fresh ones.
    state.PsetX.assign(state.PsetX.size(), 123.0);
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile("1\t\t\tZ\r\n"));
    EXPECT_EQ(1, state.ActivateLines_SumNumber);
    // One line loaded makes N + 2 = 3 entries.
    EXPECT_EQ(3u, state.PsetX.size());
    for (double x : state.PsetX) EXPECT_EQ(0.0, x);
    // Index 2 held the third line's text after the first load. Now it is the spare entry behind
    // the Earth and must be back at its starting text.
    EXPECT_EQ("0", state.TotalName[2]);
}

// The second line differs from its neighbours only in its name and its magnitude of 2000. The load
// stops there with one message that names the entry, and the third slot still has its starting
// text.
TEST_F(LoaderFixture, FailingEntryStopsTheLoad) {
    EXPECT_EQ(LoadOutcome::Ended, loadWorkFile("1\t\t\tGood\t\t1\t0\t0\t0\t1\tA\t\t10\t\r\n"
                                               "2\t\t\tBad\t\t1\t0\t0\t0\t2000\tA\t\t10\t\r\n"
                                               "3\t\t\tNever\t\t1\t0\t0\t0\t1\tA\t\t10\t\r\n"));
    EXPECT_TRUE(end.ended);
    ASSERT_EQ(1u, messages.messages.size());
    EXPECT_NE(std::string::npos, messages.messages[0].find("Bad"));
    EXPECT_EQ("0", state.TotalName[2]);
}

TEST_F(LoaderFixture, MissingOrUnreadableWorkFileIsReportedAndKeepsTheScene) {
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile("1\t\t\tKept\r\n"));
    std::filesystem::remove(state.WorkFileName);
    EXPECT_EQ(LoadOutcome::Refused, Read_DataTXT(state, messages, end));
    // A folder under the work file's name exists but cannot be read as a file, which is another
    // failure than a missing file and has to give its own reason.
    std::filesystem::create_directory(state.WorkFileName);
    EXPECT_EQ(LoadOutcome::Refused, Read_DataTXT(state, messages, end));
    ASSERT_EQ(2u, messages.messages.size());
    EXPECT_EQ("Cannot read the file \"tmpData.tmp\": No such file or directory",
              messages.messages[0]);
    EXPECT_EQ("Cannot read the file \"tmpData.tmp\": Is a directory", messages.messages[1]);
    // Both refusals came before anything of the old scene was replaced. Unlike a failing entry,
    // they do not set the end flag.
    EXPECT_EQ(1, state.ActivateLines_SumNumber);
    EXPECT_NE(std::string::npos, state.TotalName[0].find("Kept"));
    EXPECT_FALSE(end.ended);
}

// Each bare line feed is one accepted line, so the file holds five more than the limit. The count
// in the message shows that counting goes on beyond the limit and leaves out the dollar line.
TEST_F(LoaderFixture, TooManyLinesAreRefusedWithTheCountAndTheLimit) {
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile("1\t\t\tKept\r\n"));
    std::string bytes;
    bytes.reserve(std::size_t(kMaxAcceptedLines) * 2 + 16);
    for (std::int32_t k = 0; k < kMaxAcceptedLines + 5; ++k) bytes += "\n";
    bytes += "$ not counted\n";
    EXPECT_EQ(LoadOutcome::Refused, loadWorkFile(bytes));
    ASSERT_EQ(1u, messages.messages.size());
    EXPECT_EQ(
        "The file \"tmpData.tmp\" holds 2,000,005 lines to load, more than the 2,000,000 that "
        "can be loaded. Nothing was loaded.",
        messages.messages[0]);
    EXPECT_EQ(1, state.ActivateLines_SumNumber);
    EXPECT_NE(std::string::npos, state.TotalName[0].find("Kept"));
}

TEST_F(LoaderFixture, AMillionLinesLoad) {
    std::string bytes;
    for (int k = 0; k < 1'000'000; ++k) bytes += "1\t\t\t\t\t1\t2\t3\t4\t5\tG\t2\t10\t\n";
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile(bytes));
    EXPECT_EQ(1'000'000, state.ActivateLines_SumNumber);
    EXPECT_NE(std::string::npos, state.TotalName[1'000'000].find("EarthPoint"));
    // All the lines are alike, so the first and the last must come out at the same position,
    // however far apart they are in the arrays.
    EXPECT_DOUBLE_EQ(state.XtoOperate[0], state.XtoOperate[999'999]);
}

TEST_F(LoaderFixture, BadBytesLoadByTheSameRules) {
    std::string bytes;
    // The s suffix makes a std::string of the whole literal; as a plain C string it would end at
    // the first NUL.
    bytes += "1\tnul\0here\tC\tName\0\t\t1\t0\t0\t0\t1\tA\t\t10\t\r\n"s;
    bytes += "2\t\xff\xfe\xc3\x28\tbad utf8\tX\t\t2\t0\t0\t0\t1\tK\t\t10\t\r\n";
    bytes += std::string(10 * 1024 * 1024, '7') + "\r\n";  // a 10 MB line of digits
    bytes += std::string(40, '\t') + "\r\n";               // only tabs
    // The literal is split because a hex escape takes in all hex digits that follow, and the 3
    // would become part of the last byte.
    bytes +=
        "\xef\xbb\xbf"
        "3\t\t\tBOM\r\n";
    ASSERT_EQ(LoadOutcome::Loaded, loadWorkFile(bytes));
    // All five lines are accepted: neither stray bytes nor an index that is no number keeps a line
    // out.
    ASSERT_EQ(5, state.ActivateLines_SumNumber);
    EXPECT_NE(std::string::npos, state.TotalName[0].find("Name1:   \tName\0\r\n"s));
    EXPECT_NE(std::string::npos, state.TotalName[0].find("Greek:  \tnul\0here\r\n"s));
    EXPECT_NE(std::string::npos, state.TotalName[1].find("\xff\xfe\xc3\x28"));
    // Right ascension 2 hours gives 30 degrees, so the bytes that are not valid UTF-8 have not
    // shifted the fields behind them.
    EXPECT_DOUBLE_EQ(30, state.LongiTude[1]);
    // A number of ten million digits is beyond a double: its line is index only, so it loads.
    EXPECT_EQ(0.0, state.Distance[2]);
    EXPECT_EQ(" ", state.Comment[3]);
    EXPECT_FALSE(end.ended);
}

}  // namespace

// The number fields of a parsed line hold exactly what Val reads from them, for the plain
// decimals that take the short way and for everything around its edges.
TEST(ParseRecord, NumberFieldsAreWhatValReads) {
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "+0",
                                      "0.0",
                                      "00012.50",
                                      "-16",
                                      "8.6",
                                      "8.6ly",
                                      ".5",
                                      "5.",
                                      "-.25",
                                      "1.2.3",
                                      "1e3",
                                      "12 34",
                                      " 7",
                                      "&H1F",
                                      "-",
                                      ".",
                                      "+",
                                      "abc",
                                      "999999999999999",
                                      "9999999999999999",
                                      "0.1234567890123456789",
                                      "0.0000000000000000000001",
                                      "1234567.00000000000001",
                                      "0.00000000000000000000012",
                                      "-48.1732645354",
                                      "267.178924259",
                                      "18.483124"};
    std::mt19937_64 random(11);
    for (int k = 0; k < 20000; ++k) {
        std::string text = random() % 4 == 0 ? "-" : "";
        // Up to 8 digits before the point and 13 after it make 21 at most, more than a 64-bit
        // integer can hold. Both counts may be 0, which leaves texts such as "-", "." or nothing,
        // and without a point the two runs join into one integer.
        const int before = int(random() % 9), after = int(random() % 14);
        for (int d = 0; d < before; ++d) text += char('0' + random() % 10);
        if (random() % 5 != 0) text += '.';
        for (int d = 0; d < after; ++d) text += char('0' + random() % 10);
        texts.push_back(text);
    }
    CatalogueRecord rec;
    for (const std::string& text : texts) {
        // The same text in all fourteen fields lets one call check each number field. The record
        // is reused, so a field left unset would show the value of the text before.
        std::vector<std::string_view> fields(14, text);
        parseRecord(rec, fields);
        const double expected = Val(text);
        for (const double got :
             {rec.ReadLineIndex, rec.Longi_Hour, rec.Longi_Minite, rec.lAti_Degree, rec.lAti_Second,
              rec.tmpBrightGrade, rec.tmpDistance}) {
            // Comparing the bytes tells -0 from 0, which == would not.
            ASSERT_EQ(0, std::memcmp(&expected, &got, sizeof got)) << '"' << text << '"';
        }
    }
}

namespace {

// The fields a line is cut into at its tabs, at most `most`, the last of them ending at a tab
// when there are more: what a plain search for each tab in turn gives.
std::vector<std::string_view> cutOneByOne(std::string_view line, std::size_t most) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (fields.size() < most) {
        const std::size_t tab = line.find('\t', start);
        // For "a", tab, "b", tab, "c" and room for two, this gives "a" and "b" and drops the rest.
        // An empty line gives one empty field, and a tab at the end gives an empty field behind
        // it.
        fields.push_back(
            line.substr(start, tab == std::string_view::npos ? line.npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Lines of 0 to 30 tabs with fields of 0 to 40 bytes, so that tabs fall at every place of a
// group of sixteen bytes, at the line's start and end and in the bytes after the last whole
// group, cut into room for 1, 3, 14 and 40 fields.
TEST(CutAtTabs, FieldsAreWhatSearchingEachTabInTurnGives) {
    std::mt19937 random(3);
    for (int n = 0; n < 3000; ++n) {
        std::string line;
        const int tabs = int(random() % 31);
        for (int t = 0; t <= tabs; ++t) {
            if (t > 0) line += '\t';
            // The second factor is 0 for about one field in four, so adjoining tabs are common.
            // Each field has its own letter, repeating after 26, so a cut at the wrong tab shows
            // in the contents compared.
            line.append(random() % 41 * (random() % 4 != 0), char('a' + t % 26));
        }
        for (const std::size_t most : {1u, 3u, 14u, 40u}) {
            std::vector<std::string_view> fields(most);
            // The size passed in is the room there is; the count returned trims the vector to the
            // fields found.
            fields.resize(cutAtTabs(line, fields));
            ASSERT_EQ(fields, cutOneByOne(line, most)) << '"' << line << "\", " << most;
        }
    }
}

}  // namespace
