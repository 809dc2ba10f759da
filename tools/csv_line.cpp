/*
 * Splits one CSV line into fields, as views into the caller's line where the text stands unchanged
 * and into unquoted_ where doubled quotes had to be collapsed. The views therefore last only while
 * the line's characters do, and until the next split. On an error, fields_ keeps the fields read
 * before the bad one.
 */
#include "tools/csv_line.h"

#include <cstring>

CsvLine::Error CsvLine::split(std::string_view line) {
    fields_.clear();
    unquoted_.clear();
    // Never grows during the split, so views into it stay valid.
    if (unquoted_.capacity() < line.size()) unquoted_.reserve(line.size());
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        if (p < end && *p == '"') {
            ++p;
            const char* close = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
            if (!close) return Error::UnterminatedQuote;
            if (close + 1 < end && close[1] == '"') {
                // Doubled quotes: copy the field out, one quote for each pair.
                const std::size_t start = unquoted_.size();
                // For "a""b" the first pass appends a and one quote, the second appends b and
                // stops at the single closing quote, giving a"b.
                for (;;) {
                    unquoted_.append(p, std::size_t(close - p));
                    if (close + 1 < end && close[1] == '"') {
                        unquoted_ += '"';
                        p = close + 2;
                        close = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
                        if (!close) return Error::UnterminatedQuote;
                    } else {
                        break;
                    }
                }
                fields_.emplace_back(unquoted_.data() + start, unquoted_.size() - start);
            } else {
                fields_.emplace_back(p, std::size_t(close - p));
            }
            p = close + 1;
            // A comma after the quote means another field follows, even at the line end.
            if (p == end) return Error::None;
            if (*p != ',') return Error::TextAfterQuote;
            ++p;
        } else {
            // A quote inside an unquoted field is ordinary text. With nothing left, as in an empty
            // line or after a final comma, this adds one empty field: "a," gives two.
            const char* comma = static_cast<const char*>(std::memchr(p, ',', std::size_t(end - p)));
            if (!comma) {
                fields_.emplace_back(p, std::size_t(end - p));
                return Error::None;
            }
            fields_.emplace_back(p, std::size_t(comma - p));
            p = comma + 1;
        }
    }
}

const char* CsvLine::describe(Error error) {
    switch (error) {
        case Error::UnterminatedQuote:
            return "a quoted field is not closed before the line end";
        case Error::TextAfterQuote:
            return "text after the closing quote of a field";
        case Error::None:
            break;
    }
    return "";
}
