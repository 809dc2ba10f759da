#include "core/text_table.h"

#include <algorithm>
#include <cstring>

namespace {

// Blocks big enough that their count stays small, small enough that the last one of a load
// wastes little.
constexpr std::size_t kBlockBytes = 1 << 20;
// A rest a writer gives back is kept only when another text is likely to fit in it.
constexpr std::size_t kSpareAtLeast = 512;

// Kinds of a detail text's stored form.
constexpr char kPlainKind = 0;
constexpr char kNamesOnlyKind = 1;
constexpr char kFullKind = 2;

// The stored forms of "0", what sizing puts in every entry.
constexpr char kZeroText[] = {1, '0'};
constexpr char kZeroTagged[] = {kPlainKind, 1, '0'};

}  // namespace

std::size_t encodedTextSize(std::size_t length) {
    std::size_t bytes = 1;
    for (std::size_t rest = length >> 7; rest != 0; rest >>= 7) ++bytes;
    return bytes + length;
}

char* encodeText(char* to, std::string_view text) {
    std::size_t rest = text.size();
    while (rest >= 0x80) {
        *to++ = char((rest & 0x7f) | 0x80);
        rest >>= 7;
    }
    *to++ = char(rest);
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

std::string_view decodeText(const char* at, const char** after) {
    std::size_t length = 0;
    int shift = 0;
    unsigned char byte;
    do {
        byte = static_cast<unsigned char>(*at++);
        length |= std::size_t(byte & 0x7f) << shift;
        shift += 7;
    } while (byte & 0x80);
    if (after) *after = at + length;
    return {at, length};
}

// ---- TextArena -----------------------------------------------------------------------------

TextArena::Writer::~Writer() {
    if (left_ > 0) arena_->giveBack(next_, left_);
}

char* TextArena::Writer::take(std::size_t n) {
    if (n > left_) arena_->refill(n, next_, left_);
    char* at = next_;
    next_ += n;
    left_ -= n;
    return at;
}

const char* TextArena::Writer::store(std::string_view text) {
    char* at = take(encodedTextSize(text.size()));
    encodeText(at, text);
    return at;
}

void TextArena::refill(std::size_t n, char*& next, std::size_t& left) {
    const std::lock_guard lock(mutex_);
    if (left >= kSpareAtLeast) spare_.emplace_back(next, left);
    for (std::size_t k = spare_.size(); k-- > 0;) {
        if (spare_[k].second >= n) {
            std::tie(next, left) = spare_[k];
            spare_.erase(spare_.begin() + std::ptrdiff_t(k));
            return;
        }
    }
    const std::size_t size = std::max(n, kBlockBytes);
    // Not value-initialised: the pages are touched only as texts fill them.
    blocks_.emplace_back(new char[size]);
    next = blocks_.back().get();
    left = size;
}

void TextArena::giveBack(char* next, std::size_t left) {
    if (left < kSpareAtLeast) return;
    const std::lock_guard lock(mutex_);
    spare_.emplace_back(next, left);
}

// ---- TextTable -----------------------------------------------------------------------------

TextTable::TextTable(const TextTable& other)
    : tagged_(other.tagged_), slots_(other.slots_), kept_(other.kept_) {
    if (other.own_) kept_.push_back(other.own_);
}

TextTable& TextTable::operator=(const TextTable& other) {
    if (this != &other) {
        TextTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TextTable::TextTable(TextTable&& other) noexcept
    : tagged_(other.tagged_),
      slots_(std::move(other.slots_)),
      kept_(std::move(other.kept_)),
      own_(std::move(other.own_)) {
    other.clear();
}

TextTable& TextTable::operator=(TextTable&& other) noexcept {
    if (this != &other) {
        tagged_ = other.tagged_;
        slots_ = std::move(other.slots_);
        kept_ = std::move(other.kept_);
        own_ = std::move(other.own_);
        changed();
        other.clear();
    }
    return *this;
}

std::uint64_t TextTable::nextRevision() {
    static std::atomic<std::uint64_t> revisions{0};
    return revisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t TextTable::revision() const {
    if (storedSince_.load(std::memory_order_relaxed)) {
        storedSince_.store(false, std::memory_order_relaxed);
        revision_ = nextRevision();
    }
    return revision_;
}

TextArena& TextTable::own() {
    if (!own_) own_ = std::make_shared<TextArena>();
    return *own_;
}

const char* TextTable::storedForm(std::string_view text) {
    if (text == "0") return tagged_ ? kZeroTagged : kZeroText;
    TextArena::Writer& writer = own().writer();
    if (!tagged_) return writer.store(text);
    char* at = writer.take(1 + encodedTextSize(text.size()));
    *at = kPlainKind;
    encodeText(at + 1, text);
    return at;
}

void TextTable::assign(std::size_t size, std::string_view text) {
    // Everything stored before goes: a new load starts from empty arenas.
    kept_.clear();
    own_.reset();
    slots_.clear();
    slots_.shrink_to_fit();
    slots_.assign(size, storedForm(text));
    changed();
}

void TextTable::set(std::size_t i, std::string_view text) {
    slots_[i] = storedForm(text);
    changed();
}

void TextTable::fill(std::size_t from, std::size_t to, std::string_view text) {
    to = std::min(to, slots_.size());
    if (from >= to) return;
    const char* stored = storedForm(text);
    std::fill(slots_.begin() + std::ptrdiff_t(from), slots_.begin() + std::ptrdiff_t(to), stored);
    changed();
}

void TextTable::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    kept_.clear();
    own_.reset();
    changed();
}

void TextTable::keep(const std::shared_ptr<TextArena>& arena) {
    if (arena == own_) return;
    if (std::find(kept_.begin(), kept_.end(), arena) == kept_.end()) kept_.push_back(arena);
}

bool TextTable::operator==(const TextTable& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i] != other[i]) return false;
    }
    return true;
}

// ---- DetailTextTable -----------------------------------------------------------------------

DetailTextTable::Stored DetailTextTable::storeParts(TextArena::Writer& writer, const Parts& parts) {
    const std::string_view luminosity = parts.fullForm ? parts.luminosity : std::string_view();
    const std::string_view distance = parts.fullForm ? parts.distance : std::string_view();
    const std::string_view fields[] = {parts.stella, parts.greek, parts.name1, parts.name2,
                                       luminosity,   distance,    parts.color, parts.comment};
    std::size_t bytes = 1;
    for (const std::string_view field : fields) bytes += encodedTextSize(field.size());
    char* const record = writer.take(bytes);
    char* at = record;
    *at++ = parts.fullForm ? kFullKind : kNamesOnlyKind;
    Stored stored{record, nullptr, nullptr};
    for (std::size_t k = 0; k < std::size(fields); ++k) {
        if (k == 6) stored.color = at;
        if (k == 7) stored.comment = at;
        at = encodeText(at, fields[k]);
    }
    return stored;
}

std::string DetailTextTable::operator[](std::size_t i) const {
    const char* at = texts_.slot(i);
    const char kind = *at++;
    if (kind == kPlainKind) return std::string(decodeText(at));
    std::string_view field[8];
    for (std::string_view& f : field) f = decodeText(at, &at);
    constexpr std::string_view kLineEnd = "\r\n";
    std::string text;
    std::size_t size = 80;
    for (const std::string_view f : field) size += f.size();
    text.reserve(size);
    text.append("Stella: \t").append(field[0]).append(kLineEnd);
    text.append("Greek:  \t").append(field[1]).append(kLineEnd);
    text.append("Name1:   \t").append(field[2]).append(kLineEnd);
    text.append("Name2: \t").append(field[3]).append(kLineEnd);
    if (kind == kFullKind) {
        text.append(kLineEnd);
        text.append("AbsoluteBright:").append(kLineEnd);
        text.append("\t").append(field[4]).append("  SolBright").append(kLineEnd);
        text.append("Color:  \t").append(field[6]).append(kLineEnd);
        text.append("Distance:\t").append(field[5]).append("  LightYear").append(kLineEnd);
        text.append("Etc:  \t").append(field[7]);
    }
    return text;
}

bool DetailTextTable::operator==(const DetailTextTable& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i] != other[i]) return false;
    }
    return true;
}
