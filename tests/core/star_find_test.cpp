// Finding stars by name: the spellings people type against real catalogue lines, the ranking
// rules, the index against a plain scan of every entry, and the move that centres what was
// found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/name_index.h"
#include "catalogue/star_names.h"
#include "core/thread_pool.h"
#include "fuzz/name_scan.h"
#include "scene/entry_centring.h"
#include "scene/projection.h"
#include "scene/transformations.h"
#include "session/catalogue_reload.h"
#include "support/recording_surface.h"
#include "support/scene_builder.h"
#include "support/test_support.h"

namespace {

using starnames::NameKind;

// A catalogue loaded as a start loads it, in a temporary folder, and its name index.
struct LoadedCatalogue {
    TempFolder folder;
    SceneState state;
    std::shared_ptr<const NameIndex> index;

    explicit LoadedCatalogue(const std::string& catalogueBytes, int threads = 1) {
        writeFileBytes(folder.path() / "StarData.txt", catalogueBytes);
        setFixedNames(state);
        resetCoreParameters(state);
        state.FileName = "StarData.txt";
        RecordingMessages messages;
        RecordingEnd end;
        EXPECT_TRUE(reloadCatalogue(state, messages, end, nullptr));
        ThreadPool pool(threads);
        index = NameIndex::build({&state.TotalName, &state.ApparentMagnitude,
                                  state.loadedLines.firstEntry, state.ActivateLines_SumNumber},
                                 nullptr, pool);
    }

    // The catalogue lines of the matches, best first.
    std::vector<std::int64_t> lines(const std::string& query, std::size_t most = 20) const {
        std::vector<std::int64_t> out;
        for (const NameIndex::Match& m : index->find(query, most))
            out.push_back(catalogueLineOfEntry(state, m.entry));
        return out;
    }
};

const LoadedCatalogue& fixture() {
    static const LoadedCatalogue loaded(readFileBytes(testDataPath("find_stars.txt")));
    return loaded;
}

// Real lines of the Hipparcos-derived list and of HYG and Gaia results, converted (see the
// fixture's lines: 1 is its header, 18 a remark line).
TEST(StarFind, EverySpellingFindsItsStar) {
    const struct {
        const char* query;
        std::vector<std::int64_t> lines;
    } rows[] = {
        // Proper names: case, prefixes.
        {"Sirius", {2, 19}},
        {"sIRIUS", {2, 19}},
        {"Betel", {7}},
        {"betelgeuse", {7}},
        {"Rigil", {21}},
        {"rigel kent", {5}},
        {"Pulcherrima", {12}},
        // A Greek letter as the letter, spelt out, in both abbreviations; the constellation by
        // abbreviation, name and genitive.
        {"alp CMa", {2, 19}},
        {"\u03b1 CMa", {2, 19}},
        {"alf cma", {2, 19}},
        {"alpha Canis Majoris", {2, 19}},
        {"Alpha Canis Major", {2, 19}},
        // Digits stuck to the letter, superscript, or absent (every digit then).
        {"alpha Centauri", {5, 21, 10}},
        {"alp1Cen", {5, 21}},
        {"\u03b1\u00b9 Centauri", {5, 21}},
        {"alpha 1 centaurus", {5, 21}},
        {"alp2Cen", {10}},
        {"the2Eri", {13}},
        {"tet2 Eri", {13}},
        {"theta2 Eridani", {13}},
        {"\u03b82 Eri", {13}},
        {"tau Ceti", {14}},
        // Diacritics do not matter, either way round.
        {"alpha Bootes", {4}},
        {"alpha Bo\u00f6tis", {4}},
        {"eps Bootis", {12}},
        {"epsilon Bo\u00f6tes", {12}},
        // Flamsteed numbers.
        {"109 Vir", {15}},
        {"109 Virginis", {15}},
        // Position names, whole and begun.
        {"J034810.5+211944", {16}},
        {"j034810.5 +211944", {16}},
        {"J1929", {17}},
        // Catalogue numbers.
        {"HIP 32349", {19}},
        {"hip32349", {19}},
        {"Gaia DR3 2947050466531873024", {22}},
        {"gaia 2947050466531873024", {22}},
        {"2947050466531873024", {22}},
        {"29470504", {22}},
        {"Gaia 4000000001", {24}},
        {"4000000001", {24}},
        // No match.
        {"xyzzy", {}},
        {"alpha Centaurus Major", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(fixture().lines(row.query), row.lines);
    }
}

TEST(StarFind, ALetterAloneListsItsStarsBrightestFirst) {
    // Every alpha of the fixture, by magnitude; equal magnitudes by line.
    const std::vector<std::int64_t> lines = fixture().lines("alpha", 6);
    EXPECT_EQ(lines, (std::vector<std::int64_t>{2, 19, 3, 4, 5, 21}));
}

TEST(StarFind, MatchesSayWhetherTheWholeNameWasTyped) {
    const auto matches = fixture().index->find("Rigel", 5);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_TRUE(matches[0].whole);
    EXPECT_FALSE(matches[1].whole);
    EXPECT_EQ(matches[0].kind, NameKind::Proper);
    // A letter and a whole constellation name each of its stars whole, whatever the digit.
    const auto centauri = fixture().index->find("alpha Centauri", 5);
    ASSERT_EQ(centauri.size(), 3u);
    for (const auto& m : centauri) EXPECT_TRUE(m.whole);
    EXPECT_FALSE(fixture().index->find("alpha Centa", 5).front().whole);
    const auto gaia = fixture().index->find("J0348", 5);
    ASSERT_EQ(gaia.size(), 1u);
    EXPECT_EQ(gaia[0].kind, NameKind::Position);
}

TEST(StarFind, EntriesOtherThanTheCatalogueLinesAreNotFound) {
    // The guides' labels and the Earth's name are no star names.
    const LoadedCatalogue& f = fixture();
    EXPECT_TRUE(f.index->find("Equator Guide", 5).empty());
    EXPECT_TRUE(f.index->find("EarthPoint", 5).empty());
    EXPECT_EQ(f.index->first(), 192);
}

// Each ranking rule by a pair of lines that only that rule puts in order: the first line of
// each catalogue must come first, though the other would win by the rules after it.
TEST(StarFind, EachRankingRuleOrdersItsPair) {
    const auto line = [](const std::string& name1, const std::string& name2, const char* mag) {
        return "1\t\t\t" + name1 + "\t" + name2 + "\t1\t0\t1\t0\t" + mag + "\tA\t0\t10\tx\r\n";
    };
    const struct {
        const char* rule;
        std::string catalogue;
        const char* query;
    } pairs[] = {
        {"whole before prefix", line("Rigel", " ", "2") + line("Rigel Kentaurus", " ", "1"),
         "rigel"},
        {"proper before designation", line("Hip Star", " ", "2") + line(" ", "HIP 5", "1"), "hip"},
        {"designation before position", line(" ", "J1", "2") + line(" ", "J123456.7+123456", "1"),
         "j"},
        {"the brighter first", line("Alpha One", " ", "-1") + line("Alpha Two", " ", "1"), "alpha"},
        {"ties by line", line("Same", " ", "1") + line("Same", " ", "1"), "same"},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.rule);
        const LoadedCatalogue loaded(pair.catalogue);
        EXPECT_EQ(loaded.lines(pair.query), (std::vector<std::int64_t>{1, 2}));
        // The same two the other way round come out the other way round, but for the tie.
        if (std::string(pair.rule) == "ties by line") continue;
        const std::size_t split = pair.catalogue.find("\r\n") + 2;
        const LoadedCatalogue swapped(pair.catalogue.substr(split) +
                                      pair.catalogue.substr(0, split));
        EXPECT_EQ(swapped.lines(pair.query), (std::vector<std::int64_t>{2, 1}));
    }
}

TEST(StarFind, LineNumbersCountSkippedLinesAndMarkers) {
    TempFolder folder;
    writeFileBytes(folder.path() / "StarData.txt",
                   "$head\r\n1\t\t\tOne\r\n$note\r\n$note\r\n\r\n2\t\t\tTwo\r\n");
    writeFileBytes(folder.path() / "Stella.txt",
                   "1\t\t\tMarker\t\t1\t0\t1\t0\t\t\t\t\tstella\r\n"
                   "$skipped marker line\r\n");
    SceneState state;
    setFixedNames(state);
    resetCoreParameters(state);
    state.FileName = "StarData.txt";
    RecordingMessages messages;
    RecordingEnd end;
    ASSERT_TRUE(reloadCatalogue(state, messages, end, nullptr));
    // 192 guides, one marker, then the catalogue's lines 2, 5 (empty) and 6.
    EXPECT_EQ(state.loadedLines.firstEntry, 193);
    EXPECT_EQ(catalogueLineOfEntry(state, 192), 0);
    EXPECT_EQ(catalogueLineOfEntry(state, 193), 2);
    EXPECT_EQ(catalogueLineOfEntry(state, 194), 5);
    EXPECT_EQ(catalogueLineOfEntry(state, 195), 6);
    EXPECT_EQ(catalogueLineOfEntry(state, 196), 0);  // the Earth
}

// ---- The index against a plain scan ------------------------------------------------------

// Generated names of every kind, with magnitudes that often tie.
std::vector<std::array<std::string, 4>> generatedNames(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto pick = [&random](int n) { return int(random() % std::uint32_t(n)); };
    static const char* const syllables[] = {"al", "be",  "ri", "gel", "ka", "no", "pus",    "ve",
                                            "ga", "tar", "mi", "ra",  "sa", "dr", "\u00f6s"};
    std::vector<std::array<std::string, 4>> names(count);
    for (auto& n : names) {
        n = {" ", " ", " ", " "};
        switch (pick(7)) {
            case 0: {  // a proper name and a Bayer designation
                std::string proper;
                for (int k = pick(3) + 1; k > 0; --k) proper += syllables[pick(15)];
                if (proper[0] >= 'a' && proper[0] <= 'z') proper[0] = char(proper[0] - 32);
                n[2] = proper;
                const int letter = pick(24) + 1, c = pick(88) + 1;
                n[3] = std::string(starnames::greekName(letter)).substr(0, 3) +
                       (pick(3) == 0 ? std::to_string(pick(3) + 1) : std::string(" ")) +
                       starnames::constellation(c).abbreviation;
                n[1] = starnames::greekLetter(letter);
                n[0] = starnames::constellation(c).name;
                break;
            }
            case 1:
                n[3] = std::to_string(pick(120) + 1) + " " +
                       starnames::constellation(pick(88) + 1).abbreviation;
                break;
            case 2:
                n[3] = "Gaia DR3 " + std::to_string(std::uint64_t(random()) * 1000003u);
                break;
            case 3:
                n[3] = "HIP " + std::to_string(pick(120000));
                break;
            case 4: {
                char text[40];
                std::snprintf(text, sizeof text, "J%06d.%d%c%06d", pick(240000), pick(10),
                              pick(2) ? '+' : '-', pick(900000));
                n[3] = text;
                break;
            }
            case 5:
                n[2] = std::string(syllables[pick(15)]) + syllables[pick(15)];
                break;
            default:
                break;  // no name at all
        }
    }
    return names;
}

// Entries made straight into the tables: the names as a derivation stores them.
SceneState sceneOfNames(const std::vector<std::array<std::string, 4>>& names,
                        std::vector<float>& magnitudes, std::uint32_t seed) {
    SceneState state;
    setFixedNames(state);
    state.ActivateLines_SumNumber = std::int32_t(names.size());
    sizeEntryTables(state, names.size() + 2);
    std::mt19937 random(seed);
    TextArena::Writer& writer = loadTextArena(state).writer();
    magnitudes.assign(names.size() + 2, 0.0f);
    for (std::size_t k = 0; k < names.size(); ++k) {
        DetailTextTable::Parts parts;
        parts.stella = names[k][0];
        parts.greek = names[k][1];
        parts.name1 = names[k][2];
        parts.name2 = names[k][3];
        parts.color = "A0";
        parts.comment = " ";
        state.TotalName.setStored(k, DetailTextTable::storeParts(writer, parts).record);
        magnitudes[k] = float(int(random() % 300) - 50) / 20.0f;
    }
    return state;
}

// What the index must give: every entry's keys tested against every range of the query, the
// best of each entry kept, all sorted by the ranking rules.
using EntryKeys = std::vector<std::array<starnames::Key, 3>>;

EntryKeys keysOf(const std::vector<std::array<std::string, 4>>& names) {
    EntryKeys keys;
    for (const auto& n : names)
        keys.push_back(
            {starnames::nameKey(n[2]), starnames::nameKey(n[3]),
             starnames::Key{starnames::bayerFieldsKey(n[1], n[0]), NameKind::Designation}});
    return keys;
}

std::vector<std::int32_t> plainScan(const EntryKeys& entryKeys,
                                    const std::vector<float>& magnitudes, const std::string& query,
                                    std::size_t most) {
    const auto ranges = starnames::queryRanges(query);
    std::vector<namescan::Rank> found;
    for (std::size_t e = 0; e < entryKeys.size(); ++e) {
        const auto best = namescan::bestRank(entryKeys[e], ranges, magnitudes[e], std::int32_t(e));
        if (best) found.push_back(*best);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::int32_t> entries;
    for (std::size_t k = 0; k < found.size() && k < most; ++k)
        entries.push_back(std::get<3>(found[k]));
    return entries;
}

std::vector<std::int32_t> entriesOf(const std::vector<NameIndex::Match>& matches) {
    std::vector<std::int32_t> entries;
    for (const auto& m : matches) entries.push_back(m.entry);
    return entries;
}

TEST(StarFindIndex, GivesWhatAPlainScanOfEveryEntryGives) {
    constexpr std::size_t kEntries = 200'000;
    const auto names = generatedNames(kEntries, 7);
    std::vector<float> magnitudes;
    SceneState state = sceneOfNames(names, magnitudes, 11);
    ThreadPool pool(5);
    const auto index =
        NameIndex::build({&state.TotalName, &magnitudes, 0, std::int32_t(kEntries)}, nullptr, pool);
    ASSERT_TRUE(index);
    // Queries: the beginnings and wholes of entries' names in their stored spelling and in
    // others, short beginnings that match thousands, and letters alone.
    std::mt19937 random(3);
    std::vector<std::string> queries = {"a",    "al",  "alpha", "gaia", "gaia dr3 1", "hip 1",
                                        "j1",   "j23", "1",     "12 ",  "beta c",     "\u03b3",
                                        "zzzz", "ga",  "rigel", "os",   "\u00f6s",    "9"};
    for (int k = 0; k < 60; ++k) {
        const auto& n = names[random() % kEntries];
        for (const std::string& name : {n[2], n[3]}) {
            if (name == " ") continue;
            queries.push_back(name);
            queries.push_back(name.substr(0, 1 + random() % name.size()));
        }
        if (n[1] != " ") queries.push_back(n[1] + " " + n[0]);
    }
    const EntryKeys keys = keysOf(names);
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        const std::vector<std::int32_t> scan = plainScan(keys, magnitudes, query, 300);
        for (const std::size_t most : {std::size_t(1), std::size_t(10), std::size_t(300)}) {
            const std::vector<std::int32_t> best(
                scan.begin(), scan.begin() + std::ptrdiff_t(std::min(most, scan.size())));
            ASSERT_EQ(entriesOf(index->find(query, most)), best);
        }
    }
}

TEST(StarFindIndex, IsTheSameOnAnyThreadCountAndCostsFewBytesAnEntry) {
    constexpr std::size_t kEntries = 30'000;
    const auto names = generatedNames(kEntries, 21);
    std::vector<float> magnitudes;
    SceneState state = sceneOfNames(names, magnitudes, 5);
    ThreadPool one(1), five(5);
    const NameIndex::Source source{&state.TotalName, &magnitudes, 0, std::int32_t(kEntries)};
    const auto a = NameIndex::build(source, nullptr, one);
    const auto b = NameIndex::build(source, nullptr, five);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->keys(), b->keys());
    for (const char* query : {"a", "alp", "gaia", "1", "hip 2", "j0", "ka", "be"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(entriesOf(a->find(query, 1000)), entriesOf(b->find(query, 1000)));
    }
    EXPECT_LE(double(a->bytes()) / double(kEntries), 40.0);
}

TEST(StarFindIndex, ACancelledBuildGivesNoIndex) {
    const auto names = generatedNames(1000, 2);
    std::vector<float> magnitudes;
    SceneState state = sceneOfNames(names, magnitudes, 2);
    ThreadPool pool(2);
    std::atomic<bool> cancel = true;
    EXPECT_EQ(NameIndex::build({&state.TotalName, &magnitudes, 0, 1000}, nullptr, pool, &cancel),
              nullptr);
}

TEST(StarFindIndex, NamesThatAreNotUtf8AreFoundAsTheDecoderReadsThem) {
    // "Shi" in Shift_JIS katakana (bytes no UTF-8 reader takes), and a name of Latin-1 bytes.
    const std::vector<std::array<std::string, 4>> names = {
        {" ", " ", "\x83\x56\x83\x8a\x83\x45\x83\x58", " "}, {" ", " ", "Bo\xf6tes Star", " "}};
    std::vector<float> magnitudes;
    SceneState state = sceneOfNames(names, magnitudes, 1);
    ThreadPool pool(1);
    const auto decoder = [](std::string_view bytes) -> std::string {
        if (bytes == "\x83\x56\x83\x8a\x83\x45\x83\x58") return "\u30b7\u30ea\u30a6\u30b9";
        return starnames::latin1ToUtf8(bytes);
    };
    const auto index = NameIndex::build({&state.TotalName, &magnitudes, 0, 2}, decoder, pool);
    EXPECT_EQ(entriesOf(index->find("\u30b7\u30ea", 5)), std::vector<std::int32_t>{0});
    EXPECT_EQ(entriesOf(index->find("bootes", 5)), std::vector<std::int32_t>{1});
    EXPECT_EQ(index->names(0)[2], "\u30b7\u30ea\u30a6\u30b9");
    // Raw bytes typed match nothing, and a very long query nothing either.
    EXPECT_TRUE(index->find("\x83\x56", 5).empty());
    EXPECT_TRUE(index->find(std::string(10000, 'b'), 5).empty());
}

TEST(StarNames, FoldingDropsCaseBlanksAndDiacritics) {
    const struct {
        const char* text;
        const char* folded;
    } rows[] = {
        {"Rigel Kentaurus", "rigelkentaurus"},
        {"Bo\u00f6tes", "bootes"},
        {"Boo\u0308tes", "bootes"},  // o and a combining diaeresis
        {"\u00c6gir \u00df", "aegirss"},
        {"\u0391\u039b\u03a6\u0391", "\u03b1\u03bb\u03c6\u03b1"},
        {"\u03b1\u00b9", "\u03b11"},
        {"J064508.9-164258", "j064508.9-164258"},
        {"Al Na'ir", "alnair"},
        {"\uff28\uff29\uff30 1", "hip1"},  // full-width letters
        {"\u30b7\u30ea\u30a6\u30b9", "\u30b7\u30ea\u30a6\u30b9"},
        {"bad \xff\xfe bytes", "badbytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(starnames::fold(row.text), row.folded);
    }
}

TEST(StarNames, EveryConstellationIsFoundByEachOfItsForms) {
    for (int c = 1; c <= starnames::kConstellations; ++c) {
        const auto& con = starnames::constellation(c);
        SCOPED_TRACE(con.abbreviation);
        const std::string key = starnames::bayerFieldsKey("\u03b2", con.name);
        ASSERT_FALSE(key.empty());
        for (const char* form : {con.abbreviation, con.name, con.genitive})
            EXPECT_EQ(starnames::nameKey(std::string("beta ") + form).text, key);
    }
}

// ---- Centring ----------------------------------------------------------------------------

TEST(StarFindCentring, TheStarStandsAtTheCentreInFrontOfTheCamera) {
    // Entries in front, far off the axis, behind the camera, straight behind the origin, on
    // the axis already, and the scene slid away from the Earth beforehand.
    const std::vector<TestEntry> entries = {{0.3, 2.0, 0.5},   {-40, 1, 25}, {0.2, -3000, -0.1},
                                            {0, -5, 0},        {0, 0, 7},    {0, 9, 0},
                                            {1e-9, 1e-9, 1e-9}};
    for (const bool slid : {false, true}) {
        for (std::int32_t k = 0; k < std::int32_t(entries.size()); ++k) {
            SCOPED_TRACE(::testing::Message() << "entry " << k << (slid ? ", slid" : ""));
            SceneState state = makeScene(entries);
            state.ZoomRate = 8;
            if (slid) Pre_Slide(state, nullptr, +1, 1);
            const double distance =
                std::hypot(state.XtoOperate[k], state.YtoOperate[k], state.ZtoOperate[k]);
            RecordingSurface surface;
            centreEntry(state, &surface, k);
            EXPECT_EQ(surface.count(RecordingSurface::Kind::Clear), 1u);  // one pass
            const double centre = surface.innerWidth() / 2;
            EXPECT_NEAR(state.PsetX[k], centre, 7.5);  // half a pixel, in twips
            EXPECT_NEAR(state.PsetY[k], centre, 7.5);
            EXPECT_GE(state.YtoOperate[k], 0.0);  // in front of the camera at -1000
            EXPECT_NEAR(state.YtoOperate[k], distance, 1e-9 * std::max(1.0, distance));
            EXPECT_EQ(state.Stepper_Angle, 5);  // the user's roll step is put back
            EXPECT_EQ(state.ZoomRate, 8);
        }
    }
}

TEST(StarFindCentring, TurnsTheWholeSceneAsTheRollStepsDo) {
    // The same two rolls by hand give the same tables, so every later step starts from a
    // scene that steps made.
    const std::vector<TestEntry> entries = {{3, 4, 5}, {-1, 2, -3}, {10, -20, 30}};
    SceneState found = makeScene(entries);
    centreEntry(found, nullptr, 0);
    SceneState byHand = makeScene(entries);
    byHand.Stepper_Angle = std::atan2(-3.0, 4.0) / byHand.ThetaToRadian;
    Pre_Roll(byHand, nullptr, +1, 2);
    byHand.Stepper_Angle = std::atan2(5.0, std::hypot(byHand.XtoOperate[0], byHand.YtoOperate[0])) /
                           byHand.ThetaToRadian;
    Pre_Roll(byHand, nullptr, +1, 1);
    forEachCoordinateTableMember([&](auto member) { EXPECT_EQ(found.*member, byHand.*member); });
    // The Earth stays at the origin: the scene is turned, not slid.
    EXPECT_EQ(found.XtoOperate[3], 0);
    EXPECT_EQ(found.YtoOperate[3], 0);
    EXPECT_EQ(found.ZtoOperate[3], 0);
}

}  // namespace
