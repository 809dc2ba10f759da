/*
 * Checks how one tab-separated catalogue line becomes a scene entry with position, luminosity,
 * colour and detail text. The fixture prepares a state; its derive() then sizes the tables, splits
 * the line, passes the fields to ARRtoTmpPARA and lets ARRCopy work out the entry from the state.
 * Tests read the result at index 0 of the state's tables. A failed derivation shows in three
 * places: the false result, one recorded message and the recorded end of the program. The rounding
 * to significant digits is also tested on its own, without a scene.
 */
#include "catalogue/entry_derivation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "catalogue/number_text.h"
#include "test_support.h"

namespace {

// A scene ready to derive entries: names, keywords and parameters set, tables sized.
struct Derivation {
    SceneState state;
    RecordingMessages messages;
    RecordingEnd end;

    // Both calls come before any derivation, since ARRCopy depends on the keywords and on factors
    // such as ThetaToRadian.
    Derivation() {
        setFixedNames(state);
        resetCoreParameters(state);
    }

    // Parses one tab-separated line as entry 0 of a load of N entries and derives it.
    bool derive(std::string_view line, std::int32_t N = 1, std::int32_t index = 0) {
        state.ActivateLines_SumNumber = N;
        // The tables get one slot more than there are entries, so even a load of 0 entries has a
        // slot 0, which the Earth test uses.
        InitARRWidth(state, N + 1);
        const std::vector<std::string> texts = splitTabs(std::string(line));
        // The fields are views into texts, which therefore has to stay alive and unchanged while
        // they are in use.
        const std::vector<std::string_view> fields(texts.begin(), texts.end());
        ARRtoTmpPARA(state, fields);
        return ARRCopy(state, index, messages, end);
    }
};

// Relative agreement to n significant digits.
void expectSignificant(double expected, double actual, int digits) {
    // The tolerance scales with the expected value: -16.7167 to 14 digits allows about 8.4e-13. An
    // expected 0 allows no difference at all, so zeros are compared directly in the tests.
    EXPECT_NEAR(expected, actual, std::fabs(expected) * std::pow(10.0, -digits) * 5)
        << "expected " << expected;
}

const std::string kSiriusLine =
    "1\t\xce\xb1\tCanis Major\tSirius\talp CMa\t6\t45\t-16\t-43\t-1.46\tA\t1\t8.6\t";

TEST(EntryDerivation, StarAtSixHoursFortyFive) {
    Derivation d;
    ASSERT_TRUE(d.derive(kSiriusLine));
    const SceneState& s = d.state;
    // 6 h 45 min are 6.75 hours of 15 degrees each.
    EXPECT_DOUBLE_EQ(101.25, s.LongiTude[0]);
    expectSignificant(-16.716666666666667, s.lAtiTude[0], 14);
    EXPECT_EQ("A1", s.Color[0]);
    EXPECT_DOUBLE_EQ(22.8, s.ABS_Bright[0]);
    EXPECT_EQ(packRgb(255, 255, 255), s.RGB_COLOR[0]);
    // One unit of the scene is 100 light years, so the radius is 0.086. X is 0.086 * cos(-16.7167)
    // * cos(101.25) = -0.01607, Y takes the sine of 101.25 instead, and Z is 0.086 * sin(-16.7167)
    // = -0.02474.
    expectSignificant(-0.0160686907737, s.XtoOperate[0], 12);
    expectSignificant(0.0807829189296, s.YtoOperate[0], 12);
    expectSignificant(-0.0247369599189, s.ZtoOperate[0], 12);
    EXPECT_EQ(s.XtoOperate[0], s.XopeBase[0]);
    EXPECT_EQ(s.YtoOperate[0], s.YopeBase[0]);
    // The base point is the foot of the star on the plane z = 0: it shares X and Y with the star,
    // and its own Z stays 0.
    EXPECT_EQ(0.0, s.ZopeBase[0]);
    EXPECT_EQ(
        "Stella: \tCanis Major\r\n"
        "Greek:  \t\xce\xb1\r\n"
        "Name1:   \tSirius\r\n"
        "Name2: \talp CMa\r\n"
        "\r\n"
        "AbsoluteBright:\r\n"
        "\t22.8  SolBright\r\n"
        "Color:  \tA1\r\n"
        "Distance:\t8.6  LightYear\r\n"
        "Etc:  \t ",
        s.TotalName[0]);
    EXPECT_TRUE(d.messages.messages.empty());
    EXPECT_FALSE(d.end.ended);
}

TEST(EntryDerivation, DeclinationMinutesCarryTheirOwnSign) {
    Derivation d;
    ASSERT_TRUE(d.derive("\t\t\t\t\t6\t45\t-16\t43\t-1.46\tA\t1\t8.6\t"));
    // -16 degrees and +43 minutes give -16 + 43/60 = -15.2833. The sign of the degrees is not
    // carried over, so a southern position needs a minus on its minutes too, as in the Sirius
    // line.
    expectSignificant(-15.283333333333333, d.state.lAtiTude[0], 14);
}

TEST(EntryDerivation, EarthEntryIsNamesOnlyAtTheOrigin) {
    Derivation d;
    d.state.ActivateLines_SumNumber = 0;
    InitARRWidth(d.state, 1);
    ARRtoTmpPARA(d.state, {});
    // Set after ARRtoTmpPARA, because that call fills the record from the fields, which are empty
    // here.
    d.state.record.Name_starJPN = "EarthPoint";
    ASSERT_TRUE(ARRCopy(d.state, 0, d.messages, d.end));
    const SceneState& s = d.state;
    EXPECT_EQ("Stella: \t \r\nGreek:  \t \r\nName1:   \tEarthPoint\r\nName2: \t \r\n",
              s.TotalName[0]);
    EXPECT_EQ(0.0, s.LongiTude[0]);
    EXPECT_EQ(0.0, s.lAtiTude[0]);
    EXPECT_EQ(0.0, s.Distance[0]);
    // One blank for the spectral letter and one for the number behind it.
    EXPECT_EQ("  ", s.Color[0]);
    EXPECT_EQ(" ", s.Comment[0]);
    forEachCoordinateTable(s, [](const std::vector<double>& t) { EXPECT_EQ(0.0, t[0]); });
    EXPECT_EQ(packRgb(80, 80, 80), s.RGB_COLOR[0]);
    // A blank magnitude counts as 0 and a distance of 0 as ten parsecs, which gives 10^(4.83 /
    // 2.5) = 85.5.
    EXPECT_DOUBLE_EQ(85.5, s.ABS_Bright[0]);
}

TEST(EntryDerivation, DegreeFactorIsBuiltFromTheShortPi) {
    Derivation d;
    // The parameter reset sets the factor from 3.141592, not from the full pi.
    EXPECT_EQ(3.141592 / 180, d.state.ThetaToRadian);
    // 6 hours are 90 degrees, and a distance of 100 gives radius 1, so X and Y are the bare cosine
    // and sine.
    ASSERT_TRUE(d.derive("\t\t\t\t\t6\t0\t0\t0\t\t\t\t100\t"));
    // cos(90 deg) is not 0 because the factor uses 3.141592.
    EXPECT_NEAR(3.27e-7, d.state.XtoOperate[0], 0.01e-7);
    EXPECT_NEAR(1.0, d.state.YtoOperate[0], 1e-12);
    EXPECT_EQ(0.0, d.state.ZtoOperate[0]);
}

TEST(EntryDerivation, BlankDistanceSitsAtTheOriginButShinesFromTenParsecs) {
    Derivation d;
    ASSERT_TRUE(d.derive("\t\t\t\t\t5\t30\t20\t10\t4.83\tG\t2\t\tsun-like"));
    EXPECT_EQ(0.0, d.state.Distance[0]);
    EXPECT_EQ(0.0, d.state.XtoOperate[0]);
    EXPECT_EQ(0.0, d.state.ZtoOperate[0]);
    // At ten parsecs apparent and absolute magnitude are the same, so 4.83 gives exactly one solar
    // luminosity.
    EXPECT_DOUBLE_EQ(1.0, d.state.ABS_Bright[0]);
    EXPECT_NE(std::string::npos, d.state.TotalName[0].find("Distance:\t0  LightYear\r\n"));
}

// A negative distance is a number like any other: it is kept and shown as read, the position
// lies on the opposite side of the origin, and the luminosity takes its square, so only 0
// (blank) stands for ten parsecs.
TEST(EntryDerivation, NegativeDistanceEntersEveryDerivedValueAsItIs) {
    struct Row {
        const char* distance;
        const char* shown;
        double luminosity;
    };
    // Luminosity grows with the square of the distance: from 8.6 to 100 it rises by (100 / 8.6)^2
    // = 135, from 22.8 to 3080 after rounding to three digits.
    for (const Row& row : {Row{"8.6", "8.6", 22.8}, Row{"100", "100", 3080},
                           Row{"0.5", "0.5", 0.0771}, Row{"3000", "3000", 2.78e6}}) {
        SCOPED_TRACE(row.distance);
        const std::string fields = "\t\t\t\t\t6\t45\t-16\t-43\t-1.46\tA\t1\t";
        Derivation positive, negative;
        ASSERT_TRUE(positive.derive(fields + row.distance + "\t"));
        ASSERT_TRUE(negative.derive(fields + "-" + row.distance + "\t"));
        const SceneState& p = positive.state;
        const SceneState& n = negative.state;
        EXPECT_DOUBLE_EQ(row.luminosity, p.ABS_Bright[0]);
        EXPECT_EQ(p.ABS_Bright[0], n.ABS_Bright[0]);
        EXPECT_EQ(-p.Distance[0], n.Distance[0]);
        EXPECT_EQ(p.LongiTude[0], n.LongiTude[0]);
        EXPECT_EQ(p.lAtiTude[0], n.lAtiTude[0]);
        // Without this, the comparisons with changed sign could pass on zeros, since -0.0 equals
        // 0.0.
        EXPECT_NE(0.0, n.XtoOperate[0]);
        EXPECT_EQ(-p.XtoOperate[0], n.XtoOperate[0]);
        EXPECT_EQ(-p.YtoOperate[0], n.YtoOperate[0]);
        EXPECT_EQ(-p.ZtoOperate[0], n.ZtoOperate[0]);
        EXPECT_EQ(n.XtoOperate[0], n.XopeBase[0]);
        EXPECT_EQ(n.YtoOperate[0], n.YopeBase[0]);
        EXPECT_EQ(0.0, n.ZopeBase[0]);
        EXPECT_EQ(p.RGB_COLOR[0], n.RGB_COLOR[0]);
        EXPECT_NE(std::string::npos,
                  n.TotalName[0].find(std::string("Distance:\t-") + row.shown + "  LightYear\r\n"))
            << n.TotalName[0];
        EXPECT_NE(std::string::npos,
                  n.TotalName[0].find("\t" + displayForm(p.ABS_Bright[0]) + "  SolBright\r\n"))
            << n.TotalName[0];
    }
}

TEST(EntryDerivation, GuideLinesGetTheirLuminosityColourAndShortText) {
    struct Row {
        const char* line;
        double bright;
        PackedColor color;
    };
    // The numbers may have a leading blank. The second row has no magnitude, which counts as 0:
    // 85.5 solar luminosities at ten parsecs shrink by (10 / 32.6)^2 to about 8.04 at 10 light
    // years.
    const Row rows[] = {
        {"\t\tEquator Guide\t\t\t 5\t0\t0\t0\t1\tK\t\t 10\tequ", 3.2, packRgb(255, 128, 0)},
        {"\t\tMilky Way Guide\t\t\t 12.85\t0\t-62.8\t0\t\tN\t\t 10\tglx", 8.04,
         packRgb(180, 180, 255)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Derivation d;
        ASSERT_TRUE(d.derive(row.line));
        EXPECT_DOUBLE_EQ(row.bright, d.state.ABS_Bright[0]);
        EXPECT_EQ(row.color, d.state.RGB_COLOR[0]);
        EXPECT_EQ(std::string::npos, d.state.TotalName[0].find("AbsoluteBright"));
        // The short text stops after the line break of the last name, while the full text goes on
        // to the comment and has no line break after it.
        EXPECT_EQ('\n', d.state.TotalName[0].back());
    }
}

TEST(EntryDerivation, KeywordsDecideTheFormOfTheDetailText) {
    struct Row {
        const char* comment;
        bool namesOnly;
    };
    // A keyword counts anywhere in the comment, even inside a word: "frequency" contains "equ".
    // Case matters and the letters must be adjacent, so "Guide star", "EQU" and "stell a" keep the
    // full text.
    const Row rows[] = {
        {"a note on frequency", true},
        {"guide", true},
        {"Milky glx", true},
        {"my stella marker", true},
        {"Guide star", false},
        {"EQU", false},
        {"plain", false},
        {"stell a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        Derivation d;
        ASSERT_TRUE(d.derive(std::string("\t\t\t\t\t1\t0\t0\t0\t2\tF\t5\t40\t") + row.comment));
        EXPECT_EQ(row.namesOnly, GuideStrExistsCHK(d.state, row.comment));
        EXPECT_EQ(row.namesOnly, d.state.TotalName[0].find("AbsoluteBright") == std::string::npos);
    }
}

TEST(EntryDerivation, SpectralLetterChoosesTheColour) {
    struct Row {
        const char* letter;
        PackedColor color;
    };
    // Upper and lower case are equal and only the first character decides, so "Gx" is coloured
    // like "G". An unknown letter, a digit or a blank falls back to dark grey.
    const Row rows[] = {
        {"O", packRgb(255, 128, 255)}, {"b", packRgb(128, 128, 255)}, {"A", packRgb(255, 255, 255)},
        {"f", packRgb(255, 255, 192)}, {"g", packRgb(255, 255, 0)},   {"K", packRgb(255, 128, 0)},
        {"m", packRgb(255, 0, 0)},     {"N", packRgb(180, 180, 255)}, {"W", packRgb(80, 80, 80)},
        {"5", packRgb(80, 80, 80)},    {"", packRgb(80, 80, 80)},     {"Gx", packRgb(255, 255, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.letter);
        Derivation d;
        ASSERT_TRUE(d.derive(std::string("\t\t\t\t\t1\t0\t0\t0\t2\t") + row.letter + "\t\t40\t"));
        EXPECT_EQ(row.color, d.state.RGB_COLOR[0]);
    }
}

TEST(RoundNum, KeepsThreeSignificantDigitsWithHalvesUp) {
    struct Row {
        double input;
        int digits;
        double expected;
    };
    // 2.25 is exact in binary, so it is a true half and must go up to 2.3; rounding halves to even
    // would give 2.2. 999.6 carries into a fourth digit and becomes 1000.
    const Row rows[] = {
        {22.810536797735583, 3, 22.8},
        {1234.5, 3, 1230},
        {0.0012345, 3, 0.00123},
        {999.6, 3, 1000},
        {1, 3, 1},
        {2.25, 2, 2.3},
        {85.5097, 3, 85.5},
        {1e-300, 3, 1e-300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const auto result = RoundNum(row.input, row.digits);
        ASSERT_TRUE(result.has_value());
        EXPECT_DOUBLE_EQ(row.expected, *result);
    }
}

TEST(RoundNum, FailsWithoutAPositiveFiniteValue) {
    // 1e-310 is positive and finite but still refused: bringing it to three whole digits takes a
    // factor of 10^312, beyond a double. For the accepted 1e-300 the factor is 10^302.
    for (double input : {0.0, -1.0, -0.0, double(INFINITY), double(NAN), 1e-310}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(RoundNum(input, 3).has_value());
    }
}

TEST(EntryDerivation, ExtremeMagnitudesEndTheProgramWithTheDetailText) {
    struct Row {
        const char* magnitude;
        const char* descriptionStart;
    };
    // Magnitude -1000 asks for a power of ten near 401, more than a double can hold. Magnitude
    // 2000 makes the luminosity vanish to 0, which RoundNum refuses.
    const Row rows[] = {{"-1000", "Overflow"}, {"2000", "Invalid argument"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.magnitude);
        Derivation d;
        EXPECT_FALSE(d.derive(std::string("\t\t\tBad\t\t1\t0\t0\t0\t") + row.magnitude +
                              "\tA\t0\t10\tnote"));
        ASSERT_EQ(1u, d.messages.messages.size());
        // The text is built with luminosity 0 because the calculation failed before a value was
        // stored.
        const std::string expectedText =
            "Stella: \t \r\nGreek:  \t \r\nName1:   \tBad\r\nName2: \t \r\n\r\n"
            "AbsoluteBright:\r\n\t0  SolBright\r\nColor:  \tA0\r\nDistance:\t10  LightYear\r\n"
            "Etc:  \tnote\r\n";
        EXPECT_EQ(expectedText + row.descriptionStart,
                  d.messages.messages[0].substr(
                      0, expectedText.size() + std::strlen(row.descriptionStart)));
        EXPECT_TRUE(d.end.ended);
        EXPECT_EQ(0.0, d.state.ABS_Bright[0]);
    }
}

TEST(EntryDerivation, NumbersBeyondTheRealRangeFailAsOverflow) {
    // The last row has two numbers out of range and must still give a single message.
    for (const char* line :
         {"\t\t\t\t\t1e999\t0\t0\t0\t1\tA\t0\t10\t", "\t\t\t\t\t1\t0\t0\t0\t1\tA\t0\t-1e999\t",
          "\t\t\t\t\t1e999\t-1e999\t0\t0\t1\tA\t0\t10\t"}) {
        SCOPED_TRACE(line);
        Derivation d;
        EXPECT_FALSE(d.derive(line));
        ASSERT_EQ(1u, d.messages.messages.size());
        EXPECT_NE(std::string::npos, d.messages.messages[0].find("\r\nOverflow"));
        EXPECT_TRUE(d.end.ended);
        // No infinity or NaN may reach the coordinate tables, even when the derivation fails.
        for (const auto* t : {&d.state.XtoOperate, &d.state.YtoOperate, &d.state.ZtoOperate}) {
            EXPECT_TRUE(std::isfinite((*t)[0]));
        }
    }
}

}  // namespace
