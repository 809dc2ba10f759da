// ECSV: "# %ECSV 1.0", then a YAML header in "# " comment lines, then the column names line and
// the data, their fields parted by the header's delimiter (a space unless it says ','), a field
// with the delimiter or a quote in double quotes, a quote doubled.
//
// The header is read by a small reader of the YAML that ECSV writes (the standard fixes it: a
// "datatype" list of one mapping per column, in flow "{name: ra, datatype: float64}" or block
// form, and a "delimiter" scalar) rather than by a YAML library: two keys are all a star list
// needs, everything else (meta, units, descriptions) is skipped unread, and a hostile header
// costs no more than its lines.
#include <memory>

#include "tools/byte_stream.h"
#include "tools/line_reader.h"
#include "tools/star_text.h"
#include "tools/table_reader.h"

namespace {

using star_text::quotedForMessage;
using star_text::trim;

// A YAML scalar as written: plain, 'single' ('' for a quote) or "double" (backslash escapes).
std::string scalar(std::string_view text) {
    text = trim(text);
    std::string out;
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        text = text.substr(1, text.size() - 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
        }
        return out;
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                ++i;
                out += text[i] == 't' ? '\t' : text[i] == 'n' ? '\n' : text[i];
            } else {
                out += text[i];
            }
        }
        return out;
    }
    return std::string(text);
}

// The top-level "key: value" pairs of a flow mapping "{a: 1, b: {c: 2}, d: 'x, y'}"; nested
// values are passed over. False when the braces do not close.
template <typename Take>
bool flowMapping(std::string_view text, Take take) {
    text = trim(text);
    if (text.empty() || text.front() != '{') return false;
    int depth = 0;
    char quote = 0;
    std::size_t start = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                const std::string_view pair = text.substr(start, i - start);
                if (const std::size_t colon = pair.find(": "); colon != std::string_view::npos)
                    take(trim(pair.substr(0, colon)), pair.substr(colon + 2));
                return true;
            }
        } else if (c == ',' && depth == 1) {
            const std::string_view pair = text.substr(start, i - start);
            if (const std::size_t colon = pair.find(": "); colon != std::string_view::npos)
                take(trim(pair.substr(0, colon)), pair.substr(colon + 2));
            start = i + 1;
        }
    }
    return false;
}

// Open braces less closed ones outside quotes: a flow mapping YAML folded over lines.
int braceBalance(std::string_view text) {
    int depth = 0;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return depth;
}

constexpr std::size_t MaxHeaderLines = 100000;
// A row longer than this is no star list's.
constexpr std::size_t MaxLine = 1 << 20;

class EcsvReader final : public TableReader {
public:
    explicit EcsvReader(ByteStream& stream) : stream_(stream) {}
    std::string formName() const override { return "ECSV"; }
    std::string here() const override {
        return place(row_) + " (line " + std::to_string(lines_.lineNumber()) + ")";
    }
    bool nextTable() override;
    Row next(std::vector<std::string_view>& fields, std::string& reason) override;

private:
    bool fail(const std::string& message) {
        error_ = "line " + std::to_string(lines_.lineNumber()) + ": " + message;
        return false;
    }
    bool readHeader(std::string_view& namesLine);
    // Cuts a line at the delimiter; false for a quote left open or text after one.
    bool split(std::string_view line, std::vector<std::string>& out, std::string& reason);

    ByteStream& stream_;
    LineReader lines_;
    char delimiter_ = ' ';
    std::vector<std::string> types_;
    std::vector<std::string> split_;
};

bool EcsvReader::readHeader(std::string_view& namesLine) {
    std::string_view line;
    if (!lines_.next(line)) return fail("the file ends before its header");
    if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (line.substr(0, 7) != "# %ECSV") return fail("no \"# %ECSV\" line");
    std::vector<std::string> names;
    std::string section, pending;  // pending: a flow mapping folded over lines
    bool inItem = false;
    auto takePair = [&](std::string_view key, std::string_view value) {
        if (key == "name") names.back() = scalar(value);
        if (key == "datatype") types_.back() = scalar(value);
    };
    for (;;) {
        if (!lines_.next(line)) return fail("the file ends inside the header");
        if (lines_.lineNumber() > MaxHeaderLines) return fail("a header of over 100,000 lines");
        if (line.empty() || line.front() != '#') break;
        line.remove_prefix(1);
        if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (!pending.empty()) {
            pending += ' ';
            pending += trim(line);
            if (braceBalance(pending) > 0) continue;
            if (!flowMapping(pending, takePair)) return fail("a column entry that is no mapping");
            pending.clear();
            continue;
        }
        if (line.empty() || line == "---" || line.front() == '#') continue;
        if (line.front() != ' ' && line.front() != '-') {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            section = std::string(trim(line.substr(0, colon)));
            inItem = false;
            if (section == "delimiter") {
                const std::string value = scalar(line.substr(colon + 1));
                if (value != " " && value != ",")
                    return fail("the delimiter " + quotedForMessage(value) +
                                " (ECSV allows a space or a comma)");
                delimiter_ = value[0];
            }
            continue;
        }
        if (section != "datatype") continue;
        if (line.front() == '-') {
            names.emplace_back();
            types_.emplace_back();
            inItem = true;
            std::string_view item = trim(line.substr(1));
            if (!item.empty() && item.front() == '{') {
                if (braceBalance(item) > 0) {
                    pending = std::string(item);
                    continue;
                }
                if (!flowMapping(item, takePair)) return fail("a column entry that is no mapping");
            } else if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
                takePair(trim(item.substr(0, colon)), item.substr(colon + 1));
            }
        } else if (inItem) {
            // A block mapping's further keys, indented under the "- ".
            const std::string_view item = trim(line);
            if (const std::size_t colon = item.find(':');
                colon != std::string_view::npos && line.size() - item.size() <= 2 + 2)
                takePair(trim(item.substr(0, colon)), item.substr(colon + 1));
        }
    }
    if (!pending.empty()) return fail("a column entry whose braces do not close");
    if (names.empty()) return fail("the header lists no columns (no \"datatype\" entries)");
    for (const std::string& name : names)
        if (name.empty()) return fail("a column entry without a name");
    namesLine = line;
    std::string reason;
    if (!split(namesLine, split_, reason)) return fail("the column names line: " + reason);
    std::string lacking;
    for (std::size_t k = 0; k < names.size(); ++k)
        if (k >= split_.size() || split_[k] != names[k])
            lacking += (lacking.empty() ? "" : ", ") + names[k];
    if (!lacking.empty() || split_.size() != names.size())
        return fail("the header names the columns " +
                    (lacking.empty() ? std::string("given") : quotedForMessage(lacking)) +
                    " that the data's first line " + quotedForMessage(namesLine) +
                    " does not name in that order");
    setNames(std::move(names));
    return true;
}

bool EcsvReader::nextTable() {
    if (table_ > 0) return false;  // one table a file
    ++table_;
    if (auto error = lines_.open(stream_)) return fail(*error);
    std::string_view namesLine;
    return readHeader(namesLine);
}

bool EcsvReader::split(std::string_view line, std::vector<std::string>& out, std::string& reason) {
    out.clear();
    std::size_t i = 0;
    const bool space = delimiter_ == ' ';
    if (space)
        while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) return true;
    for (;;) {
        out.emplace_back();
        std::string& field = out.back();
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) {
                    reason = "a quote left open";
                    return false;
                }
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != delimiter_) {
                reason = "text after a closing quote";
                return false;
            }
        } else {
            const std::size_t end = line.find(delimiter_, i);
            field.assign(line.substr(i, end == std::string_view::npos ? end : end - i));
            i = end == std::string_view::npos ? line.size() : end;
        }
        if (i >= line.size()) return true;
        ++i;  // the delimiter
        if (space) {
            while (i < line.size() && line[i] == ' ') ++i;
            if (i == line.size()) return true;
        }
    }
}

TableReader::Row EcsvReader::next(std::vector<std::string_view>& fields, std::string& reason) {
    std::string_view line;
    for (;;) {
        if (!lines_.next(line)) {
            if (!lines_.readError().empty())
                error_ =
                    "line " + std::to_string(lines_.lineNumber() + 1) + ": " + lines_.readError();
            return Row::End;
        }
        // A line past the reader's limit comes empty: a row all the same.
        if (lines_.lineTooLong() || (!line.empty() && line.front() != '#')) break;
    }
    ++row_;
    if (lines_.lineTooLong()) {
        reason = "a line of over 1 MB (at most 1 MB is read)";
        return Row::Unreadable;
    }
    if (line.size() > MaxLine) {
        reason = "a line of " + std::to_string(line.size()) + " bytes (at most 1 MB is read)";
        return Row::Unreadable;
    }
    if (!split(line, split_, reason)) return Row::Unreadable;
    if (split_.size() != cells_.size()) {
        reason = std::to_string(split_.size()) + " columns where the header names " +
                 std::to_string(cells_.size());
        return Row::Unreadable;
    }
    startRow();
    for (std::size_t k = 0; k < split_.size(); ++k) {
        if (!wanted(k)) continue;
        bool null = false;
        if (types_[k] == "float32" && table_text::shortestFloat(split_[k], cells_[k], null)) {
            continue;  // null: the cell stays empty
        }
        if (types_[k].rfind("float", 0) == 0) {
            const std::string_view text = trim(split_[k]);
            if (text == "nan" || text == "NaN" || text == "-nan") continue;
        }
        cells_[k].swap(split_[k]);
    }
    finishRow(fields);
    return Row::Read;
}

}  // namespace

std::unique_ptr<TableReader> makeEcsvReader(ByteStream& stream) {
    return std::make_unique<EcsvReader>(stream);
}
