/*
 * Pins down how Val reads a number from the start of a text and how displayForm and strForm write
 * one with at most 15 significant digits. Tables of literals give the expected results for
 * reading, rounding and notation. Random values then go through writing and reading again, which
 * must give the same text and stay within the error that 15 digits allow. The last test repeats a
 * few cases under a locale with a decimal comma, which it sets for the whole process and puts
 * back.
 */
#include "catalogue/number_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct ValCase {
    std::string text;
    double expected;
};

// The comparison takes 0.0 and -0.0 as equal, so the sign of a zero result is not tested by these
// tables. A mismatch does not stop the loop, and the trace names the text it belongs to.
void expectValTable(const std::vector<ValCase>& cases) {
    for (const ValCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        const double got = Val(c.text);
        // Exact: every decimal here must be the correctly rounded double.
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(std::isnan(got));
    }
}

TEST(ValTest, ReadsTheLeadingNumber) {
    // D marks an exponent just as E does, in either case. The two entries with exponents of 308
    // and -324 lie at the ends of the range of a double and must become neither infinity nor 0.
    expectValTable({
        {"0", 0.0},
        {"42", 42.0},
        {"-3", -3.0},
        {"+7", 7.0},
        {"8.6", 8.6},
        {"-16.7166666666667", -16.7166666666667},
        {".5", 0.5},
        {"+.5", 0.5},
        {"-.25", -0.25},
        {"5.", 5.0},
        {"007", 7.0},
        {"0.000123", 0.000123},
        {"1e2", 100.0},
        {"1E2", 100.0},
        {"1d2", 100.0},
        {"1D2", 100.0},
        {"2.5E-3", 0.0025},
        {"1e+3", 1000.0},
        {"-1.5D+2", -150.0},
        {"1.79769313486231E+308", 1.79769313486231e308},
        {"4.94065645841247E-324", 4.94065645841247e-324},
        {"0.1", 0.1},
        {"12.8502345678912", 12.8502345678912},
    });
}

// Blanks and tabs are skipped wherever they stand, not just in front: "1 2" is 12, "1 e - 2" is
// 0.01, and even the & and the H may be apart.
TEST(ValTest, SkipsBlanksAndTabs) {
    expectValTable({
        {"   12", 12.0},
        {"\t\t12", 12.0},
        {" \t -4.5", -4.5},
        {"1 2", 12.0},
        {"- 5", -5.0},
        {"1 e 2", 100.0},
        {"1\t.\t5", 1.5},
        {"1 e - 2", 0.01},
        {"12 34 abc", 1234.0},
        {"& H FF", 255.0},
        {"&H F F", 255.0},
    });
}

// An exponent counts only with at least one digit: "1e+" falls back to 1. A line feed ends the
// number, although blanks and tabs do not, so "2", line feed, "3" gives 2 rather than 23.
TEST(ValTest, StopsAtTheFirstCharacterThatIsNotPartOfTheNumber) {
    expectValTable({
        {"12abc", 12.0},
        {"8.6ly", 8.6},
        {"1.2.3", 1.2},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1e-", 1.0},
        {"1ex", 1.0},
        {"1e2.5", 100.0},
        {"1e2e3", 100.0},
        {"3-4", 3.0},
        {"5,5", 5.0},
        {"2\n3", 2.0},
        {"1x2", 1.0},
    });
}

// Words such as "nan" and "inf" and the prefix 0x are numbers to strtod but not here, so Val
// cannot simply hand its text to that function. A line feed in front is not skipped either.
TEST(ValTest, TextWithoutANumberGivesZero) {
    expectValTable({
        {"", 0.0},    {"   ", 0.0}, {"abc", 0.0},  {"--5", 0.0},      {"+-5", 0.0},  {"+", 0.0},
        {"-", 0.0},   {".", 0.0},   {"-.", 0.0},   {"e5", 0.0},       {".e5", 0.0},  {"&H", 0.0},
        {"&O", 0.0},  {"&", 0.0},   {"&12", 0.0},  {"&HG", 0.0},      {"&O8", 0.0},  {"nan", 0.0},
        {"NaN", 0.0}, {"inf", 0.0}, {"-inf", 0.0}, {"infinity", 0.0}, {"0x10", 0.0}, {"\n5", 0.0},
    });
}

TEST(ValTest, HexadecimalAndOctal) {
    // In the second tie the tail hex 1800 is 2^12 + 2^11, halfway between 2^64 + 2^12 and 2^64 +
    // 2^13. In steps of 2^12 the first is odd and the second even, so this tie goes up where the
    // one before it goes down.
    expectValTable({
        {"&HFF", 255.0},
        {"&hff", 255.0},
        {"&HfF", 255.0},
        {"&H10", 16.0},
        {"&H0", 0.0},
        {"&H00000000000000000000000001", 1.0},
        {"&O17", 15.0},
        {"&o17", 15.0},
        {"&O777", 511.0},
        {"&O78", 7.0},
        {"&HFFFFFFFF", 4294967295.0},
        // Non-negative, not wrapped to a signed width.
        {"&HFFFF", 65535.0},
        {"&H7FFFFFFFFFFFFFFF", 9223372036854775807.0},
        // 2^80 - 1 rounds to 2^80.
        {"&HFFFFFFFFFFFFFFFFFFFF", std::ldexp(1.0, 80)},
        // 2^64 + 2^11 is a tie between two doubles (spacing 2^12): ties go to even (2^64).
        {"&H1" + std::string(13, '0') + "800", std::ldexp(1.0, 64)},
        {"&H1" + std::string(12, '0') + "1800", std::ldexp(1.0, 64) + std::ldexp(1.0, 13)},
        // 2^84 + 2^31 + 1 is just past a tie: it rounds up, although the last bit is far
        // beyond the 60 bits gathered exactly.
        {"&H1" + std::string(13, '0') + "80000001", std::ldexp(1.0, 84) + std::ldexp(1.0, 32)},
        {"&H1" + std::string(13, '0') + "80000000", std::ldexp(1.0, 84)},
        {"&HFF.5", 255.0},
        {"&HFFx", 255.0},
    });
    EXPECT_NEAR(Val("&HFFFFFFFFFFFFFFFFFFFF"), 1.2089e24, 1e20);
    // 300 hex digits of 4 bits and 400 octal digits of 3 bits are both 1200 bits, beyond the
    // 2^1024 where doubles end.
    EXPECT_EQ(Val("&H" + std::string(300, 'F')), inf);
    EXPECT_EQ(Val("&O" + std::string(400, '7')), inf);
}

TEST(ValTest, OverflowGivesInfinityUnderflowGivesZero) {
    // The smallest double is about 4.94e-324: 2e-324 is less than half of it and becomes 0, 3e-324
    // is more than half and becomes that double. Exponents of twenty digits do not fit a 64-bit
    // integer, yet must still give infinity or 0 by their sign, and a mantissa of 0 stays 0
    // whatever the exponent.
    expectValTable({
        {"1e999", inf},
        {"-1e999", -inf},
        {"1e309", inf},
        {"1.8e308", inf},
        {"-1.8e308", -inf},
        {"1.79769313486232E+308", inf},
        {"1e-400", 0.0},
        {"-1e-400", 0.0},
        {"2e-324", 0.0},
        {"3e-324", std::numeric_limits<double>::denorm_min()},
        {"1e-310", 1e-310},
        {"2.2250738585072014e-308", DBL_MIN},
        {"1e99999999999999999999", inf},
        {"-1e99999999999999999999", -inf},
        {"1e-99999999999999999999", 0.0},
        {"0e99999999999999999999", 0.0},
        {"0.0000e999", 0.0},
    });
    // Checked on its own because the table cannot tell -0 from 0: a negative number too small for
    // a double gives a plain 0.
    EXPECT_FALSE(std::signbit(Val("-1e-400")));
}

TEST(ValTest, LongDigitRunsAreReadExactly) {
    const std::size_t tenMillion = 10'000'000;
    SCOPED_TRACE("ten million digits");
    EXPECT_EQ(Val(std::string(tenMillion, '7')), inf);
    // The digits alone are far beyond a double and the exponent alone far below one, but together
    // they are 1. The size can be judged only after the count of digits and the exponent are added
    // up.
    EXPECT_EQ(Val("1" + std::string(tenMillion, '0') + "e-10000000"), 1.0);
    EXPECT_EQ(Val("0." + std::string(tenMillion, '0') + "1"), 0.0);
    // The 1 stands at decimal place 10,000,001, so the exponent 10,000,010 moves it to 10^9.
    EXPECT_EQ(Val("0." + std::string(tenMillion, '0') + "1e10000010"), 1e9);
    // 333...3 * 10^-(n-1) is 10/3, correctly rounded.
    EXPECT_EQ(Val(std::string(tenMillion, '3') + "e-9999999"), 10.0 / 3.0);
    EXPECT_EQ(Val("0." + std::string(tenMillion, '5')), 5.0 / 9.0);

    // 2^53 + 1 lies exactly between two doubles: ties go to even, anything beyond rounds up,
    // however far out the deciding digit is.
    const std::string tie = "9007199254740993";
    // These are 2^53 and 2^53 + 2, neighbouring doubles; the odd number between them cannot be
    // held.
    const double below = 9007199254740992.0;
    const double above = 9007199254740994.0;
    EXPECT_EQ(Val(tie), below);
    EXPECT_EQ(Val(tie + "." + std::string(5000, '0')), below);
    EXPECT_EQ(Val(tie + "." + std::string(5000, '0') + "1"), above);
    // The same value as in the check before, written without a point: the 5001 added digits are
    // taken back by the exponent.
    EXPECT_EQ(Val(tie + std::string(5000, '0') + "1e-5001"), above);
    // Cutting the digit run must not round the kept part up: this is just below the tie.
    EXPECT_EQ(Val("9007199254740992." + std::string(5000, '9')), below);
}

// Exact decimal text of m * 2^-n, written as (m * 5^n) "e-" n.
std::string exactBinaryFraction(std::uint64_t m, int n) {
    // Since 2^-n is 5^n * 10^-n, multiplying m by five n times gives the digits, and the exponent
    // does the rest. For m = 3 and n = 2 that is 3 * 25 = 75, written "75e-2", which is 3/4. An m
    // of 0 would leave no digits at all, so callers pass a positive one.
    std::vector<int> digits;  // least significant first
    for (; m > 0; m /= 10) digits.push_back(static_cast<int>(m % 10));
    for (int i = 0; i < n; ++i) {
        int carry = 0;
        for (int& d : digits) {
            // At most 9 * 5 + 4 = 49, so the carry stays at 4 or less and one pass adds at most
            // one digit.
            const int product = d * 5 + carry;
            d = product % 10;
            carry = product / 10;
        }
        for (; carry > 0; carry /= 10) digits.push_back(carry % 10);
    }
    std::string text;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += static_cast<char>('0' + *it);
    return text + "e-" + std::to_string(n);
}

// Midpoints between two doubles, written out in full (up to about 750 significant digits),
// round to even; one more non-zero digit far behind them rounds up.
TEST(ValTest, ExactMidpointsRoundToEven) {
    // The spacing of doubles next to 0, 2^-1074, and the spacing just above 1, 2^-52. An exponent
    // n of 1075 or 53 therefore puts an odd m halfway between two neighbours.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double step = std::ldexp(1.0, -52);
    // The value m * 2^-n, what it must round to, and what anything slightly larger must round to.
    // The two results are the same where the even neighbour is the upper one: 3 * 2^-1075 is 1.5
    // steps and goes to 2 either way, while 5 * 2^-1075 is 2.5 steps, goes to 2, and to 3 once
    // nudged.
    struct Midpoint {
        std::uint64_t m;
        int n;
        double tie;
        double above;
    };
    const std::vector<Midpoint> cases = {
        {3, 1075, 2 * tiny, 2 * tiny},
        {5, 1075, 2 * tiny, 3 * tiny},
        {(std::uint64_t(1) << 53) + 1, 53, 1.0, 1.0 + step},
        {(std::uint64_t(1) << 53) + 3, 53, 1.0 + 2 * step, 1.0 + 2 * step},
        // Next to DBL_MIN: between the largest subnormal and DBL_MIN, and one step lower.
        {(std::uint64_t(1) << 53) - 1, 1075, DBL_MIN, DBL_MIN},
        {(std::uint64_t(1) << 53) - 3, 1075, DBL_MIN - 2 * tiny, DBL_MIN - tiny},
    };
    for (const Midpoint& c : cases) {
        const std::string text = exactBinaryFraction(c.m, c.n);
        SCOPED_TRACE("midpoint " + std::to_string(c.m) + " * 2^-" + std::to_string(c.n));
        EXPECT_EQ(Val(text), c.tie);
        const std::size_t e = text.find('e');
        // Forty zeros and a 1 lengthen the digits by 41 places, so the exponent drops by 41 and
        // the value grows only by that last digit. "75e-2" would become 75, forty zeros, 1,
        // "e-43".
        const std::string nudged =
            text.substr(0, e) + std::string(40, '0') + "1e-" + std::to_string(c.n + 41);
        EXPECT_EQ(Val(nudged), c.above);
    }
}

TEST(ValTest, SurvivesAnyBytes) {
    // The length is given because the text holds a NUL. The literals are split so that the digits
    // behind an escape do not become part of it: \0 followed by 34 would be one octal escape.
    const std::string withNul(
        "12\0"
        "34",
        5);
    EXPECT_EQ(Val(withNul), 12.0);
    EXPECT_EQ(Val(std::string("\0"
                              "5",
                              2)),
              0.0);
    EXPECT_EQ(Val("\xff\xfe"
                  "12"),
              0.0);
    EXPECT_EQ(Val("12\xc3\x28"), 12.0);
    EXPECT_EQ(Val("\xe6\x98\x9f 5"), 0.0);

    // Every single byte, and every pair of bytes after a digit, gives a finite, non-NaN value.
    for (int a = 0; a < 256; ++a) {
        // The views are made over bare characters with no NUL behind them, so Val has only the
        // length to tell it where to stop.
        const char ca = static_cast<char>(a);
        const double single = Val(std::string_view(&ca, 1));
        ASSERT_TRUE(std::isfinite(single)) << "byte " << a;
        for (int b = 0; b < 256; ++b) {
            const char text[3] = {'7', ca, static_cast<char>(b)};
            const double got = Val(std::string_view(text, 3));
            ASSERT_FALSE(std::isnan(got)) << "bytes " << a << " " << b;
        }
    }

    // Random byte soup drawn from the characters a number is made of.
    std::mt19937_64 random(12345);
    const char alphabet[] = "0123456789.+-eEdD &HhOo\t\0xF";
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        // The array's size counts the NUL that closes the literal, which the minus 1 leaves out,
        // while the NUL inside stays among the characters drawn. strlen would stop at that one.
        // Infinity is a valid result here, as for "9e999"; only NaN is not.
        for (int k = 0; k < length; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
        const double got = Val(text);
        ASSERT_FALSE(std::isnan(got)) << "text \"" << text << "\"";
    }
}

// One value with its two written forms. The str form puts a blank where a minus would stand and
// leaves out the zero before the point: 0.5 is "0.5" for display and " .5" here.
struct FormCase {
    double value;
    std::string display;
    std::string str;
};

TEST(NumberFormTest, DisplayAndStrForms) {
    // Values from 0.0001 up to below 10^15 are written in plain decimals, others with an exponent
    // of at least two digits. Trailing zeros are dropped, and a negative zero loses its sign.
    const std::vector<FormCase> cases = {
        {0.0, "0", " 0"},
        {-0.0, "0", " 0"},
        {0.5, "0.5", " .5"},
        {-0.5, "-0.5", "-.5"},
        {10.0, "10", " 10"},
        {-3.0, "-3", "-3"},
        {1.5, "1.5", " 1.5"},
        {22.8, "22.8", " 22.8"},
        {85.5, "85.5", " 85.5"},
        {0.0707, "0.0707", " .0707"},
        {-16.716666666666667, "-16.7166666666667", "-16.7166666666667"},
        {12.850234567891235, "12.8502345678912", " 12.8502345678912"},
        {1230.0, "1230", " 1230"},
        {1000000.0, "1000000", " 1000000"},
        {100.0, "100", " 100"},
        {0.1 + 0.2, "0.3", " .3"},
        {1.0 / 3.0, "0.333333333333333", " .333333333333333"},
        {2.0 / 3.0, "0.666666666666667", " .666666666666667"},
        {-2.0 / 3.0, "-0.666666666666667", "-.666666666666667"},
        {0.0001, "0.0001", " .0001"},
        {-0.0001, "-0.0001", "-.0001"},
        {0.00012345, "0.00012345", " .00012345"},
        {9.9999e-5, "9.9999E-05", " 9.9999E-05"},
        {1e-5, "1E-05", " 1E-05"},
        {-2.5e-7, "-2.5E-07", "-2.5E-07"},
        {1e14, "100000000000000", " 100000000000000"},
        {9.99999999999999e14, "999999999999999", " 999999999999999"},
        {-9.99999999999999e14, "-999999999999999", "-999999999999999"},
        // Rounded to 15 digits this is 10^15, so exponent notation.
        {999999999999999.9, "1E+15", " 1E+15"},
        {1e15, "1E+15", " 1E+15"},
        {1.5e20, "1.5E+20", " 1.5E+20"},
        {123456789012345678.0, "1.23456789012346E+17", " 1.23456789012346E+17"},
        {1e100, "1E+100", " 1E+100"},
        {1e-100, "1E-100", " 1E-100"},
        {-1e-300, "-1E-300", "-1E-300"},
        {123456.789, "123456.789", " 123456.789"},
        {0.999999999999999, "0.999999999999999", " .999999999999999"},
        // Rounds up to 1 at 15 digits.
        {0.9999999999999999, "1", " 1"},
        {-0.99999999999999999, "-1", "-1"},
        {99.99999999999999, "100", " 100"},
        {DBL_MIN, "2.2250738585072E-308", " 2.2250738585072E-308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324",
         " 4.94065645841247E-324"},
        // The correctly rounded 1.79769313486232E+308 lies beyond the range of a double.
        {DBL_MAX, "1.79769313486231E+308", " 1.79769313486231E+308"},
        {-DBL_MAX, "-1.79769313486231E+308", "-1.79769313486231E+308"},
        {inf, "inf", " inf"},
        {-inf, "-inf", "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan", " nan"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE("expected display form " + c.display);
        EXPECT_EQ(displayForm(c.value), c.display);
        EXPECT_EQ(strForm(c.value), c.str);
    }
}

// Relative difference, exact for equal values (infinities included).
double relativeError(double a, double b) {
    // Needed before the division: two zeros would give 0 / 0 and two equal infinities a difference
    // of NaN, and either would fail the comparison with the limit.
    if (a == b) return 0.0;
    return std::fabs(a - b) / std::fmax(std::fabs(a), std::fabs(b));
}

std::vector<double> roundTripValues() {
    std::vector<double> values = {
        1e15,
        9.99999999999999e14,
        999999999999999.4,
        999999999999999.6,
        1e-4,
        9.9999e-5,
        9.99999999999999e-5,
        1.00000000000001e-4,
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        -DBL_MIN,
        std::nextafter(DBL_MAX, 0.0),
        std::numeric_limits<double>::denorm_min(),
        1e-310,
        0.5,
        -0.5,
        1.0,
        -1.0,
        0.1,
        1.0 / 3.0,
        12.850234567891235,
        9007199254740993.0,
        std::ldexp(1.0, 80),
        0.0,
    };
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    // Mantissas below 10 times at most 10^307 stay finite, and the low end reaches into the
    // subnormals, where doubles have fewer bits.
    std::uniform_int_distribution<int> decade(-320, 307);
    for (int i = 0; i < 20000; ++i) {
        const double m = mantissa(random);
        const double x = m * std::pow(10.0, decade(random));
        values.push_back((i & 1) ? -x : x);
    }
    // Raw bit patterns cover every binary exponent evenly.
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Patterns with all exponent bits set are infinities or NaN, which the round trip cannot
        // take since it asks for finite results.
        if (std::isfinite(x)) values.push_back(x);
    }
    // Integers and short decimals as they appear in the catalogue.
    for (int i = -2000; i <= 2000; ++i) {
        values.push_back(i);
        values.push_back(i / 100.0);
    }
    return values;
}

TEST(NumberFormTest, RoundTripsToFifteenDigits) {
    for (double x : roundTripValues()) {
        SCOPED_TRACE("value " + displayForm(x));
        const std::string str = strForm(x);
        const std::string display = displayForm(x);
        const double fromStr = Val(str);
        const double fromDisplay = Val(display);
        ASSERT_TRUE(std::isfinite(fromStr)) << str;
        // Rounding to 15 digits moves a value by at most half a unit of the last digit, which is
        // 5e-15 of it when the leading digits are near 1.0. The slight excess leaves room for the
        // rounding of the double read back and of this calculation.
        ASSERT_LE(relativeError(fromStr, x), 5.0000001e-15) << str;
        ASSERT_EQ(fromDisplay, fromStr) << display;
        // Writing what was read gives the same text again.
        ASSERT_EQ(strForm(fromStr), str);
        ASSERT_EQ(displayForm(fromDisplay), display);
        // The longest text has a sign, 15 digits, a point and an exponent of five characters such
        // as E-308: 1 + 15 + 1 + 5 = 22.
        ASSERT_LE(display.size(), 22u) << display;
    }
}

// Catalogue values with up to 15 significant digits are kept exactly by a write and read.
TEST(NumberFormTest, FifteenDigitDecimalsComeBackExactly) {
    std::mt19937_64 random(77);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t digits = random() % 1'000'000'000'000'000ULL;
        // Scales from -20 to 9, so with digits below 10^15 the values stay well inside the normal
        // range, where a double keeps any 15 significant digits.
        const int scale = static_cast<int>(random() % 30) - 20;
        const std::string text = std::to_string(digits) + "e" + std::to_string(scale);
        const double x = Val(text);
        SCOPED_TRACE("text " + text);
        ASSERT_EQ(Val(strForm(x)), x) << strForm(x);
        ASSERT_EQ(Val(displayForm(x)), x) << displayForm(x);
    }
}

// While an object of this class lives, the whole process runs under a German locale, if one can be
// found or built; active() tells whether it does. The destructor puts the earlier locale back, so
// the object has to outlive the checks that depend on it.
class GermanLocale {
public:
    GermanLocale() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        // Copied at once, since the text setlocale returns may be overwritten by its next call.
        m_previous = current ? current : "C";
        m_active = trySet();
        // Building sets LOCPATH, so the names have to be tried a second time to find the new
        // locale.
        if (!m_active) m_active = buildPrivateCopy() && trySet();
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, m_previous.c_str());
        // A folder is named only if LOCPATH was unset before, so unsetting it brings back the
        // earlier environment. The error code keeps remove_all from throwing out of the
        // destructor.
        if (!m_folder.empty()) {
            unsetenv("LOCPATH");
            std::error_code ec;
            std::filesystem::remove_all(m_folder, ec);
        }
    }
    bool active() const { return m_active; }

private:
    static bool trySet() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            // A name that is not installed returns null and leaves the current locale in place, so
            // the next spelling can be tried.
            if (std::setlocale(LC_ALL, name)) return true;
        }
        return false;
    }

    // Machines without a generated German locale (CI) still have the locale sources: compile
    // one into a private folder and point the C library at it.
    bool buildPrivateCopy() {
        // A LOCPATH that is already set is left alone, and without the sources there is nothing to
        // compile.
        if (std::getenv("LOCPATH") || !std::filesystem::exists("/usr/share/i18n/locales/de_DE"))
            return false;
        // The process number keeps test processes that run at the same time out of each other's
        // folder.
        m_folder = std::filesystem::temp_directory_path() /
                   ("starview-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + m_folder.string() + "/de_DE.UTF-8' >/dev/null 2>&1";
        // localedef warns (and may exit with 1) about the sources, yet writes the locale: what
        // it wrote tells, not its status.
        [[maybe_unused]] const int status = std::system(command.c_str());
        if (!std::filesystem::exists(m_folder / "de_DE.UTF-8")) return false;
        setenv("LOCPATH", m_folder.c_str(), 1);
        return true;
    }

    std::string m_previous;
    std::filesystem::path m_folder;
    bool m_active = false;
};

TEST(NumberFormTest, IgnoresTheLocale) {
    GermanLocale german;
    // Without a decimal comma in force the checks below would pass without testing anything, so
    // the test is reported as skipped.
    if (!german.active()) GTEST_SKIP() << "no German locale installed";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    EXPECT_EQ(Val("0.5"), 0.5);
    EXPECT_EQ(Val("1234.75"), 1234.75);
    // The comma ends the number even where the locale uses it as the decimal sign, so only the 0
    // is read.
    EXPECT_EQ(Val("0,5"), 0.0);
    EXPECT_EQ(displayForm(0.5), "0.5");
    EXPECT_EQ(strForm(0.5), " .5");
    EXPECT_EQ(displayForm(1234.75), "1234.75");
    // German grouping would write 1.234.567; the digits must come out without separators.
    EXPECT_EQ(displayForm(1234567.0), "1234567");
    EXPECT_EQ(strForm(-1.5e20), "-1.5E+20");
}

}  // namespace
