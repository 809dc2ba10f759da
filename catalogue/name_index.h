#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/star_names.h"
#include "core/text_table.h"

class ThreadPool;

// The names of a load's catalogue entries, sorted for finding by what a person types: every
// key of an entry (its proper names, its designations in their own forms, its position name)
// once, as an entry number and where the key comes from, so that the index costs a few bytes a
// key and the key's text is made again from the entry's names when it is compared. The index
// reads the load's detail texts and magnitudes where they are: they must stay as they are while
// it is built and used (a reset drops the index, and stops a build, before it loads anew).
class NameIndex {
public:
    // Makes UTF-8 of a name that is not UTF-8 (as the detail view decodes it).
    using Decoder = std::function<std::string(std::string_view)>;

    // What an index is built from: the load's detail texts and magnitudes, and the entries to
    // take (the catalogue's, first to end - 1).
    struct Source {
        const DetailTextTable* names = nullptr;
        const std::vector<float>* magnitudes = nullptr;  // by entry number
        std::int32_t first = 0, end = 0;
    };

    // Builds the index on the pool's threads. Null when `cancel` was set meanwhile. Without a
    // decoder, names that are not UTF-8 are read as Latin-1.
    static std::shared_ptr<const NameIndex> build(Source source, const Decoder& decode,
                                                  ThreadPool& pool,
                                                  const std::atomic<bool>* cancel = nullptr);

    struct Match {
        std::int32_t entry = 0;
        starnames::NameKind kind = starnames::NameKind::Proper;
        bool whole = false;  // the query is a whole name of the entry, not its beginning
    };
    // The entries that the query names, best first (whole names before beginnings, proper names
    // before designations before position names, then the brighter, then the lower entry
    // number), each once, at most `most`.
    std::vector<Match> find(std::string_view query, std::size_t most) const;

    // The entry's names as UTF-8: Stella, Greek, Name1, Name2 (a blank one is " ").
    std::array<std::string, 4> names(std::int32_t entry) const;
    float magnitude(std::int32_t entry) const { return (*magnitudes_)[std::size_t(entry)]; }
    std::int32_t first() const { return first_; }
    std::int32_t end() const { return end_; }

    std::size_t keys() const { return keys_.size(); }
    // The memory the index holds, in bytes, the magnitudes that the load keeps for it included.
    std::size_t bytes() const;

    // A key as the index stores it: the entry, the key's kind and which names it is made of.
    static constexpr int kSourceBits = 2, kKindBits = 2;
    enum class KeySource : std::uint8_t { Name1 = 0, Name2 = 1, Fields = 2 };

private:
    NameIndex() = default;
    // The text of a stored key, made again from the entry's names.
    std::string keyText(std::uint32_t key) const;
    std::string_view utf8Name(std::int32_t entry, int field, std::string_view raw) const;
    std::uint64_t rank(std::uint32_t key) const;

    const DetailTextTable* names_ = nullptr;
    const std::vector<float>* magnitudes_ = nullptr;
    std::int32_t first_ = 0, end_ = 0;
    // Names that are not UTF-8, decoded: (entry * 4 + field, where the text begins), sorted,
    // and the texts one after the other (each ends where the next begins).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> decodedAt_;
    std::string decodedTexts_;

    std::vector<std::uint32_t> keys_;  // sorted by text, then entry
    // The best rank of each block of kBlock keys, and above them a tree of the best of each
    // pair, so that the best keys of a long range are found without reading all of it.
    static constexpr std::size_t kBlock = 32;
    std::size_t leaves_ = 1;
    std::vector<std::uint64_t> tree_;  // 2 * leaves_, the root at 1
};

// The display form of a magnitude as the catalogue gave it (the shortest text that reads back
// as the stored value).
std::string magnitudeText(float magnitude);
