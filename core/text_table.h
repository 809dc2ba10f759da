#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Where a stored text begins, in 32 bits: the arenas' blocks are numbered in units of
// kUnitBytes (a block larger than a unit takes several numbers in a row, one for each unit it
// spans), and a handle is the unit's number followed by the place in the unit. Every arena of
// the program draws its numbers from the same 2^32 bytes, so that a table can hold texts of
// several arenas side by side; unit 0 holds the texts that sizing puts in every entry.
class TextHandle {
public:
    static constexpr int kPlaceBits = 20;
    static constexpr std::size_t kUnitBytes = std::size_t(1) << kPlaceBits;
    static constexpr std::size_t kUnits = std::size_t(1) << (32 - kPlaceBits);

    // The stored form of "0", as a plain text and as a detail text (after a kind byte 0).
    static TextHandle zero() { return TextHandle(0); }
    static TextHandle zeroTagged() { return TextHandle(2); }

    constexpr TextHandle() = default;
    constexpr explicit TextHandle(std::uint32_t value) : value_(value) {}

    std::uint32_t value() const { return value_; }
    // Where the stored form begins.
    const char* at() const {
        return units_[value_ >> kPlaceBits].load(std::memory_order_relaxed) +
               (value_ & (kUnitBytes - 1));
    }
    // The place `bytes` further on in the same block.
    TextHandle operator+(std::size_t bytes) const {
        return TextHandle(value_ + std::uint32_t(bytes));
    }
    friend bool operator==(TextHandle a, TextHandle b) { return a.value_ == b.value_; }

private:
    friend class TextArena;
    // The texts of unit 0.
    static constexpr char kFixedTexts[] = {1, '0', 0, 1, '0'};
    // Where each unit begins; a unit no block holds is null.
    inline static std::atomic<const char*> units_[kUnits] = {kFixedTexts};

    std::uint32_t value_ = 0;
};

// Bytes that never move once written: blocks taken as they are needed. Every text is stored as
// its length (7 bits a byte, low bits first) followed by its bytes, so that an entry needs only
// a handle to it.
class TextArena {
public:
    // Hands out room for texts from blocks of the arena. One writer serves one thread; writers
    // of one arena may run at once.
    class Writer {
    public:
        explicit Writer(TextArena& arena) : arena_(&arena) {}
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        ~Writer();
        // Room for n bytes, valid as long as the arena lives: where it begins and its handle.
        struct Room {
            char* at;
            TextHandle handle;
        };
        Room take(std::size_t n);
        // Stores the length and the bytes of the text; returns where the length begins.
        TextHandle store(std::string_view text);

    private:
        TextArena* arena_;
        char* next_ = nullptr;
        std::size_t left_ = 0;
        TextHandle handle_;  // of next_
    };

    TextArena() = default;
    ~TextArena();
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // The writer that single-threaded code shares.
    Writer& writer() { return writer_; }
    // The bytes of the blocks taken so far.
    std::size_t bytesHeld();
    // Takes over the blocks of `other`, whose texts nothing reads any more, as room for texts of
    // its own: a load that follows another then writes into pages already in memory rather than
    // freeing those and taking new ones. Neither may be written meanwhile.
    void takeBlocksOf(TextArena& other);
    // Frees the blocks that it took over and stored nothing in, and gives the pages of the room
    // it holds unused back to the system.
    void freeUnusedBlocks();

private:
    friend class Writer;
    // Room not yet handed out: where it begins, its bytes and its handle.
    struct Rest {
        char* next = nullptr;
        std::size_t left = 0;
        TextHandle handle;
    };
    // A block of at least n bytes, or the rest of one a writer gave back. Throws std::bad_alloc
    // when no run of free unit numbers is long enough.
    void refill(std::size_t n, Rest& rest);
    void giveBack(const Rest& rest);

    struct Block {
        std::unique_ptr<char[]> bytes;
        std::uint32_t firstUnit, units;
    };

    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::vector<Rest> spare_;
    Writer writer_{*this};
};

// The bytes a text of that length takes stored, its length first; encodeText stores it there
// and returns the end.
std::size_t encodedTextSize(std::size_t length);
char* encodeText(char* to, std::string_view text);
// The text whose length prefix begins at `at`; `after` is set past its last byte.
std::string_view decodeText(const char* at, const char** after = nullptr);

// A table of texts, one an entry, read as string views. The texts live in arenas that the
// table keeps alive; copies share them (their bytes never change) and write into arenas of
// their own.
class TextTable {
public:
    using value_type = std::string;

    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    std::string_view operator[](std::size_t i) const { return decodeText(slot(i)); }

    // size entries of the text.
    void assign(std::size_t size, std::string_view text);
    // Entry i becomes the text.
    void set(std::size_t i, std::string_view text);
    // Entries from to to - 1 become the text.
    void fill(std::size_t from, std::size_t to, std::string_view text);
    void clear();

    // Entry i becomes the text stored at `at` (a length and its bytes) in an arena that the
    // table keeps alive through keep(). Threads may store into different entries at once.
    void setStored(std::size_t i, TextHandle at) {
        slots_[i] = at;
        if (!storedSince_.load(std::memory_order_relaxed)) {
            storedSince_.store(true, std::memory_order_relaxed);
        }
    }
    void keep(const std::shared_ptr<TextArena>& arena);

    bool operator==(const TextTable& other) const;

    // Where entry i's stored form begins.
    const char* slot(std::size_t i) const { return slots_[i].at(); }

    // A number that no other table and no earlier state of this one had: what was worked out
    // from the texts holds while it stays the same. Read it while nothing writes the table.
    std::uint64_t revision() const;

    TextTable() = default;
    TextTable(const TextTable& other);
    TextTable& operator=(const TextTable& other);
    TextTable(TextTable&& other) noexcept;
    TextTable& operator=(TextTable&& other) noexcept;

private:
    friend class DetailTextTable;
    // A table whose plain texts are stored after a kind byte 0 (the detail texts).
    struct Tagged {};
    explicit TextTable(Tagged) : tagged_(true) {}

    TextArena& own();
    TextHandle storedForm(std::string_view text);

    static std::uint64_t nextRevision();
    void changed() { revision_ = nextRevision(); }

    bool tagged_ = false;
    mutable std::uint64_t revision_ = nextRevision();
    // Set by setStored: the revision moves on when it is next read.
    mutable std::atomic<bool> storedSince_{false};

    std::vector<TextHandle> slots_;
    std::vector<std::shared_ptr<TextArena>> kept_;  // arenas the slots point into
    std::shared_ptr<TextArena> own_;                // the one this table writes into
};

// The detail texts: each entry either a text as given, or the parts a derivation composes it
// of (the four names and, in the full form, the luminosity and distance read-outs, the colour
// text and the comment), laid out one after the other in one arena so that the colour and
// comment tables can point at the same bytes. Reading composes the text.
class DetailTextTable {
public:
    using value_type = std::string;

    // The parts of a derived detail text.
    struct Parts {
        std::string_view stella, greek, name1, name2;
        bool fullForm = false;
        std::string_view luminosity, distance;  // display forms (full form only)
        std::string_view color, comment;
    };
    // Where the colour and comment of a stored derivation begin (length, then bytes).
    struct Stored {
        TextHandle record, color, comment;
    };
    // Stores the parts with the writer (of an arena the three tables keep alive).
    static Stored storeParts(TextArena::Writer& writer, const Parts& parts);

    std::size_t size() const { return texts_.size(); }
    bool empty() const { return texts_.empty(); }
    std::string operator[](std::size_t i) const;

    void assign(std::size_t size, std::string_view text) { texts_.assign(size, text); }
    void set(std::size_t i, std::string_view text) { texts_.set(i, text); }
    void fill(std::size_t from, std::size_t to, std::string_view text) {
        texts_.fill(from, to, text);
    }
    void clear() { texts_.clear(); }
    void setStored(std::size_t i, TextHandle record) { texts_.setStored(i, record); }
    void keep(const std::shared_ptr<TextArena>& arena) { texts_.keep(arena); }

    bool operator==(const DetailTextTable& other) const;

    // The four names of entry i as stored (Stella, Greek, Name1, Name2; a blank one is " "),
    // without composing the text; false for an entry that holds a plain text.
    bool names(std::size_t i, std::string_view (&out)[4]) const;

private:
    // Each slot points at a kind byte: a plain text follows it, or the parts.
    TextTable texts_{TextTable::Tagged{}};
};
