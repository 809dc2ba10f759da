// The star lists the converter reads (Hipparcos-derived, HYG CSV, Gaia CSV): the hand-written
// fixtures of tests/data converted by the built converter and loaded by the real loader, the
// CSV field rules, format recognition, filters, bad rows, the temporary output file and the
// messages on standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/entry_derivation.h"
#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "core/converter_run.h"
#include "test_support.h"
#include "tools/csv_line.h"
#include "tools/star_sources.h"

// Two tests call the CSV splitter and the colour estimate directly; the others run the converter
// as a process of its own and judge it by exit status, standard error and the files it leaves. The
// table in fixtures() ties the parts together: its stars are compared first with the converted
// lines and then with the arrays LoadedCatalogue fills from those lines. The converter tests work
// with relative file names, so a TempFolder has to exist before the first file is written or read.
// Where timing matters, PipedConverter replaces runConverter and feeds rows through a named pipe.
// It hands environ to posix_spawn, and POSIX leaves the declaration of that variable to the
// program.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace converter_run;

// Guide points the work file holds before the catalogue (no marker file in these folders).
constexpr std::size_t GuideEntries = 192;
// Turns the parsecs of the HYG list into light years: 2.6371 pc gives 8.601. The lists with a
// parallax in milliarcseconds use the same number as 3261.56 / parallax, so 379.2 gives 8.601 too.
constexpr double LightYearsPerParsec = 3.26156;

TEST(CsvLine, FieldsAfterRfc4180) {
    struct Case {
        std::string line;
        CsvLine::Error error;
        std::vector<std::string> fields;
    };
    // An empty line is one empty field, not none, and a comma at the end opens one more empty
    // field. Inside quotes a doubled quote stands for one quote character, which is why "a"" is
    // still open at its end: its last two quotes are a pair and close nothing.
    const std::vector<Case> cases = {
        {"a,b,c", CsvLine::Error::None, {"a", "b", "c"}},
        {"", CsvLine::Error::None, {""}},
        {",", CsvLine::Error::None, {"", ""}},
        {"a,,c,", CsvLine::Error::None, {"a", "", "c", ""}},
        {"\"x, y\",z", CsvLine::Error::None, {"x, y", "z"}},
        {"\"\"", CsvLine::Error::None, {""}},
        {"\"say \"\"hi\"\"\",2", CsvLine::Error::None, {"say \"hi\"", "2"}},
        {"\"\"\"\",\"a\"\"b\"\"c\"", CsvLine::Error::None, {"\"", "a\"b\"c"}},
        {"1,\"two\",3", CsvLine::Error::None, {"1", "two", "3"}},
        {"O\"Neil,2", CsvLine::Error::None, {"O\"Neil", "2"}},  // taken as it stands
        {" a , b ", CsvLine::Error::None, {" a ", " b "}},
        {"\"open,2", CsvLine::Error::UnterminatedQuote, {}},
        {"\"a\"\"", CsvLine::Error::UnterminatedQuote, {}},
        {"1,\"a\"b,3", CsvLine::Error::TextAfterQuote, {}},
    };
    // One splitter serves all the cases, the failing ones included, so fields or an error left
    // over from the line before would show up in the next.
    CsvLine csv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A copy in a buffer of its own, so views into anything else would show.
        const std::string line = c.line;
        ASSERT_EQ(csv.split(line), c.error);
        if (c.error != CsvLine::Error::None) continue;
        // Copied into strings for the comparison. After an error the loop has already moved on, so
        // nothing is asserted about the fields of a line that failed to split.
        std::vector<std::string> fields(csv.fields().begin(), csv.fields().end());
        EXPECT_EQ(fields, c.fields);
    }
}

// The samples hold both ends of the scale as well as its steps: -0.6 gives O9, and 9.0 gives the
// same M9 as 4.8, so a colour far outside the usual range must still yield a valid class. The
// values 0.0, 0.38, 0.98 and 1.84 pin where A, F, K and M have their subclass 0.
TEST(GaiaColour, SpectralClassGrowsRedderWithBpRp) {
    struct Case {
        double bpRp;
        char letter;
        int subclass;
    };
    const Case cases[] = {
        {-0.6, 'O', 9}, {-0.33, 'B', 0}, {-0.2, 'B', 3}, {0.0, 'A', 0},  {0.38, 'F', 0},
        {0.82, 'G', 3}, {0.98, 'K', 0},  {1.5, 'K', 6},  {1.84, 'M', 0}, {3.0, 'M', 3},
        {4.0, 'M', 6},  {4.8, 'M', 9},   {9.0, 'M', 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpRp);
        const EstimatedClass estimate = classFromBpRp(c.bpRp);
        EXPECT_EQ(estimate.letter, c.letter);
        EXPECT_EQ(estimate.subclass, c.subclass);
    }
}

// One star as the source row gives it: what the converted line must say and where the loaded
// entry must be.
struct ExpectedStar {
    std::vector<std::string> names;  // fields 1 to 4: Greek, constellation, Name1, Name2
    std::string spectral;            // fields 10 and 11 joined
    // Hours for every list, although Gaia gives degrees; its rows are therefore divided by 15 in
    // the table, and the comparison multiplies by 15 again.
    double raHours;
    double decDegrees;
    double distanceLy;  // 0: unknown, a blank field
};

// Right ascension hhmmss.ss and declination sddmmss.s of the Hipparcos-derived list.
double hours(const std::string& hhmmss) {
    // "064508.92" is 6 + 45/60 + 8.92/3600 = 6.752478 hours. The columns are fixed, so every part
    // needs its leading zeros.
    return std::stod(hhmmss.substr(0, 2)) + std::stod(hhmmss.substr(2, 2)) / 60 +
           std::stod(hhmmss.substr(4)) / 3600;
}
double degrees(const std::string& sddmmss) {
    // The sign comes from the character and not from the parsed degrees, because "-001756.7" has
    // 00 degrees and would otherwise lose its minus. It gives -(0 + 17/60 + 56.7/3600) =
    // -0.299083.
    const double sign = sddmmss[0] == '-' ? -1 : 1;
    return sign * (std::stod(sddmmss.substr(1, 2)) + std::stod(sddmmss.substr(3, 2)) / 60 +
                   std::stod(sddmmss.substr(5)) / 3600);
}

// A source file with what its conversion must yield. A new fixture needs only an entry in
// fixtures(), as the test loops over the table.
struct Fixture {
    std::string file;
    // The stars written, in output order; rows that are left out have no entry. In the HYG list 9
    // stars, 1 row for the Sun and 3 unreadable rows make up the 13 rows read.
    std::vector<ExpectedStar> stars;
    std::vector<std::string> summary;  // parts of standard error
    // The Hipparcos-derived output keeps its rounding (4 decimals of minutes, 2 of light
    // years): its tolerances are absolute, half its last digit. The CSV lists are written to 12
    // significant digits and must match to 1e-9 relative.
    bool relative;
    // In the units given here when relative is false, but plain factors of the expected value when
    // it is true.
    double raTolerance, decTolerance, distanceTolerance;  // degrees, degrees, light years
};

const std::vector<Fixture>& fixtures() {
    // Built at the first call and kept, so the returned reference stays valid. The right ascension
    // tolerance of the first list is half of the fourth decimal of a minute, 0.00005, divided by
    // 60 for hours and multiplied by 15 for degrees, with 1 % added for floating point: about
    // 0.0000126 degrees.
    static const std::vector<Fixture> all = {
        {"hipparcos_stars.dat",
         {
             {{"α", "Canis Major", "Sirius", "alp CMa"},
              "A0",
              hours("064508.92"),
              degrees("-164258.0"),
              3261.56 / 379.2},
             {{"α1", "Centaurus", "Rigel Kentaurus", "alp1Cen"},
              "G2",
              hours("143936.50"),
              degrees("-605002.3"),
              3261.56 / 742.1},
             {{"α", "Lyra", "Vega", "alp Lyr"},
              "A0",
              hours("183656.34"),
              degrees("+384701.3"),
              3261.56 / 128.9},
             {{"β", "Orion", "Rigel", "bet Ori"},
              "B8",
              hours("051432.27"),
              degrees("-081205.9"),
              3261.56 / 4.2},
             {{"δ", "Orion", "Mintaka", "del Ori"},
              "O9",
              hours("053200.40"),
              degrees("-001756.7"),
              3261.56 / 3.6},
             {{"ξ", "Ursa Major", "", "xi  UMa"},
              "G0",
              hours("111811.24"),
              degrees("+313150.8"),
              0},  // parallax 0
             {{"α", "Equuleus", "Kitalpha", "alp Equ"},
              "G0",
              hours("211549.43"),
              degrees("+051452.3"),
              0},  // negative parallax
             {{"", "", "", "J080814.4-610437"},
              "",
              hours("080814.42"),
              degrees("-610437.4"),
              3261.56 / 8.8},
             {{"β", "Pegasus", "Scheat  \"the Leg\"", "bet Peg"},
              "M2",
              hours("230346.45"),
              degrees("+280458.0"),
              3261.56 / 16.4},
             {{"κ", "Vela", "Merkab", "kap Vel"},
              "B2",
              hours("092206.82"),
              degrees("-550038.4"),
              3261.56 / 6.0},
             {{"ε", "Cygnus", "Gienah", "eps Cyg"},
              "K0",
              hours("204612.68"),
              degrees("+335812.9"),
              3261.56 / 45.3},
         },
         {"Hipparcos-derived list", "11 rows read", "11 stars written"},
         false,
         0.00005 / 60 * 15 * 1.01,
         0.00005 / 60 * 1.01,
         0.005 * 1.01},
        {"hyg_stars.csv",
         {
             {{"α", "Canis Major", "Sirius", "HIP 32349"},
              "A0",
              6.752481,
              -16.716116,
              2.6371 * LightYearsPerParsec},
             {{"β", "Orion", "Rigel", "HIP 24436"},
              "B8",
              5.242298,
              -8.201640,
              264.5503 * LightYearsPerParsec},
             {{"α1", "Centaurus", "Rigil Kentaurus", "HIP 71683"},
              "G2",
              14.660765,
              -60.833976,
              1.3248 * LightYearsPerParsec},
             {{"", "", "", "HIP 113"}, "K0", 0.023028, -45.004402, 0},  // 100000 pc: unknown
             {{"", "", "", "HIP 9001"}, "M2", 1.936, 0.5, 0},           // negative distance
             {{"", "", "", "HD 123456"}, "", 12.5, 0.25, 55.5 * LightYearsPerParsec},
             {{"α", "Lyra", "Kit  the \"Bright\" One", "HIP 9004"},
              "A0",
              18.615649,
              38.783690,
              7.6787 * LightYearsPerParsec},
             {{"", "", "", "Gl 551"}, "M5.5", 14.495261, -62.679485, 1.2959 * LightYearsPerParsec},
             {{"", "", "", "HYG 9008"}, "B9.5", 23.9999, -0.5, 1000 * LightYearsPerParsec},
         },
         {"HYG CSV", "13 rows read", "9 stars written", "1 row for the Sun", "3 rows unreadable",
          "hyg_stars.csv:8: mag is not a number: \"bright\"",
          "hyg_stars.csv:11: 14 columns where the header names 37",
          "hyg_stars.csv:13: a quoted field is not closed"},
         true,
         1e-9,
         1e-9,
         1e-9},
        {"gaia_stars.csv",
         {
             {{"", "", "", "Gaia DR3 2947050466531873024"},
              "G3",
              101.28715533333 / 15,
              -16.71611586111,
              3261.56 / 379.21},
             {{"", "", "", "Gaia DR3 5853498713190525696"},
              "M6",
              217.42895219 / 15,
              -62.67948541,
              3261.56 / 768.0665},
             {{"", "", "", "Gaia DR3 4472832130942575872"}, "B1", 269.4485 / 15, 4.6933, 0},
             {{"", "", "", "Gaia DR3 1000000000000000001"}, "K2", 0.5 / 15, -0.25, 0},
             {{"", "", "", "Gaia DR3 1000000000000000002"}, "", 180.0 / 15, 45.5, 3261.56 / 2.5},
             {{"", "", "", "Gaia  \"quoted\" source"}, "F7", 90.0 / 15, 30.0, 3261.56 / 1.25},
             {{"", "", "", "Gaia 1000000000000000004"}, "M0", 300.0 / 15, -45.0, 3261.56 / 0.75},
             {{"", "", "", "Gaia DR3 1000000000000000006"},
              "F0",
              359.99 / 15,
              -89.5,
              3261.56 / 10.0},
             {{"", "", "", "Gaia DR3 1000000000000000008"},
              "M2",
              135.0 / 15,
              -5.0,
              3261.56 / 0.333},
             {{"", "", "", "Gaia DR3 1000000000000000010"}, "M9", 60.0 / 15, 60.0, 3261.56 / 0.05},
         },
         {"Gaia CSV", "13 rows read", "10 stars written", "3 rows unreadable",
          "gaia_stars.csv:9: 6 columns where the header names 9",
          "gaia_stars.csv:11: parallax is not a number: \"not measured\"",
          "gaia_stars.csv:13: a quoted field is not closed"},
         true,
         1e-9,
         1e-9,
         1e-9},
    };
    return all;
}

// With a relative tolerance an expected 0 allows no deviation, so an unknown distance of a CSV
// list must load as exactly 0. A NaN fails in both modes, since its comparison is false.
bool near(double actual, double expected, double tolerance, bool relative = true) {
    return std::fabs(actual - expected) <= tolerance * (relative ? std::fabs(expected) : 1.0);
}

// Loads StarData.txt of the current folder the way a reset does.
struct LoadedCatalogue {
    SceneState state;
    RecordingMessages messages;
    RecordingEnd end;
    // Stays Refused when the guide points cannot be joined, so a test needs to check only this one
    // value for both steps.
    LoadOutcome outcome = LoadOutcome::Refused;

    LoadedCatalogue() {
        setFixedNames(state);
        resetCoreParameters(state);
        // Set after the two calls above, so neither can replace it, and before the join and the
        // reading, which work on the state that holds it.
        state.FileName = "StarData.txt";
        // The join must come first: it puts the guide points ahead of the catalogue, and the
        // reading is skipped if it fails.
        if (MakeGuideDataFileandJoin(state, messages)) outcome = Read_DataTXT(state, messages, end);
    }
};

// Follows a star through the whole chain, from source row to converted line to loaded entry, so an
// error that the converter and the loader each make plausible alone still shows as a wrong
// position.
TEST(StarLists, FixturesConvertAndLoadAtTheirSourcePositions) {
    REQUIRE_CONVERTER();
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.file);
        // A new folder for each fixture, so the output of one list cannot pass for that of the
        // next.
        TempFolder folder;
        const RunResult run =
            runConverter({"-o", "StarData.txt", testDataPath(fixture.file).string()});
        // Stops here on failure, since everything below reads the file this run should have
        // written.
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        for (const std::string& part : fixture.summary)
            EXPECT_NE(run.errors.find(part), std::string::npos) << part << "\n" << run.errors;
        EXPECT_EQ(run.errors.find("warning"), std::string::npos) << run.errors;

        // Starts false so that the check below passes only if splitCrLf has set it.
        bool onlyCrLf = false;
        const std::vector<std::string> lines = splitCrLf(readFileBytes("StarData.txt"), onlyCrLf);
        EXPECT_TRUE(onlyCrLf);
        // Fatal because the loop below takes lines[k] for every expected star.
        ASSERT_EQ(lines.size(), fixture.stars.size());

        LoadedCatalogue loaded;
        ASSERT_EQ(loaded.outcome, LoadOutcome::Loaded);
        // For the first list 192 + 11 = 203 entries. It has to hold before the arrays are read at
        // GuideEntries + k.
        ASSERT_EQ(std::size_t(loaded.state.ActivateLines_SumNumber),
                  GuideEntries + fixture.stars.size());
        const SceneState& s = loaded.state;
        for (std::size_t k = 0; k < fixture.stars.size(); ++k) {
            const ExpectedStar& star = fixture.stars[k];
            SCOPED_TRACE(lines[k]);
            const std::vector<std::string> fields = splitTabs(lines[k]);
            ASSERT_EQ(fields.size(), 14u);
            // Output lines are numbered from 1 without gaps, whatever rows the source lost on the
            // way.
            EXPECT_EQ(fields[0], std::to_string(k + 1));
            // The end of the range is exclusive: fields 1, 2, 3 and 4 are compared.
            EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.begin() + 5), star.names);
            // Joined so that the table can hold a class such as M5.5 as one text; where the line
            // divides it between the two fields is not checked.
            EXPECT_EQ(fields[10] + fields[11], star.spectral);
            // Holds in both directions: a known distance must be written, and an unknown one must
            // leave the field blank, so a written 0 would fail.
            EXPECT_EQ(fields[12].empty(), star.distanceLy == 0);

            // The loader keeps the order of the file behind the guide points, so star k of the
            // table is entry 192 + k.
            const std::size_t i = GuideEntries + k;
            EXPECT_TRUE(
                near(s.LongiTude[i], star.raHours * 15, fixture.raTolerance, fixture.relative))
                << s.LongiTude[i] << " vs " << star.raHours * 15;
            EXPECT_TRUE(
                near(s.lAtiTude[i], star.decDegrees, fixture.decTolerance, fixture.relative))
                << s.lAtiTude[i] << " vs " << star.decDegrees;
            EXPECT_TRUE(
                near(s.Distance[i], star.distanceLy, fixture.distanceTolerance, fixture.relative))
                << s.Distance[i] << " vs " << star.distanceLy;
            // The coordinates are in hundreds of light years: a star at 8.6 has a vector of length
            // 0.086. For a distance of 0 the comparison allows no deviation, so such a star must
            // lie exactly at the origin.
            const double r = std::hypot(s.XtoOperate[i], s.YtoOperate[i], s.ZtoOperate[i]) * 100;
            EXPECT_TRUE(near(r, s.Distance[i], 1e-12));
            // Every converted line is a star: its comment holds no guide or marker keyword.
            EXPECT_FALSE(GuideStrExistsCHK(s, s.Comment[i])) << s.Comment[i];
            // Expected for the stars without a distance as well.
            EXPECT_NE(s.TotalName[i].find("AbsoluteBright:"), std::string::npos);
        }
    }
}

// The designations of a conversion of the Gaia fixture, in output order.
std::vector<std::string> gaiaKept(const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    // The options under test come first, then the output and the input that all callers share.
    args.insert(args.end(), {"-o", "out.txt", testDataPath("gaia_stars.csv").string()});
    const RunResult run = runConverter(args);
    // Not an ASSERT, because those return without a value and this function has to return one.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    bool onlyCrLf = false;
    std::vector<std::string> kept;
    for (const std::string& line : splitCrLf(readFileBytes("out.txt"), onlyCrLf)) {
        const std::string id = splitTabs(line)[4];
        // Takes the text after the last space: "Gaia DR3 2947050466531873024" gives the number and
        // the quoted name gives "source". Without a space, rfind yields npos, adding 1 wraps to 0,
        // and the whole name is kept.
        kept.push_back(id.substr(id.rfind(' ') + 1));
    }
    return kept;
}

TEST(StarLists, FiltersCombineAndKeepFileOrder) {
    REQUIRE_CONVERTER();
    // The Gaia fixture's stars by the end of their names, with G magnitude and light years:
    // 3024 8.95 8.6 | 5696 11.04 4.2 | 5872 15.31 - | 0001 17.5 - | 0002 12.25 1304.6 |
    // source 13.0 2609.2 | 0004 14.0 4348.7 | 0006 9.75 326.2 | 0008 16.0 9794.5 | 0010 18.0 65231
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> kept;
    };
    // The magnitude limit is exclusive: the star of 12.25 is missing at --max-mag 12.25. A
    // distance limit also drops the stars without a parallax. --brightest 2 chooses the magnitudes
    // 8.95 and 9.75 but leaves them in file order, and --brightest 0 is a valid request for an
    // empty list. In the four-option case the first three filters leave six stars, of which 8.95,
    // 9.75, 11.04 and 12.25 stay.
    const std::vector<Case> cases = {
        {{"--max-mag", "12.25"},
         {"2947050466531873024", "5853498713190525696", "1000000000000000006"}},
        {{"--require-parallax"},
         {"2947050466531873024", "5853498713190525696", "1000000000000000002", "source",
          "1000000000000000004", "1000000000000000006", "1000000000000000008",
          "1000000000000000010"}},
        {{"--max-distance", "2609.25"},
         {"2947050466531873024", "5853498713190525696", "1000000000000000002", "source",
          "1000000000000000006"}},
        {{"--brightest", "2"}, {"2947050466531873024", "1000000000000000006"}},
        {{"--brightest", "3", "--max-distance", "5000"},
         {"2947050466531873024", "5853498713190525696", "1000000000000000006"}},
        {{"--max-mag", "16.5", "--require-parallax", "--max-distance", "5000", "--brightest", "4"},
         {"2947050466531873024", "5853498713190525696", "1000000000000000002",
          "1000000000000000006"}},
        {{"--brightest", "0"}, {}},
    };
    // Shared by all cases, so every run has to replace the out.txt of the one before.
    TempFolder folder;
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& option : c.options) name += option + " ";
        SCOPED_TRACE(name);
        EXPECT_EQ(gaiaKept(c.options), c.kept);
    }
}

TEST(StarLists, SummaryNamesWhyRowsWereLeftOut) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    // Each of the 13 rows is counted under one reason: 5 written, 2 too faint (17.5 and 18.0), 1
    // without parallax, 2 beyond the brightest and 3 unreadable. The star of 17.5 has no parallax
    // either but counts only as too faint, so the magnitude test comes before the parallax test.
    const RunResult run = runConverter({"--require-parallax", "--max-mag", "17", "--brightest", "5",
                                        "-o", "out.txt", testDataPath("gaia_stars.csv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    for (const char* part :
         {"5 stars written to out.txt", "2 rows not brighter than magnitude 17",
          "1 row without parallax", "2 rows beyond the 5 brightest", "3 rows unreadable"}) {
        EXPECT_NE(run.errors.find(part), std::string::npos) << part << "\n" << run.errors;
    }
}

TEST(StarLists, FormatIsRecognisedOrNamedOnTheCommandLine) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    // Every format recognised from its first line, also without a byte-order mark.
    const std::string hyg = readFileBytes(testDataPath("hyg_stars.csv"));
    // The UTF-8 byte-order mark is three bytes long; cutting them off puts the header at the very
    // start of the file.
    writeFileBytes("plain.csv", hyg.substr(3));
    // Only the first pair names its type. The braces after it take the same type, which also turns
    // their paths into strings.
    for (const auto& [file, format] :
         {std::pair<std::string, std::string>{testDataPath("hipparcos_stars.dat"), "Hipparcos"},
          {testDataPath("hyg_stars.csv"), "HYG CSV"},
          {"plain.csv", "HYG CSV"},
          {testDataPath("gaia_stars.csv"), "Gaia CSV"}}) {
        SCOPED_TRACE(file);
        const RunResult run = runConverter({"-o", "out.txt", file});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_NE(run.errors.find(format), std::string::npos) << run.errors;
    }

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> messageParts;
    };
    writeFileBytes("other.csv", "name,colour,size\r\nApple,red,3\r\n");
    writeFileBytes("empty.csv", "");
    // Without --from the refusal must quote the line found and list what each format needs. With
    // --from the named format is taken at its word, so a wrong choice fails on missing columns or
    // on the first row. "sqlite" is refused as a name, whereas "votable" is known and fails only
    // when the content is parsed.
    const std::vector<Case> cases = {
        {{"other.csv"},
         {"other.csv: not a star list", "name,colour,size", "ra, dec, dist, mag",
          "ra, dec, parallax, phot_g_mean_mag", "Hipparcos"}},
        {{"--from", "gaia", testDataPath("hyg_stars.csv").string()},
         {"lacks the Gaia CSV columns parallax, phot_g_mean_mag"}},
        {{"--from", "hyg", testDataPath("gaia_stars.csv").string()},
         {"lacks the HYG CSV columns dist, mag"}},
        {{"--from", "hipparcos", testDataPath("gaia_stars.csv").string()},
         {"gaia_stars.csv:1: bad right ascension"}},
        {{"--from", "sqlite", "other.csv"}, {"--from: not a format: sqlite"}},
        {{"--from", "votable", "other.csv"},
         {"other.csv: line 1, column 1: not well-formed XML", "nothing was written"}},
        {{"empty.csv"}, {"empty.csv: the file is empty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-o", "StarData.txt"});
        const RunResult run = runConverter(args);
        EXPECT_NE(run.exitCode, 0);
        for (const std::string& part : c.messageParts)
            EXPECT_NE(run.errors.find(part), std::string::npos) << part << "\n" << run.errors;
        // No case may create the file, so one folder can serve them all; a file left by one case
        // would also fail those after it.
        EXPECT_FALSE(fs::exists("StarData.txt"));
    }
}

TEST(StarLists, ARowOfNothingReadableIsAFailure) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    // The three rows fail in different ways: too few columns, a right ascension that is no number,
    // and a quote that is never closed. Unreadable rows beside good ones are only reported, as the
    // fixtures show, but a list with no good row at all must fail.
    writeFileBytes("bad.csv", "ra,dec,parallax,phot_g_mean_mag\n1,2\nx,1,1,1\n\"3,4,5,6\n");
    const RunResult run = runConverter({"-o", "StarData.txt", "bad.csv"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.errors.find("none of its 3 rows could be read"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists("StarData.txt"));
}

// Names of the entries of the current folder other than the given ones.
std::vector<std::string> otherFiles(const std::vector<std::string>& known) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) names.push_back(name);
    }
    return names;
}

TEST(StarLists, AFailedRunLeavesTheEarlierCatalogueAndNoTemporaryFile) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string earlier = "1\t\t\tEarlier\r\n";
    writeFileBytes("StarData.txt", earlier);
    // A list none of whose lines can be read, a CSV of no known kind, a missing file.
    writeFileBytes("broken.dat",
                   "# a comment\n"
                   "0645xx.92 -164258.0 -000546.0-001223.100379.2 -1.4400.01A0 1            , x\n");
    writeFileBytes("other.csv", "a,b\n1,2\n");
    // The missing file comes last on purpose: the check after the loop looks for its message in
    // the error file.
    for (const std::string source : {"broken.dat", "other.csv", "missing.csv"}) {
        SCOPED_TRACE(source);
        const RunResult run = runConverter({"-o", "StarData.txt", source});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(readFileBytes("StarData.txt"), earlier);
        // The error file of the run itself is expected here; anything else would be a temporary
        // file left behind.
        EXPECT_EQ(otherFiles({"StarData.txt", "broken.dat", "other.csv", "converter-errors.txt"}),
                  std::vector<std::string>{});
    }
    EXPECT_NE(readFileBytes("converter-errors.txt").find("missing.csv: No such file"),
              std::string::npos);

    // A successful run replaces the file whole and leaves nothing else behind.
    const RunResult run =
        runConverter({"-o", "StarData.txt", testDataPath("gaia_stars.csv").string()});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(readFileBytes("StarData.txt").find("Earlier"), std::string::npos);
    EXPECT_EQ(otherFiles({"StarData.txt", "broken.dat", "other.csv", "converter-errors.txt"}),
              std::vector<std::string>{});
}

// The converter reading a pipe that the test writes, so the test decides when rows arrive.
class PipedConverter {
public:
    // The order matters: the pipe must exist before the child starts, and the child must be
    // running before the pipe is opened for writing, because that open blocks until a reader is
    // there.
    explicit PipedConverter(const std::vector<std::string>& options) {
        ::mkfifo("input.fifo", 0600);
#ifdef STARVIEW_CONVERTER
        std::vector<std::string> args = {STARVIEW_CONVERTER};
#else
        std::vector<std::string> args = {"starview_convert"};
#endif
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("input.fifo");
        // The pointers lead into the strings of args, so args must be complete before this loop
        // and unchanged until the spawn. The list ends with a null pointer, as posix_spawn
        // requires.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's standard error to a file, emptied first, which the tests can read once
        // the child has ended.
        posix_spawn_file_actions_addopen(&actions, 2, "converter-errors.txt",
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        writer_ = std::fopen("input.fifo", "w");  // waits for the converter to open it
    }
    // Closes the input before waiting: the converter reads until the pipe ends, so waiting first
    // would block forever. Both steps are skipped if the test has already done them.
    ~PipedConverter() {
        if (writer_) std::fclose(writer_);
        if (pid_ > 0) wait();
    }
    void write(const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), writer_);
        // Without the flush, rows could stay in the stdio buffer while the test sleeps or looks
        // for files. The call blocks while the pipe is full, so a large write returns only after
        // the converter has read most of it.
        std::fflush(writer_);
    }
    void closeInput() {
        std::fclose(writer_);
        // Tells the destructor that there is nothing left to close. No write() may follow.
        writer_ = nullptr;
    }
    // Valid only before wait(), which sets pid_ to -1; kill() takes that number as every process
    // it may signal.
    void signal(int number) { ::kill(pid_, number); }
    // Returns the raw status, to be read with WIFEXITED, WIFSIGNALED and their companions. The
    // input should be closed or a signal sent beforehand, or the converter goes on waiting for
    // rows.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as collected, so the destructor does not wait a second time.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    std::FILE* writer_ = nullptr;
};

std::string gaiaRows(int first, int count) {
    std::string rows;
    for (int k = first; k < first + count; ++k)
        rows += std::to_string(k % 360) + ".5,12.25," + std::to_string(1 + k % 50) + ",11.5\n";
    return rows;
}

TEST(StarLists, AnInterruptedRunLeavesTheEarlierCatalogueAndNoTemporaryFile) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string earlier = "1\t\t\tEarlier\r\n";
    writeFileBytes("StarData.txt", earlier);
    PipedConverter converter({"-o", "StarData.txt"});
    // Close to a megabyte, far more than a pipe holds by default, so the converter is well into
    // its work when this returns. The input stays open, which keeps the run from finishing before
    // the signal.
    converter.write("ra,dec,parallax,phot_g_mean_mag\n" + gaiaRows(0, 50000));
    // The temporary file beside the target exists while the rows come in.
    bool temporarySeen = false;
    // Looks every 10 ms for up to 5 seconds, and ends as soon as exactly one unknown file appears.
    for (int wait = 0; wait < 500 && !temporarySeen; ++wait) {
        temporarySeen =
            otherFiles({"StarData.txt", "input.fifo", "converter-errors.txt"}).size() == 1;
        if (!temporarySeen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(temporarySeen);
    converter.signal(SIGINT);
    // The folder is inspected only after the converter has ended, when its tidying up is over.
    const int status = converter.wait();
    // The process must die of the signal itself; ending with an exit code of its own would fail,
    // even if the files were left in order.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(readFileBytes("StarData.txt"), earlier);
    EXPECT_EQ(otherFiles({"StarData.txt", "input.fifo", "converter-errors.txt"}),
              std::vector<std::string>{});
}

TEST(StarLists, ASlowInputGetsAProgressLine) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    PipedConverter converter({"-o", "StarData.txt"});
    converter.write("ra,dec,parallax,phot_g_mean_mag\n" + gaiaRows(0, 5000));
    // Stretches the run while the input is still open, so that the rows sent afterwards arrive
    // late enough for a progress line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    converter.write(gaiaRows(5000, 5000));
    // Ends the input; the wait below would otherwise never return.
    converter.closeInput();
    const int status = converter.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string errors = readFileBytes("converter-errors.txt");
    // A pipe has no size, so the line tells no share done.
    EXPECT_TRUE(std::regex_search(
        errors, std::regex("starview_convert: ([0-9,]+) rows read, \\1 written\n")))
        << errors;
    EXPECT_NE(errors.find("10,000 stars written"), std::string::npos) << errors;
}

TEST(StarLists, MoreStarsThanTheViewerLoadsGetAWarning) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    // The viewer loads 2,000,000 lines, 192 of them its guide points; the hint leaves room for
    // 1,000 marker lines.
    constexpr int fit = 2'000'000 - 192 - 1000;
    for (const int rows : {fit, fit + 1}) {
        std::string source = "ra,dec,dist,mag\n";
        // A row is exactly 16 bytes long, so the text of about 32 MB is allocated once.
        source.reserve(source.size() + std::size_t(rows) * 16);
        for (int k = 0; k < rows; ++k) source += "1.5,2.5,3.5,4.5\n";
        writeFileBytes("many.csv", source);
        // No -o is given, as only the messages matter here.
        const RunResult run = runConverter({"many.csv"}, "/dev/null");
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        const bool warned = run.errors.find("warning") != std::string::npos;
        // Checks both sides of the limit: silence at 1,998,808 stars and a warning at one more.
        // The run succeeds in both cases.
        EXPECT_EQ(warned, rows > fit) << run.errors;
        if (warned) {
            // 2,000,000 - 192 - 1,998,809 = 999.
            EXPECT_NE(run.errors.find("leave room for 999 marker lines"), std::string::npos)
                << run.errors;
            EXPECT_NE(run.errors.find("--brightest 1998808 keeps the brightest and leaves room "
                                      "for 1,000"),
                      std::string::npos)
                << run.errors;
        }
    }
}

}  // namespace
