// The text tables: texts of every length read back as stored, copies that outlive the table
// they came from, and detail texts composed from their parts byte for byte.
#include "core/text_table.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kUnit = TextHandle::kUnitBytes;

std::uint32_t unitOf(TextHandle handle) { return handle.value() >> TextHandle::kPlaceBits; }
std::size_t placeOf(TextHandle handle) { return handle.value() & (kUnit - 1); }

// The three tables a derivation stores into, each entry "0", keeping one arena.
struct DerivedTexts {
    std::shared_ptr<TextArena> arena = std::make_shared<TextArena>();
    DetailTextTable details;
    TextTable colors, comments;

    explicit DerivedTexts(std::size_t size) {
        details.assign(size, "0");
        colors.assign(size, "0");
        comments.assign(size, "0");
        details.keep(arena);
        colors.keep(arena);
        comments.keep(arena);
    }
    // Entry i of each table becomes its part of a stored derivation.
    void setStored(std::size_t i, const DetailTextTable::Stored& stored) {
        details.setStored(i, stored.record);
        colors.setStored(i, stored.color);
        comments.setStored(i, stored.comment);
    }
};

TEST(TextTable, TextsOfEveryLengthReadBackAsStored) {
    // Lengths around the edges of the one, two and three byte length prefixes.
    const std::size_t lengths[] = {0, 1, 2, 127, 128, 129, 16383, 16384, 70000, 2'500'000};
    TextTable table;
    table.assign(std::size(lengths) + 1, "0");
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < std::size(lengths); ++k) {
        std::string text(lengths[k], '\0');
        for (std::size_t c = 0; c < text.size(); ++c) text[c] = char('a' + (c * 7 + k) % 26);
        if (!text.empty()) text[0] = '\0';  // bytes, not C strings
        texts.push_back(text);
        table.set(k, text);
    }
    for (std::size_t k = 0; k < std::size(lengths); ++k) EXPECT_EQ(texts[k], table[k]) << k;
    EXPECT_EQ("0", table[std::size(lengths)]);
    table.fill(1, 3, "0");
    EXPECT_EQ("0", table[1]);
    EXPECT_EQ("0", table[2]);
    EXPECT_EQ(texts[3], table[3]);
}

TEST(TextTable, CopiesKeepTheirTextsWhenTheOriginalChangesOrGoes) {
    TextTable copy;
    {
        TextTable original;
        original.assign(3, "0");
        original.set(0, "first");
        original.set(1, std::string(300, 'x'));
        copy = original;
        original.set(0, "changed");
        EXPECT_FALSE(copy == original);
        original.assign(1, "0");  // a new load throws the old texts away
    }
    EXPECT_EQ("first", copy[0]);
    EXPECT_EQ(std::string(300, 'x'), copy[1]);
    copy.set(2, "written into the copy");
    EXPECT_EQ("written into the copy", copy[2]);
    TextTable again = copy;
    EXPECT_TRUE(again == copy);
}

TEST(TextTable, EveryChangeGivesANewRevisionAndNothingElseDoes) {
    // What is worked out from a table's texts is kept while its revision stays: every way of
    // changing the texts must move it on, and reading must not.
    auto arena = std::make_shared<TextArena>();
    const TextHandle stored = arena->writer().store("stored elsewhere");
    TextTable other;
    other.assign(3, "other");
    struct Change {
        const char* name;
        void (*apply)(TextTable&, TextTable&, TextHandle);
    };
    const Change changes[] = {
        {"assign", [](TextTable& t, TextTable&, TextHandle) { t.assign(3, "a"); }},
        {"set", [](TextTable& t, TextTable&, TextHandle) { t.set(1, "b"); }},
        {"fill", [](TextTable& t, TextTable&, TextHandle) { t.fill(0, 2, "c"); }},
        {"clear", [](TextTable& t, TextTable&, TextHandle) { t.clear(); }},
        {"setStored", [](TextTable& t, TextTable&, TextHandle at) { t.setStored(2, at); }},
        {"copied over", [](TextTable& t, TextTable& o, TextHandle) { t = o; }},
        {"moved over",
         [](TextTable& t, TextTable& o, TextHandle) {
             TextTable moved = o;
             t = std::move(moved);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TextTable table;
        table.assign(3, "0");
        table.keep(arena);
        const std::uint64_t before = table.revision();
        EXPECT_EQ(before, table.revision());
        EXPECT_EQ("0", table[1]);
        (void)table.slot(2);
        EXPECT_EQ(before, table.revision());
        change.apply(table, other, stored);
        const std::uint64_t after = table.revision();
        EXPECT_NE(before, after);
        EXPECT_EQ(after, table.revision());
        EXPECT_NE(other.revision(), after);
    }
    // A copy is a table of its own; a table moved from has changed too.
    TextTable copy = other;
    EXPECT_NE(copy.revision(), other.revision());
    const std::uint64_t copied = copy.revision();
    TextTable moved = std::move(copy);
    EXPECT_NE(copied, copy.revision());
    EXPECT_NE(moved.revision(), other.revision());
}

TEST(DetailTextTable, ComposesTheTwoFormsAndKeepsPlainTexts) {
    DerivedTexts texts(4);
    auto& [arena, details, colors, comments] = texts;
    DetailTextTable::Parts full{"Canis Major", "alp", "Sirius", "HIP 32349", true,
                                "22.8",        "8.6", "A1",     "note"};
    DetailTextTable::Parts namesOnly = full;
    namesOnly.fullForm = false;
    namesOnly.comment = "equ";
    const std::pair<int, const DetailTextTable::Parts*> rows[] = {{0, &full}, {1, &namesOnly}};
    for (const auto& [k, parts] : rows) {
        const auto stored = DetailTextTable::storeParts(arena->writer(), *parts);
        texts.setStored(std::size_t(k), stored);
    }
    const std::string names =
        "Stella: \tCanis Major\r\nGreek:  \talp\r\nName1:   \tSirius\r\nName2: \tHIP 32349\r\n";
    EXPECT_EQ(names +
                  "\r\nAbsoluteBright:\r\n\t22.8  SolBright\r\nColor:  \tA1\r\n"
                  "Distance:\t8.6  LightYear\r\nEtc:  \tnote",
              details[0]);
    EXPECT_EQ(names, details[1]);
    EXPECT_EQ("A1", colors[1]);
    EXPECT_EQ("note", comments[0]);
    EXPECT_EQ("equ", comments[1]);
    details.set(2, "EarthPoint");
    EXPECT_EQ("EarthPoint", details[2]);
    EXPECT_EQ("0", details[3]);
    // A plain text equal to a composed one compares equal.
    DetailTextTable plain;
    plain.assign(4, "0");
    for (std::size_t k = 0; k < 3; ++k) plain.set(k, details[k]);
    EXPECT_TRUE(plain == details);
}

// The detail text of the parts, as the program shows it.
std::string composed(const DetailTextTable::Parts& p) {
    std::string text = "Stella: \t" + std::string(p.stella) + "\r\nGreek:  \t" +
                       std::string(p.greek) + "\r\nName1:   \t" + std::string(p.name1) +
                       "\r\nName2: \t" + std::string(p.name2) + "\r\n";
    if (!p.fullForm) return text;
    return text + "\r\nAbsoluteBright:\r\n\t" + std::string(p.luminosity) + "  SolBright\r\n" +
           "Color:  \t" + std::string(p.color) + "\r\nDistance:\t" + std::string(p.distance) +
           "  LightYear\r\nEtc:  \t" + std::string(p.comment);
}

TEST(DetailTextTable, BlankNamesAndNumberReadOutsReadBackAsGiven) {
    // Names that are a lone space and read-outs made of number characters are stored in fewer
    // bytes; texts near them (two spaces, empty, other characters) are stored as they are.
    const std::string longNumber(301, '7'), longerNumber = longNumber + "1";
    const DetailTextTable::Parts rows[] = {
        {" ", " ", "Gaia DR3 4011797836749761593", " ", true, "0.0123", "66.9640968996", "M4",
         "BP-RP 3.139651; spectral class estimated from it"},
        {" ", "alp", " ", "HIP 1", true, "1.23E-05", "-0.5", "", " "},
        {"  ", "", " ", " ", true, "1", "10", "A0", ""},
        {" ", " ", " ", " ", true, "Infinity", "1.5e+300", "B", "x"},
        {"a", " ", "b", " ", true, longNumber, longerNumber, "K", "glx"},
        {" ", " ", "b", " ", true, "12 3", "9.", "K", "c"},
        {" ", " ", " ", " ", false, "", "", "G2", "guide"},
        {"s", "g", "n1", "n2", false, "2.5", "3.5", "F", "equ"},
    };
    DerivedTexts texts(std::size(rows));
    auto& [arena, details, colors, comments] = texts;
    TextArena::Writer writer(*arena);
    std::vector<TextHandle> records;
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const auto stored = DetailTextTable::storeParts(writer, rows[k]);
        texts.setStored(k, stored);
        records.push_back(stored.record);
    }
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(composed(rows[k]), details[k]);
        EXPECT_EQ(rows[k].color, colors[k]);
        EXPECT_EQ(rows[k].comment, comments[k]);
    }
    // The first record: a kind byte, the one name, the read-outs half a byte a character
    // (1 + 3 and 1 + 7 bytes), the colour and the comment.
    EXPECT_EQ(1 + 29 + 4 + 8 + 3 + 49, records[1].value() - records[0].value());
}

TEST(TextArena, WritersOnSeveralThreadsGetRoomOfTheirOwn) {
    auto arena = std::make_shared<TextArena>();
    constexpr int kThreads = 6, kTexts = 20000;
    std::vector<std::vector<TextHandle>> stored(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TextArena::Writer writer(*arena);
            for (int k = 0; k < kTexts; ++k) {
                stored[std::size_t(t)].push_back(
                    writer.store(std::to_string(t) + ":" + std::to_string(k)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kTexts; k += 997) {
            EXPECT_EQ(std::to_string(t) + ":" + std::to_string(k),
                      decodeText(stored[std::size_t(t)][std::size_t(k)].at()));
        }
    }
}

// An arena that takes over another's blocks stores its texts in them (no block of its own while
// they last), reads them back, and frees those it stored nothing in; a later arena's texts read
// back after both are gone.
TEST(TextArena, BlocksTakenOverHoldNewTextsAndTheUnusedOnesAreFreed) {
    constexpr int kTexts = 40000;  // about 1.7 MB of texts, and three times as much before
    auto fill = [](TextArena& arena, const std::string& tag, int count) {
        std::vector<TextHandle> handles;
        TextArena::Writer writer(arena);
        for (int k = 0; k < count; ++k) {
            handles.push_back(
                writer.store(tag + std::to_string(k) + "-padding-padding-padding-padding"));
        }
        return handles;
    };
    TextArena old;
    static_cast<void>(fill(old, "old", 3 * kTexts));
    const std::size_t oldBytes = old.bytesHeld();
    ASSERT_GE(oldBytes, 4 * kUnit);
    {
        TextArena next;
        next.takeBlocksOf(old);
        EXPECT_EQ(0u, old.bytesHeld());
        EXPECT_EQ(oldBytes, next.bytesHeld());
        const std::vector<TextHandle> handles = fill(next, "new", kTexts);
        // Stored in the blocks taken over: none of its own was needed.
        EXPECT_EQ(oldBytes, next.bytesHeld());
        for (int k = 0; k < kTexts; k += 101) {
            EXPECT_EQ("new" + std::to_string(k) + "-padding-padding-padding-padding",
                      decodeText(handles[std::size_t(k)].at()));
        }
        next.freeUnusedBlocks();
        const std::size_t kept = next.bytesHeld();
        EXPECT_LT(kept, oldBytes) << "the blocks it stored nothing in are kept";
        EXPECT_GE(kept, std::size_t(kTexts) * 20);  // the texts it holds
        for (int k = 0; k < kTexts; k += 101) {
            EXPECT_EQ("new" + std::to_string(k) + "-padding-padding-padding-padding",
                      decodeText(handles[std::size_t(k)].at()));
        }
    }
    // The units the two held are free again: a new arena's texts read back.
    TextArena after;
    const std::vector<TextHandle> handles = fill(after, "after", 3 * kTexts);
    for (int k = 0; k < 3 * kTexts; k += 307) {
        EXPECT_EQ("after" + std::to_string(k) + "-padding-padding-padding-padding",
                  decodeText(handles[std::size_t(k)].at()));
    }
}

TEST(TextHandle, TextsAroundTheEndsOfBlocksReadBackAsStored) {
    // Blocks are one unit each: texts that fill a block to its last byte, one that takes that
    // byte alone, and the next ones in a new block.
    auto arena = std::make_shared<TextArena>();
    TextArena::Writer writer(*arena);
    struct Row {
        std::size_t length;
        std::size_t place;  // where it is to begin in its unit
        bool newUnit;       // in a unit of its own, after the one before
    };
    const Row rows[] = {
        {kUnit - 6, 0, true},    // 3 bytes of length: 3 bytes of the block left
        {1, kUnit - 3, false},   // 2 bytes: 1 left
        {0, kUnit - 1, false},   // the last byte
        {5, 0, true},            // the next block
        {kUnit - 12, 6, false},  // leaves 3 bytes, too few for the next
        {3, 0, true},
    };
    std::vector<TextHandle> handles;
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        std::string text(rows[k].length, char('a' + k));
        if (!text.empty()) text.back() = 'z';
        const TextHandle handle = writer.store(text);
        EXPECT_EQ(rows[k].place, placeOf(handle)) << k;
        if (k > 0) {
            EXPECT_EQ(rows[k].newUnit, unitOf(handle) != unitOf(handles.back())) << k;
        }
        EXPECT_NE(0u, unitOf(handle));
        handles.push_back(handle);
        texts.push_back(text);
    }
    TextTable table;
    table.assign(handles.size() + 1, "0");
    table.keep(arena);
    for (std::size_t k = 0; k < handles.size(); ++k) table.setStored(k, handles[k]);
    for (std::size_t k = 0; k < handles.size(); ++k) EXPECT_EQ(texts[k], table[k]) << k;
    EXPECT_EQ("0", table[handles.size()]);
}

TEST(TextHandle, ABlockOfSeveralUnitsReadsBackAcrossTheirEnds) {
    // A record longer than a unit: its block takes units in a row, and the colour and comment
    // handles, counted on from the record's, fall in its later units.
    DerivedTexts texts(3);
    auto& [arena, details, colors, comments] = texts;
    const std::string name(kUnit + kUnit / 2, 'n');
    const std::string comment(kUnit + 17, 'c');
    DetailTextTable::Parts parts{"s", "g", name, "n2", true, "1.5", "2.5", "K2", comment};
    const auto stored = DetailTextTable::storeParts(arena->writer(), parts);
    EXPECT_EQ(0u, placeOf(stored.record));
    EXPECT_EQ(unitOf(stored.record) + 1, unitOf(stored.color));
    EXPECT_EQ(unitOf(stored.record) + 1, unitOf(stored.comment));
    texts.setStored(1, stored);
    EXPECT_EQ("K2", colors[1]);
    EXPECT_EQ(comment, comments[1]);
    EXPECT_NE(std::string::npos, details[1].find("Name1:   \t" + name + "\r\n"));
    EXPECT_EQ(comment, details[1].substr(details[1].size() - comment.size()));
    // The record filled its block (three units): the next text goes into another one.
    const TextHandle after = arena->writer().store("after");
    EXPECT_TRUE(unitOf(after) < unitOf(stored.record) || unitOf(after) > unitOf(stored.record) + 2);
    comments.setStored(2, after);
    EXPECT_EQ("after", comments[2]);
    EXPECT_EQ("0", comments[0]);
}

TEST(TextArena, TheLargestArenaTakesEveryFreeUnitAndGivesThemBackWhenItGoes) {
    // Room is taken without being written, so the 4 GB that the handles reach stay untouched
    // but for the bytes at each room's ends.
    // Returns the units taken: where the runs of three fall depends on where the search for
    // free units starts, so the count of rooms may differ from one arena to the next.
    auto fillArena = [](TextArena& arena, std::vector<TextHandle>& handles) {
        std::size_t units = 0;
        TextArena::Writer writer(arena);
        // Every few blocks one of three units, until no three free units are left in a row;
        // then single units until none is left.
        bool threeLeft = true;
        for (;;) {
            TextArena::Writer::Room room{nullptr, TextHandle()};
            const bool three = threeLeft && handles.size() % 5 == 4;
            try {
                room = writer.take(three ? 3 * kUnit : kUnit);
            } catch (const std::bad_alloc&) {
                if (!three) break;
                threeLeft = false;
                continue;
            }
            EXPECT_EQ(room.at, room.handle.at());
            encodeText(room.at, "first");
            handles.push_back(room.handle);
            units += three ? 3 : 1;
        }
        // The writer whose room ran out still holds none and fails again.
        EXPECT_THROW(writer.take(1), std::bad_alloc);
        return units;
    };
    std::vector<TextHandle> handles;
    std::uint32_t highest = 0;
    std::size_t units = 0;
    {
        TextArena arena;
        units = fillArena(arena, handles);
        for (const TextHandle handle : handles) {
            EXPECT_EQ("first", decodeText(handle.at()));
            highest = std::max(highest, unitOf(handle));
        }
        EXPECT_GT(handles.size(), TextHandle::kUnits / 2);
        EXPECT_GE(highest, TextHandle::kUnits - 4);
        // The fixed texts of unit 0 are still there.
        EXPECT_EQ("0", decodeText(TextHandle::zero().at()));
    }
    // All the units are free again for the next arena.
    std::vector<TextHandle> again;
    TextArena next;
    EXPECT_EQ(units, fillArena(next, again));
}

}  // namespace
