/*
 * Cleans, reads and writes the numbers and names of star lists with its own byte tests and the
 * charconv functions, so no locale setting changes a result. Reading goes through readNumber,
 * which trims the text and tells why it failed; parseNumber drops that reason. The append
 * functions add to the end of the caller's string and leave what it held before. quotedForMessage
 * walks a text by way of printableSequence, whose length says how many bytes to copy, or 0 to
 * escape one byte.
 */
#include "tools/star_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "catalogue/number_text.h"

namespace star_text {

std::optional<std::string_view> greekLetter(std::string_view abbreviation) {
    char lower[8];
    // The size is tested before the copy, so the loop stays inside the array; no key of the table
    // is longer than three letters.
    if (abbreviation.empty() || abbreviation.size() > sizeof lower) return std::nullopt;
    for (std::size_t i = 0; i < abbreviation.size(); ++i) {
        const char c = abbreviation[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    // lookUp compares exactly and the keys are lower case, so "ALP" has to arrive as "alp" to give
    // α.
    return lookUp(std::string_view(lower, abbreviation.size()), GreekLetters);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text must hold digits alone, as allDigits tests. Nine digits fit an int, ten may overflow
// it; an empty text gives 0.
int digitsValue(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

NumberError readNumber(std::string_view text, double& value) {
    text = trim(text);
    // std::from_chars takes a leading minus but no plus, so "+4.5" would fail without this.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return NumberError::NotANumber;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Leftover text is tested before the range: "1e400x" is no number, "1e400" is one out of
    // range.
    if (end != text.data() + text.size()) return NumberError::NotANumber;
    if (ec == std::errc::result_out_of_range) return NumberError::OutOfRange;
    // "inf" and "nan" are not positions, magnitudes or distances.
    if (ec != std::errc() || !std::isfinite(value)) return NumberError::NotANumber;
    return NumberError::None;
}

std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    if (readNumber(text, value) != NumberError::None) return std::nullopt;
    return value;
}

void appendFixed(std::string& out, double value, int decimals) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    (void)ec;
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    // Without a point the zeros belong to the whole part, and 100 must not become 1. With one,
    // 12.500 gives 12.5 and 3.00 gives 3.
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0') text.remove_suffix(1);
        if (text.back() == '.') text.remove_suffix(1);
    }
    // -0.001 at two decimals is "-0.00", trimmed to "-0" by now.
    if (text == "-0") text = "0";
    out += text;
}

void appendExact(std::string& out, double value) {
    if (value == 0) value = 0;  // no "-0"
    char buffer[400];           // fixed notation of the largest double has 309 digits
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return;
    out.append(buffer, end);
}

void appendSignificant(std::string& out, double value) {
    constexpr int Digits = 12;
    const double magnitude = std::fabs(value);
    // Written as a negation so that NaN, which fails every comparison, also leaves here and never
    // reaches llround.
    if (!(magnitude < 1e12)) {
        appendExact(out, std::round(value));
        return;
    }
    // Whole digits, at least one, so that values below 1 keep 11 decimals.
    int decimals = Digits - 1;
    // 45.14886 reaches 10 but not 100, so 10 decimals remain and the scaled integer is
    // 451488600000, cut below into 45 and 1488600000.
    for (double power = 10; magnitude >= power && decimals > 0; power *= 10) --decimals;
    static constexpr double Scale[Digits] = {1,   1e1, 1e2, 1e3, 1e4,  1e5,
                                             1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
    // Integer digits print far faster than a rounded floating-point conversion.
    const auto scaled = static_cast<unsigned long long>(std::llround(magnitude * Scale[decimals]));
    char buffer[32];
    char* const digits = buffer + 16;  // room for leading zeros before the digits
    char* end = std::to_chars(digits, buffer + sizeof buffer, scaled).ptr;
    // 0.05 scales to 5000000000, ten digits; two zeros in front make twelve, one more than the 11
    // decimals, so a whole digit stands before the point.
    char* begin = digits;
    while (end - begin <= decimals) *--begin = '0';
    char* point = end - decimals;
    while (end > point && end[-1] == '0') --end;  // trailing zeros of the decimals
    // A tiny negative value that rounded to zero gets no sign.
    if (scaled != 0 && value < 0) out += '-';
    out.append(begin, point);
    if (end > point) {
        out += '.';
        out.append(point, end);
    }
}

void appendName(std::string& out, std::string_view name) {
    // Cleaning starts at the appended name, so tabs already in the line stay separators.
    const std::size_t start = out.size();
    out += name;
    for (std::size_t i = start; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\t' || c == ',' || c == '$' || c == '\r' || c == '\n') out[i] = ' ';
    }
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text` that is not a control
// character (C1 controls, U+0080 to U+009F, are control bytes to many terminals); 0 if none.
std::size_t printableSequence(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The text must not be empty, since its first byte is read at once.
    const unsigned char first = byte(0);
    if (first >= 0x20 && first < 0x7f) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        if (first == 0xc2) low = 0xa0;  // not U+0080..U+009F
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        if (first == 0xe0) low = 0xa0;
        if (first == 0xed) high = 0x9f;  // no UTF-16 surrogates
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        if (first == 0xf0) low = 0x90;
        if (first == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    return length;
}

}  // namespace

std::string quotedForMessage(std::string_view text) {
    constexpr std::size_t Shown = 80;
    std::string out = "\"";
    std::size_t at = 0, characters = 0;
    // An escaped byte counts as one character here, like a whole UTF-8 sequence.
    for (; at < text.size() && characters < Shown; ++characters) {
        if (const std::size_t length = printableSequence(text.substr(at))) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[at++]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    out += '"';
    if (at < text.size()) {
        out.insert(out.size() - 1, "...");
        out += " (" + countText(text.size()) + " bytes)";
    }
    return out;
}

}  // namespace star_text
