// Finding stars by name with any bytes typed and any bytes as names: the first line is the
// query, each further line an entry's Stella, Greek, Name1 and Name2 cut at tabs. The index
// must give what a plain scan of every entry's keys gives, and folding must make UTF-8.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "catalogue/name_index.h"
#include "catalogue/star_names.h"
#include "core/scene_state.h"
#include "core/thread_pool.h"
#include "fuzz/name_scan.h"
#include "fuzz_check.h"

namespace {

long long queries = 0, found = 0;

void report() {
    std::fprintf(stderr, "fuzz_star_names: %lld queries, %lld matches\n", queries, found);
}

std::vector<std::string_view> cut(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find(at, from);
        parts.push_back(text.substr(from, to == std::string_view::npos ? text.npos : to - from));
        if (to == std::string_view::npos) return parts;
        from = to + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = (std::atexit(report), true);
    (void)once;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> lines = cut(input, '\n');
    const std::string query(lines[0]);
    const std::size_t count = std::min<std::size_t>(lines.size() - 1, 64);

    // The entries as a derivation stores them (a blank or missing name is " ").
    SceneState state;
    sizeEntryTables(state, count + 2);
    TextArena::Writer& writer = loadTextArena(state).writer();
    std::vector<std::array<std::string, 4>> names(count);
    std::vector<float> magnitudes(count + 2, 0.0f);
    for (std::size_t e = 0; e < count; ++e) {
        const std::vector<std::string_view> fields = cut(lines[e + 1], '\t');
        for (std::size_t k = 0; k < 4; ++k) {
            names[e][k] = k < fields.size() && !fields[k].empty() ? std::string(fields[k]) : " ";
            FUZZ_CHECK(starnames::isValidUtf8(starnames::fold(names[e][k])), "fold of a name");
        }
        DetailTextTable::Parts parts;
        parts.stella = names[e][0];
        parts.greek = names[e][1];
        parts.name1 = names[e][2];
        parts.name2 = names[e][3];
        state.TotalName.setStored(e, DetailTextTable::storeParts(writer, parts).record);
        magnitudes[e] = float(e % 5);
    }
    FUZZ_CHECK(starnames::isValidUtf8(starnames::fold(query)), "fold of the query");

    ThreadPool pool(1);
    const auto index =
        NameIndex::build({&state.TotalName, &magnitudes, 0, std::int32_t(count)}, nullptr, pool);
    FUZZ_CHECK(index != nullptr, "no index");
    const std::vector<NameIndex::Match> matches = index->find(query, 20);
    ++queries;
    found += std::int64_t(matches.size());

    // The plain scan: each entry's best reading of the query, sorted by the ranking rules. Names
    // that are not UTF-8 are read as Latin-1, as the index reads them without a decoder.
    const auto ranges = starnames::queryRanges(query);
    std::vector<namescan::Rank> scan;
    for (std::size_t e = 0; e < count; ++e) {
        std::array<std::string, 4> n = names[e];
        for (std::string& name : n)
            if (!starnames::isValidUtf8(name)) name = starnames::latin1ToUtf8(name);
        const starnames::Key keys[3] = {
            starnames::nameKey(n[2]),
            starnames::nameKey(n[3]),
            {starnames::bayerFieldsKey(n[1], n[0]), starnames::NameKind::Designation}};
        const auto best =
            namescan::bestRank({keys[0], keys[1], keys[2]}, ranges, magnitudes[e], std::int32_t(e));
        if (best) scan.push_back(*best);
    }
    std::sort(scan.begin(), scan.end());
    FUZZ_CHECK(matches.size() == std::min<std::size_t>(scan.size(), 20), "%zu matches, %zu scanned",
               matches.size(), scan.size());
    for (std::size_t k = 0; k < matches.size(); ++k) {
        FUZZ_CHECK(matches[k].entry == std::get<3>(scan[k]), "match %zu: entry %d, scan %d", k,
                   int(matches[k].entry), int(std::get<3>(scan[k])));
        FUZZ_CHECK(matches[k].whole == !std::get<0>(scan[k]), "match %zu: whole", k);
    }
    return 0;
}
