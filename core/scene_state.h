#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/catalogue_record.h"
#include "core/file_service.h"
#include "core/packed_color.h"
#include "core/text_table.h"

class ThreadPool;

// The one shared record of the program: every loaded entry, the view parameters, the display
// flags, the mouse points of a drag and the fixed names. It belongs to the control window.
// Entries are numbered 0 to N; entry N is the Earth entry. The tables are separate arrays so
// that the passes over all entries run over contiguous values.
struct SceneState {
    // N: catalogue lines taken in by the last load; also the index of the Earth entry.
    std::int32_t ActivateLines_SumNumber = 0;

    // Entry tables, indices 0 to N + 1 after a load (N + 1 is never read).
    DetailTextTable TotalName;           // detail text (several lines, CR LF between)
    std::vector<double> LongiTude;       // right ascension, degrees
    std::vector<double> lAtiTude;        // declination, degrees
    std::vector<double> Distance;        // light years as read; 0 when blank
    TextTable Color;                     // spectral letter followed by spectral number
    TextTable Comment;                   // comment field; its keywords select the drawing
    std::vector<double> ABS_Bright;      // luminosity relative to the Sun, 3 significant digits
    std::vector<PackedColor> RGB_COLOR;  // drawing colour from the spectral letter
    std::vector<double> XtoOperate, YtoOperate, ZtoOperate;  // position, scene units (100 ly)
    std::vector<double> XopeBase, YopeBase, ZopeBase;        // base point, scene units
    std::vector<double> PsetX, PsetY;  // screen point of the latest redraw pass, twips
    // Set by each redraw pass that stores every screen point to a number no pass before had, and
    // to 0 by whatever else writes them: what was learned about the points of one pass (the
    // hover pick's index) holds while this still has that pass's number.
    std::uint64_t screenPointsPass = 0;
    // The comment keywords the redraw passes found in each entry's comment, a bit each (0xff:
    // not looked for yet), for the comments of Comment's revision `commentRevision` and the
    // keywords `keywords` (guide, marker, equator, galactic equator): kept from pass to pass
    // while both stay the same.
    struct CommentKeywords {
        std::uint64_t commentRevision = 0;
        std::string keywords[4];
        std::vector<std::uint8_t> found;
    } commentKeywords;

    // Beside the tables: each entry's apparent magnitude as read, for finding stars by name and
    // showing what was found (sized and reset with the tables, but no table the passes read).
    std::vector<float> ApparentMagnitude;
    // Where the catalogue's lines stand in the work file, for telling a line of the catalogue
    // from an entry: written by the work file's assembly, taken over by a load that succeeds.
    struct CatalogueLines {
        std::int32_t firstEntry = -1;       // the entry of the catalogue's first accepted line
        std::int64_t lines = 0;             // the catalogue's lines, accepted or not
        std::vector<std::int64_t> skipped;  // its lines that hold a "$", numbered from 1
    };
    CatalogueLines assembledLines, loadedLines;

    CatalogueRecord record;  // the line being loaded
    // Where the derivations of the latest load store their texts; the three text tables keep
    // it alive. Made by the first derivation after sizing (or by the load, before its threads).
    std::shared_ptr<TextArena> loadTexts;
    // The work file that the latest load read the tables from, held open while nothing but the
    // positions, base points and screen points has changed them since (sizing lets it go): what
    // the next load needs to make this scene again if it must be undone.
    HeldFile loadedFrom;

    // View parameters.
    double ThetaToRadian = 0;  // degrees to radians, built from 3.141592
    double Stepper_Angle = 0;  // roll step, degrees
    double Stepper_Slide = 0;  // slide step, scene units before zoom
    double ZoomRate = 0;       // 2^(v / 10) for the zoom bar value v
    std::int16_t MemberNum14 = 0;

    // Display flags.
    bool OnGalaxyBool = false;
    bool StarGuideBool = false;
    bool CenterDirectionGuideBool = false;
    bool StellaExpressBool = false;
    bool EqGuideExpressBool = false;
    bool GxGuideExpressBool = false;
    bool StarExpressBigthBool = false;

    // Mouse points of a drag, twips, rounded to integers.
    std::int32_t FMP_X = 0, FMP_Y = 0, LMP_X = 0, LMP_Y = 0;
    // Index of the tune button whose step the auto-repeat timer repeats.
    std::int16_t BTNIndexGlobal = 0;

    // Fixed names, relative to the current folder.
    std::string FileNameTrunk, FileName, WorkFileName, EquFileName, GlxFileName, StellaFileName;
    std::string CommentGuideSTR, CommentEquSTR, CommentGlxSTR, CommentStellaSTR;

    // The file service; created anew at each parameter reset.
    std::unique_ptr<FileService> FSO;
};

// The tables that give an entry's position and base point (scene units): the ones a step or a
// drag moves. Calls visit(&SceneState::table) for each.
template <class Visit>
constexpr void forEachCoordinateTableMember(Visit&& visit) {
    visit(&SceneState::XtoOperate);
    visit(&SceneState::YtoOperate);
    visit(&SceneState::ZtoOperate);
    visit(&SceneState::XopeBase);
    visit(&SceneState::YopeBase);
    visit(&SceneState::ZopeBase);
}

// The one list of per-entry tables, numbers and texts alike: calls visit(&SceneState::table)
// for each. A new table is added here, and sizing, the size guards, the tests and the fuzz
// targets take it in.
template <class Visit>
constexpr void forEachEntryTableMember(Visit&& visit) {
    visit(&SceneState::TotalName);
    visit(&SceneState::LongiTude);
    visit(&SceneState::lAtiTude);
    visit(&SceneState::Distance);
    visit(&SceneState::Color);
    visit(&SceneState::Comment);
    visit(&SceneState::ABS_Bright);
    visit(&SceneState::RGB_COLOR);
    forEachCoordinateTableMember(visit);
    visit(&SceneState::PsetX);
    visit(&SceneState::PsetY);
}

// Calls visit(table) for every per-entry table of state (const or not).
template <class State, class Visit>
requires std::same_as<std::remove_const_t<State>, SceneState>
void forEachEntryTable(State& state, Visit&& visit) {
    forEachEntryTableMember([&](auto member) { visit(state.*member); });
}

// Calls visit(table) for every coordinate table of state (const or not).
template <class State, class Visit>
requires std::same_as<std::remove_const_t<State>, SceneState>
void forEachCoordinateTable(State& state, Visit&& visit) {
    forEachCoordinateTableMember([&](auto member) { visit(state.*member); });
}

// Re-creates every entry table with size elements: "0" in the texts, 0 in the numbers.
void sizeEntryTables(SceneState& state, std::size_t size);
// The same with the tables sized at once on the pool's threads: taking in fresh memory is
// most of the work.
void sizeEntryTables(SceneState& state, std::size_t size, ThreadPool& pool);
// Puts back what sizing put in entries from to to - 1 of every table.
void resetEntries(SceneState& state, std::size_t from, std::size_t to);
// The arena of the entry texts that derivations store into, made and shared with the three text
// tables when sizing left none.
TextArena& loadTextArena(SceneState& state);
// The catalogue's line (1 for its first) of entry k, from the lines of the latest load; 0 when
// the entry is no catalogue line (a guide, a marker, the Earth) or the lines are not known.
std::int64_t catalogueLineOfEntry(const SceneState& state, std::int32_t k);
// True when N >= 0 and every entry table holds entries 0 to N (a load sizes them to N + 2).
bool tablesHoldEntries(const SceneState& state);

// The most accepted lines one load takes; a larger work file is refused with a message.
constexpr std::int32_t kMaxAcceptedLines = 2'000'000;

// Declination of the galactic north pole, +27 deg 8 min, as a fraction of a full turn.
double ElAtiGNorthPole01();
// Right ascension of the galactic north pole, 12 h 51.4 m, as a fraction of a full turn.
double ElOngiGNorthPole01();

// Sets the fixed file names and comment keywords (the startup's naming step).
void setFixedNames(SceneState& state);
// The non-window part of a parameter reset: field count, a new file service, the degree
// factor and zoom rate 1.
void resetCoreParameters(SceneState& state);
