// The text tables: texts of every length read back as stored, copies that outlive the table
// they came from, and detail texts composed from their parts byte for byte.
#include "core/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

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
    const char* stored = arena->writer().store("stored elsewhere");
    TextTable other;
    other.assign(3, "other");
    struct Change {
        const char* name;
        void (*apply)(TextTable&, TextTable&, const char*);
    };
    const Change changes[] = {
        {"assign", [](TextTable& t, TextTable&, const char*) { t.assign(3, "a"); }},
        {"set", [](TextTable& t, TextTable&, const char*) { t.set(1, "b"); }},
        {"fill", [](TextTable& t, TextTable&, const char*) { t.fill(0, 2, "c"); }},
        {"clear", [](TextTable& t, TextTable&, const char*) { t.clear(); }},
        {"setStored", [](TextTable& t, TextTable&, const char* at) { t.setStored(2, at); }},
        {"copied over", [](TextTable& t, TextTable& o, const char*) { t = o; }},
        {"moved over",
         [](TextTable& t, TextTable& o, const char*) {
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
    auto arena = std::make_shared<TextArena>();
    DetailTextTable details;
    TextTable colors, comments;
    details.assign(4, "0");
    colors.assign(4, "0");
    comments.assign(4, "0");
    details.keep(arena);
    colors.keep(arena);
    comments.keep(arena);
    DetailTextTable::Parts full{"Canis Major", "alp", "Sirius", "HIP 32349", true,
                                "22.8",        "8.6", "A1",     "note"};
    DetailTextTable::Parts namesOnly = full;
    namesOnly.fullForm = false;
    namesOnly.comment = "equ";
    const std::pair<int, const DetailTextTable::Parts*> rows[] = {{0, &full}, {1, &namesOnly}};
    for (const auto& [k, parts] : rows) {
        const auto stored = DetailTextTable::storeParts(arena->writer(), *parts);
        details.setStored(std::size_t(k), stored.record);
        colors.setStored(std::size_t(k), stored.color);
        comments.setStored(std::size_t(k), stored.comment);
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

TEST(TextArena, WritersOnSeveralThreadsGetRoomOfTheirOwn) {
    auto arena = std::make_shared<TextArena>();
    constexpr int kThreads = 6, kTexts = 20000;
    std::vector<std::vector<const char*>> stored(kThreads);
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
                      decodeText(stored[std::size_t(t)][std::size_t(k)]));
        }
    }
}

}  // namespace
