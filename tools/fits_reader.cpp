// FITS: a primary header (and its data, passed over), then extensions; the first binary table
// (XTENSION = 'BINTABLE') with the columns a star list needs is read. Headers are 2880-byte
// blocks of 80-byte cards, read and parsed with CFITSIO's card functions; the rows, NAXIS2 of
// NAXIS1 bytes each, big-endian, are read straight from the stream, so a gzip'd file or standard
// input is read as it comes and memory holds one row.
#include <fitsio.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "tools/byte_stream.h"
#include "tools/star_text.h"
#include "tools/table_reader.h"

namespace {

using star_text::quotedForMessage;
using star_text::trim;

constexpr std::size_t Block = 2880;
// 36 cards of 80 bytes fill one block of 2880 bytes exactly, so no card spans two blocks.
constexpr std::size_t CardsPerBlock = 36;
// Bounds the reading of a header that never gives END: 10,000 blocks are 28,800,000 bytes.
constexpr std::size_t MaxHeaderBlocks = 10000;
// A row wider than this is no star list's.
constexpr long long MaxRowBytes = 1 << 20;

// How to find and decode one column in a raw row. useTable() fills it from the TTYPE, TFORM,
// TNULL, TSCAL and TZERO cards; the value meant is zero + scale * stored value.
struct Column {
    std::string name;
    int code = 0;  // CFITSIO's type code: TLOGICAL, TBYTE, TSHORT, ...; negative: variable
    // Elements in a row; for TSTRING it is the number of characters, which appendValue() takes as
    // one text.
    long long repeat = 1;
    // CFITSIO first puts the width of one element here, then useTable() replaces it with the bytes
    // of the whole column.
    long width = 0;  // bytes in the row
    std::size_t offset = 0;
    std::optional<long long> null;  // TNULL
    double scale = 1, zero = 0;
};

// Big-endian reads.
template <typename T>
T load(const unsigned char* p) {
    // Copied rather than cast, since a column may start at any byte offset and need not be aligned
    // for T.
    T value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof(T) == 2) {
            std::uint16_t u;
            std::memcpy(&u, &value, 2);
            // The shifts work on int, so the cast back drops what goes past 16 bits: the bytes 01
            // 02 load as 0x0201 on a little-endian machine and become 0x0102, which is 258.
            u = std::uint16_t((u >> 8) | (u << 8));
            std::memcpy(&value, &u, 2);
        } else if constexpr (sizeof(T) == 4) {
            std::uint32_t u;
            std::memcpy(&u, &value, 4);
            u = __builtin_bswap32(u);
            std::memcpy(&value, &u, 4);
        } else if constexpr (sizeof(T) == 8) {
            std::uint64_t u;
            std::memcpy(&u, &value, 8);
            u = __builtin_bswap64(u);
            std::memcpy(&value, &u, 8);
        }
    }
    return value;
}

// Walks the file forward only. nextTable() passes over the primary HDU once, then over extensions
// until a BINTABLE, whose cards useTable() turns into columns_ and a row size; next() then reads
// one row at a time into rowBuffer_ and fills the wanted cells. The stream position and
// nextHeader_ tie the steps together: nextHeader_ is set as soon as a header is read, so the next
// nextTable() can find the following HDU however many rows were taken.
class FitsReader final : public TableReader {
public:
    explicit FitsReader(ByteStream& stream) : stream_(stream) {}
    std::string formName() const override { return "FITS binary table"; }
    std::string here() const override {
        return place(row_) + " (byte " + std::to_string(stream_.position()) + ")";
    }
    bool nextTable() override;
    Row next(std::vector<std::string_view>& fields, std::string& reason) override;

private:
    // Returns false so that callers can write "return fail(...)".
    bool fail(const std::string& message) {
        error_ = "byte " + std::to_string(stream_.position()) + ": " + message;
        return false;
    }
    bool readExact(char* out, std::size_t count);
    bool skip(unsigned long long count);
    // One header: its cards by keyword, the values as CFITSIO parses them.
    bool readHeader(std::map<std::string, std::string>& cards, bool primary);
    bool useTable(const std::map<std::string, std::string>& cards);
    void appendValue(const Column& column, const unsigned char* p, std::string& out) const;

    ByteStream& stream_;
    bool primaryRead_ = false;
    std::uint64_t nextHeader_ = 0;  // where the header after the current HDU's data starts
    // Must be called right after readHeader(), while the stream stands at the first data byte.
    // Rounds the data up to whole blocks: 2881 bytes take 5760, 2880 take 2880, and 0 take none.
    void dataFollows(unsigned long long bytes) {
        nextHeader_ = stream_.position() + (bytes + Block - 1) / Block * Block;
    }
    std::vector<Column> columns_;
    long long rowBytes_ = 0, rows_ = 0;
    // One row as stored, big-endian; each next() overwrites it.
    std::string rowBuffer_;
};

// Repeats the read because the stream may give fewer bytes than asked for. On false, the bytes
// already read are consumed, so the position may have moved. A count of 0 succeeds without a read,
// which lets rows of zero width through.
bool FitsReader::readExact(char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = stream_.read(out + got, count - got);
        if (n == 0) return false;
        got += n;
    }
    return true;
}

// Passes bytes over by reading them, up to 23,040 at a time, so it needs no seeking. False means
// that the stream gave no more before the count was reached; the caller asks stream_.error() why.
bool FitsReader::skip(unsigned long long count) {
    char scratch[Block * 8];
    while (count > 0) {
        const std::size_t n =
            stream_.read(scratch, std::size_t(std::min<unsigned long long>(count, sizeof scratch)));
        if (n == 0) return false;
        count -= n;
    }
    return true;
}

// The whole value must be an integer: "12.5" gives nullopt just as a missing card does, so
// callers' defaults cover both.
std::optional<long long> integerValue(const std::map<std::string, std::string>& cards,
                                      const std::string& key) {
    const auto found = cards.find(key);
    if (found == cards.end()) return std::nullopt;
    const std::string_view text = trim(found->second);
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Works on a copy because the exponent letter is rewritten: "1.5D3" is parsed as "1.5E3".
std::optional<double> realValue(const std::map<std::string, std::string>& cards,
                                const std::string& key) {
    const auto found = cards.find(key);
    if (found == cards.end()) return std::nullopt;
    std::string text(trim(found->second));
    for (char& c : text)
        if (c == 'D' || c == 'd') c = 'E';  // FORTRAN's exponent letter
    return star_text::parseNumber(text);
}

// Needs the value with its quotes still on, as readHeader() stores it; a value without them gives
// nullopt. A doubled quote becomes one, so 'a''b' gives a'b.
std::optional<std::string> stringValue(const std::map<std::string, std::string>& cards,
                                       const std::string& key) {
    const auto found = cards.find(key);
    if (found == cards.end()) return std::nullopt;
    std::string_view text = trim(found->second);
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();  // trailing blanks do not count
    return out;
}

// Reads block by block until END. False with error_ untouched means that no byte was left where an
// extension could start; the other ways to return false go through fail().
bool FitsReader::readHeader(std::map<std::string, std::string>& cards, bool primary) {
    cards.clear();
    char block[Block];
    for (std::size_t b = 0;; ++b) {
        if (b == MaxHeaderBlocks) return fail("a header of over 10,000 blocks without END");
        const std::uint64_t at = stream_.position();
        if (!readExact(block, Block)) {
            if (b == 0 && !primary && stream_.position() == at) return false;  // no more HDUs
            return fail("the file ends inside a header");
        }
        for (std::size_t c = 0; c < CardsPerBlock; ++c) {
            char card[81];
            std::memcpy(card, block + c * 80, 80);
            card[80] = 0;
            // Room beyond CFITSIO's own lengths: a card of 80 bytes cannot fill these, and the
            // last byte stays a NUL whatever the card holds.
            char name[FLEN_CARD + 1] = "", value[FLEN_CARD + 1] = "", comment[FLEN_CARD + 1] = "";
            int length = 0, status = 0;
            ffgknm(card, name, &length, &status);
            // The whole block has been read by now, so the cards after END are passed over and the
            // stream stands at the first byte of the data, where dataFollows() expects it.
            if (status == 0 && std::strcmp(name, "END") == 0) return true;
            if (status != 0 || name[0] == 0 || std::strcmp(name, "COMMENT") == 0 ||
                std::strcmp(name, "HISTORY") == 0)
                continue;
            if (b == 0 && c == 0 && !primary && std::strcmp(name, "XTENSION") != 0)
                return fail("an extension that does not start with XTENSION");
            ffpsvc(card, value, comment, &status);
            name[FLEN_CARD] = value[FLEN_CARD] = 0;
            // emplace keeps the first of several cards with the same keyword. A card whose value
            // CFITSIO cannot parse is left out and so counts as missing.
            if (status == 0) cards.emplace(name, value);
        }
    }
}

// May be called before the rows of the current table are all read: the loop starts by skipping
// whatever is left up to nextHeader_.
bool FitsReader::nextTable() {
    std::map<std::string, std::string> cards;
    if (!primaryRead_) {
        primaryRead_ = true;
        if (!readHeader(cards, true)) return false;
        const long long bitpix = integerValue(cards, "BITPIX").value_or(8);
        const long long axes = integerValue(cards, "NAXIS").value_or(0);
        // With no axes there is no data, so the product starts at 0 instead of 1.
        unsigned long long size = axes > 0 ? 1 : 0;
        for (long long k = 1; k <= axes && k <= 999; ++k) {
            const long long n = integerValue(cards, "NAXIS" + std::to_string(k)).value_or(0);
            // Divides before multiplying, so the product is checked against 2^50 without
            // overflowing. An axis of 0, or one whose card is missing, makes the size 0.
            if (n < 0 || (n > 0 && size > (1ull << 50) / std::uint64_t(n)))
                return fail("a primary array of impossible size");
            size *= std::uint64_t(n);
        }
        // BITPIX is negative for floating point, hence the absolute value: -32 with axes of 100
        // and 200 gives 20,000 * 4 = 80,000 bytes, which dataFollows() rounds up to 28 blocks,
        // 80,640 bytes.
        dataFollows(size * std::uint64_t(std::llabs(bitpix) / 8));
    }
    for (;;) {
        // The rest of the data of the HDU before, then its padding to whole blocks.
        if (!skip(nextHeader_ - stream_.position())) {
            if (stream_.error().empty()) return false;  // the file ends: no more tables
            return fail(stream_.error());
        }
        if (!readHeader(cards, false)) return false;
        const long long rowBytes = integerValue(cards, "NAXIS1").value_or(0);
        const long long rows = integerValue(cards, "NAXIS2").value_or(0);
        // PCOUNT counts the bytes after the rows, where variable-length arrays lie; they must be
        // skipped too, or the next header would be looked for inside them.
        const long long heap = integerValue(cards, "PCOUNT").value_or(0);
        if (rowBytes < 0 || rows < 0 || heap < 0 || rowBytes > (1ll << 40) || rows > (1ll << 40) ||
            heap > (1ll << 50))
            return fail("NAXIS1, NAXIS2 or PCOUNT out of range");
        // Counts each extension met, not just the binary tables.
        ++table_;
        if (stringValue(cards, "XTENSION") == "BINTABLE") {
            // Comes before useTable(), so nextHeader_ is right even when the table is refused.
            dataFollows(std::uint64_t(rowBytes) * std::uint64_t(rows) + std::uint64_t(heap));
            return useTable(cards);
        }
        dataFollows(std::uint64_t(rowBytes) * std::uint64_t(rows) + std::uint64_t(heap));
        setNames({});
    }
}

// Builds columns_ and the names in the same order, so that index k means the same column in
// columns_, wanted() and cells_.
bool FitsReader::useTable(const std::map<std::string, std::string>& cards) {
    rowBytes_ = *integerValue(cards, "NAXIS1");
    rows_ = *integerValue(cards, "NAXIS2");
    const long long fields = integerValue(cards, "TFIELDS").value_or(-1);
    if (fields < 0 || fields > 999) return fail("TFIELDS missing or beyond 999");
    columns_.clear();
    std::vector<std::string> names;
    std::size_t offset = 0;
    for (long long k = 1; k <= fields; ++k) {
        const std::string n = std::to_string(k);
        Column column;
        // An unnamed column is called after its number, such as "col3".
        column.name = stringValue(cards, "TTYPE" + n).value_or("col" + n);
        const std::optional<std::string> form = stringValue(cards, "TFORM" + n);
        if (!form) return fail("TFORM" + n + " is missing");
        char text[FLEN_VALUE];
        // ffbnfmll takes a writable char array, and snprintf cuts a longer TFORM to its size.
        std::snprintf(text, sizeof text, "%s", form->c_str());
        int status = 0;
        LONGLONG repeat = 0;
        ffbnfmll(text, &column.code, &repeat, &column.width, &status);
        if (status != 0 || repeat < 0)
            return fail("TFORM" + n + " = " + quotedForMessage(*form) + " is no column format");
        // Checked before the products below, which a huge repeat could overflow.
        if (repeat > MaxRowBytes)
            return fail("TFORM" + n + " = " + quotedForMessage(*form) + ": a column of " +
                        std::to_string(repeat) + " elements a row (at most 1 MB is read)");
        column.repeat = repeat;
        // The bytes the column takes in a row: the width counts one element (a whole string).
        long long bytes = 0;
        // Examples of the sizes: "20A" takes 20 bytes, 12 bits take 2, "3E" takes 3 * 4 = 12, and
        // one 'P' descriptor takes 8.
        if (column.code < 0)  // heap descriptors: two 32-bit ('P') or 64-bit ('Q') numbers
            bytes = repeat * (form->find_first_of("Qq") != std::string::npos ? 16 : 8);
        else if (column.code == TSTRING)
            bytes = repeat;
        else if (column.code == TBIT)
            bytes = (repeat + 7) / 8;
        else
            bytes = repeat * column.width;
        column.width = long(bytes);
        column.offset = offset;
        offset += std::size_t(bytes);
        column.null = integerValue(cards, "TNULL" + n);
        column.scale = realValue(cards, "TSCAL" + n).value_or(1);
        column.zero = realValue(cards, "TZERO" + n).value_or(0);
        names.push_back(column.name);
        columns_.push_back(std::move(column));
        // Stopping early cannot let a partial column list through: offset is now above
        // MaxRowBytes, so either rowBytes_ is above it too or the two differ, and both are refused
        // below.
        if (offset > std::size_t(MaxRowBytes)) break;
    }
    if (rowBytes_ > MaxRowBytes)
        return fail("rows of " + std::to_string(rowBytes_) + " bytes (at most 1 MB is read)");
    // The rule that next() and appendValue() rely on: with equal sums, each column's offset plus
    // width lies inside rowBuffer_, so decoding needs no further bounds checks.
    if (offset != std::size_t(rowBytes_))
        return fail("the columns' TFORMs add up to " + std::to_string(offset) +
                    " bytes a row where NAXIS1 says " + std::to_string(rowBytes_));
    rowBuffer_.resize(std::size_t(rowBytes_));
    setNames(std::move(names));
    return true;
}

// Appends the column's value as text, its elements parted by one space. An unknown element adds
// nothing, so a single unknown value leaves no text, and the three floats 1, NaN, 3 leave two
// spaces between 1 and 3.
void FitsReader::appendValue(const Column& column, const unsigned char* p, std::string& out) const {
    using namespace table_text;
    const bool scaled = column.scale != 1 || column.zero != 0;
    auto integer = [&](long long raw) {
        // Compared before scaling, since TNULL gives the stored number and not the scaled one.
        if (column.null && raw == *column.null) return;  // TNULL: unknown
        if (!scaled) {
            appendInteger(out, raw);
        } else if (column.scale == 1 && column.zero == 9223372036854775808.0) {
            // Flipping the top bit adds 2^63 without going through double, which would lose digits
            // above 2^53: a stored -2^63 gives 0, and a stored 0 gives 9223372036854775808.
            appendUnsigned(out, std::uint64_t(raw) ^ (1ull << 63));  // unsigned 64-bit
        } else if (column.scale == 1 && std::trunc(column.zero) == column.zero &&
                   std::fabs(column.zero) < 9.0e15) {
            // A whole offset below about 2^53 is exact as a double, so the sum is done in
            // integers. Unsigned 16-bit columns come this way: with TZERO 32768, a stored -32768
            // gives 0 and a stored 100 gives 32868.
            appendInteger(out, raw + (long long)column.zero);
        } else {
            // For example, TSCAL 0.1 and TZERO 10 turn a stored 5 into 10.5.
            appendDouble(out, column.zero + column.scale * double(raw));
        }
    };
    const long long count = column.code == TSTRING ? 1 : column.repeat;
    for (long long e = 0; e < count; ++e) {
        if (e > 0) out += ' ';
        switch (column.code) {
            case TSTRING: {
                // The text ends at the first NUL or at the column's full width, as a full-width
                // string has no NUL.
                std::size_t length = 0;
                while (length < std::size_t(column.width) && p[length] != 0) ++length;
                std::string_view text(reinterpret_cast<const char*>(p), length);
                while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
                out += text;
                break;
            }
            case TLOGICAL:
                // Any byte other than 'T' or 'F' is taken as unknown and adds nothing.
                if (p[e] == 'T' || p[e] == 'F') out += p[e] == 'T' ? "True" : "False";
                break;
            case TBYTE:
                integer(p[e]);
                break;
            case TSHORT:
                integer(load<std::int16_t>(p + 2 * e));
                break;
            case TLONG:
                integer(load<std::int32_t>(p + 4 * e));
                break;
            case TLONGLONG:
                integer(load<std::int64_t>(p + 8 * e));
                break;
            case TFLOAT: {
                const float value = load<float>(p + 4 * e);
                if (std::isnan(value)) break;  // NaN: unknown
                if (scaled)
                    appendDouble(out, column.zero + column.scale * double(value));
                else
                    appendFloat(out, value);
                break;
            }
            case TDOUBLE: {
                const double value = load<double>(p + 8 * e);
                if (std::isnan(value)) break;
                appendDouble(out, scaled ? column.zero + column.scale * value : value);
                break;
            }
            // Returns at the first element, before a space is added, so such a column adds no
            // text.
            default:
                return;  // bits, complex numbers, heap arrays: no star list column
        }
    }
}

// End stands both for the last row and for data that breaks off; only the second sets error_.
// Unreadable is not used, since a row of fixed width is either read whole or cut short by the end
// of the stream.
TableReader::Row FitsReader::next(std::vector<std::string_view>& fields, std::string& reason) {
    (void)reason;
    // The row count decides, not the end of the stream: a heap, padding or further HDUs may follow
    // the last row.
    if (std::uint64_t(rows_) == row_) return Row::End;
    // row_ is raised only after a full read, so the message names the broken row as row_ + 1.
    if (!readExact(rowBuffer_.data(), rowBuffer_.size())) {
        error_ = "byte " + std::to_string(stream_.position()) + ": the data ends inside row " +
                 std::to_string(row_ + 1) + " of the " + std::to_string(rows_) +
                 " that NAXIS2 gives" +
                 (stream_.error().empty() ? "" : " (" + stream_.error() + ")");
        return Row::End;
    }
    ++row_;
    startRow();
    const auto* bytes = reinterpret_cast<const unsigned char*>(rowBuffer_.data());
    for (std::size_t k = 0; k < columns_.size(); ++k) {
        if (!wanted(k)) continue;
        const Column& column = columns_[k];
        // A plain single double is offered to giveNumber() as a number first; only when that
        // returns false is it written out as text by appendValue().
        if (column.code == TDOUBLE && column.repeat == 1 && column.scale == 1 && column.zero == 0 &&
            giveNumber(k, load<double>(bytes + column.offset)))
            continue;
        appendValue(column, bytes + column.offset, cells_[k]);
    }
    finishRow(fields);
    return Row::Read;
}

}  // namespace

// The reader holds a reference to the stream, which must therefore outlive it.
std::unique_ptr<TableReader> makeFitsReader(ByteStream& stream) {
    return std::make_unique<FitsReader>(stream);
}
