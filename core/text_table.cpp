#include "core/text_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <new>

namespace {

// Blocks big enough that their count stays small, small enough that the last one of a load
// wastes little.
constexpr std::size_t kBlockBytes = 1 << 20;
// A rest a writer gives back is kept only when another text is likely to fit in it.
constexpr std::size_t kSpareAtLeast = 512;

// Kinds of a detail text's stored form, in the low bits of its first byte; a plain text's
// first byte is 0.
constexpr char kPlainKind = 0;
constexpr char kNamesOnlyKind = 1;
constexpr char kFullKind = 2;
constexpr unsigned kKindMask = 3;
// The other bits of that byte: which of the four names are a lone space (what a blank field
// reads as) and stored as nothing, and which of the two read-outs are stored as a number text
// of half a byte a character.
constexpr unsigned kBlankNameBit = 1u << 2;      // shifted by the name's number, 0 to 3
constexpr unsigned kPackedReadOutBit = 1u << 6;  // shifted by 0 (luminosity) or 1 (distance)

// The unit numbers that blocks hold, for all arenas at once; unit 0 is never given out.
struct UnitNumbers {
    std::mutex mutex;
    std::bitset<TextHandle::kUnits> taken{1};
    std::size_t searchFrom = 1;

    // The first of `count` free numbers in a row, marked taken; 0 when there is no such run.
    // Blocks are nearly always one unit each, taken and freed a load at a time: the search
    // starts where the last run ended, then from the start.
    std::uint32_t take(std::size_t count) {
        const std::lock_guard lock(mutex);
        for (const std::size_t start : {searchFrom, std::size_t(1)}) {
            std::size_t run = 0;
            for (std::size_t u = start; u < TextHandle::kUnits; ++u) {
                run = taken[u] ? 0 : run + 1;
                if (run == count) {
                    const std::size_t first = u + 1 - count;
                    for (std::size_t k = first; k <= u; ++k) taken[k] = true;
                    searchFrom = u + 1;
                    return std::uint32_t(first);
                }
            }
        }
        return 0;
    }

    void give(std::uint32_t first, std::uint32_t count) {
        const std::lock_guard lock(mutex);
        for (std::uint32_t k = 0; k < count; ++k) taken[first + k] = false;
    }
};

UnitNumbers& unitNumbers() {
    static UnitNumbers numbers;
    return numbers;
}

}  // namespace

std::size_t encodedTextSize(std::size_t length) {
    std::size_t bytes = 1;
    for (std::size_t rest = length >> 7; rest != 0; rest >>= 7) ++bytes;
    return bytes + length;
}

namespace {

char* encodeLength(char* to, std::size_t length) {
    while (length >= 0x80) {
        *to++ = char((length & 0x7f) | 0x80);
        length >>= 7;
    }
    *to++ = char(length);
    return to;
}

const char* decodeLength(const char* at, std::size_t& length) {
    length = 0;
    int shift = 0;
    unsigned char byte;
    do {
        byte = static_cast<unsigned char>(*at++);
        length |= std::size_t(byte & 0x7f) << shift;
        shift += 7;
    } while (byte & 0x80);
    return at;
}

// The characters a number text is made of, half a byte each, and each byte's place among them
// (16: none).
constexpr std::string_view kNumberCharacters = "0123456789.-+Ee";
constexpr auto kNumberCode = [] {
    std::array<unsigned char, 256> code{};
    code.fill(16);
    for (std::size_t k = 0; k < kNumberCharacters.size(); ++k) {
        code[static_cast<unsigned char>(kNumberCharacters[k])] = static_cast<unsigned char>(k);
    }
    return code;
}();

bool packable(std::string_view text) {
    if (text.size() < 2) return false;
    for (const char c : text) {
        if (kNumberCode[static_cast<unsigned char>(c)] == 16) return false;
    }
    return true;
}

// A number text is stored as its length, as a text's is, and then its characters two a byte,
// the first in the high half (the low half of an odd length's last byte is 0).
std::size_t packedSize(std::size_t length) {
    return encodedTextSize(length) - length + (length + 1) / 2;
}

char* packNumber(char* to, std::string_view text) {
    to = encodeLength(to, text.size());
    for (std::size_t k = 0; k < text.size(); k += 2) {
        unsigned byte = unsigned(kNumberCode[static_cast<unsigned char>(text[k])]) << 4;
        if (k + 1 < text.size()) byte |= kNumberCode[static_cast<unsigned char>(text[k + 1])];
        *to++ = char(byte);
    }
    return to;
}

const char* unpackNumber(const char* at, std::string& to) {
    std::size_t length;
    at = decodeLength(at, length);
    for (std::size_t k = 0; k < length; ++k) {
        const unsigned byte = static_cast<unsigned char>(at[k / 2]);
        to += kNumberCharacters[k % 2 == 0 ? byte >> 4 : byte & 15];
    }
    return at + (length + 1) / 2;
}

}  // namespace

char* encodeText(char* to, std::string_view text) {
    to = encodeLength(to, text.size());
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

std::string_view decodeText(const char* at, const char** after) {
    std::size_t length;
    at = decodeLength(at, length);
    if (after) *after = at + length;
    return {at, length};
}

// ---- TextArena -----------------------------------------------------------------------------

TextArena::Writer::~Writer() {
    if (left_ > 0) arena_->giveBack(Rest{next_, left_, handle_});
}

TextArena::Writer::Room TextArena::Writer::take(std::size_t n) {
    if (n > left_) {
        Rest rest{next_, left_, handle_};
        arena_->refill(n, rest);
        next_ = rest.next;
        left_ = rest.left;
        handle_ = rest.handle;
    }
    const Room room{next_, handle_};
    next_ += n;
    left_ -= n;
    // A block's end may be the end of the 32 bits: the handle past it is never read.
    handle_ = TextHandle(std::uint32_t(handle_.value() + n));
    return room;
}

TextHandle TextArena::Writer::store(std::string_view text) {
    const Room room = take(encodedTextSize(text.size()));
    encodeText(room.at, text);
    return room.handle;
}

TextArena::~TextArena() {
    for (const Block& block : blocks_) unitNumbers().give(block.firstUnit, block.units);
}

std::size_t TextArena::bytesHeld() {
    const std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    for (const Block& block : blocks_) bytes += std::size_t(block.units) * TextHandle::kUnitBytes;
    return bytes;
}

void TextArena::refill(std::size_t n, Rest& rest) {
    const std::lock_guard lock(mutex_);
    Rest next;
    const auto spare =
        std::find_if(spare_.rbegin(), spare_.rend(), [n](const Rest& r) { return r.left >= n; });
    if (spare != spare_.rend()) {
        next = *spare;
        spare_.erase(std::next(spare).base());
    } else {
        const std::size_t size = std::max(n, kBlockBytes);
        const std::size_t units = (size + TextHandle::kUnitBytes - 1) / TextHandle::kUnitBytes;
        if (units >= TextHandle::kUnits) throw std::bad_alloc();
        blocks_.reserve(blocks_.size() + 1);
        spare_.reserve(spare_.size() + 1);
        const std::uint32_t first = unitNumbers().take(units);
        if (first == 0) throw std::bad_alloc();
        // Not value-initialised: the pages are touched only as texts fill them.
        std::unique_ptr<char[]> bytes;
        try {
            bytes.reset(new char[size]);
        } catch (...) {
            unitNumbers().give(first, std::uint32_t(units));
            throw;
        }
        for (std::size_t k = 0; k < units; ++k) {
            TextHandle::units_[first + k].store(bytes.get() + k * TextHandle::kUnitBytes,
                                                std::memory_order_relaxed);
        }
        next = Rest{bytes.get(), size, TextHandle(first << TextHandle::kPlaceBits)};
        blocks_.push_back(Block{std::move(bytes), first, std::uint32_t(units)});
    }
    // Only once nothing can fail: a writer whose refill failed keeps its rest.
    if (rest.left >= kSpareAtLeast) spare_.push_back(rest);
    rest = next;
}

void TextArena::takeBlocksOf(TextArena& other) {
    const std::scoped_lock lock(mutex_, other.mutex_);
    blocks_.reserve(blocks_.size() + other.blocks_.size());
    spare_.reserve(spare_.size() + other.blocks_.size());
    for (Block& block : other.blocks_) {
        spare_.push_back(Rest{block.bytes.get(), std::size_t(block.units) * TextHandle::kUnitBytes,
                              TextHandle(block.firstUnit << TextHandle::kPlaceBits)});
        blocks_.push_back(std::move(block));
    }
    other.blocks_.clear();
    other.spare_.clear();
}

void TextArena::freeUnusedBlocks() {
    const std::lock_guard lock(mutex_);
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    std::erase_if(spare_, [this, page](const Rest& rest) {
        const auto block = std::find_if(blocks_.begin(), blocks_.end(), [&rest](const Block& b) {
            return b.bytes.get() == rest.next;
        });
        if (block == blocks_.end() ||
            rest.left != std::size_t(block->units) * TextHandle::kUnitBytes) {
            // The unused end of a block that held other texts before: its pages go back to the
            // system (a new block's are only taken as texts fill them).
            const std::uintptr_t from = (std::uintptr_t(rest.next) + page - 1) & ~(page - 1);
            const std::uintptr_t to = (std::uintptr_t(rest.next) + rest.left) & ~(page - 1);
            if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
            return false;
        }
        unitNumbers().give(block->firstUnit, block->units);
        blocks_.erase(block);
        return true;
    });
}

void TextArena::giveBack(const Rest& rest) {
    if (rest.left < kSpareAtLeast) return;
    const std::lock_guard lock(mutex_);
    spare_.push_back(rest);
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

TextHandle TextTable::storedForm(std::string_view text) {
    if (text == "0") return tagged_ ? TextHandle::zeroTagged() : TextHandle::zero();
    TextArena::Writer& writer = own().writer();
    if (!tagged_) return writer.store(text);
    const TextArena::Writer::Room room = writer.take(1 + encodedTextSize(text.size()));
    *room.at = kPlainKind;
    encodeText(room.at + 1, text);
    return room.handle;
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
    const TextHandle stored = storedForm(text);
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
    const std::string_view names[] = {parts.stella, parts.greek, parts.name1, parts.name2};
    const std::string_view readOuts[] = {parts.fullForm ? parts.luminosity : std::string_view(),
                                         parts.fullForm ? parts.distance : std::string_view()};
    unsigned kind = unsigned(parts.fullForm ? kFullKind : kNamesOnlyKind);
    std::size_t bytes = 1;
    for (std::size_t k = 0; k < std::size(names); ++k) {
        if (names[k] == " ") {
            kind |= kBlankNameBit << k;
        } else {
            bytes += encodedTextSize(names[k].size());
        }
    }
    for (std::size_t k = 0; k < std::size(readOuts); ++k) {
        if (packable(readOuts[k])) {
            kind |= kPackedReadOutBit << k;
            bytes += packedSize(readOuts[k].size());
        } else {
            bytes += encodedTextSize(readOuts[k].size());
        }
    }
    bytes += encodedTextSize(parts.color.size()) + encodedTextSize(parts.comment.size());
    const TextArena::Writer::Room room = writer.take(bytes);
    char* at = room.at;
    *at++ = char(kind);
    for (std::size_t k = 0; k < std::size(names); ++k) {
        if (!(kind & (kBlankNameBit << k))) at = encodeText(at, names[k]);
    }
    for (std::size_t k = 0; k < std::size(readOuts); ++k) {
        at = kind & (kPackedReadOutBit << k) ? packNumber(at, readOuts[k])
                                             : encodeText(at, readOuts[k]);
    }
    Stored stored{room.handle, room.handle + std::size_t(at - room.at), {}};
    at = encodeText(at, parts.color);
    stored.comment = room.handle + std::size_t(at - room.at);
    encodeText(at, parts.comment);
    return stored;
}

std::string DetailTextTable::operator[](std::size_t i) const {
    const char* at = texts_.slot(i);
    const unsigned kind = static_cast<unsigned char>(*at++);
    if (kind == unsigned(kPlainKind)) return std::string(decodeText(at));
    std::string_view names[4];
    for (std::size_t k = 0; k < std::size(names); ++k) {
        names[k] = kind & (kBlankNameBit << k) ? std::string_view(" ") : decodeText(at, &at);
    }
    std::string readOuts[2];
    for (std::size_t k = 0; k < std::size(readOuts); ++k) {
        if (kind & (kPackedReadOutBit << k)) {
            at = unpackNumber(at, readOuts[k]);
        } else {
            readOuts[k] = decodeText(at, &at);
        }
    }
    const std::string_view color = decodeText(at, &at);
    const std::string_view comment = decodeText(at);
    constexpr std::string_view kLineEnd = "\r\n";
    std::string text;
    std::size_t size = 120 + color.size() + comment.size();
    for (const std::string_view name : names) size += name.size();
    text.reserve(size);
    text.append("Stella: \t").append(names[0]).append(kLineEnd);
    text.append("Greek:  \t").append(names[1]).append(kLineEnd);
    text.append("Name1:   \t").append(names[2]).append(kLineEnd);
    text.append("Name2: \t").append(names[3]).append(kLineEnd);
    if ((kind & kKindMask) == unsigned(kFullKind)) {
        text.append(kLineEnd);
        text.append("AbsoluteBright:").append(kLineEnd);
        text.append("\t").append(readOuts[0]).append("  SolBright").append(kLineEnd);
        text.append("Color:  \t").append(color).append(kLineEnd);
        text.append("Distance:\t").append(readOuts[1]).append("  LightYear").append(kLineEnd);
        text.append("Etc:  \t").append(comment);
    }
    return text;
}

bool DetailTextTable::names(std::size_t i, std::string_view (&out)[4]) const {
    const char* at = texts_.slot(i);
    const unsigned kind = static_cast<unsigned char>(*at++);
    if (kind == unsigned(kPlainKind)) return false;
    for (std::size_t k = 0; k < 4; ++k) {
        out[k] = kind & (kBlankNameBit << k) ? std::string_view(" ") : decodeText(at, &at);
    }
    return true;
}

bool DetailTextTable::operator==(const DetailTextTable& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i] != other[i]) return false;
    }
    return true;
}
