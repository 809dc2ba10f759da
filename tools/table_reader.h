#pragma once

// The star lists that come as tables in a container (VOTable, FITS binary table, ECSV): each
// reader hands out a table's column names and then its rows as text fields, the way a CSV row
// comes, so the columns are found and the rows converted by the same code whatever the form.
// A value is written as a CSV export of it holds it: a 32-bit float as the shortest decimal
// that reads back as that float, a 64-bit one as the shortest for the double, an integer in
// full; a null (an empty cell, a null flag, NaN, TNULL) is an empty field.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ByteStream;

enum class TableForm { VOTable, Fits, Ecsv };

class TableReader {
public:
    virtual ~TableReader() = default;

    // Moves to the next table of the file; false when there is none or the file is damaged
    // (then error() says where and why).
    virtual bool nextTable() = 0;
    // The column names of the current table. A VOTable column whose name is none a star list
    // uses is named after its UCD where that is one of a position, parallax or G magnitude.
    const std::vector<std::string_view>& names() const { return nameViews_; }
    // Only these columns' values are written out; the others come as empty fields.
    void want(std::vector<bool> columns) { wanted_ = std::move(columns); }
    // These columns' finite 64-bit values come as numbers() instead of text, sparing their
    // writing and reading back (the same double either way).
    void wantNumbers(std::vector<bool> columns) { numberColumns_ = std::move(columns); }
    // The current row's values given as numbers, one a column; NaN: read the field's text.
    const double* numbers() const { return numbers_.data(); }

    enum class Row { Read, Unreadable, End };
    // The next row's fields (valid until the next call). Unreadable: `reason` says why and the
    // reading goes on with the next row. End: the table's end, or damage (error() not empty).
    virtual Row next(std::vector<std::string_view>& fields, std::string& reason) = 0;

    // The place of a row for a message ("row 12"), and of the row being read, with the byte
    // offset of binary forms.
    std::string place(std::uint64_t row) const { return "row " + std::to_string(row); }
    virtual std::string here() const { return place(row_); }
    std::uint64_t row() const { return row_; }
    // The number of the current table in the file, from 1.
    int table() const { return table_; }
    // "VOTable TABLEDATA", "FITS binary table", "ECSV"
    virtual std::string formName() const = 0;
    const std::string& error() const { return error_; }

protected:
    void setNames(std::vector<std::string> names);
    bool wanted(std::size_t column) const { return column >= wanted_.size() || wanted_[column]; }
    // Hands a double as a number where the column takes one; false: write it as text.
    bool giveNumber(std::size_t column, double value) {
        if (column >= numberColumns_.size() || !numberColumns_[column] || !std::isfinite(value))
            return false;
        numbers_[column] = value;
        return true;
    }
    // The row's cells, one string per column, their memory kept from row to row.
    void startRow();
    void finishRow(std::vector<std::string_view>& fields);
    std::vector<std::string> cells_;

    std::vector<std::string> nameTexts_;
    std::vector<std::string_view> nameViews_;
    std::vector<bool> wanted_, numberColumns_;
    std::vector<double> numbers_;
    std::uint64_t row_ = 0;
    int table_ = 0;
    std::string error_;
};

std::unique_ptr<TableReader> makeTableReader(TableForm form, ByteStream& stream);

// The form the first bytes of a file show, if any of these.
bool looksLikeVOTable(std::string_view start);
bool looksLikeFits(std::string_view start);
bool looksLikeEcsv(std::string_view start);

namespace table_text {
void appendFloat(std::string& out, float value);
void appendDouble(std::string& out, double value);
void appendInteger(std::string& out, long long value);
void appendUnsigned(std::string& out, unsigned long long value);
// A decimal text of a 32-bit float column as the shortest that reads back as that float;
// false for text that is no such number (left as it stands), true with `null` for NaN.
bool shortestFloat(std::string_view text, std::string& out, bool& null);
}  // namespace table_text
