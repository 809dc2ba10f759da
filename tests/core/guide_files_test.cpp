/*
 * Checks how the two generated guide files, an optional marker file and the user's catalogue
 * become one work file, and what the loader makes of it. The fixture's reset() runs the sequence
 * that matters: the build step writes the guides and joins the work file, and only if that
 * succeeds does the load replace the scene. The tests look at both ends of this path, the bytes on
 * disk and the entries in the scene state. Index arithmetic runs through them: 96 equator lines
 * come first, then 96 galactic lines, so markers and catalogue entries start at 192.
 */
#include "catalogue/guide_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "catalogue/number_text.h"
#include "permissions_bind.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Only the pair CR LF ends a line here; a lone CR or LF stays inside the text and so shows up in a
// comparison. A last piece without CR LF gets a visible suffix, so a missing final line end cannot
// pass as a match: "a\r\n\r\nb" gives "a", "" and "b<no line end>". Empty input gives no lines.
std::vector<std::string> splitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The folder is declared first, so it exists before the constructor body runs and is destroyed
// after the other members.
struct GuideFixture : ::testing::Test {
    TempFolder folder;
    SceneState state;
    RecordingMessages messages;
    RecordingEnd end;

    GuideFixture() {
        setFixedNames(state);
        resetCoreParameters(state);
        // Set after the two set-up calls, so that the catalogue name the tests write to is the one
        // in force.
        state.FileName = "StarData.txt";
    }

    // The file part of a reset: guide files, work file, load.
    LoadOutcome reset() {
        // Returning before the load is what leaves an earlier scene in place when a file cannot be
        // written or read. Refused can therefore come from either stage; the recorded messages
        // tell which.
        if (!MakeGuideDataFileandJoin(state, messages)) return LoadOutcome::Refused;
        return Read_DataTXT(state, messages, end);
    }
};

TEST_F(GuideFixture, EquatorGuideFileHoldsEveryHourAtFourDistances) {
    ASSERT_TRUE(MakeEquAndGLXCrossGuide(state, messages));
    const auto lines = splitCrLf(readFileBytes("EquCross.tmp"));
    ASSERT_EQ(96u, lines.size());
    EXPECT_EQ("\t\tEquator Guide\t\t\t 0\t0\t0\t0\t1\tK\t\t 10\tequ", lines[0]);
    // Hour 5 at 100 ly is line 5 * 4 + 1.
    const auto fields = splitTabs(lines[21]);
    ASSERT_EQ(14u, fields.size());
    EXPECT_EQ(" 5", fields[5]);
    EXPECT_EQ(" 100", fields[12]);
    const char* distances[] = {" 10", " 100", " 1000", " 10000"};
    for (std::size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(k);
        const auto f = splitTabs(lines[k]);
        ASSERT_EQ(14u, f.size());
        EXPECT_EQ(strForm(double(k / 4)), f[5]);
        EXPECT_EQ(distances[k % 4], f[12]);
    }
}

TEST_F(GuideFixture, GalacticGuidePointsFollowTheTiltedCircle) {
    ASSERT_TRUE(MakeEquAndGLXCrossGuide(state, messages));
    const auto lines = splitCrLf(readFileBytes("GlxCross.tmp"));
    ASSERT_EQ(96u, lines.size());
    struct Row {
        int step;
        double ra, dec;
    };
    // Step, right ascension in hours and declination in degrees, a quarter of the circle apart.
    // The values are rounded to four decimals, hence the tolerance of half a unit in the fourth
    // place below.
    const Row rows[] = {
        {0, 12.8502, -62.8366}, {6, -5.1514, -0.0406}, {12, 0.8368, 62.8365}, {18, 6.8458, 0.1218}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        for (int j = 0; j < 4; ++j) {
            const auto f = splitTabs(lines[std::size_t(row.step * 4 + j)]);
            ASSERT_EQ(14u, f.size());
            EXPECT_EQ("Milky Way Guide", f[2]);
            EXPECT_NEAR(row.ra, Val(f[5]), 0.00005);
            EXPECT_NEAR(row.dec, Val(f[7]), 0.00005);
            EXPECT_EQ("", f[9]);
            EXPECT_EQ("N", f[10]);
            EXPECT_EQ("glx", f[13]);
            // Str form: a blank or a minus before the number.
            EXPECT_TRUE(f[5][0] == ' ' || f[5][0] == '-');
        }
    }
    // The right ascension is not brought into 0..24: steps 5 to 11 are negative.
    for (int step = 0; step < 24; ++step) {
        SCOPED_TRACE(step);
        const double ra = Val(splitTabs(lines[std::size_t(step * 4)])[5]);
        // Step 6, for example, is about -5.15 hours, the same direction as 18.85. Wrapping the
        // value would leave the direction alone but change the file's text, and this check would
        // fail.
        if (step >= 5 && step <= 11) {
            EXPECT_LT(ra, 0);
        } else if (step >= 12 && step <= 16) {
            EXPECT_TRUE(ra > 0 && ra < 6);
        } else {
            EXPECT_GT(ra, 6);
        }
    }
}

// The guide files depend on constants only, so both are pinned byte for byte: every number in
// its Str form (" 12.8501739583816", "-.040594512280085"), every field, every CR LF.
TEST_F(GuideFixture, GuideFilesEqualTheirGoldenCopies) {
    ASSERT_TRUE(MakeEquAndGLXCrossGuide(state, messages));
    struct Row {
        const char* written;
        const char* golden;
    };
    for (const Row row :
         {Row{"EquCross.tmp", "EquCross.golden"}, Row{"GlxCross.tmp", "GlxCross.golden"}}) {
        SCOPED_TRACE(row.written);
        const std::string want = readFileBytes(testDataPath(row.golden));
        const std::string got = readFileBytes(row.written);
        const auto wantLines = splitCrLf(want);
        const auto gotLines = splitCrLf(got);
        ASSERT_EQ(96u, wantLines.size());
        ASSERT_EQ(wantLines.size(), gotLines.size());
        // Comparing line by line first names the line that differs; the whole-file check after it
        // uses EXPECT_TRUE so that a failure does not print both files.
        for (std::size_t k = 0; k < wantLines.size(); ++k) {
            EXPECT_EQ(wantLines[k], gotLines[k]) << "line " << k + 1;
        }
        EXPECT_TRUE(want == got) << "the files differ";
    }
}

// The second reset finds the files of the first still there, so appending instead of replacing
// would show as doubled contents. An empty catalogue is enough, since it still loads.
TEST_F(GuideFixture, TwoResetsWriteIdenticalGuideFiles) {
    writeFileBytes("StarData.txt", "");
    ASSERT_EQ(LoadOutcome::Loaded, reset());
    const std::string equ = readFileBytes("EquCross.tmp");
    const std::string glx = readFileBytes("GlxCross.tmp");
    ASSERT_EQ(LoadOutcome::Loaded, reset());
    EXPECT_EQ(equ, readFileBytes("EquCross.tmp"));
    EXPECT_EQ(glx, readFileBytes("GlxCross.tmp"));
}

// A missing marker file is reported but does not stop the reset. The header line reaches the work
// file yet makes no entry, so the count stays at 2 * 96 = 192, and the Earth sits at index 192,
// one past the counted entries.
TEST_F(GuideFixture, EmptyCatalogueWithoutMarkersGivesTheGuidesAndTheEarth) {
    writeFileBytes("StarData.txt", "$ only a header\r\n");
    ASSERT_EQ(LoadOutcome::Loaded, reset());
    ASSERT_EQ(std::vector<std::string>{"stella file is no exists"}, messages.messages);
    const std::string work = readFileBytes("tmpData.tmp");
    EXPECT_EQ(readFileBytes("EquCross.tmp") + readFileBytes("GlxCross.tmp") + "$ only a header\r\n",
              work);
    EXPECT_EQ(192, state.ActivateLines_SumNumber);
    for (int k = 0; k < 96; ++k) EXPECT_EQ("equ", state.Comment[std::size_t(k)]);
    for (int k = 96; k < 192; ++k) EXPECT_EQ("glx", state.Comment[std::size_t(k)]);
    EXPECT_NE(std::string::npos, state.TotalName[192].find("EarthPoint"));
    // Entry 0 is hour 0 at 10 ly; entry 5 is hour 1 at 100 ly.
    EXPECT_NEAR(0.1, state.XtoOperate[0], 1e-12);
    EXPECT_NEAR(15.0, state.LongiTude[5], 1e-12);
    // 100 light years are one scene unit, so 10 gave 0.1 above. Hour 1 lies 15 degrees off the X
    // axis, so the length is taken from X and Y together.
    EXPECT_NEAR(1.0, std::hypot(state.XtoOperate[5], state.YtoOperate[5]), 1e-12);
}

TEST_F(GuideFixture, WorkFileJoinsGuidesMarkersAndTheCatalogue) {
    // The line ends are mixed on purpose: LF and none in the markers, CR LF and a lone CR in the
    // catalogue.
    const std::string markers =
        "1\t\tSagittarius\tCentre\t\t17\t45.6\t-28\t-56\t\tN\t\t26000\tstella, far\n"
        "2\t\t\tPole\t\t12\t51.4\t27\t8\t\t\t\t\tstella";
    const std::string catalogue =
        "$ index,greek,...\r\n"
        "1,alp,Canis Major,Sirius,,6,45,-16,-43,-1.46,A,1,8.6,\r\n"
        "\r\n"
        "2\tbet\tOrion\tRigel, the foot\t\t5\t14.5\t-8\t-12\t0.13\tB\t8\t860\t\r";
    writeFileBytes("Stella.txt", markers);
    writeFileBytes("StarData.txt", catalogue);
    ASSERT_EQ(LoadOutcome::Loaded, reset());
    EXPECT_TRUE(messages.messages.empty());
    const auto lines = splitCrLf(readFileBytes("tmpData.tmp"));
    ASSERT_EQ(192u + 2 + 4, lines.size());
    // Markers are copied as they are, commas included; every line now ends with CR LF.
    EXPECT_EQ("1\t\tSagittarius\tCentre\t\t17\t45.6\t-28\t-56\t\tN\t\t26000\tstella, far",
              lines[192]);
    EXPECT_EQ("2\t\t\tPole\t\t12\t51.4\t27\t8\t\t\t\t\tstella", lines[193]);
    // Catalogue commas become tabs; the "$" line is copied and dropped only by the load.
    EXPECT_EQ("$ index\tgreek\t...", lines[194]);
    EXPECT_EQ("1\talp\tCanis Major\tSirius\t\t6\t45\t-16\t-43\t-1.46\tA\t1\t8.6\t", lines[195]);
    EXPECT_EQ("", lines[196]);
    EXPECT_EQ("2\tbet\tOrion\tRigel\t the foot\t\t5\t14.5\t-8\t-12\t0.13\tB\t8\t860\t", lines[197]);

    ASSERT_EQ(192 + 2 + 3, state.ActivateLines_SumNumber);
    EXPECT_EQ("stella, far", state.Comment[192]);
    // 6 h 45 min is 6.75 hours, at 15 degrees each. The blank line at entry 195 still counts, with
    // distance 0.
    EXPECT_DOUBLE_EQ(101.25, state.LongiTude[194]);
    EXPECT_DOUBLE_EQ(8.6, state.Distance[194]);
    EXPECT_EQ(0.0, state.Distance[195]);
    // The comma in Rigel's name shifted every later field of its line by one.
    EXPECT_NE(std::string::npos, state.TotalName[196].find("Name2: \t the foot\r\n"));
    // The hour field is now empty and 5 is read as minutes, giving 1.25 degrees. Likewise 14.5 is
    // read as degrees with -8 as minutes, 8 as the distance and 860 as the comment.
    EXPECT_DOUBLE_EQ(5.0 / 60 * 360 / 24, state.LongiTude[196]);
    EXPECT_DOUBLE_EQ(14.5 + -8.0 / 60, state.lAtiTude[196]);
    EXPECT_DOUBLE_EQ(8, state.Distance[196]);
    EXPECT_EQ("860", state.Comment[196]);
    // The user's files are only read.
    EXPECT_EQ(markers, readFileBytes("Stella.txt"));
    EXPECT_EQ(catalogue, readFileBytes("StarData.txt"));
}

// Quotes give no protection: a comma between them becomes a tab as well. Both forms are checked,
// the one returning a new text and the one changing a buffer in place.
TEST(CummaToTab, TurnsEveryCommaIntoATab) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"", ""}, {"a,b,,c,", "a\tb\t\tc\t"}, {"\"x,y\"", "\"x\ty\""}, {"no commas", "no commas"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(row.out, CummaToTab(row.in));
        std::string inPlace = row.in;
        CummaToTab(inPlace.data(), inPlace.size());
        EXPECT_EQ(row.out, inPlace);
    }
    // Long texts go through many bytes at a time: commas at every offset of a block, at both
    // ends, and a length that leaves a part block over.
    std::string text, want;
    for (int k = 0; k < 203; ++k) {
        // Steps of 7 share no factor with a power of two, so the commas reach every offset of such
        // a block. Index 202 is named because neither pattern puts a comma on the last byte.
        const bool comma = k % 7 == 0 || k % 31 == 30 || k == 202;
        text += comma ? ',' : char('a' + k % 26);
        want += comma ? '\t' : char('a' + k % 26);
    }
    EXPECT_EQ(want, CummaToTab(text));
    CummaToTab(text.data(), text.size());
    EXPECT_EQ(want, text);
}

// The first reset leaves 192 guide entries and "First". Each blocked reset then offers a different
// catalogue with two entries, so an unchanged count and name show that the load never touched the
// scene.
TEST_F(GuideFixture, FilesThatCannotBeWrittenOrReadStopTheResetAndKeepTheScene) {
    writeFileBytes("StarData.txt", "1\t\t\tFirst\r\n");
    ASSERT_EQ(LoadOutcome::Loaded, reset());
    ASSERT_EQ(193, state.ActivateLines_SumNumber);
    struct Row {
        const char* folderName;  // a folder that stands where a file must be written or read
        const char* message;
    };
    const Row rows[] = {
        {"EquCross.tmp", "Cannot write the file \"EquCross.tmp\": Is a directory"},
        {"GlxCross.tmp", "Cannot write the file \"GlxCross.tmp\": Is a directory"},
        {"tmpData.tmp", "Cannot write the file \"tmpData.tmp\": Is a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folderName);
        messages.messages.clear();
        // Takes away the file left by the earlier reset, as a folder cannot be created under a
        // name in use.
        fs::remove(row.folderName);
        fs::create_directory(row.folderName);
        writeFileBytes("StarData.txt", "1\t\t\tSecond\r\n2\t\t\tThird\r\n");
        EXPECT_EQ(LoadOutcome::Refused, reset());
        ASSERT_FALSE(messages.messages.empty());
        // Only the last message is compared, because the notice about the absent marker file may
        // come before it.
        EXPECT_EQ(row.message, messages.messages.back());
        EXPECT_EQ(193, state.ActivateLines_SumNumber);
        EXPECT_NE(std::string::npos, state.TotalName[192].find("First"));
        // The folder must go again, or the next row would stop at this name instead of its own.
        fs::remove(row.folderName);
    }
    EXPECT_FALSE(end.ended);
}

// Two resets show that the first neither removes the folder nor changes how the second treats it.
// The file inside must be neither joined nor altered.
TEST_F(GuideFixture, MarkerFolderCountsAsNoMarkerFile) {
    fs::create_directory("Stella.txt");
    writeFileBytes("Stella.txt/Inside.txt", "1\t\t\tNotAMarker\r\n");
    writeFileBytes("StarData.txt", "1\t\t\tFirst\r\n");
    for (int resetNumber = 1; resetNumber <= 2; ++resetNumber) {
        SCOPED_TRACE(resetNumber);
        messages.messages.clear();
        ASSERT_EQ(LoadOutcome::Loaded, reset());
        // Reported at every reset as a missing marker file; the catalogue follows the guides.
        EXPECT_EQ(std::vector<std::string>{"stella file is no exists"}, messages.messages);
        EXPECT_EQ(
            readFileBytes("EquCross.tmp") + readFileBytes("GlxCross.tmp") + "1\t\t\tFirst\r\n",
            readFileBytes("tmpData.tmp"));
        EXPECT_EQ(193, state.ActivateLines_SumNumber);
        EXPECT_NE(std::string::npos, state.TotalName[192].find("First"));
    }
    EXPECT_TRUE(fs::is_directory("Stella.txt"));
    EXPECT_EQ("1\t\t\tNotAMarker\r\n", readFileBytes("Stella.txt/Inside.txt"));
    EXPECT_FALSE(end.ended);
}

// Unlike the optional marker file, the catalogue is required: a folder under its name makes the
// build step fail.
TEST_F(GuideFixture, CatalogueThatIsAFolderIsReported) {
    fs::create_directory("StarData.txt");
    EXPECT_FALSE(MakeGuideDataFileandJoin(state, messages));
    EXPECT_EQ("Cannot read the file \"StarData.txt\": Is a directory", messages.messages.back());
}

TEST_F(GuideFixture, UnreadableCatalogueIsReportedWithTheSystemsReason) {
    writeFileBytes("StarData.txt", "1\t\t\tSecret\r\n");
    fs::permissions("StarData.txt", fs::perms::none);
    PermissionsBind permissions;  // root too
    // Root normally passes over permission bits, so without a working bind the file could be read
    // and the expected refusal would not come.
    ASSERT_TRUE(permissions.works());
    EXPECT_FALSE(MakeGuideDataFileandJoin(state, messages));
    EXPECT_EQ("Cannot read the file \"StarData.txt\": Permission denied", messages.messages.back());
}

}  // namespace
