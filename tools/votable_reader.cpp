// VOTable 1.1 to 1.4: the XML through Qt's QXmlStreamReader, fed in pieces as the file is read;
// the data of a table as TABLEDATA (one TD a cell), or as a base64 STREAM of BINARY (the cells
// one after the other, big-endian, a variable-length array after its 32-bit count) or BINARY2
// (the same after a null flag for each column). The base64 text of a STREAM is decoded here
// straight from the file's bytes and never handed to the XML reader, which would hold all of it:
// the reader is fed up to the STREAM's start tag, and again from the "<" that ends its text.
#include <QByteArray>
#include <QXmlStreamReader>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "tools/byte_stream.h"
#include "tools/star_text.h"
#include "tools/table_reader.h"

namespace {

using star_text::quotedForMessage;
using star_text::trim;

// A cell, a tag or an array of more bytes than this is no star list's.
constexpr std::size_t MaxCell = 1 << 20;
// The step by which the buffers grow, the window searched when feeding in bulk, and the most that
// skipDecoded takes at once.
constexpr std::size_t Piece = 1 << 16;

// The datatypes a FIELD may declare. The type sets the width of an element in a binary stream and
// the way appendBinary writes it.
enum class Type {
    Boolean,
    Bit,
    UnsignedByte,
    Short,
    Int,
    Long,
    Char,
    UnicodeChar,
    Float,
    Double,
    FloatComplex,
    DoubleComplex
};

// The spelling must match exactly, case included. No match, or an absent datatype, makes
// readFields give up, as the width of the column's cells would be unknown.
std::optional<Type> typeOf(std::string_view name) {
    static constexpr std::pair<std::string_view, Type> types[] = {
        {"boolean", Type::Boolean},
        {"bit", Type::Bit},
        {"unsignedByte", Type::UnsignedByte},
        {"short", Type::Short},
        {"int", Type::Int},
        {"long", Type::Long},
        {"char", Type::Char},
        {"unicodeChar", Type::UnicodeChar},
        {"float", Type::Float},
        {"double", Type::Double},
        {"floatComplex", Type::FloatComplex},
        {"doubleComplex", Type::DoubleComplex}};
    for (const auto& [text, type] : types)
        if (text == name) return type;
    return std::nullopt;
}

// The width of one element in the stream. Bits are the exception: they are packed eight to a byte,
// so nextBinary works out their size itself and does not ask here.
std::size_t bytesOf(Type type) {
    switch (type) {
        case Type::Boolean:
        case Type::Bit:
        case Type::UnsignedByte:
        case Type::Char:
            return 1;
        case Type::Short:
        case Type::UnicodeChar:
            return 2;
        case Type::Int:
        case Type::Float:
            return 4;
        case Type::Long:
        case Type::Double:
        case Type::FloatComplex:
            return 8;
        case Type::DoubleComplex:
            return 16;
    }
    return 1;
}

// One FIELD of the table, in document order; its index in fields_ is the column number used for
// cells, null flags and wanted columns.
struct Field {
    std::string name, ucd;
    Type type = Type::Char;
    std::size_t count = 1;          // elements of a fixed size
    bool variable = false;          // a 32-bit count before the elements
    std::optional<long long> null;  // VALUES null of an integer column
    // The null value as written, kept beside the parsed one because takeText compares TABLEDATA
    // cells as text while appendBinary compares integers.
    std::string nullText;
};

// "10", "*", "10*", "2x3", "2x*": the elements of a fixed size, or variable.
bool parseArraySize(std::string_view text, Field& field) {
    text = trim(text);
    field.count = 1;
    field.variable = false;
    // No arraysize means a single element, which is what count is at this point.
    if (text.empty()) return true;
    std::size_t count = 1;
    while (!text.empty()) {
        // Takes one dimension per round: "2x3" gives 2, then 3, and a count of 6. In "2x*" the
        // second round sets variable and stops. For a variable field the count in the stream
        // replaces this one.
        const std::size_t x = text.find('x');
        std::string_view dim = text.substr(0, x);
        text = x == std::string_view::npos ? std::string_view() : text.substr(x + 1);
        if (!dim.empty() && dim.back() == '*') {
            if (!text.empty()) return false;  // only the last dimension may vary
            field.variable = true;
            dim.remove_suffix(1);
            if (dim.empty()) break;
        }
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(dim.data(), dim.data() + dim.size(), n);
        if (ec != std::errc() || end != dim.data() + dim.size() || n == 0 || n > MaxCell)
            return false;
        // Both factors are at most 2^20 here, so the product is at most 2^40 and cannot wrap a
        // 64-bit size before the test below.
        count *= n;
        if (count > MaxCell) return false;
    }
    field.count = count;
    return true;
}

// Also trims, so that names and UCDs compare equal whatever blanks stand around them. Only ASCII
// letters change.
std::string lower(std::string_view text) {
    std::string out(trim(text));
    for (char& c : out) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Takes one 16-bit unit, so three bytes are the longest form needed. U+03B1 (α) takes the middle
// branch: 0xC0 | 0x0E and 0x80 | 0x31 give the bytes CE B1.
void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The XML reader's own message may quote the input: control bytes shown as '?', cut short.
std::string shownText(std::string text) {
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// The first byte is the most significant: 01 02 gives 258. At most 8 bytes fit the result. The
// callers cast it to the signed width, so FF FE as a 16-bit integer becomes -2.
std::uint64_t bigEndian(const unsigned char* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value = (value << 8) | p[i];
    return value;
}

// Two consumers share the file bytes in raw_: feed() hands them to the XML reader, and
// fillDecoded() decodes them itself while a STREAM is read. nextTable() finds a TABLE, reads its
// FIELDs, settles the column names and stops where the rows begin; next() then goes on with
// nextBinary() or nextTableData(), as inStream_ says. The flags inData_, inStream_ and
// streamEnded_ carry the position from one call to the next.
class VOTableReader final : public TableReader {
public:
    // The stream is kept by reference and must outlive the reader. The raw buffer starts at
    // 262,144 bytes and grows when a read finds it full.
    explicit VOTableReader(ByteStream& stream) : stream_(stream) { raw_.resize(4 * Piece); }
    std::string formName() const override { return "VOTable " + encoding_; }
    // For the binary forms the place counts decoded bytes from the start of the STREAM, not bytes
    // of the file, because the XML reader's line stands still while the base64 is read past it.
    std::string here() const override {
        if (encoding_ == "TABLEDATA")
            return place(row_) + " (line " + std::to_string(xml_.lineNumber()) + ")";
        return place(row_) + " (byte " + std::to_string(decodedBytes_) + " of the " + encoding_ +
               " stream)";
    }
    bool nextTable() override;
    Row next(std::vector<std::string_view>& fields, std::string& reason) override;

private:
    // The first message stays, since the place nearest the trouble reports first and callers
    // further up may call this again. Returning false lets a caller fail in one statement.
    bool fail(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    std::string xmlPlace() const {
        return "line " + std::to_string(xml_.lineNumber()) + ", column " +
               std::to_string(xml_.columnNumber());
    }
    // The offset of the byte at begin_: the stream's position less the bytes read but not yet
    // used. With 1,000 bytes unused at position 262,144 it is 261,144.
    std::uint64_t rawOffset() const { return stream_.position() - (fill_ - begin_); }
    bool moreRaw();
    bool feed();
    // The next XML token; false at a damaged or cut document (error_ set).
    bool advance();
    bool skipTable();
    bool readFields();
    void useUcds();
    bool startStream();
    bool fillDecoded();
    bool takeDecoded(std::size_t count, const unsigned char*& bytes);
    bool skipDecoded(std::size_t count);
    Row nextTableData(std::string& reason);
    Row nextBinary(std::string& reason);
    void appendBinary(const Field& field, const unsigned char* p, std::size_t count,
                      std::string& out) const;
    void takeText(const Field& field, std::string& text, std::string& out) const;

    ByteStream& stream_;
    QXmlStreamReader xml_;
    std::string raw_;  // file bytes not yet fed, begin_..fill_
    std::size_t begin_ = 0, fill_ = 0;
    // Set when a read gave nothing, which is the end of the file or a read error; stream_.error()
    // tells the two apart.
    bool rawEnd_ = false;
    bool bulk_ = false;         // feed large pieces: inside the TABLEDATA of the table taken
    bool textSkipped_ = false;  // a text of over MaxCell bytes was passed over
    std::vector<Field> fields_;
    // The element name of the current table's data. It appears in messages, and nextBinary
    // compares it with "BINARY2" to know whether rows start with null flags.
    std::string encoding_ = "TABLEDATA";
    bool inData_ = false;    // the table's rows are next
    bool inStream_ = false;  // reading base64 from raw_
    // The '<' after the base64 was met. Decoded bytes may still wait in decoded_, so the rows are
    // not necessarily at their end.
    bool streamEnded_ = false;
    // Decoded bytes not yet taken lie between decodedBegin_ and decodedEnd_.
    std::string decoded_;
    std::size_t decodedBegin_ = 0, decodedEnd_ = 0;
    std::uint64_t decodedBytes_ = 0;  // of the stream taken so far
    // The up to three base64 characters of an unfinished group, six bits each. They are kept
    // between calls because a group may be split by a line break or by the end of the raw bytes.
    unsigned pendingBits_ = 0;
    int pendingCount_ = 0;
    std::string cell_;
};

bool VOTableReader::moreRaw() {
    if (rawEnd_) return false;
    // Unused bytes move to the front first, so the buffer grows only when it is full of bytes
    // still needed.
    if (begin_ > 0) {
        std::memmove(raw_.data(), raw_.data() + begin_, fill_ - begin_);
        fill_ -= begin_;
        begin_ = 0;
    }
    if (fill_ == raw_.size()) raw_.resize(raw_.size() + Piece);
    const std::size_t n = stream_.read(raw_.data() + fill_, raw_.size() - fill_);
    if (n == 0) {
        rawEnd_ = true;
        return false;
    }
    fill_ += n;
    return true;
}

// Hands the XML reader the bytes up to a '>' (the first, or in bulk the last of a large piece),
// so a STREAM's start tag is the last thing it has when it reports it. A text of over MaxCell
// bytes is passed over unread.
bool VOTableReader::feed() {
    for (;;) {
        const char* data = raw_.data() + begin_;
        const std::size_t have = fill_ - begin_;
        std::size_t cut = std::string_view::npos;
        // In bulk the last '>' of the first 65,536 bytes is taken, so many short cells reach the
        // XML reader in one call.
        if (bulk_ && have >= Piece) {
            const std::string_view window(data, Piece);
            cut = window.rfind('>');
        } else {
            const void* gt = std::memchr(data, '>', have);
            if (gt) cut = std::size_t(static_cast<const char*>(gt) - data);
        }
        if (cut != std::string_view::npos) {
            xml_.addData(QByteArray(data, qsizetype(cut + 1)));
            begin_ += cut + 1;
            return true;
        }
        if (have > MaxCell) {
            const void* lt = std::memchr(data, '<', have);
            if (lt) return fail("byte " + std::to_string(rawOffset()) + ": a tag of over 1 MB");
            // A huge text: dropped up to the '<' after it.
            textSkipped_ = true;
            // What is held has no '<', so it is text throughout and can go. The loop drops further
            // pieces until one has a '<', where feeding resumes; at the end of the file nothing is
            // left to feed.
            begin_ = fill_;
            for (;;) {
                if (!moreRaw()) break;
                const void* next = std::memchr(raw_.data() + begin_, '<', fill_ - begin_);
                if (next) {
                    begin_ = std::size_t(static_cast<const char*>(next) - raw_.data());
                    break;
                }
                begin_ = fill_;
            }
            continue;
        }
        if (!moreRaw()) {
            if (have == 0) return false;
            xml_.addData(QByteArray(data, qsizetype(have)));
            begin_ = fill_;
            return true;
        }
    }
}

bool VOTableReader::advance() {
    for (;;) {
        xml_.readNext();
        // Running out of data is the one error QXmlStreamReader recovers from: after more data is
        // added, the next readNext() goes on where it stopped.
        if (xml_.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            if (!error_.empty()) return false;
            // feed() may have failed with a message of its own; the calls of fail() below then
            // leave that message in place.
            if (feed()) continue;
            if (!stream_.error().empty()) return fail(stream_.error());
            return fail(xmlPlace() + ": the file ends inside the VOTable" +
                        (inData_ && !inStream_ ? ", in " + place(row_) : std::string()));
        }
        if (xml_.hasError())
            return fail(xmlPlace() + ": not well-formed XML (" +
                        shownText(xml_.errorString().toStdString()) + ")");
        return true;
    }
}

// Called just after the TABLE start tag. It returns true either at DATA, with inData_ set, or at
// the end of a TABLE without data, with inData_ still false, so that such a table has columns but
// no rows. Elements other than FIELD, VALUES, DATA and TABLE are passed over.
bool VOTableReader::readFields() {
    fields_.clear();
    for (;;) {
        if (!advance()) return false;
        if (xml_.isEndElement() && xml_.name() == QLatin1String("TABLE")) return true;
        if (!xml_.isStartElement()) continue;
        const auto name = xml_.name();
        if (name == QLatin1String("DATA")) {
            inData_ = true;
            return true;
        }
        if (name == QLatin1String("TABLE")) return fail(xmlPlace() + ": a TABLE inside a TABLE");
        // VALUES stands inside its FIELD, which was the last one added. Before the first FIELD
        // there is nothing to attach it to.
        if (name == QLatin1String("VALUES") && !fields_.empty()) {
            const std::string null = xml_.attributes().value("null").toString().toStdString();
            if (!null.empty()) {
                fields_.back().nullText = null;
                long long value = 0;
                const std::string_view text = trim(null);
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                // Only a text that is an integer from end to end sets the binary null; "-99.5"
                // leaves it unset, yet stays in nullText.
                if (ec == std::errc() && end == text.data() + text.size())
                    fields_.back().null = value;
            }
            continue;
        }
        if (name != QLatin1String("FIELD")) continue;
        const QXmlStreamAttributes attributes = xml_.attributes();
        Field field;
        field.name = attributes.value("name").toString().toStdString();
        // The ID stands in for a missing name, so the column can still be found and named in
        // messages.
        if (field.name.empty()) field.name = attributes.value("ID").toString().toStdString();
        field.ucd = attributes.value("ucd").toString().toStdString();
        const std::string type = attributes.value("datatype").toString().toStdString();
        const auto known = typeOf(type);
        if (!known)
            return fail(xmlPlace() + ": FIELD " + quotedForMessage(field.name) + ": datatype " +
                        quotedForMessage(type) + " is none of VOTable's");
        field.type = *known;
        const std::string size = attributes.value("arraysize").toString().toStdString();
        if (!parseArraySize(size, field))
            return fail(xmlPlace() + ": FIELD " + quotedForMessage(field.name) + ": arraysize " +
                        quotedForMessage(size) + " is no size (at most 1,048,576 elements)");
        if (fields_.size() >= 10000) return fail(xmlPlace() + ": over 10,000 FIELDs");
        fields_.push_back(std::move(field));
    }
}

// A column found by its UCD where no column has the name a star list uses.
void VOTableReader::useUcds() {
    static constexpr std::pair<std::string_view, std::string_view> byUcd[] = {
        {"ra", "pos.eq.ra;meta.main"},
        {"dec", "pos.eq.dec;meta.main"},
        {"parallax", "pos.parallax.trig"},
        {"phot_g_mean_mag", "phot.mag;em.opt.g"},
    };
    for (const auto& [name, ucd] : byUcd) {
        bool named = false;
        // A column that already bears the name wins over the UCD, wherever it stands. Otherwise
        // the first column whose whole UCD matches is renamed: without a column "ra", one called
        // "RAJ2000" with the UCD "pos.eq.ra;meta.main" becomes "ra". A UCD with a part more or
        // less does not match.
        for (const Field& field : fields_) named = named || lower(field.name) == name;
        if (named) continue;
        for (Field& field : fields_) {
            if (lower(field.ucd) == ucd) {
                field.name = std::string(name);
                break;
            }
        }
    }
}

bool VOTableReader::nextTable() {
    // From the second table on, the rest of the previous one is passed over first, so a caller may
    // leave a table before its last row.
    if (table_ > 0 && !skipTable()) return false;
    for (;;) {
        // A document that has ended without an error simply has no further table, so error_ stays
        // empty. atEnd() is also true after an error, hence the second test.
        if (xml_.atEnd() && xml_.error() == QXmlStreamReader::NoError && table_ > 0) return false;
        if (!advance()) {
            // The end of the document after its last table.
            if (table_ > 0 && xml_.tokenType() == QXmlStreamReader::EndDocument) return false;
            return false;
        }
        if (xml_.tokenType() == QXmlStreamReader::EndDocument) return false;
        if (xml_.isStartElement() && xml_.name() == QLatin1String("VOTABLE") && table_ == 0)
            continue;
        if (!xml_.isStartElement() || xml_.name() != QLatin1String("TABLE")) continue;
        ++table_;
        // State left by the previous table must be gone before readFields, which sets inData_ when
        // it meets DATA.
        inData_ = inStream_ = streamEnded_ = false;
        encoding_ = "TABLEDATA";
        if (!readFields()) return false;
        // Renaming comes before the names are copied out, otherwise callers would look for the
        // columns under their old names.
        useUcds();
        std::vector<std::string> names;
        for (const Field& field : fields_) names.push_back(field.name);
        setNames(std::move(names));
        // setNames has set the row number to 0 by now. A table without DATA skips this step, and
        // next() reports its end at once.
        if (inData_ && !startStream()) return false;
        return true;
    }
}

// After DATA: the TABLEDATA start, or a BINARY or BINARY2 and its STREAM's start tag.
bool VOTableReader::startStream() {
    for (;;) {
        if (!advance()) return false;
        // DATA closed with neither TABLEDATA nor a STREAM in it: the table counts as having no
        // rows.
        if (xml_.isEndElement() && xml_.name() == QLatin1String("DATA")) {
            inData_ = false;
            return true;
        }
        if (!xml_.isStartElement()) continue;
        const auto name = xml_.name();
        // inStream_ stays false here, which sends next() to nextTableData.
        if (name == QLatin1String("TABLEDATA")) return true;
        if (name == QLatin1String("BINARY") || name == QLatin1String("BINARY2")) {
            // The rows are in the STREAM inside this element, so the name is noted and the search
            // goes on.
            encoding_ = name.toString().toStdString();
            continue;
        }
        if (name == QLatin1String("FITS"))
            return fail(xmlPlace() +
                        ": the table's data is FITS inside the VOTable, which is not "
                        "read; save it as TABLEDATA, BINARY or BINARY2");
        if (name != QLatin1String("STREAM")) continue;
        const QXmlStreamAttributes attributes = xml_.attributes();
        if (!attributes.value("href").isEmpty())
            return fail(xmlPlace() + ": the STREAM is elsewhere (href " +
                        quotedForMessage(attributes.value("href").toString().toStdString()) +
                        "); only data inside the file is read");
        if (attributes.value("encoding") != QLatin1String("base64"))
            return fail(xmlPlace() + ": a STREAM encoded as " +
                        quotedForMessage(attributes.value("encoding").toString().toStdString()) +
                        " (only base64 is read)");
        // From here the raw bytes go to fillDecoded instead of the XML reader. Buffer, byte count
        // and unfinished group start afresh, so places in messages count from this stream's first
        // byte.
        inStream_ = true;
        decodedBegin_ = decodedEnd_ = 0;
        decodedBytes_ = 0;
        pendingBits_ = 0;
        pendingCount_ = 0;
        return true;
    }
}

// Passes over the rest of the current table, its rows unread.
bool VOTableReader::skipTable() {
    bulk_ = false;
    if (inStream_) {
        // The base64 has to be read to its end even though its rows are not wanted, because the
        // closing tag behind it is the next thing the XML reader may see.
        while (!streamEnded_) {
            // Drops what was decoded, so that the buffer does not grow with the length of the
            // stream.
            decodedBegin_ = decodedEnd_;
            if (!fillDecoded() && !error_.empty()) return false;
        }
        inStream_ = false;
    }
    for (;;) {
        // The current token is tested before moving on: reading may have stopped on this very end
        // tag, and advancing first would run on into the next table.
        if (xml_.isEndElement() && xml_.name() == QLatin1String("TABLE")) return true;
        if (!advance()) return false;
    }
}

// Decodes base64 from the file's bytes up to the '<' that ends the STREAM.
bool VOTableReader::fillDecoded() {
    // Maps a byte to its six bits, 0 to 63. Blanks and '=' are -2 and passed over, the rest -1.
    // '<' is also -1, so the loop below tests for it before it reports a bad character.
    static const std::array<signed char, 256> values = [] {
        std::array<signed char, 256> table{};
        table.fill(-1);
        const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(letters[i])] = char(i);
        for (unsigned char blank : {' ', '\t', '\r', '\n', '='}) table[blank] = -2;
        return table;
    }();
    // Already at the end: false with error_ empty, which callers take as a normal end.
    if (streamEnded_) return false;
    if (decodedBegin_ > 0) {
        std::memmove(decoded_.data(), decoded_.data() + decodedBegin_, decodedEnd_ - decodedBegin_);
        decodedEnd_ -= decodedBegin_;
        decodedBegin_ = 0;
    }
    if (decoded_.size() < decodedEnd_ + Piece) decoded_.resize(decodedEnd_ + Piece);
    // More is read only when the raw bytes are used up; running out here means the file stops
    // before the closing tag.
    if (begin_ == fill_ && !moreRaw()) {
        if (!stream_.error().empty()) return fail(stream_.error());
        return fail("byte " + std::to_string(rawOffset()) + ": the file ends inside the " +
                    encoding_ + " stream, in " + place(row_));
    }
    // Four characters make three bytes: 65,536 free bytes allow 65536 / 3 * 4 = 87,380 characters
    // in one call.
    const std::size_t room = (decoded_.size() - decodedEnd_) / 3 * 4;
    const std::size_t stop = std::min(fill_, begin_ + room);
    auto* out = reinterpret_cast<unsigned char*>(decoded_.data()) + decodedEnd_;
    const auto* in = reinterpret_cast<const unsigned char*>(raw_.data());
    std::size_t made = 0;
    std::size_t i = begin_;
    for (; i < stop; ++i) {
        // Four base64 characters at once while no blank or end is among them.
        while (pendingCount_ == 0 && i + 4 <= stop) {
            const int a = values[in[i]], b = values[in[i + 1]], c = values[in[i + 2]],
                      d = values[in[i + 3]];
            // A negative value sets the sign bit of the whole, so one test covers four characters.
            // The loop below then takes them singly.
            if ((a | b | c | d) < 0) break;
            // "QUJD" has the values 16, 20, 9 and 3, which join to 0x414243, the bytes of "ABC".
            const unsigned bits =
                unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
            out[made++] = static_cast<unsigned char>(bits >> 16);
            out[made++] = static_cast<unsigned char>(bits >> 8);
            out[made++] = static_cast<unsigned char>(bits);
            i += 4;
        }
        // The fast loop may have used up the input, and reading on would pass its end.
        if (i >= stop) break;
        const signed char value = values[in[i]];
        if (value >= 0) {
            // The slow way, one character at a time, which also completes a group begun in an
            // earlier call.
            pendingBits_ = (pendingBits_ << 6) | unsigned(value);
            if (++pendingCount_ == 4) {
                out[made++] = static_cast<unsigned char>(pendingBits_ >> 16);
                out[made++] = static_cast<unsigned char>(pendingBits_ >> 8);
                out[made++] = static_cast<unsigned char>(pendingBits_);
                pendingBits_ = 0;
                pendingCount_ = 0;
            }
        } else if (in[i] == '<') {
            // The '<' itself is not consumed: begin_ stops on it, and the XML reader is fed the
            // closing tag from there.
            streamEnded_ = true;
            break;
        } else if (value == -1) {
            // Moved to the bad character so that rawOffset() names its place.
            begin_ = i;
            return fail("byte " + std::to_string(rawOffset()) +
                        ": a character that is not base64 (" +
                        quotedForMessage(std::string_view(raw_.data() + i, 1)) + ") in the " +
                        encoding_ + " stream");
        }
    }
    begin_ = i;
    if (streamEnded_) {
        // The last 2 or 3 characters before the padding give 1 or 2 bytes.
        if (pendingCount_ == 2) out[made++] = static_cast<unsigned char>(pendingBits_ >> 4);
        // Three characters hold 18 bits, of which the last two are filler: "QUI=" gives "AB". Two
        // characters hold 12 bits with four of filler.
        if (pendingCount_ == 3) {
            out[made++] = static_cast<unsigned char>(pendingBits_ >> 10);
            out[made++] = static_cast<unsigned char>(pendingBits_ >> 2);
        }
        pendingCount_ = 0;
    }
    decodedEnd_ += made;
    // True with no byte made means the input held blanks or part of a group, and the caller should
    // call again. False without an error means the stream is over.
    return made > 0 || !streamEnded_;
}

// Gives the next count bytes in one run, decoding until enough are held. The pointer holds only
// until the next call, which may move or enlarge the buffer.
bool VOTableReader::takeDecoded(std::size_t count, const unsigned char*& bytes) {
    while (decodedEnd_ - decodedBegin_ < count) {
        if (!fillDecoded()) {
            // No error yet means the stream ended properly but too early for this row. The place
            // is the total decoded: 100 bytes taken and 3 left over give byte 103.
            if (error_.empty())
                fail("byte " + std::to_string(decodedBytes_ + (decodedEnd_ - decodedBegin_)) +
                     " of the " + encoding_ + " stream: it ends inside " + place(row_) +
                     " (a wrong arraysize, or the file cut short)");
            return false;
        }
    }
    bytes = reinterpret_cast<const unsigned char*>(decoded_.data()) + decodedBegin_;
    decodedBegin_ += count;
    decodedBytes_ += count;
    return true;
}

bool VOTableReader::skipDecoded(std::size_t count) {
    while (count > 0) {
        // Taken in steps of at most 65,536 bytes, so a cell of gigabytes is passed over without
        // ever being held in memory.
        const std::size_t step = std::min(count, Piece);
        const unsigned char* ignored = nullptr;
        if (!takeDecoded(step, ignored)) return false;
        count -= step;
    }
    return true;
}

// Writes one cell as text; count is in elements, not bytes. A null leaves the text empty, and the
// elements of an array are separated by one blank.
void VOTableReader::appendBinary(const Field& field, const unsigned char* p, std::size_t count,
                                 std::string& out) const {
    using namespace table_text;
    // The text ends at the first zero byte, which fills up a fixed-size field holding a shorter
    // string.
    if (field.type == Type::Char) {
        std::size_t length = 0;
        while (length < count && p[length] != 0) ++length;
        out.append(reinterpret_cast<const char*>(p), length);
        return;
    }
    if (field.type == Type::UnicodeChar) {
        for (std::size_t e = 0; e < count; ++e) {
            const unsigned code = unsigned(p[2 * e] << 8 | p[2 * e + 1]);
            if (code == 0) break;
            appendUtf8(out, code);
        }
        return;
    }
    for (std::size_t e = 0; e < count; ++e) {
        const std::size_t before = out.size();
        if (e > 0) out += ' ';
        const unsigned char* q = p + e * bytesOf(field.type);
        auto integer = [&](long long value) {
            if (field.null && value == *field.null) {
                // In an array the separating blank stays, so the later elements keep their places:
                // 1, null, 5 comes out with two blanks between the 1 and the 5.
                if (count == 1) out.resize(before);
                return;
            }
            appendInteger(out, value);
        };
        switch (field.type) {
            case Type::Boolean:
                // A byte that is none of these six stands for an unknown value and writes nothing.
                if (*q == 'T' || *q == 't' || *q == '1') out += "True";
                if (*q == 'F' || *q == 'f' || *q == '0') out += "False";
                break;
            case Type::UnsignedByte:
                integer(*q);
                break;
            case Type::Short:
                integer(std::int16_t(bigEndian(q, 2)));
                break;
            case Type::Int:
                integer(std::int32_t(bigEndian(q, 4)));
                break;
            case Type::Long:
                integer(std::int64_t(bigEndian(q, 8)));
                break;
            case Type::Float: {
                const std::uint32_t bits = std::uint32_t(bigEndian(q, 4));
                float value;
                std::memcpy(&value, &bits, 4);
                // NaN is the null of floating-point columns, so the cell stays empty.
                if (!std::isnan(value)) appendFloat(out, value);
                break;
            }
            case Type::Double: {
                const std::uint64_t bits = bigEndian(q, 8);
                double value;
                std::memcpy(&value, &bits, 8);
                if (!std::isnan(value)) appendDouble(out, value);
                break;
            }
            default:
                return;  // bits and complex numbers: no star list column
        }
    }
}

TableReader::Row VOTableReader::nextBinary(std::string& reason) {
    const bool flags = encoding_ == "BINARY2";
    if (fields_.empty()) {
        // Rows of no columns take no bytes: a stream there has no rows to tell apart.
        while (!streamEnded_) {
            decodedBegin_ = decodedEnd_;
            if (!fillDecoded() && !error_.empty()) return Row::End;
        }
        inStream_ = false;
        return Row::End;
    }
    // Counted before the row is read, so that messages about damage name the row they happen in.
    ++row_;
    // Looks for at least one byte of a further row. fillDecoded may succeed without giving any,
    // hence a loop rather than a single test.
    while (decodedBegin_ == decodedEnd_) {
        if (!fillDecoded()) {
            if (!error_.empty()) return Row::End;
            --row_;  // the stream ends between rows: its end
            inStream_ = false;
            return Row::End;
        }
    }
    startRow();
    const std::size_t columns = fields_.size();
    const unsigned char* nulls = nullptr;
    std::string nullFlags;
    if (flags) {
        // One bit per column, rounded up to whole bytes: 10 columns take 2 bytes.
        if (!takeDecoded((columns + 7) / 8, nulls)) return Row::End;
        // Copied, because the takeDecoded calls for the cells may move the buffer that nulls
        // points into.
        nullFlags.assign(reinterpret_cast<const char*>(nulls), (columns + 7) / 8);
    }
    bool overlong = false;
    for (std::size_t k = 0; k < columns; ++k) {
        const Field& field = fields_[k];
        std::size_t count = field.count;
        const unsigned char* bytes = nullptr;
        if (field.variable) {
            if (!takeDecoded(4, bytes)) return Row::End;
            // The count precedes each variable cell, empty ones included, and replaces the one
            // from arraysize. Its 32 bits times at most 16 bytes cannot overflow a 64-bit size.
            const std::uint64_t n = bigEndian(bytes, 4);
            count = std::size_t(n);
        }
        const std::size_t size =
            field.type == Type::Bit ? (count + 7) / 8 : count * bytesOf(field.type);
        // The first column has the highest bit: column 0 is 0x80 of byte 0, column 9 is 0x40 of
        // byte 1.
        const bool isNull =
            flags && (static_cast<unsigned char>(nullFlags[k / 8]) & (0x80u >> (k % 8))) != 0;
        // Too large a cell spoils its row but not the table: its bytes are passed over and the
        // remaining columns still read, so the next row starts at the right byte.
        if (size > MaxCell) {
            overlong = true;
            reason = "the cell of " + quotedForMessage(field.name) + " holds " +
                     std::to_string(size) + " bytes (at most 1 MB is read)";
            if (!skipDecoded(size)) return Row::End;
            continue;
        }
        // The bytes are taken before the null and wanted tests, since a null cell also occupies
        // its place in the stream. Skipping the take would shift the columns after it.
        if (!takeDecoded(size, bytes)) return Row::End;
        if (isNull || !wanted(k)) continue;
        // A single double can go out as a number. When the column does not take numbers, or the
        // value is NaN or infinite, giveNumber refuses and the text below is written.
        if (field.type == Type::Double && count == 1) {
            const std::uint64_t bits = bigEndian(bytes, 8);
            double value;
            std::memcpy(&value, &bits, 8);
            if (giveNumber(k, value)) continue;
        }
        appendBinary(field, bytes, count, cells_[k]);
    }
    return overlong ? Row::Unreadable : Row::Read;
}

// Moves the text of a TABLEDATA cell into its column; returning without touching out leaves the
// cell empty, which means null.
void VOTableReader::takeText(const Field& field, std::string& text, std::string& out) const {
    const std::string_view trimmed = trim(text);
    // A 32-bit column is rewritten in its shortest form, so it reads the same as from a binary
    // stream. NaN gives an empty string; a text that is no finite number falls through and is
    // kept.
    if (field.type == Type::Float && field.count == 1 && !field.variable) {
        bool null = false;
        std::string shortest;
        if (table_text::shortestFloat(trimmed, shortest, null)) {
            out = shortest;
            return;
        }
    }
    if ((field.type == Type::Double || field.type == Type::Float) &&
        (trimmed == "NaN" || trimmed == "nan"))
        return;
    // Compared as text without outer blanks: for a null of "-99" the cell "-99" is null, "-99.0"
    // is not.
    if (!field.nullText.empty() && trimmed == trim(field.nullText)) return;
    // Swapping avoids a copy, and the text buffer gets the column's old memory in return.
    out.swap(text);
}

TableReader::Row VOTableReader::nextTableData(std::string& reason) {
    bulk_ = true;
    std::size_t cell = 0;
    bool inRow = false, inCell = false;
    textSkipped_ = false;
    for (;;) {
        // At damage the table ends here, with the reason in error_.
        if (!advance()) return Row::End;
        switch (xml_.tokenType()) {
            case QXmlStreamReader::StartElement: {
                const auto name = xml_.name();
                if (name == QLatin1String("TR")) {
                    // A TR inside a TR adds its cells to the row, which then has too many.
                    if (!inRow) {
                        // The number goes up at the start tag, so an error inside the row names
                        // this row.
                        ++row_;
                        startRow();
                        cell = 0;
                        // Text passed over before this row does not count against it.
                        textSkipped_ = false;
                    }
                    inRow = true;
                } else if (name == QLatin1String("TD") && inRow) {
                    inCell = true;
                    cell_.clear();
                }
                break;
            }
            case QXmlStreamReader::Characters:
                // One cell may arrive as several Characters tokens, so the pieces are joined.
                // Cells not wanted, or beyond the last FIELD, are not stored.
                if (inCell && cell < fields_.size() && wanted(cell) && cell_.size() < MaxCell) {
                    const QByteArray text = xml_.text().toUtf8();
                    cell_.append(text.constData(), std::size_t(text.size()));
                }
                break;
            case QXmlStreamReader::EndElement: {
                const auto name = xml_.name();
                if (name == QLatin1String("TD") && inCell) {
                    inCell = false;
                    if (cell < fields_.size() && wanted(cell))
                        takeText(fields_[cell], cell_, cells_[cell]);
                    // Counted whether or not the text was kept, so the total can be compared with
                    // the number of FIELDs at the end of the row.
                    ++cell;
                } else if (name == QLatin1String("TR") && inRow) {
                    if (textSkipped_ || cell_.size() >= MaxCell) {
                        reason = "a cell of over 1 MB";
                        return Row::Unreadable;
                    }
                    // Values cannot be matched to columns by position when the number of cells
                    // differs, so a row of 3 cells under 4 FIELDs is refused whole; reading goes
                    // on with the next.
                    if (cell != fields_.size()) {
                        reason = std::to_string(cell) + " cells where the table has " +
                                 std::to_string(fields_.size()) + " FIELDs";
                        return Row::Unreadable;
                    }
                    return Row::Read;
                } else if (name == QLatin1String("TABLEDATA") || name == QLatin1String("TABLE")) {
                    // With this off, further calls of next() return End without reading on into
                    // what follows the table.
                    inData_ = false;
                    return Row::End;
                }
                break;
            }
            default:
                break;
        }
    }
}

TableReader::Row VOTableReader::next(std::vector<std::string_view>& fields, std::string& reason) {
    if (!inData_) return Row::End;
    reason.clear();
    const Row row = inStream_ ? nextBinary(reason) : nextTableData(reason);
    // An Unreadable row hands out its fields too, but they may be incomplete. The views point into
    // cells_, which the next row clears.
    if (row != Row::End) finishRow(fields);
    return row;
}

}  // namespace

// The reader refers to the stream without owning it, so the stream must live longer.
std::unique_ptr<TableReader> makeVOTableReader(ByteStream& stream) {
    return std::make_unique<VOTableReader>(stream);
}

std::unique_ptr<TableReader> makeFitsReader(ByteStream& stream);
std::unique_ptr<TableReader> makeEcsvReader(ByteStream& stream);

std::unique_ptr<TableReader> makeTableReader(TableForm form, ByteStream& stream) {
    switch (form) {
        case TableForm::VOTable:
            return makeVOTableReader(stream);
        case TableForm::Fits:
            return makeFitsReader(stream);
        case TableForm::Ecsv:
            return makeEcsvReader(stream);
    }
    // Reached only by a value outside the enumeration, as the three forms return above.
    return nullptr;
}
