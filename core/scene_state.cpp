#include "core/scene_state.h"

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

// What sizing puts in every element of a table.
template <class Value>
Value sizedValue() {
    if constexpr (std::is_same_v<Value, std::string>) {
        return "0";
    } else {
        return Value{};
    }
}

}  // namespace

void sizeEntryTables(SceneState& state, std::size_t size) {
    forEachEntryTable(state, [size](auto& table) {
        using Value = typename std::remove_reference_t<decltype(table)>::value_type;
        table.assign(size, sizedValue<Value>());
    });
}

void sizeEntryTables(SceneState& state, std::size_t size, ThreadPool& pool) {
    int tables = 0;
    forEachEntryTable(state, [&tables](auto&) { ++tables; });
    pool.run(tables, [&state, size](int task) {
        int k = 0;
        forEachEntryTable(state, [&k, task, size](auto& table) {
            using Value = typename std::remove_reference_t<decltype(table)>::value_type;
            if (k++ == task) table.assign(size, sizedValue<Value>());
        });
    });
}

void resetEntries(SceneState& state, std::size_t from, std::size_t to) {
    forEachEntryTable(state, [from, to](auto& table) {
        using Value = typename std::remove_reference_t<decltype(table)>::value_type;
        const std::size_t end = std::min(to, table.size());
        if (from < end) {
            std::fill(table.begin() + std::ptrdiff_t(from), table.begin() + std::ptrdiff_t(end),
                      sizedValue<Value>());
        }
    });
}

bool tablesHoldEntries(const SceneState& state) {
    if (state.ActivateLines_SumNumber < 0) return false;
    const std::size_t need = std::size_t(state.ActivateLines_SumNumber) + 1;
    bool hold = true;
    forEachEntryTable(state, [&](const auto& table) { hold = hold && table.size() >= need; });
    return hold;
}
