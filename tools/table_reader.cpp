/*
 * Holds what the readers of the container forms share: the current row's text cells and numbers,
 * the tests that tell a form by a file's first bytes, and the writing of values as decimal text. A
 * reader calls setNames for each table, then startRow, fills cells_ or gives numbers, and calls
 * finishRow. The views handed out point into strings that the next row reuses.
 */
#include "tools/table_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tools/star_text.h"

void TableReader::setNames(std::vector<std::string> names) {
    nameTexts_ = std::move(names);
    // The views point into nameTexts_, so they are rebuilt after it has its new strings.
    nameViews_.assign(nameTexts_.begin(), nameTexts_.end());
    cells_.resize(nameTexts_.size());
    // A column choice belongs to one table: want() and wantNumbers() have to be called again after
    // nextTable().
    wanted_.clear();
    numberColumns_.clear();
    numbers_.assign(nameTexts_.size(), NAN);
    row_ = 0;
}

void TableReader::startRow() {
    for (std::string& cell : cells_) cell.clear();
    // NaN marks a column as not given as a number, so its text is read instead.
    std::fill(numbers_.begin(), numbers_.end(), NAN);
}

void TableReader::finishRow(std::vector<std::string_view>& fields) {
    fields.assign(cells_.begin(), cells_.end());
}

bool looksLikeVOTable(std::string_view start) {
    // An XML declaration, comments or a byte-order mark may come first.
    if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
    const std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || start[first] != '<') return false;
    return start.find("<VOTABLE") != std::string_view::npos ||
           start.find(":VOTABLE") != std::string_view::npos;
}

bool looksLikeFits(std::string_view start) {
    return start.substr(0, 30) == "SIMPLE  =                    T";
}

bool looksLikeEcsv(std::string_view start) { return start.substr(0, 7) == "# %ECSV"; }

namespace table_text {

// The float overload matters: 0.1f gives "0.1", while the same value widened to double would give
// "0.10000000149011612".
void appendFloat(std::string& out, float value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    out.append(text, end);
}

void appendDouble(std::string& out, double value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    out.append(text, end);
}

void appendInteger(std::string& out, long long value) {
    char text[24];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    out.append(text, end);
}

void appendUnsigned(std::string& out, unsigned long long value) {
    char text[24];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    out.append(text, end);
}

bool shortestFloat(std::string_view text, std::string& out, bool& null) {
    null = false;
    text = star_text::trim(text);
    // Only texts of the length of "nan" or "-nan" are copied and lowered; ordinary numbers skip
    // this.
    if (text.size() == 3 || text.size() == 4) {
        std::string lower(text);
        for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "nan" || lower == "+nan" || lower == "-nan") {
            null = true;
            return true;
        }
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    appendFloat(out, value);
    return true;
}

}  // namespace table_text
