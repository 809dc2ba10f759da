#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts one CSV line (without its line end) into fields, after RFC 4180: fields are separated by
// commas; a field that starts with a double quote runs to the matching quote, may hold commas,
// and writes a quote as two quotes. A line end always ends the row: a star list never has line
// breaks inside a field, and a quote left open must spoil only its own row, not swallow the rest
// of a file of a million rows. A quote inside an unquoted field is taken as it stands.
class CsvLine {
public:
    enum class Error { None, UnterminatedQuote, TextAfterQuote };

    // The views of fields() stay valid until the next split and while `line` lives.
    Error split(std::string_view line);
    const std::vector<std::string_view>& fields() const { return fields_; }

    static const char* describe(Error error);

private:
    std::vector<std::string_view> fields_;
    std::string unquoted_;  // quoted fields with doubled quotes, written out
};
