/*
 * Sets a SceneState's names, defaults and tables, and gives the pole angles for OnGalaxiesIze.
 * Sizing discards old table contents, so it must precede filling; tablesHoldEntries then compares
 * table sizes with the entry count.
 */
#include "scene/scene_state.h"

// A fraction of a full turn: 27 degrees 8 minutes gives about 0.0754, which the caller multiplies
// by 360.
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

void sizeEntryTables(SceneState& state, std::size_t size) {
    forEachEntryTable(state, [size](auto& table) {
        using Value = typename std::remove_reference_t<decltype(table)>::value_type;
        if constexpr (std::is_same_v<Value, std::string>) {
            table.assign(size, "0");
        } else {
            table.assign(size, Value{});
        }
    });
}

bool tablesHoldEntries(const SceneState& state) {
    // Tested before the cast, which would turn a negative count into a huge size.
    if (state.ActivateLines_SumNumber < 0) return false;
    // Entries run from 0 to N inclusive, so N = 5 needs 6 slots.
    const std::size_t need = std::size_t(state.ActivateLines_SumNumber) + 1;
    bool hold = true;
    forEachEntryTable(state, [&](const auto& table) { hold = hold && table.size() >= need; });
    return hold;
}
