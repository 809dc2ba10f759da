#include "tools/star_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace star_text {

std::optional<std::string_view> greekLetter(std::string_view abbreviation) {
    char lower[8];
    if (abbreviation.empty() || abbreviation.size() > sizeof lower) return std::nullopt;
    for (std::size_t i = 0; i < abbreviation.size(); ++i) {
        const char c = abbreviation[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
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

int digitsValue(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

std::optional<double> parseNumber(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    // "inf" and "nan" are not positions, magnitudes or distances.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

void appendFixed(std::string& out, double value, int decimals) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    (void)ec;
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0') text.remove_suffix(1);
        if (text.back() == '.') text.remove_suffix(1);
    }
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
    if (!(magnitude < 1e12)) {
        appendExact(out, std::round(value));
        return;
    }
    // Whole digits, at least one, so that values below 1 keep 11 decimals.
    int decimals = Digits - 1;
    for (double power = 10; magnitude >= power && decimals > 0; power *= 10) --decimals;
    static constexpr double Scale[Digits] = {1,   1e1, 1e2, 1e3, 1e4,  1e5,
                                             1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
    // Integer digits print far faster than a rounded floating-point conversion.
    const auto scaled = static_cast<unsigned long long>(std::llround(magnitude * Scale[decimals]));
    char buffer[32];
    char* const digits = buffer + 16;  // room for leading zeros before the digits
    char* end = std::to_chars(digits, buffer + sizeof buffer, scaled).ptr;
    char* begin = digits;
    while (end - begin <= decimals) *--begin = '0';
    char* point = end - decimals;
    while (end > point && end[-1] == '0') --end;  // trailing zeros of the decimals
    if (scaled != 0 && value < 0) out += '-';
    out.append(begin, point);
    if (end > point) {
        out += '.';
        out.append(point, end);
    }
}

void appendName(std::string& out, std::string_view name) {
    const std::size_t start = out.size();
    out += name;
    for (std::size_t i = start; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\t' || c == ',' || c == '$' || c == '\r' || c == '\n') out[i] = ' ';
    }
}

}  // namespace star_text
