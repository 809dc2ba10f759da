#include "catalogue/name_index.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <queue>
#include <unordered_set>

#include "core/thread_pool.h"

using starnames::Key;
using starnames::NameKind;
using starnames::QueryRange;
using starnames::Whole;

namespace {

constexpr int kEntryShift = NameIndex::kSourceBits + NameIndex::kKindBits;

std::uint32_t packKey(std::int32_t entry, NameKind kind, NameIndex::KeySource source) {
    return (std::uint32_t(entry) << kEntryShift) | (std::uint32_t(kind) << NameIndex::kSourceBits) |
           std::uint32_t(source);
}
std::int32_t keyEntry(std::uint32_t key) { return std::int32_t(key >> kEntryShift); }
NameKind keyKind(std::uint32_t key) {
    return NameKind((key >> NameIndex::kSourceBits) & ((1u << NameIndex::kKindBits) - 1));
}
NameIndex::KeySource keySource(std::uint32_t key) {
    return NameIndex::KeySource(key & ((1u << NameIndex::kSourceBits) - 1));
}

// The beginning of a key as a number that compares as the texts do: its first eight bytes
// (keys hold no byte 0, so a shorter key's padding sorts first), or for a Gaia number the mark
// and fourteen digits, one in four bits (digit + 1, 0 after the last), since those numbers
// share their first digits far more often than names do.
std::uint64_t keyPrefix(std::string_view text) {
    std::uint64_t prefix = 0;
    if (!text.empty() && text[0] == starnames::kGaiaMark) {
        prefix = std::uint64_t(static_cast<unsigned char>(text[0]));
        for (std::size_t k = 1; k <= 14; ++k) {
            prefix <<= 4;
            if (k < text.size()) prefix |= std::uint64_t(text[k] - '0' + 1) & 0xf;
        }
        return prefix;
    }
    for (std::size_t k = 0; k < 8; ++k) {
        prefix <<= 8;
        if (k < text.size()) prefix |= static_cast<unsigned char>(text[k]);
    }
    return prefix;
}

// Whether a prefix holds its whole key, so that an equal prefix means an equal text.
bool prefixIsWhole(std::uint64_t prefix) {
    const bool gaia =
        (prefix >> 56) == std::uint64_t(static_cast<unsigned char>(starnames::kGaiaMark));
    return gaia ? (prefix & 0xf) == 0 : (prefix & 0xff) == 0;
}

// Magnitudes in the order of their values, brightest (lowest) first, as unsigned numbers.
std::uint32_t magnitudeOrder(float magnitude) {
    const auto bits = std::bit_cast<std::uint32_t>(magnitude);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

// A key of a run being sorted: its beginning, then the stored form (packed: a run of a
// two-million-line scene is part of the peak memory).
#pragma pack(push, 4)
struct SortKey {
    std::uint64_t prefix;
    std::uint32_t key;
};
#pragma pack(pop)
static_assert(sizeof(SortKey) == 12);

}  // namespace

std::string magnitudeText(float magnitude) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, magnitude);
    std::string out(text, result.ptr);
    // The display form writes a 0 before the point (-0.5, 0.3) and no exponent for ordinary
    // magnitudes; to_chars' shortest form already does both.
    return out;
}

std::string_view NameIndex::utf8Name(std::int32_t entry, int field, std::string_view raw) const {
    if (decodedAt_.empty() || starnames::isValidUtf8(raw)) return raw;
    const std::uint32_t id = std::uint32_t(entry) * 4 + std::uint32_t(field);
    const auto at = std::lower_bound(decodedAt_.begin(), decodedAt_.end(),
                                     std::pair<std::uint32_t, std::uint32_t>(id, 0));
    if (at == decodedAt_.end() || at->first != id) return raw;
    const std::size_t begin = at->second;
    const std::size_t end = at + 1 == decodedAt_.end() ? decodedTexts_.size() : (at + 1)->second;
    return std::string_view(decodedTexts_).substr(begin, end - begin);
}

std::array<std::string, 4> NameIndex::names(std::int32_t entry) const {
    std::array<std::string, 4> out;
    std::string_view raw[4];
    if (!names_->names(std::size_t(entry), raw)) return out;
    for (int k = 0; k < 4; ++k) out[std::size_t(k)] = std::string(utf8Name(entry, k, raw[k]));
    return out;
}

std::string NameIndex::keyText(std::uint32_t key) const {
    const std::int32_t entry = keyEntry(key);
    std::string_view raw[4];
    if (!names_->names(std::size_t(entry), raw)) return {};
    switch (keySource(key)) {
        case KeySource::Name1:
            return starnames::nameKey(utf8Name(entry, 2, raw[2])).text;
        case KeySource::Name2:
            return starnames::nameKey(utf8Name(entry, 3, raw[3])).text;
        case KeySource::Fields:
            return starnames::bayerFieldsKey(utf8Name(entry, 1, raw[1]),
                                             utf8Name(entry, 0, raw[0]));
    }
    return {};
}

std::uint64_t NameIndex::rank(std::uint32_t key) const {
    const std::int32_t entry = keyEntry(key);
    return (std::uint64_t(keyKind(key)) << 62) |
           (std::uint64_t(magnitudeOrder((*magnitudes_)[std::size_t(entry)])) << 30) |
           std::uint64_t(entry);
}

std::size_t NameIndex::bytes() const {
    return sizeof(NameIndex) + keys_.capacity() * sizeof(std::uint32_t) +
           tree_.capacity() * sizeof(std::uint64_t) + magnitudes_->size() * sizeof(float) +
           decodedAt_.capacity() * sizeof(decodedAt_[0]) + decodedTexts_.capacity();
}

std::shared_ptr<const NameIndex> NameIndex::build(Source source, const Decoder& decode,
                                                  ThreadPool& pool,
                                                  const std::atomic<bool>* cancel) {
    std::shared_ptr<NameIndex> index(new NameIndex);
    NameIndex& x = *index;
    x.names_ = source.names;
    x.magnitudes_ = source.magnitudes;
    if (!x.names_ || !x.magnitudes_) return nullptr;
    const std::int32_t limit =
        std::int32_t(std::min<std::size_t>(x.names_->size(), x.magnitudes_->size()));
    x.first_ = std::clamp(source.first, 0, limit);
    x.end_ = std::clamp(source.end, x.first_, limit);
    // The entry number must fit the stored key beside its kind and source.
    x.end_ = std::min<std::int32_t>(x.end_, std::int32_t((1u << (32 - kEntryShift)) - 1));
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };

    const std::int32_t count = x.end_ - x.first_;
    const int threads = std::max(1, pool.threads());
    // The passes over the entries run as several jobs of a slice each, so that a redraw pass
    // that comes meanwhile waits for a few milliseconds at most, and so does a cancel.
    const int tasks = count < 4096 ? 1 : threads * 4;
    const int slices = count < 200'000 ? 1 : 16;
    const int chunks = tasks * slices;
    const auto taskRange = [&](int chunk) {
        const std::int64_t a = x.first_ + std::int64_t(count) * chunk / chunks;
        const std::int64_t b = x.first_ + std::int64_t(count) * (chunk + 1) / chunks;
        return std::pair<std::int32_t, std::int32_t>(std::int32_t(a), std::int32_t(b));
    };
    const auto runSliced = [&](auto&& body) {
        for (int slice = 0; slice < slices && !cancelled(); ++slice)
            pool.run(tasks, [&](int task) { body(slice * tasks + task); });
    };

    // Names that are not UTF-8 are decoded once, here, so that every later look at them is
    // as cheap as at the others.
    std::vector<std::vector<std::uint32_t>> undecoded(static_cast<std::size_t>(chunks));
    runSliced([&](int task) {
        const auto [a, b] = taskRange(task);
        std::string_view raw[4];
        for (std::int32_t e = a; e < b; ++e) {
            if (!x.names_->names(std::size_t(e), raw)) continue;
            for (int k = 0; k < 4; ++k)
                if (!starnames::isValidUtf8(raw[k]))
                    undecoded[std::size_t(task)].push_back(std::uint32_t(e) * 4 + std::uint32_t(k));
        }
    });
    if (cancelled()) return nullptr;
    for (const auto& ids : undecoded) {
        for (const std::uint32_t id : ids) {
            std::string_view raw[4];
            x.names_->names(id / 4, raw);
            const std::string_view bytes = raw[id % 4];
            const std::string text = decode ? decode(bytes) : starnames::latin1ToUtf8(bytes);
            x.decodedAt_.emplace_back(id, std::uint32_t(x.decodedTexts_.size()));
            x.decodedTexts_ += starnames::isValidUtf8(text) ? text : std::string();
        }
    }
    undecoded = {};

    // The keys are put in order without a second copy of them (at two million lines that
    // copy would come on top of the scene): texts taken at intervals choose bounds between
    // buckets, each key is counted into its bucket, then written straight to its place among
    // the keys, and each bucket, a few hundred keys, is sorted on its own.
    const auto keysOf = [&x](std::int32_t e, auto&& take) {
        std::string_view raw[4];
        if (!x.names_->names(std::size_t(e), raw)) return;
        const Key name1 = starnames::nameKey(x.utf8Name(e, 2, raw[2]));
        const Key name2 = starnames::nameKey(x.utf8Name(e, 3, raw[3]));
        const std::string fields =
            starnames::bayerFieldsKey(x.utf8Name(e, 1, raw[1]), x.utf8Name(e, 0, raw[0]));
        if (!name1.text.empty()) take(name1.text, packKey(e, name1.kind, KeySource::Name1));
        if (!name2.text.empty() && name2.text != name1.text)
            take(name2.text, packKey(e, name2.kind, KeySource::Name2));
        if (!fields.empty() && fields != name1.text && fields != name2.text)
            take(fields, packKey(e, NameKind::Designation, KeySource::Fields));
    };

    std::vector<std::string> bounds;
    {
        const std::int32_t stride = std::max<std::int32_t>(1, count / 16384);
        std::vector<std::string> samples;
        for (std::int32_t e = x.first_; e < x.end_; e += stride)
            keysOf(e,
                   [&samples](const std::string& text, std::uint32_t) { samples.push_back(text); });
        std::sort(samples.begin(), samples.end());
        samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
        const std::size_t buckets = std::min<std::size_t>(4096, samples.size() / 16 + 1);
        for (std::size_t k = 1; k < buckets; ++k)
            bounds.push_back(samples[samples.size() * k / buckets]);
    }
    const std::size_t buckets = bounds.size() + 1;
    const auto bucketOf = [&bounds](const std::string& text) {
        return std::size_t(std::upper_bound(bounds.begin(), bounds.end(), text) - bounds.begin());
    };

    // counts[chunk * buckets + bucket], then where that chunk's keys of the bucket begin.
    std::vector<std::uint32_t> counts(std::size_t(chunks) * buckets, 0);
    runSliced([&](int task) {
        const auto [a, b] = taskRange(task);
        std::uint32_t* mine = counts.data() + std::size_t(task) * buckets;
        for (std::int32_t e = a; e < b; ++e) {
            if ((e & 4095) == 0 && cancelled()) return;
            keysOf(e, [&](const std::string& text, std::uint32_t) { ++mine[bucketOf(text)]; });
        }
    });
    if (cancelled()) return nullptr;
    std::vector<std::size_t> bucketBegin(buckets + 1, 0);
    {
        std::size_t at = 0;
        for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
            bucketBegin[bucket] = at;
            for (int chunk = 0; chunk < chunks; ++chunk) {
                std::uint32_t& c = counts[std::size_t(chunk) * buckets + bucket];
                const std::uint32_t n = c;
                c = std::uint32_t(at);
                at += n;
            }
        }
        bucketBegin[buckets] = at;
        x.keys_.assign(at, 0);
    }
    runSliced([&](int task) {
        const auto [a, b] = taskRange(task);
        std::uint32_t* next = counts.data() + std::size_t(task) * buckets;
        for (std::int32_t e = a; e < b; ++e) {
            if ((e & 4095) == 0 && cancelled()) return;
            keysOf(e, [&](const std::string& text, std::uint32_t key) {
                x.keys_[next[bucketOf(text)]++] = key;
            });
        }
    });
    counts = {};
    if (cancelled()) return nullptr;

    // Each bucket by the keys' beginnings, by the whole texts where those are the same, then by
    // entry: the same order whatever the thread count.
    const std::size_t bucketTasks = std::min<std::size_t>(buckets, std::size_t(threads) * 4);
    const std::size_t sliceBuckets = (buckets + std::size_t(slices) - 1) / std::size_t(slices);
    for (std::size_t first = 0; first < buckets && !cancelled(); first += sliceBuckets) {
        const std::size_t last = std::min(buckets, first + sliceBuckets);
        pool.run(int(bucketTasks), [&](int task) {
            std::vector<SortKey> run;
            for (std::size_t bucket = first + std::size_t(task); bucket < last;
                 bucket += bucketTasks) {
                if (cancelled()) return;
                const std::size_t from = bucketBegin[bucket], to = bucketBegin[bucket + 1];
                run.clear();
                for (std::size_t k = from; k < to; ++k)
                    run.push_back({keyPrefix(x.keyText(x.keys_[k])), x.keys_[k]});
                std::sort(run.begin(), run.end(), [&x](const SortKey& p, const SortKey& q) {
                    if (p.prefix != q.prefix) return p.prefix < q.prefix;
                    // The same beginning: a key that ends inside it is the same text as the
                    // other; otherwise the texts decide.
                    if (!prefixIsWhole(p.prefix)) {
                        const int order = x.keyText(p.key).compare(x.keyText(q.key));
                        if (order != 0) return order < 0;
                    }
                    return keyEntry(p.key) < keyEntry(q.key);
                });
                for (std::size_t k = from; k < to; ++k) x.keys_[k] = run[k - from].key;
            }
        });
    }
    if (cancelled()) return nullptr;

    // The best rank of every block, and of every pair of blocks above them.
    const std::size_t blocks = (x.keys_.size() + kBlock - 1) / kBlock;
    x.leaves_ = std::bit_ceil(std::max<std::size_t>(blocks, 1));
    x.tree_.assign(2 * x.leaves_, ~std::uint64_t(0));
    const int treeTasks = blocks < 1024 ? 1 : threads;
    pool.run(treeTasks, [&](int task) {
        const std::size_t a = blocks * std::size_t(task) / std::size_t(treeTasks);
        const std::size_t b = blocks * std::size_t(task + 1) / std::size_t(treeTasks);
        for (std::size_t block = a; block < b; ++block) {
            std::uint64_t best = ~std::uint64_t(0);
            const std::size_t end = std::min(x.keys_.size(), (block + 1) * kBlock);
            for (std::size_t k = block * kBlock; k < end; ++k)
                best = std::min(best, x.rank(x.keys_[k]));
            x.tree_[x.leaves_ + block] = best;
        }
    });
    for (std::size_t node = x.leaves_ - 1; node >= 1; --node)
        x.tree_[node] = std::min(x.tree_[2 * node], x.tree_[2 * node + 1]);
    return index;
}

std::vector<NameIndex::Match> NameIndex::find(std::string_view query, std::size_t most) const {
    std::vector<Match> matches;
    if (most == 0 || keys_.empty()) return matches;
    const std::vector<QueryRange> ranges = starnames::queryRanges(query);

    // What the best-first search holds: a key, or a block or node of the tree whose keys all
    // lie in one range; whole matches come first, then by rank.
    struct Item {
        bool prefixOnly;
        std::uint64_t rank;
        std::uint32_t at;  // the key's place, or the tree node
        bool node;
    };
    const auto later = [](const Item& p, const Item& q) {
        if (p.prefixOnly != q.prefixOnly) return p.prefixOnly;
        return p.rank > q.rank;
    };
    std::priority_queue<Item, std::vector<Item>, decltype(later)> queue(later);
    const auto pushKeys = [&](std::size_t a, std::size_t b, bool prefixOnly) {
        for (std::size_t k = a; k < b; ++k)
            queue.push({prefixOnly, rank(keys_[k]), std::uint32_t(k), false});
    };
    // The keys a to b - 1: the whole blocks inside through the tree, the rest one by one.
    const auto pushRange = [&](std::size_t a, std::size_t b, bool prefixOnly) {
        if (a >= b) return;
        std::size_t blockA = (a + kBlock - 1) / kBlock, blockB = b / kBlock;
        if (blockA >= blockB) {
            pushKeys(a, b, prefixOnly);
            return;
        }
        pushKeys(a, blockA * kBlock, prefixOnly);
        pushKeys(blockB * kBlock, b, prefixOnly);
        for (std::size_t l = blockA + leaves_, r = blockB + leaves_; l < r; l /= 2, r /= 2) {
            if (l & 1) {
                queue.push({prefixOnly, tree_[l], std::uint32_t(l), true});
                ++l;
            }
            if (r & 1) {
                --r;
                queue.push({prefixOnly, tree_[r], std::uint32_t(r), true});
            }
        }
    };

    for (const QueryRange& range : ranges) {
        // The keys that begin with the prefix, and among them first those equal to it.
        const auto lo = std::partition_point(keys_.begin(), keys_.end(), [&](std::uint32_t key) {
            return keyText(key) < range.prefix;
        });
        const auto hi = std::partition_point(lo, keys_.end(), [&](std::uint32_t key) {
            return startsWith(keyText(key), range.prefix);
        });
        if (lo == hi) continue;
        auto wholeEnd = lo;
        switch (range.whole) {
            case Whole::All:
                wholeEnd = hi;
                break;
            case Whole::None:
                break;
            case Whole::IfEqual:
                wholeEnd = std::partition_point(
                    lo, hi, [&](std::uint32_t key) { return keyText(key) == range.prefix; });
                break;
        }
        const std::size_t a = std::size_t(lo - keys_.begin());
        const std::size_t w = std::size_t(wholeEnd - keys_.begin());
        const std::size_t b = std::size_t(hi - keys_.begin());
        pushRange(a, w, false);
        pushRange(w, b, true);
    }

    std::unordered_set<std::int32_t> taken;
    while (!queue.empty() && matches.size() < most) {
        const Item item = queue.top();
        queue.pop();
        if (item.node) {
            if (item.at >= leaves_) {
                const std::size_t block = item.at - leaves_;
                pushKeys(block * kBlock, std::min(keys_.size(), (block + 1) * kBlock),
                         item.prefixOnly);
            } else {
                queue.push({item.prefixOnly, tree_[2 * item.at], 2 * item.at, true});
                queue.push({item.prefixOnly, tree_[2 * item.at + 1], 2 * item.at + 1, true});
            }
            continue;
        }
        const std::uint32_t key = keys_[item.at];
        const std::int32_t entry = keyEntry(key);
        if (!taken.insert(entry).second) continue;
        matches.push_back({entry, keyKind(key), !item.prefixOnly});
    }
    return matches;
}
