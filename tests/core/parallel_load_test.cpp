// The load's derivation in chunks: when several lines fail, the first in file order is the one
// returned, whichever chunk fails first, and the tables hold what a load line by line leaves.
#include "catalogue/parallel_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/thread_pool.h"

namespace {

// Catalogue lines; those at `failing` have a magnitude whose luminosity overflows (or
// underflows), which fails their derivation.
std::vector<std::string> catalogueLines(int count, const std::vector<int>& failing) {
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k) {
        std::string magnitude = std::to_string(k % 120 / 10.0);
        for (std::size_t f = 0; f < failing.size(); ++f) {
            if (failing[f] == k) magnitude = f % 2 == 0 ? "-1e300" : "900";
        }
        lines.push_back(std::to_string(k) + "\talpha\tOrion\tName " + std::to_string(k) + "\t\t" +
                        std::to_string(k % 24) + "\t" + std::to_string(k % 60) + ".5\t" +
                        std::to_string(k % 180 - 90) + "\t-" + std::to_string(k % 60) + "\t" +
                        magnitude + "\t" + "OBAFGKM"[k % 7] + "\t" + std::to_string(k % 10) + "\t" +
                        std::to_string(k % 5000) + "ly\t" + (k % 9 == 0 ? "guide" : ""));
    }
    return lines;
}

struct Derived {
    std::int32_t first;
    SceneState state;
};

Derived derive(const std::vector<std::string>& text, ThreadPool& pool, ChunkOrder order) {
    const std::vector<std::string_view> lines(text.begin(), text.end());
    Derived out{0, {}};
    setFixedNames(out.state);
    resetCoreParameters(out.state);
    out.state.ActivateLines_SumNumber = std::int32_t(lines.size());
    sizeEntryTables(out.state, lines.size() + 2, pool);
    out.first = deriveLinesAtOnce(out.state, lines, pool, 0, order);
    return out;
}

// The index of the first table that differs, or -1.
int differingTable(const SceneState& a, const SceneState& b) {
    int differs = -1, index = 0;
    forEachEntryTableMember([&](auto member) {
        const auto& x = a.*member;
        const auto& y = b.*member;
        bool same = x.size() == y.size();
        if constexpr (std::is_same_v<typename std::decay_t<decltype(x)>::value_type, std::string>) {
            same = same && x == y;
        } else {
            same =
                same && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) == 0);
        }
        if (!same && differs < 0) differs = index;
        ++index;
    });
    return differs;
}

TEST(ParallelLoad, FirstFailingLineInFileOrderWhicheverChunkFailsFirst) {
    // 4,000 lines make 8 chunks of 512.
    const struct {
        const char* what;
        std::vector<int> failing;  // the first in file order first
    } cases[] = {
        {"first and sixth chunks", {100, 3000}},
        {"three chunks, the last one last in the file", {600, 2100, 3999}},
        {"either side of a chunk's edge", {511, 512}},
        {"two in one late chunk", {3590, 3591}},
        {"the first line and the last", {0, 3999}},
    };
    ThreadPool one(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = catalogueLines(4000, c.failing);
        const Derived reference = derive(lines, one, ChunkOrder::FileOrder);
        ASSERT_EQ(c.failing.front(), reference.first);
        // On one thread with the last chunk first, each later failure is found before the
        // earlier ones; on several threads, in whatever order they come.
        for (const int threads : {1, 3, 8}) {
            ThreadPool pool(threads);
            for (const ChunkOrder order : {ChunkOrder::LastFirst, ChunkOrder::FileOrder}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, " +
                             (order == ChunkOrder::LastFirst ? "last chunk first" : "file order"));
                const Derived many = derive(lines, pool, order);
                EXPECT_EQ(c.failing.front(), many.first);
                EXPECT_EQ(-1, differingTable(reference.state, many.state));
            }
        }
    }
}

// The step that keeps the failure: the earliest line stays, whichever comes first or last.
TEST(ParallelLoad, TheEarliestFailureIsKeptInAnyOrderOfArrival) {
    const struct {
        std::vector<std::int32_t> arrivals;
        std::int32_t kept;
    } rows[] = {
        {{3000, 100}, 100}, {{100, 3000}, 100}, {{700, 100, 3000}, 100},
        {{512, 511}, 511},  {{0, 3999}, 0},     {{}, 4000},
    };
    for (const auto& row : rows) {
        std::atomic<std::int32_t> first{4000};
        for (const std::int32_t line : row.arrivals) keepFirstFailure(first, line);
        EXPECT_EQ(row.kept, first.load()) << ::testing::PrintToString(row.arrivals);
    }
    // Many threads at once, each with its own lines, the earliest of them all in the middle.
    ThreadPool pool(8);
    for (int round = 0; round < 200; ++round) {
        std::atomic<std::int32_t> first{1 << 30};
        pool.run(64, [&](int task) {
            for (int j = 0; j < 50; ++j) keepFirstFailure(first, 1000 + (task * 50 + j * 7) % 3200);
            if (task == 37) keepFirstFailure(first, 999);
        });
        ASSERT_EQ(999, first.load());
    }
}

TEST(ParallelLoad, NoFailingLineDerivesEveryLineInEitherOrder) {
    const std::vector<std::string> lines = catalogueLines(1500, {});
    ThreadPool one(1), three(3);
    const Derived reference = derive(lines, one, ChunkOrder::FileOrder);
    EXPECT_EQ(1500, reference.first);
    for (ThreadPool* pool : {&one, &three}) {
        const Derived reversed = derive(lines, *pool, ChunkOrder::LastFirst);
        EXPECT_EQ(1500, reversed.first);
        EXPECT_EQ(-1, differingTable(reference.state, reversed.state));
    }
}

}  // namespace
