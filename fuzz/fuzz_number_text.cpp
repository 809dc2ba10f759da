// Val, the display form and the Str form. Any text goes through Val; every finite value (the
// input's first 8 bytes as a double, and Val of the input) goes through both forms and back.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "catalogue/number_text.h"
#include "fuzz_check.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Agreement to 15 significant digits: the form rounds to 15 digits, reading it back rounds to
// the nearest double, so the two together stay within one unit of the 15th digit, that is
// 1e-14 of the value. The largest doubles are written one unit lower (the correctly rounded
// 15 digits would read back as infinity), so they get two units.
bool agrees15(double x, double y) {
    if (x == y) return true;
    const double ax = std::fabs(x);
    const double units = ax > 1.797693134862e308 ? 2.0 : 1.0;
    return std::fabs(y - x) <= units * 1e-14 * ax;
}

// The general form's shape: an optional '-', then either fixed notation (digits with at most
// one '.', no trailing zero after the point, no trailing point) or d[.ddd]E(+|-)dd[d];
// at most 15 significant digits.
void checkShape(const std::string& text, bool leadingZero, double x) {
    std::string_view t = text;
    FUZZ_CHECK(!t.empty(), "empty form of %.17g", x);
    if (t.front() == '-') t.remove_prefix(1);
    FUZZ_CHECK(!t.empty(), "form of %.17g is only a sign", x);
    const std::size_t e = t.find('E');
    const std::string_view mantissa = t.substr(0, e);
    int significant = 0;
    bool seenNonZero = false, seenPoint = false;
    for (char c : mantissa) {
        if (c == '.') {
            FUZZ_CHECK(!seenPoint, "two points in \"%s\"", text.c_str());
            seenPoint = true;
            continue;
        }
        FUZZ_CHECK(isDigit(c), "stray character in \"%s\"", text.c_str());
        if (c != '0') seenNonZero = true;
        if (seenNonZero) ++significant;
    }
    FUZZ_CHECK(significant <= 15, "more than 15 digits in \"%s\"", text.c_str());
    if (seenPoint) {
        FUZZ_CHECK(mantissa.back() != '.' && mantissa.back() != '0',
                   "trailing point or zero in \"%s\"", text.c_str());
        // Below 1: "0.5" in the display form, ".5" in the Str form; otherwise no zero first.
        const std::string_view integerPart = mantissa.substr(0, mantissa.find('.'));
        if (integerPart.empty() || integerPart == "0") {
            FUZZ_CHECK(leadingZero == (integerPart == "0"), "leading zero rule broken in \"%s\"",
                       text.c_str());
        } else {
            FUZZ_CHECK(integerPart.front() != '0', "zero first in \"%s\"", text.c_str());
        }
    }
    if (e != std::string_view::npos) {
        const std::string_view exponent = t.substr(e + 1);
        FUZZ_CHECK(exponent.size() >= 3 && (exponent[0] == '+' || exponent[0] == '-'),
                   "exponent of \"%s\"", text.c_str());
        for (char c : exponent.substr(1))
            FUZZ_CHECK(isDigit(c), "exponent of \"%s\"", text.c_str());
        // Exponent notation only outside [0.0001, 1e15).
        const double ax = std::fabs(x);
        FUZZ_CHECK(ax < 0.9999999999999995e-4 || ax >= 9.999999999999995e14,
                   "exponent notation for %.17g: \"%s\"", x, text.c_str());
    } else {
        const double ax = std::fabs(x);
        FUZZ_CHECK(ax == 0 || (ax >= 0.9999999999999995e-4 && ax < 1e15),
                   "fixed notation for %.17g: \"%s\"", x, text.c_str());
    }
}

void roundTrip(double x) {
    if (!std::isfinite(x)) return;

    const std::string display = displayForm(x);
    checkShape(display, true, x);
    const double fromDisplay = Val(display);
    FUZZ_CHECK(agrees15(x, fromDisplay), "Val(displayForm(%.17g)) = %.17g via \"%s\"", x,
               fromDisplay, display.c_str());
    // The 15-digit value is a fixed point of the form.
    FUZZ_CHECK(displayForm(fromDisplay) == display,
               "displayForm not stable for %.17g: \"%s\" "
               "then \"%s\"",
               x, display.c_str(), displayForm(fromDisplay).c_str());

    const std::string str = strForm(x);
    FUZZ_CHECK(!str.empty() && (str[0] == ' ' || str[0] == '-'), "Str form \"%s\" of %.17g",
               str.c_str(), x);
    FUZZ_CHECK((str[0] == '-') == (x < 0), "sign of the Str form \"%s\" of %.17g", str.c_str(), x);
    checkShape(str[0] == ' ' ? str.substr(1) : str, false, x);
    const double fromStr = Val(str);
    FUZZ_CHECK(agrees15(x, fromStr), "Val(strForm(%.17g)) = %.17g via \"%s\"", x, fromStr,
               str.c_str());
    FUZZ_CHECK(fromStr == fromDisplay, "the two forms of %.17g read back differently", x);
}

// For a text that is exactly a plain decimal number (no blanks, no "D", no "&"), Val must give
// the correctly rounded double, which std::from_chars also gives.
void compareWithFromChars(std::string_view text, double v) {
    if (text.empty() || text.size() > 4000) return;
    std::size_t k = 0;
    if (text[k] == '-' || text[k] == '+') ++k;
    const std::size_t digitsStart = k;
    std::size_t digits = 0;
    while (k < text.size() && isDigit(text[k])) ++k, ++digits;
    if (k < text.size() && text[k] == '.') {
        ++k;
        while (k < text.size() && isDigit(text[k])) ++k, ++digits;
    }
    if (digits == 0) return;
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        std::size_t m = k + 1;
        if (m < text.size() && (text[m] == '+' || text[m] == '-')) ++m;
        const std::size_t expStart = m;
        while (m < text.size() && isDigit(text[m])) ++m;
        if (m == expStart || m - expStart > 6) return;  // no exponent digits, or a huge one
        k = m;
    }
    if (k != text.size()) return;

    const std::string_view body = text.substr(digitsStart);
    double reference = 0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), reference);
    if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return;
    if (text[0] == '-') reference = -reference;
    FUZZ_CHECK(v == reference || (v == 0 && reference == 0),
               "Val(\"%.*s\") = %.17g, correctly rounded %.17g", int(text.size()), text.data(), v,
               reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Val of any text: never NaN (the grammar has no NaN); out of range is +/- infinity.
    const double v = Val(text);
    FUZZ_CHECK(!std::isnan(v), "Val gave NaN");
    compareWithFromChars(text, v);
    roundTrip(v);

    // The first 8 bytes as a double: every bit pattern, subnormals and the extremes included.
    if (size >= sizeof(double)) {
        double x;
        std::memcpy(&x, data, sizeof x);
        roundTrip(x);
        roundTrip(-x);
    }
    return 0;
}
