#include "core/scene_state.h"

#include <malloc.h>

#include <algorithm>

#include "core/thread_pool.h"

double ElAtiGNorthPole01() { return (27.0 + 8.0 / 60.0) / 360.0; }

double ElOngiGNorthPole01() { return (12.0 + 51.4 / 60.0) / 24.0; }

void setFixedNames(SceneState& state) {
    state.FileNameTrunk = "StarData.";
    state.WorkFileName = "tmpData.tmp";
    state.EquFileName = "EquCross.tmp";
    state.GlxFileName = "GlxCross.tmp";
    state.StellaFileName = "Stella.txt";
    state.CommentGuideSTR = "guide";
    state.CommentEquSTR = "equ";
    state.CommentGlxSTR = "glx";
    state.CommentStellaSTR = "stella";
}

void resetCoreParameters(SceneState& state) {
    state.MemberNum14 = 14;
    state.FSO = std::make_unique<FileService>();
    state.ThetaToRadian = 0.01745328888888889;  // 3.141592 / 180
    state.ZoomRate = 1.0;
}

namespace {

template <class Table>
constexpr bool isTextTable =
    std::is_same_v<Table, TextTable> || std::is_same_v<Table, DetailTextTable>;

// Re-creates one table with size elements of what sizing puts there.
template <class Table>
void sizeTable(Table& table, std::size_t size) {
    if constexpr (isTextTable<Table>) {
        table.assign(size, "0");
    } else {
        table.assign(size, typename Table::value_type{});
    }
}

// From the program's start on, blocks of 1 MB and more (the tables, the text store's blocks,
// the work file's) are mapped on their own and given back when freed, and the threads share two
// heaps. By default the allocator raises that bound to the size of each such block freed, so
// that after a reset the next load's blocks come from the heaps of the threads that asked for
// them, where freed space stays resident, and each thread that allocates gets a heap of its own
// that keeps what it freed: a long session then held some 200 MB more than after the load. The
// passes allocate nothing and the load little beyond its blocks.
bool settleAllocator() {
    const bool mapped = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
    return mallopt(M_ARENA_MAX, 2) == 1 && mapped;
}
const bool allocatorSettled = settleAllocator();

}  // namespace

void sizeEntryTables(SceneState& state, std::size_t size) {
    state.loadedFrom.close();
    state.loadTexts.reset();
    state.screenPointsPass = 0;
    forEachEntryTable(state, [size](auto& table) { sizeTable(table, size); });
    state.ApparentMagnitude.assign(size, 0.0f);
}

void sizeEntryTables(SceneState& state, std::size_t size, ThreadPool& pool) {
    state.loadedFrom.close();
    state.loadTexts.reset();
    state.screenPointsPass = 0;
    int tables = 0;
    forEachEntryTable(state, [&tables](auto&) { ++tables; });
    pool.run(tables + 1, [&state, size, tables](int task) {
        if (task == tables) {
            state.ApparentMagnitude.assign(size, 0.0f);
            return;
        }
        int k = 0;
        forEachEntryTable(state, [&k, task, size](auto& table) {
            if (k++ == task) sizeTable(table, size);
        });
    });
}

void resetEntries(SceneState& state, std::size_t from, std::size_t to) {
    state.screenPointsPass = 0;
    forEachEntryTable(state, [from, to](auto& table) {
        using Table = std::remove_reference_t<decltype(table)>;
        const std::size_t end = std::min(to, table.size());
        if (from >= end) return;
        if constexpr (isTextTable<Table>) {
            table.fill(from, end, "0");
        } else {
            std::fill(table.begin() + std::ptrdiff_t(from), table.begin() + std::ptrdiff_t(end),
                      typename Table::value_type{});
        }
    });
    const std::size_t end = std::min(to, state.ApparentMagnitude.size());
    if (from < end)
        std::fill(state.ApparentMagnitude.begin() + std::ptrdiff_t(from),
                  state.ApparentMagnitude.begin() + std::ptrdiff_t(end), 0.0f);
}

std::int64_t catalogueLineOfEntry(const SceneState& state, std::int32_t k) {
    const SceneState::CatalogueLines& lines = state.loadedLines;
    if (lines.firstEntry < 0 || k < lines.firstEntry || k >= state.ActivateLines_SumNumber)
        return 0;
    // The accepted line number j (0 for the first) is line j + 1 plus the skipped lines
    // before it: the skipped line s[i] has s[i] - 1 - i accepted lines before it.
    const std::int64_t j = k - lines.firstEntry;
    const auto& s = lines.skipped;
    std::size_t lo = 0, hi = s.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (s[mid] - 1 - std::int64_t(mid) <= j) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    const std::int64_t line = j + 1 + std::int64_t(lo);
    return line <= lines.lines ? line : 0;
}

TextArena& loadTextArena(SceneState& state) {
    if (!state.loadTexts) {
        state.loadTexts = std::make_shared<TextArena>();
        state.TotalName.keep(state.loadTexts);
        state.Color.keep(state.loadTexts);
        state.Comment.keep(state.loadTexts);
    }
    return *state.loadTexts;
}

bool tablesHoldEntries(const SceneState& state) {
    if (state.ActivateLines_SumNumber < 0) return false;
    const std::size_t need = std::size_t(state.ActivateLines_SumNumber) + 1;
    bool hold = true;
    forEachEntryTable(state, [&](const auto& table) { hold = hold && table.size() >= need; });
    return hold;
}
