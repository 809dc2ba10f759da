// Runs the built catalogue converter (starview_convert) as a separate process on small
// hand-made source files and on the shared Hipparcos-derived catalogue.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/converter_run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace converter_run;

// The whole text must be one number: from_chars skips no leading spaces and takes no plus sign, so
// " 3.62", "+1.7" and an empty text each record a failure. The test still goes on, with 0 where
// nothing could be parsed.
double number(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << "not a number: " << text;
    return value;
}

// Keeps the leading tab, so "12\tα" becomes "\tα". A line with no tab at all makes substr throw,
// because find then returns npos.
std::string withoutIndex(const std::string& line) { return line.substr(line.find('\t')); }

// Source lines in the Hipparcos-derived fixed-width layout: real lines of the catalogue and a
// few altered ones (a tie in magnitude, a negative parallax with a comma and "$" in the name,
// a CR LF line end, blank and unknown spectral classes).
const std::string FixtureSource =
    "# A comment line\n"
    "#  RA        DEC      pmRA     pmDEC  plx      mag  BV SpT b? dV   vper, genetive name, long "
    "name\n"
    "064508.92 -164258.0 -000546.0-001223.100379.2 -1.4400.01A0 1            , alp CMa, Sirius\n"
    "053200.40 -001756.7 +000001.7+000000.600003.6 02.25-0.17O9 1 0.10   0.00, del Ori, Mintaka\n"
    "034909.74 +240312.3 +000017.8-000044.700008.6 03.62-0.07B8 1            ,        , Atlas\n"
    "044950.41 +065740.6 +000463.4+000011.600124.6 03.1900.48F6 0            , pi 3Ori\n"
    "052145.75 -002256.9 +000000.5+000001.700002.5 03.19-0.17B2 0\n"
    "\n"
    "144614.92 +015334.4 -000116.0-000021.800025.4 03.73-0.01A0 0            , 109 Vir\n"
    "111811.24 +313150.8 +000000.0+000000.000000.0 03.7900.61G0 0            , xi  UMa\n"
    "211549.43 +051452.3 +000059.6-000094.3-0002.0 03.9200.55G0 0            , alp Equ, "
    "Kit,al$pha\r\n"
    "144339.44 -351025.1 -000060.9-000176.800015.9 04.0601.36K3 0            , c  1Cen\n"
    "080814.42 -610437.4 +000075.3+000190.200008.8 06.7700.65   1\n"
    "010315.77 -261048.4 +000093.9-000064.100008.3 08.0000.97K? 0";

// The fields after the index that each fixture star must get, in source order.
const std::vector<std::vector<std::string>> FixtureFields = {
    {"α", "Canis Major", "Sirius", "alp CMa", "6", "45.1487", "-16", "-42.9667", "-1.44", "A", "0",
     "8.6", "B-V 0.01"},
    {"δ", "Orion", "Mintaka", "del Ori", "5", "32.0067", "-0", "-17.945", "2.25", "O", "9",
     "905.99", "B-V -0.17"},
    {"", "", "Atlas", "J034909.7+240312", "3", "49.1623", "24", "3.205", "3.62", "B", "8", "379.25",
     "B-V -0.07"},
    {"π3", "Orion", "", "pi 3Ori", "4", "49.8402", "6", "57.6767", "3.19", "F", "6", "26.18",
     "B-V 0.48"},
    {"", "", "", "J052145.7-002256", "5", "21.7625", "-0", "-22.9483", "3.19", "B", "2", "1304.62",
     "B-V -0.17"},
    {"", "Virgo", "", "109 Vir", "14", "46.2487", "1", "53.5733", "3.73", "A", "0", "128.41",
     "B-V -0.01"},
    {"ξ", "Ursa Major", "", "xi  UMa", "11", "18.1873", "31", "31.8467", "3.79", "G", "0", "",
     "B-V 0.61"},
    {"α", "Equuleus", "Kit al pha", "alp Equ", "21", "15.8238", "5", "14.8717", "3.92", "G", "0",
     "", "B-V 0.55"},
    {"", "Centaurus", "", "c  1Cen", "14", "43.6573", "-35", "-10.4183", "4.06", "K", "3", "205.13",
     "B-V 1.36"},
    {"", "", "", "J080814.4-610437", "8", "8.2403", "-61", "-4.6233", "6.77", "", "", "370.63",
     "B-V 0.65"},
    {"", "", "", "J010315.7-261048", "1", "3.2628", "-26", "-10.8067", "8", "K", "", "392.96",
     "B-V 0.97"},
};

// Takes a position counted from 0. Each field is preceded by its tab, so the result begins with
// one and a caller only has to put the index number in front to get a full output line of 14
// fields.
std::string fixtureLine(std::size_t star) {
    std::string line;
    for (const std::string& field : FixtureFields[star]) line += "\t" + field;
    return line;
}

// Converts the fixture with the given options and returns the output's lines.
std::vector<std::string> convertFixture(const std::vector<std::string>& options) {
    // The names are relative because the converter runs in the current folder. Both files are
    // written anew on each call, so a test may convert several times in one folder.
    writeFileBytes("source.dat", FixtureSource);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "out.txt", "source.dat"});
    const RunResult run = runConverter(args);
    // An EXPECT, since the fatal ASSERT macros can only be used in functions that return void.
    // After a failed run the caller still gets lines and has to check their count before indexing
    // them.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    bool onlyCrLf = false;
    std::vector<std::string> lines = splitCrLf(readFileBytes("out.txt"), onlyCrLf);
    EXPECT_TRUE(onlyCrLf);
    return lines;
}

// The expected values follow from the source columns. For Sirius, 06h45m08.92s gives hour 6 and 45
// + 8.92/60 = 45.1487 minutes, -16 42 58.0 gives -16 and -42.9667, and a parallax of 379.2 gives
// 3261.56/379.2 = 8.6. Trailing zeros are dropped, so magnitude 8.00 becomes "8".
TEST(Converter, FixtureStarsGetTheirFourteenFields) {
    // Has to come first in the test body: without a converter it skips and returns from the test,
    // while runConverter would give exit code -1 and fail every check on it.
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::vector<std::string> lines = convertFixture({});
    // Comment lines and the empty line of the source must yield no output, which leaves 11 lines.
    // The check is fatal because the loop indexes FixtureFields by line.
    ASSERT_EQ(lines.size(), FixtureFields.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("star " + std::to_string(i + 1) + ": " + lines[i]);
        std::vector<std::string> expected = FixtureFields[i];
        // The index is not part of FixtureFields, since it depends on which stars are kept. With
        // no filter it is simply the position counted from 1.
        expected.insert(expected.begin(), std::to_string(i + 1));
        EXPECT_EQ(splitTabs(lines[i]), expected);
    }
}

TEST(Converter, FiltersSelectStarsAndKeepFileOrder) {
    REQUIRE_CONVERTER();
    struct Case {
        std::vector<std::string> options;
        std::vector<std::size_t> stars;  // 1-based positions among the fixture's stars
    };
    // The cases also fix the order of the filters. With --require-parallax and --brightest 7,
    // stars 7 and 8 (parallax 0.0 and -2.0) go first and the seven brightest are taken from the
    // rest, which lets star 9 in. Taking the brightest first would choose star 7 at 3.79 and leave
    // only six after the parallax filter.
    const std::vector<Case> cases = {
        {{"--max-mag", "3.62"}, {1, 2, 4, 5}},  // strictly brighter than 3.62
        {{"--max-mag", "-2"}, {}},
        {{"--require-parallax"}, {1, 2, 3, 4, 5, 6, 9, 10, 11}},
        {{"--brightest", "3"}, {1, 2, 4}},        // tie at 3.19: the earlier line wins
        {{"--brightest", "5"}, {1, 2, 3, 4, 5}},  // file order, not brightness order
        {{"--brightest", "0"}, {}},
        {{"--brightest", "100"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {{"--require-parallax", "--brightest", "7"}, {1, 2, 3, 4, 5, 6, 9}},
        {{"--max-mag", "3.8", "--require-parallax"}, {1, 2, 3, 4, 5, 6}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& option : c.options) name += option + " ";
        SCOPED_TRACE(name);
        const std::vector<std::string> lines = convertFixture(c.options);
        // An empty selection is a valid result: convertFixture expects exit code 0 for it too, and
        // the list then has no lines. A wrong count ends the whole test, so the cases after it do
        // not run.
        ASSERT_EQ(lines.size(), c.stars.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Kept stars are numbered anew without gaps. For {1, 2, 4} the third line must be "3"
            // followed by the fields of the fourth star, fixtureLine(3).
            EXPECT_EQ(lines[i], std::to_string(i + 1) + fixtureLine(c.stars[i] - 1));
        }
    }
}

TEST(Converter, HeaderLineHoldsDollarAndNamesFourteenColumns) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::vector<std::string> lines = convertFixture({"--header", "--brightest", "2"});
    // The header comes on top of the two stars that --brightest asks for; it does not count as one
    // of them.
    ASSERT_EQ(lines.size(), 3u);
    // The "$" has to stay unique to the header. That is why the fixture puts one into a star name,
    // "Kit,al$pha", which must come out as "Kit al pha".
    EXPECT_NE(lines[0].find('$'), std::string::npos);
    EXPECT_EQ(splitTabs(lines[0]).size(), 14u);
    // Numbering starts at 1 on the first star line, not on the header.
    EXPECT_EQ(lines[1], std::to_string(1) + fixtureLine(0));
    EXPECT_EQ(lines[2], std::to_string(2) + fixtureLine(1));
}

TEST(Converter, BadCommandLinesAndInputsFailWithAMessage) {
    REQUIRE_CONVERTER();
    struct Case {
        std::vector<std::string> args;
        // Text that standard error must contain, mostly the offending argument itself, so that a
        // failure for another reason does not pass for the expected one.
        std::string messagePart;
    };
    const std::vector<Case> cases = {
        {{}, "no input"},
        {{"-o", "out.txt", "missing.dat"}, "missing.dat"},
        {{"--frobnicate", "-o", "out.txt", "source.dat"}, "--frobnicate"},
        {{"--max-mag", "abc", "-o", "out.txt", "source.dat"}, "abc"},
        {{"-o", "out.txt", "source.dat", "--max-mag"}, "--max-mag"},
        {{"--brightest", "-3", "-o", "out.txt", "source.dat"}, "-3"},
        {{"--brightest", "2.5", "-o", "out.txt", "source.dat"}, "2.5"},
        {{"-o", "out.txt", "source.dat", "source.dat"}, "more than one"},
        {{"-o", "no-such-folder/out.txt", "source.dat"}, "no-such-folder/out.txt"},
    };
    TempFolder folder;
    // The source is present and valid, so the cases that name it can only fail through their
    // options, a repeated input or the output path.
    writeFileBytes("source.dat", FixtureSource);
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& arg : c.args) name += arg + " ";
        SCOPED_TRACE(name);
        const RunResult run = runConverter(c.args);
        // runConverter also reports -1 when the process did not exit normally, which satisfies
        // this check, so the message check that follows is needed to tie the failure to its cause.
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.errors.find(c.messagePart), std::string::npos) << run.errors;
        // The cases share one folder, so an output file left by one of them would make this check
        // fail for the later ones as well.
        EXPECT_FALSE(fs::exists("out.txt"));
    }
}

// A line of the Hipparcos-derived list that does not fit its columns is skipped, counted and
// named with its line number; the other stars are written as without it.
TEST(Converter, ABrokenHipparcosLineIsSkippedAndNamed) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    std::string broken = FixtureSource;
    // The replacement has the same 9 characters as the original, so the columns behind it stay in
    // place and only the right ascension is damaged. If the fixture loses this text, find returns
    // npos and replace throws.
    broken.replace(broken.find("064508.92"), 9, "06h45m08s");  // Sirius, line 3
    // Again the same width, 19 characters. Only one digit of the declination seconds becomes a
    // letter.
    broken.replace(broken.find("052145.75 -002256.9"), 19, "052145.75 -00225x.9");  // line 7
    writeFileBytes("broken.dat", broken);
    const RunResult run = runConverter({"-o", "out.txt", "broken.dat"});
    // Some unreadable rows are no failure as long as other lines fit; they are only reported on
    // standard error.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find("broken.dat:3:"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("broken.dat:7:"), std::string::npos) << run.errors;
    // Comment lines and the empty line are not rows and must not add to this count.
    EXPECT_NE(run.errors.find("2 rows unreadable"), std::string::npos) << run.errors;
    bool onlyCrLf = false;
    const std::vector<std::string> lines = splitCrLf(readFileBytes("out.txt"), onlyCrLf);
    ASSERT_EQ(lines.size(), FixtureFields.size() - 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t star = i < 3 ? i + 1 : i + 2;  // Sirius and the fifth star left out
        SCOPED_TRACE(star);
        EXPECT_EQ(lines[i], std::to_string(i + 1) + fixtureLine(star));
    }

    // A file of which no line fits is no such list: no output.
    writeFileBytes("noise.dat", "# comment\nnot a star at all\nnor this\n");
    // The output has its own name because out.txt already exists from the run above and would
    // spoil the check for a missing file.
    const RunResult noise = runConverter({"-o", "noise.txt", "noise.dat"});
    EXPECT_NE(noise.exitCode, 0);
    EXPECT_FALSE(fs::exists("noise.txt"));
}

// Columns of the shared source file, read independently of the converter.
struct SourceStar {
    double magnitude;
    // The raw source value. Zero and negative values do occur and mean that the star gets no
    // distance.
    double parallax;
};

// Returns the stars in file order and leaves none out, so that entry i can be paired with line i
// of a full conversion. Only comment lines and empty lines are passed over, as in the converter.
std::vector<SourceStar> readSourceStars() {
    std::vector<SourceStar> stars;
    std::string bytes = readFileBytes(sharedDataPath("hipparcos-stars.dat"));
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        // The view points into bytes, which must stay unchanged while lines are read. A last line
        // without a line feed ends at the end of the file, and start then moves past it and stops
        // the loop.
        std::string_view line(bytes.data() + start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // Columns counted from 0: the parallax takes 38 to 44 and the magnitude 45 to 50, with no
        // space between them, so the line can't be split at blanks. In Sirius's line they read
        // "00379.2" and " -1.44". The padding has to be removed because number() rejects leading
        // spaces, while leading zeros do no harm.
        std::string_view mag = line.substr(45, 6);
        while (mag.front() == ' ') mag.remove_prefix(1);
        stars.push_back({number(mag), number(line.substr(38, 7))});
    }
    return stars;
}

// Compares byte for byte, so any change to the converter's output format, or to the options used
// here, calls for a new examples/StarData.txt.
TEST(Converter, BundledSampleIsReproducible) {
    REQUIRE_SHARED_DATA();
    TempFolder folder;
    const RunResult run =
        runConverter({"--header", "--max-mag", "4.5", "--require-parallax", "-o", "StarData.txt",
                      sharedDataPath("hipparcos-stars.dat").string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::string sample = readFileBytes(sourcePath("examples/StarData.txt"));
    // Without this, an empty sample would equal an empty output and the test would pass.
    ASSERT_FALSE(sample.empty());
    // Compares inside EXPECT_TRUE so that a difference prints the short message rather than both
    // files in full.
    EXPECT_TRUE(readFileBytes("StarData.txt") == sample)
        << "examples/StarData.txt differs from a fresh conversion";
}

TEST(Converter, BundledSampleHoldsEveryBrightStarWithAParallax) {
    REQUIRE_SHARED_DATA();
    // Counted from the source columns alone, with the same limits as the sample's options:
    // strictly brighter than 4.5 and a parallax above zero. An error in the converter's own
    // filters thus can't hide itself.
    std::size_t expectedStars = 0;
    for (const SourceStar& star : readSourceStars())
        if (star.magnitude < 4.5 && star.parallax > 0) ++expectedStars;

    bool onlyCrLf = false;
    const std::vector<std::string> lines =
        splitCrLf(readFileBytes(sourcePath("examples/StarData.txt")), onlyCrLf);
    EXPECT_TRUE(onlyCrLf);
    // 907 stars and the header line.
    ASSERT_EQ(lines.size(), 908u);
    EXPECT_EQ(lines.size(), expectedStars + 1);
    EXPECT_NE(lines[0].find('$'), std::string::npos);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i]);
        // 13 tabs make 14 fields, in the header as well. Being fatal, it also guards the field
        // accesses below.
        ASSERT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 13);
        if (i == 0) continue;
        EXPECT_EQ(lines[i].find('$'), std::string::npos);
        const std::vector<std::string> fields = splitTabs(lines[i]);
        EXPECT_EQ(fields[0], std::to_string(i));
        EXPECT_LT(number(fields[9]), 4.5);
        // An empty distance fails here too, because number() accepts no empty text.
        EXPECT_GT(number(fields[12]), 0.0);
        // The last field can carry keywords, as "stella" does in the marker file, so the comment
        // of an ordinary star must not contain one by accident.
        for (const char* keyword : {"guide", "equ", "glx", "stella"})
            EXPECT_EQ(fields[13].find(keyword), std::string::npos) << keyword;
    }
}

// Fields 1..13 of named stars under the full conversion.
TEST(Converter, KnownStarsOfTheFullCatalogue) {
    REQUIRE_SHARED_DATA();
    struct Case {
        std::string designation;
        std::vector<std::string> fields;  // 1..12; the comment is checked for keywords only
    };
    const std::vector<Case> cases = {
        {"alp CMa",
         {"α", "Canis Major", "Sirius", "alp CMa", "6", "45.1487", "-16", "-42.9667", "-1.44", "A",
          "0", "8.6"}},
        // South of the equator by less than a degree: both parts negative.
        {"del Ori",
         {"δ", "Orion", "Mintaka", "del Ori", "5", "32.0067", "-0", "-17.945", "2.25", "O", "9",
          "905.99"}},
        {"zet2Aqr",
         {"ζ2", "Aquarius", "", "zet2Aqr", "22", "28.8318", "-0", "-1.1983", "3.65", "F", "3",
          "103.54"}},
        {"alp1Cen",
         {"α1", "Centaurus", "Rigel Kentaurus", "alp1Cen", "14", "39.6083", "-60", "-50.0383",
          "-0.01", "G", "2", "4.4"}},
        {"alp Lyr",
         {"α", "Lyra", "Vega", "alp Lyr", "18", "36.939", "38", "47.0217", "0.03", "A", "0",
          "25.3"}},
        // A parallax of 0 in the source: no distance.
        {"xi  UMa",
         {"ξ", "Ursa Major", "", "xi  UMa", "11", "18.1873", "31", "31.8467", "3.79", "G", "0",
          ""}},
        {"109 Vir",
         {"", "Virgo", "", "109 Vir", "14", "46.2487", "1", "53.5733", "3.73", "A", "0", "128.41"}},
    };
    TempFolder folder;
    // No header and no filters, so line i holds star i + 1 and every source star has exactly one
    // line.
    const RunResult run =
        runConverter({"-o", "all.txt", sharedDataPath("hipparcos-stars.dat").string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    bool onlyCrLf = false;
    const std::vector<std::string> lines = splitCrLf(readFileBytes("all.txt"), onlyCrLf);
    EXPECT_TRUE(onlyCrLf);
    ASSERT_EQ(lines.size(), 125982u);

    // Every star without a usable parallax, and only those, has an empty distance.
    const std::vector<SourceStar> source = readSourceStars();
    // The loop pairs both lists by position, which only makes sense when they are equally long.
    ASSERT_EQ(source.size(), lines.size());
    // One slot for each case, holding the fields of the star with that designation. A slot that
    // stays empty means the star was not found.
    std::vector<std::vector<std::string>> named(cases.size());
    std::size_t withoutDistance = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = splitTabs(lines[i]);
        ASSERT_EQ(fields.size(), 14u) << lines[i];
        EXPECT_EQ(fields[0], std::to_string(i + 1));
        for (std::size_t k = 0; k < cases.size(); ++k)
            if (fields[4] == cases[k].designation) named[k] = fields;
        // Checks both directions at once: a parallax of zero or less must leave the distance
        // empty, and a positive one must fill it.
        EXPECT_EQ(fields[12].empty(), !(source[i].parallax > 0)) << lines[i];
        if (fields[12].empty()) ++withoutDistance;
        EXPECT_EQ(fields[13].find_first_of("$"), std::string::npos);
        for (const char* keyword : {"guide", "equ", "glx", "stella"})
            ASSERT_EQ(fields[13].find(keyword), std::string::npos) << lines[i];
    }
    EXPECT_EQ(withoutDistance, 1374u);

    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].designation);
        // Has to be fatal, since the iterators below would run past the end of an empty slot.
        ASSERT_EQ(named[k].size(), 14u) << "star not found";
        // Compares fields 1 to 12. The index is left out because it only tells the star's place in
        // the file, and the comment was checked in the loop.
        EXPECT_EQ(std::vector<std::string>(named[k].begin() + 1, named[k].begin() + 13),
                  cases[k].fields);
    }
}

TEST(Converter, BrightestKeepsTheLargestLoadableCatalogue) {
    REQUIRE_SHARED_DATA();
    TempFolder folder;
    const std::string source = sharedDataPath("hipparcos-stars.dat").string();
    // The unfiltered conversion serves as the reference against which the selection is compared.
    ASSERT_EQ(runConverter({"-o", "all.txt", source}).exitCode, 0);
    const RunResult run = runConverter({"--brightest", "32765", "-o", "some.txt", source});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    bool onlyCrLf = false;
    const std::vector<std::string> all = splitCrLf(readFileBytes("all.txt"), onlyCrLf);
    const std::vector<std::string> some = splitCrLf(readFileBytes("some.txt"), onlyCrLf);
    EXPECT_TRUE(onlyCrLf);
    ASSERT_EQ(some.size(), 32765u);

    // Starts far below the magnitudes of stars, so the first line replaces it. Larger magnitudes
    // are fainter, hence the maximum.
    double faintestKept = -100;
    for (const std::string& line : some)
        faintestKept = std::max(faintestKept, number(splitTabs(line)[9]));
    // The kept stars are the full conversion's lines in file order; every star brighter than
    // the faintest kept one is kept, and of the stars at that magnitude the earliest are kept.
    std::size_t next = 0;
    bool skippedAtLimit = false;
    for (const std::string& line : all) {
        const double magnitude = number(splitTabs(line)[9]);
        // The index is cut off because the same star is numbered differently in the two files. The
        // bound is tested first, since next reaches the end of the list once the last kept star is
        // found.
        const bool kept = next < some.size() && withoutIndex(some[next]) == withoutIndex(line);
        if (kept) {
            EXPECT_EQ(some[next].substr(0, some[next].find('\t')), std::to_string(next + 1));
            ++next;
        }
        if (magnitude < faintestKept) {
            EXPECT_TRUE(kept) << line;
        } else if (magnitude > faintestKept) {
            EXPECT_FALSE(kept) << line;
        }
        // Exact comparison of doubles works here because equal magnitudes are parsed from the same
        // text. Once one star at the limit has been left out, no later one at that magnitude may
        // be kept.
        if (magnitude == faintestKept) {
            if (!kept) skippedAtLimit = true;
            EXPECT_FALSE(kept && skippedAtLimit) << "a later tie was kept: " << line;
        }
    }
    // A kept line that was altered, or that stands out of file order, is never matched, so next
    // would stop there and fall short of the size.
    EXPECT_EQ(next, some.size());
}

// Needs neither the converter nor the shared catalogue, as it only reads a file from the source
// tree, and so it is never skipped.
TEST(SampleFiles, MarkerFileHoldsThreeMarkersAtTheirJ2000Places) {
    struct Case {
        std::string name;
        double raDegrees;
        double decDegrees;
        // Kept as text, because a marker without a distance must have an empty field, which
        // number() would reject.
        std::string distance;
    };
    const std::vector<Case> cases = {
        {"Galactic Centre", 266.405, -28.936, "26000"},
        {"Galactic North Pole", 192.8595, 27.1283, ""},
        {"Andromeda Galaxy", 10.6846, 41.2692, "2537000"},
    };
    bool onlyCrLf = false;
    const std::vector<std::string> lines =
        splitCrLf(readFileBytes(sourcePath("examples/Stella.txt")), onlyCrLf);
    EXPECT_TRUE(onlyCrLf);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> fields = splitTabs(lines[i]);
        ASSERT_EQ(fields.size(), 14u);
        EXPECT_EQ(lines[i].find_first_of("$,"), std::string::npos);
        EXPECT_EQ(fields[3], cases[i].name);
        // Degrees as the viewer derives them: hours with minutes, degrees plus signed minutes.
        const double ra = (number(fields[5]) + number(fields[6]) / 60) * 15;
        // Both parts carry the sign: -28.936 is -28 with -56.16 minutes. The sign of the degrees
        // would not be enough near the equator, where "-0" adds nothing and only -17.945 minutes
        // makes the sum -0.299.
        const double dec = number(fields[7]) + number(fields[8]) / 60;
        // One minute of right ascension is 0.25 degrees, so the tolerance of 0.002 allows an error
        // of only 0.008 minutes, and the file needs its minutes to about two decimals.
        EXPECT_NEAR(ra, cases[i].raDegrees, 0.002);
        EXPECT_NEAR(dec, cases[i].decDegrees, 0.002);
        EXPECT_EQ(fields[12], cases[i].distance);
        EXPECT_NE(fields[13].find("stella"), std::string::npos);
    }
}

}  // namespace
