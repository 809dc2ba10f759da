#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "catalogue/star_names.h"

// What the name index must agree with: every key of an entry tried against every range of a
// query, as plainly as it can be written, for the tests and the fuzz target.
namespace namescan {

// The ranking's order: a whole match first, then the kind, the magnitude, the entry.
using Rank = std::tuple<bool, int, float, std::int32_t>;

// The entry's best reading of the query's ranges, or none when no key matches.
inline std::optional<Rank> bestRank(const std::array<starnames::Key, 3>& keys,
                                    const std::vector<starnames::QueryRange>& ranges,
                                    float magnitude, std::int32_t entry) {
    std::optional<Rank> best;
    for (const starnames::Key& key : keys) {
        if (key.text.empty()) continue;
        for (const auto& range : ranges) {
            if (key.text.compare(0, range.prefix.size(), range.prefix) != 0) continue;
            const bool whole =
                range.whole == starnames::Whole::All ||
                (range.whole == starnames::Whole::IfEqual && key.text == range.prefix);
            const Rank r{!whole, int(key.kind), magnitude, entry};
            if (!best || r < *best) best = r;
        }
    }
    return best;
}

}  // namespace namescan
