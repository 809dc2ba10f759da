#include "catalogue/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks a text one character at a time, stepping over blanks and tabs, which Val ignores
// between the characters of a number.
class BlankSkipper {
public:
    explicit BlankSkipper(std::string_view text) : m_text(text) { skip(); }

    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    void next() {
        ++m_pos;
        skip();
    }

private:
    void skip() {
        while (m_pos < m_text.size() && isBlank(m_text[m_pos])) ++m_pos;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

double infinityWithSign(bool negative) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
}

// "&H" / "&O" integers: any number of digits, held as a non-negative double. The leading 60 bits
// are gathered exactly; any further non-zero bit is folded into the lowest bit so that the
// conversion to double still rounds correctly; the remaining digits only scale the value.
double readRadixInteger(BlankSkipper& in, int bitsPerDigit) {
    constexpr int keptBits = 60;
    std::uint64_t mantissa = 0;
    int usedBits = 0;
    bool sticky = false;
    std::int64_t droppedBits = 0;

    for (;;) {
        const char c = in.peek();
        int digit;
        if (isDigit(c))
            digit = c - '0';
        else if (bitsPerDigit == 4 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (bitsPerDigit == 4 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= (1 << bitsPerDigit)) break;
        in.next();

        if (usedBits == 0 && digit == 0) continue;  // leading zeros
        if (usedBits + bitsPerDigit <= keptBits) {
            mantissa = (mantissa << bitsPerDigit) | static_cast<std::uint64_t>(digit);
            usedBits += bitsPerDigit;
        } else {
            sticky = sticky || digit != 0;
            droppedBits += bitsPerDigit;
        }
    }

    if (sticky) mantissa |= 1;
    if (droppedBits > 2 * std::numeric_limits<double>::max_exponent)
        return mantissa == 0 ? 0.0 : std::numeric_limits<double>::infinity();
    return std::ldexp(static_cast<double>(mantissa), static_cast<int>(droppedBits));
}

// Enough significant decimal digits to round any decimal text correctly to a double: an exact
// midpoint between two doubles has at most 767 significant digits. Digits past this count only
// matter through whether any of them is non-zero.
constexpr int maxKeptDigits = 780;

}  // namespace

double Val(std::string_view text) {
    BlankSkipper in(text);

    if (in.peek() == '&') {
        in.next();
        const char kind = in.peek();
        if (kind == 'H' || kind == 'h') {
            in.next();
            return readRadixInteger(in, 4);
        }
        if (kind == 'O' || kind == 'o') {
            in.next();
            return readRadixInteger(in, 3);
        }
        return 0.0;
    }

    bool negative = false;
    if (in.peek() == '+' || in.peek() == '-') {
        negative = in.peek() == '-';
        in.next();
    }

    // The significant digits go into a fixed buffer, followed later by the exponent; the value
    // is digits * 10^(pointShift + exponent).
    char buffer[maxKeptDigits + 2 + 32];
    int kept = 0;
    bool sticky = false;
    bool anyDigit = false;
    std::int64_t pointShift = 0;  // decimal exponent of the last kept digit

    auto takeDigit = [&](char c, bool fraction) {
        anyDigit = true;
        if (kept == 0 && c == '0') {
            if (fraction) --pointShift;
            return;
        }
        if (kept < maxKeptDigits) {
            buffer[kept++] = c;
            if (fraction) --pointShift;
        } else {
            sticky = sticky || c != '0';
            if (!fraction) ++pointShift;
        }
    };

    while (isDigit(in.peek())) {
        takeDigit(in.peek(), false);
        in.next();
    }
    if (in.peek() == '.') {
        in.next();
        while (isDigit(in.peek())) {
            takeDigit(in.peek(), true);
            in.next();
        }
    }
    if (!anyDigit) return 0.0;

    // Exponent: only taken when at least one digit follows the letter (and its sign). Its value
    // saturates far beyond any double's range.
    std::int64_t exponent = 0;
    const char letter = in.peek();
    if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
        BlankSkipper look = in;
        look.next();
        bool exponentNegative = false;
        if (look.peek() == '+' || look.peek() == '-') {
            exponentNegative = look.peek() == '-';
            look.next();
        }
        if (isDigit(look.peek())) {
            constexpr std::int64_t saturation = std::int64_t(1) << 40;
            while (isDigit(look.peek())) {
                if (exponent < saturation) exponent = exponent * 10 + (look.peek() - '0');
                look.next();
            }
            if (exponentNegative) exponent = -exponent;
        }
    }

    if (kept == 0) return 0.0;

    if (sticky) {
        buffer[kept++] = '1';
        --pointShift;
    }

    // Decimal magnitude: the value lies in [10^(magnitude - 1), 10^magnitude).
    const std::int64_t scale = pointShift + exponent;
    const std::int64_t magnitude = scale + kept;
    if (magnitude > std::numeric_limits<double>::max_exponent10 + 1)
        return infinityWithSign(negative);
    if (magnitude < std::numeric_limits<double>::min_exponent10 - 20) return 0.0;

    char* end = buffer + kept;
    *end++ = 'e';
    end = std::to_chars(end, buffer + sizeof buffer, scale).ptr;

    double value = 0.0;
    const std::from_chars_result result = std::from_chars(buffer, end, value);
    if (result.ec == std::errc::result_out_of_range)
        return magnitude > 0 ? infinityWithSign(negative) : 0.0;
    if (result.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

namespace {

enum class LeadingZero { Written, Omitted };

// The general form; `leadingZero` decides "0.5" against ".5".
std::string generalForm(double value, LeadingZero leadingZero) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return "0";

    // 15 significant digits, correctly rounded: d.dddddddddddddde[+-]x
    char sci[40];
    const char* sciEnd =
        std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 14)
            .ptr;
    char digits[16];
    int count = 0;
    const char* p = sci;
    for (; p < sciEnd && *p != 'e'; ++p) {
        if (isDigit(*p)) digits[count++] = *p;
    }
    int exponent = 0;
    if (p < sciEnd) {
        ++p;
        if (*p == '+') ++p;
        std::from_chars(p, sciEnd, exponent);
    }
    // The largest doubles round up to 1.79769313486232E+308, which is beyond the range and
    // would read back as infinity; write the nearest 15-digit value below instead.
    if (exponent == std::numeric_limits<double>::max_exponent10 &&
        std::string_view(digits, count) == "179769313486232") {
        digits[count - 1] = '1';
    }
    while (count > 1 && digits[count - 1] == '0') --count;

    std::string out;
    out.reserve(24);
    if (value < 0) out += '-';

    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            if (leadingZero == LeadingZero::Written) out += '0';
            out += '.';
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, static_cast<std::size_t>(count));
        } else {
            const int integerDigits = exponent + 1;
            if (count <= integerDigits) {
                out.append(digits, static_cast<std::size_t>(count));
                out.append(static_cast<std::size_t>(integerDigits - count), '0');
            } else {
                out.append(digits, static_cast<std::size_t>(integerDigits));
                out += '.';
                out.append(digits + integerDigits, static_cast<std::size_t>(count - integerDigits));
            }
        }
    } else {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        out += 'E';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        char expText[8];
        char* expEnd = std::to_chars(expText, expText + sizeof expText, magnitude).ptr;
        out.append(expText, static_cast<std::size_t>(expEnd - expText));
    }
    return out;
}

}  // namespace

std::string displayForm(double value) { return generalForm(value, LeadingZero::Written); }

std::string strForm(double value) {
    std::string text = generalForm(value, LeadingZero::Omitted);
    if (text[0] != '-') text.insert(text.begin(), ' ');
    return text;
}

std::string countText(unsigned long long count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) text += ',';
        text += digits[k];
    }
    return text;
}
