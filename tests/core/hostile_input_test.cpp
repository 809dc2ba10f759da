// Hostile catalogues and working folders through the real file part of a reset: the existence
// test, the guide files and work file (MakeGuideDataFileandJoin) and the load (Read_DataTXT).
// For each case: the message the user sees, whether the program goes on, whether the scene
// keeps what it had, and that the catalogue and the marker file are byte for byte unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "core/scene_state.h"
#include "core/thread_pool.h"
#include "permissions_bind.h"
#include "scene/transformations.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kOverflow =
    "Overflow: a value of this line is beyond the range of a real number.";
constexpr const char* kTooSmall =
    "Invalid argument: the luminosity of this line is too small to be rounded.";

// Guide lines ahead of every catalogue: 96 equator and 96 galactic guides.
constexpr std::int32_t kGuides = 192;

// Lines the loader takes from a file's bytes: split at CR LF, LF or a lone CR, lines holding
// a "$" dropped. Written here from the rule, independently of the file service.
std::int32_t acceptedLines(const std::string& bytes) {
    std::int32_t count = 0;
    bool dollar = false;
    std::size_t k = 0;
    const std::size_t n = bytes.size();
    std::size_t lineStart = 0;
    while (k < n) {
        const char c = bytes[k];
        if (c == '\r' || c == '\n') {
            if (!dollar) ++count;
            dollar = false;
            k += (c == '\r' && k + 1 < n && bytes[k + 1] == '\n') ? 2 : 1;
            lineStart = k;
            continue;
        }
        dollar = dollar || c == '$';
        ++k;
    }
    if (lineStart < n && !dollar) ++count;
    return count;
}

// The entry tables that a refused reset must leave as they were.
struct SceneSnapshot {
    SceneState tables;
    static SceneSnapshot of(const SceneState& s) {
        SceneSnapshot snapshot;
        snapshot.tables.ActivateLines_SumNumber = s.ActivateLines_SumNumber;
        forEachEntryTableMember([&](auto table) { snapshot.tables.*table = s.*table; });
        snapshot.tables.ApparentMagnitude = s.ApparentMagnitude;  // what the name index reads
        return snapshot;
    }
    bool operator==(const SceneSnapshot& other) const {
        bool same = tables.ActivateLines_SumNumber == other.tables.ActivateLines_SumNumber &&
                    tables.ApparentMagnitude == other.tables.ApparentMagnitude;
        forEachEntryTableMember(
            [&](auto table) { same = same && tables.*table == other.tables.*table; });
        return same;
    }
};

enum class Result {
    Missing,  // the catalogue does not exist: the caller shows its message and ends
    Stopped,  // a file could not be written or read: message shown, scene kept
    Loaded,   // the work file was loaded
    Refused,  // the load refused the work file: message shown, scene kept
    Ended,    // an entry failed to derive: message shown, the program was told to end
};

const char* resultName(Result r) {
    switch (r) {
        case Result::Missing:
            return "Missing";
        case Result::Stopped:
            return "Stopped";
        case Result::Loaded:
            return "Loaded";
        case Result::Refused:
            return "Refused";
        case Result::Ended:
            return "Ended";
    }
    return "?";
}

// A scene in a fresh current folder with a marker file, first loaded from a small good
// catalogue, so that every case can show whether the scene keeps what it had.
struct HostileFixture : ::testing::Test {
    TempFolder folder;
    SceneState state;
    RecordingMessages messages;
    RecordingEnd end;
    std::string markerBytes;
    std::optional<ReadFault> fault;  // put into the file service of every reset

    HostileFixture() {
        setFixedNames(state);
        state.FileName = "StarData.txt";
        markerBytes = readFileBytes(sourcePath("examples/Stella.txt"));
        writeFileBytes("Stella.txt", markerBytes);
    }

    // The file part of the reset pipeline: the existence test, the guide files and the work
    // file, the load.
    Result reset() {
        messages.messages.clear();
        resetCoreParameters(state);
        state.FSO->setReadFault(fault);
        if (!state.FSO->exists(state.FileName)) return Result::Missing;
        if (!MakeGuideDataFileandJoin(state, messages)) return Result::Stopped;
        switch (Read_DataTXT(state, messages, end)) {
            case LoadOutcome::Loaded:
                return Result::Loaded;
            case LoadOutcome::Refused:
                return Result::Refused;
            case LoadOutcome::Ended:
                return Result::Ended;
        }
        return Result::Ended;
    }

    std::int32_t markerLines() const { return acceptedLines(markerBytes); }

    void loadGoodScene() {
        writeFileBytes(state.FileName, readFileBytes(testDataPath("bright_stars.txt")));
        ASSERT_EQ(Result::Loaded, reset());
        ASSERT_TRUE(messages.messages.empty());
        ASSERT_EQ(kGuides + markerLines() + 7, state.ActivateLines_SumNumber);
    }

    // A catalogue that must load: every entry finite, the Earth last, no message, going on.
    void expectLoadedWithoutMessage(const std::string& catalogue) {
        EXPECT_TRUE(messages.messages.empty())
            << (messages.messages.empty() ? "" : messages.messages.front());
        EXPECT_FALSE(end.ended);
        ASSERT_EQ(kGuides + markerLines() + acceptedLines(catalogue),
                  state.ActivateLines_SumNumber);
        const auto n = std::size_t(state.ActivateLines_SumNumber);
        EXPECT_NE(std::string::npos, state.TotalName[n].find("EarthPoint"));
        forEachCoordinateTable(state, [&](const std::vector<double>& table) {
            for (std::size_t i = 0; i <= n; ++i) ASSERT_TRUE(std::isfinite(table[i])) << i;
        });
    }

    void expectSourcesUnchanged(const std::string& catalogue) {
        EXPECT_TRUE(readFileBytes(state.FileName) == catalogue) << "the catalogue changed";
        EXPECT_TRUE(readFileBytes("Stella.txt") == markerBytes) << "the marker file changed";
    }
};

// ---- Catalogue contents ------------------------------------------------------------------

TEST_F(HostileFixture, BinaryFileWithNulsLoadsAsTextLines) {
    std::mt19937 random(20240611);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) c = char(random() & 0xff);
    // Plenty of NULs and line ends among them.
    for (std::size_t k = 0; k < bytes.size(); k += 97) bytes[k] = '\0';
    for (std::size_t k = 50; k < bytes.size(); k += 211) bytes[k] = '\n';
    writeFileBytes(state.FileName, bytes);

    ASSERT_EQ(Result::Loaded, reset());
    expectLoadedWithoutMessage(bytes);
    expectSourcesUnchanged(bytes);
}

TEST_F(HostileFixture, SingleFiftyMegabyteLineLoadsAsOneEntry) {
    // One star whose comment holds 50 MB; the detail text carries all of it.
    const std::size_t size = 50u << 20;
    std::string line = "1\talp\tHuge\tLongLine\t\t6\t45\t-16\t-43\t1\tA\t1\t8.6\t";
    const std::size_t commentSize = size - line.size();
    line.append(commentSize, 'x');
    writeFileBytes(state.FileName, line);

    ASSERT_EQ(Result::Loaded, reset());
    expectLoadedWithoutMessage(line);
    const auto k = std::size_t(state.ActivateLines_SumNumber) - 1;
    EXPECT_EQ(commentSize, state.Comment[k].size());
    EXPECT_EQ(0u, state.TotalName[k].rfind("Stella: \tHuge\r\n", 0));
    EXPECT_EQ(std::string(5, 'x'), state.TotalName[k].substr(state.TotalName[k].size() - 5));
    expectSourcesUnchanged(line);
}

// Short lines up to the limit of accepted lines; the guides and markers count too.
std::string shortLines(std::int32_t count) {
    const std::string line = "\t\t\t\t\t\t\t\t\t\t\t\t\tequ\r\n";
    std::string bytes;
    bytes.reserve(std::size_t(count) * line.size());
    for (std::int32_t k = 0; k < count; ++k) bytes += line;
    return bytes;
}

TEST_F(HostileFixture, TwoMillionShortLinesLoadUpToTheLimit) {
    const std::int32_t count = kMaxAcceptedLines - kGuides - markerLines();
    const std::string bytes = shortLines(count);
    writeFileBytes(state.FileName, bytes);

    ASSERT_EQ(Result::Loaded, reset());
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_FALSE(end.ended);
    EXPECT_EQ(kMaxAcceptedLines, state.ActivateLines_SumNumber);
    EXPECT_NE(std::string::npos,
              state.TotalName[std::size_t(kMaxAcceptedLines)].find("EarthPoint"));
    EXPECT_EQ("equ", state.Comment[std::size_t(kMaxAcceptedLines) - 1]);
    expectSourcesUnchanged(bytes);
}

// Past the limit the message names the catalogue, and the marker file when it is the markers
// that take the catalogue past it.
TEST_F(HostileFixture, OneLinePastTheLimitIsRefusedAndTheSceneKept) {
    const struct {
        const char* what;
        std::int32_t lines;
        std::string message;
    } rows[] = {
        {"the marker lines take it past", kMaxAcceptedLines - kGuides - markerLines() + 1,
         "The catalogue \"StarData.txt\" holds 1,999,806 lines to load, and with the 3 lines of "
         "the marker file \"Stella.txt\" and the 192 guide points they are 2,000,001, more than "
         "the 2,000,000 that can be loaded. Nothing was loaded."},
        {"the catalogue alone is past it", kMaxAcceptedLines - kGuides + 1,
         "The catalogue \"StarData.txt\" holds 1,999,809 lines to load; with the 195 guide "
         "points and markers that is 2,000,004, more than the 2,000,000 that can be loaded. "
         "Nothing was loaded."},
    };
    ASSERT_EQ(3, markerLines());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        loadGoodScene();
        const SceneSnapshot before = SceneSnapshot::of(state);
        // Remarks do not count: a "$" line among them leaves the count as it was.
        const std::string bytes = "$ remark\r\n" + shortLines(row.lines);
        writeFileBytes(state.FileName, bytes);

        ASSERT_EQ(Result::Refused, reset());
        ASSERT_EQ(1u, messages.messages.size());
        EXPECT_EQ(row.message, messages.messages[0]);
        EXPECT_FALSE(end.ended);
        EXPECT_TRUE(before == SceneSnapshot::of(state)) << "the scene changed";
        expectSourcesUnchanged(bytes);
    }
}

// One star line with a hostile text in one number field.
struct FieldRow {
    const char* text;
    int field;            // 5 RA hours, 8 Dec minutes, 9 magnitude, 12 distance
    const char* failure;  // nullptr: the line loads
};

TEST_F(HostileFixture, HostileNumberFieldsLoadOrEndWithTheDerivationMessage) {
    const FieldRow rows[] = {
        {"1e999", 5, kOverflow},
        {"1e999", 8, kOverflow},
        {"1e999", 9, kTooSmall},
        {"1e999", 12, kOverflow},
        {"-1e999", 5, kOverflow},
        {"-1e999", 8, kOverflow},
        {"-1e999", 9, kOverflow},
        {"-1e999", 12, kOverflow},
        {"nan", 5, nullptr},
        {"nan", 8, nullptr},
        {"nan", 9, nullptr},
        {"nan", 12, nullptr},
        {"inf", 5, nullptr},
        {"inf", 8, nullptr},
        {"inf", 9, nullptr},
        {"inf", 12, nullptr},
        {"1e-400", 5, nullptr},
        {"1e-400", 8, nullptr},
        {"1e-400", 9, nullptr},
        {"1e-400", 12, nullptr},
        {"--5", 5, nullptr},
        {"--5", 8, nullptr},
        {"--5", 9, nullptr},
        {"--5", 12, nullptr},
        // 2^80 - 1: a finite RA, Dec or distance; as a magnitude far too faint to round.
        {"&HFFFFFFFFFFFFFFFFFFFF", 5, nullptr},
        {"&HFFFFFFFFFFFFFFFFFFFF", 8, nullptr},
        {"&HFFFFFFFFFFFFFFFFFFFF", 9, kTooSmall},
        {"&HFFFFFFFFFFFFFFFFFFFF", 12, nullptr},
    };
    for (const FieldRow& row : rows) {
        SCOPED_TRACE("field "s + std::to_string(row.field) + " = " + row.text);
        std::vector<std::string> fields = {"1",   "alp", "Hostile", "Star", "",  "6",   "45",
                                           "-16", "-43", "1",       "A",    "1", "8.6", "plain"};
        fields[std::size_t(row.field)] = row.text;
        std::string line;
        for (std::size_t k = 0; k < fields.size(); ++k) line += (k ? "\t" : "") + fields[k];
        // A remark ahead: the description counts every line of the catalogue.
        const std::string bytes = "$ remark\r\n" + line + "\r\nafter\talp\tNext\r\n";
        writeFileBytes(state.FileName, bytes);
        end = RecordingEnd{};

        const Result result = reset();
        if (!row.failure) {
            ASSERT_EQ(Result::Loaded, result) << resultName(result);
            expectLoadedWithoutMessage(bytes);
        } else {
            ASSERT_EQ(Result::Ended, result) << resultName(result);
            ASSERT_EQ(1u, messages.messages.size());
            const std::string& text = messages.messages[0];
            // The line's detail text, CR LF, the reason; the program ends.
            EXPECT_EQ(0u, text.rfind("Stella: \tHostile\r\nGreek:  \talp\r\n", 0)) << text;
            // The description names the file and the line, where it said "this line".
            std::string description = row.failure;
            description.replace(description.find("this line"), 9,
                                "line 2 of \"" + state.FileName + "\"");
            EXPECT_EQ("\r\n" + description, text.substr(text.rfind("\r\n")));
            EXPECT_TRUE(end.ended);
            EXPECT_EQ(1, end.code);
        }
        expectSourcesUnchanged(bytes);
    }
}

TEST_F(HostileFixture, InvalidUtf8NamesAreKeptAsBytes) {
    const std::string stella = "bad\x80\xff";
    const std::string name = "\xc3\x28\xe2\x82";  // a broken pair, a cut-off sequence
    const std::string bytes = "1\t\xfe\t" + stella + "\t" + name + "\t\xed\xa0\x80\t6\t45\t-16" +
                              "\t-43\t1\tA\t1\t8.6\tnote \xc0\xaf\r\n";
    writeFileBytes(state.FileName, bytes);

    ASSERT_EQ(Result::Loaded, reset());
    expectLoadedWithoutMessage(bytes);
    const std::string& text = state.TotalName[std::size_t(state.ActivateLines_SumNumber) - 1];
    EXPECT_EQ(0u, text.rfind("Stella: \t" + stella + "\r\nGreek:  \t\xfe\r\nName1:   \t" + name +
                                 "\r\nName2: \t\xed\xa0\x80\r\n",
                             0));
    EXPECT_EQ("note \xc0\xaf", state.Comment[std::size_t(state.ActivateLines_SumNumber) - 1]);
    expectSourcesUnchanged(bytes);
}

TEST_F(HostileFixture, CrOnlyLineEndsSplitLines) {
    const std::string bytes =
        "1\t\tOne\r2\t\tTwo\r$ remark\r3\t\tThree\r\r4\t\tFour";  // an empty line among them
    writeFileBytes(state.FileName, bytes);

    ASSERT_EQ(Result::Loaded, reset());
    expectLoadedWithoutMessage(bytes);
    const auto first = std::size_t(kGuides + markerLines());
    ASSERT_EQ(first + 5, std::size_t(state.ActivateLines_SumNumber));
    const char* stellas[] = {"One", "Two", "Three", " ", "Four"};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(0u, state.TotalName[first + k].rfind("Stella: \t"s + stellas[k] + "\r\n", 0))
            << k;
    }
    expectSourcesUnchanged(bytes);
}

TEST_F(HostileFixture, ByteOrderMarkStaysInTheIndexField) {
    // The mark sits in the first field (the index, read and not used), so the line loads as it
    // does without the mark; before a "$" header it still lets the header drop.
    const std::string star = "1\talp\tMarked\tStar\t\t6\t45\t-16\t-43\t1\tA\t1\t8.6\tplain";
    writeFileBytes(state.FileName, star + "\r\n");
    ASSERT_EQ(Result::Loaded, reset());
    const auto k = std::size_t(kGuides + markerLines());
    const std::string plainText = state.TotalName[k];
    const double plain[] = {state.XtoOperate[k], state.YtoOperate[k], state.ZtoOperate[k]};

    for (const std::string& first : {star, "$ header"s}) {
        SCOPED_TRACE(first);
        const std::string bytes = "\xef\xbb\xbf" + first + "\r\n2\tbet\tSecond\r\n";
        writeFileBytes(state.FileName, bytes);
        ASSERT_EQ(Result::Loaded, reset());
        expectLoadedWithoutMessage(bytes);
        const auto last = std::size_t(state.ActivateLines_SumNumber) - 1;
        EXPECT_EQ(0u, state.TotalName[last].rfind("Stella: \tSecond\r\n", 0));
        if (first[0] != '$') {
            EXPECT_EQ(plainText, state.TotalName[k]);
            EXPECT_EQ(plain[0], state.XtoOperate[k]);
            EXPECT_EQ(plain[1], state.YtoOperate[k]);
            EXPECT_EQ(plain[2], state.ZtoOperate[k]);
        }
        expectSourcesUnchanged(bytes);
    }
}

// ---- Files that cannot be read or written ------------------------------------------------

struct FolderRow {
    const char* what;
    std::function<void()> prepare;  // run after the good scene was loaded
    const char* message;
    bool needsPermissions;  // permissions must bind (root drops its capabilities for it)
};

TEST_F(HostileFixture, UnreadableOrUnwritableFilesStopTheResetAndKeepTheScene) {
    const std::string catalogue = readFileBytes(testDataPath("bright_stars.txt"));
    const FolderRow rows[] = {
        {"a catalogue that is a folder",
         [] {
             fs::remove("StarData.txt");
             fs::create_directory("StarData.txt");
         },
         "Cannot read the file \"StarData.txt\": Is a directory", false},
        {"a catalogue that is a named pipe",
         [] {
             fs::remove("StarData.txt");
             ASSERT_EQ(0, mkfifo("StarData.txt", 0644));
         },
         "Cannot read the file \"StarData.txt\": not a regular file", false},
        {"a folder where the equator guide file is written",
         [] {
             fs::remove("EquCross.tmp");
             fs::create_directory("EquCross.tmp");
         },
         "Cannot write the file \"EquCross.tmp\": Is a directory", false},
        {"a folder where the galactic guide file is written",
         [] {
             fs::remove("GlxCross.tmp");
             fs::create_directory("GlxCross.tmp");
         },
         "Cannot write the file \"GlxCross.tmp\": Is a directory", false},
        {"a folder where the work file is written",
         [] {
             fs::remove("tmpData.tmp");
             fs::create_directory("tmpData.tmp");
         },
         "Cannot write the file \"tmpData.tmp\": Is a directory", false},
        {"a catalogue without read permission",
         [] { fs::permissions("StarData.txt", fs::perms::none); },
         "Cannot read the file \"StarData.txt\": Permission denied", true},
        {"a marker file without read permission",
         [] { fs::permissions("Stella.txt", fs::perms::none); },
         "Cannot read the file \"Stella.txt\": Permission denied", true},
        {"a read-only work file", [] { fs::permissions("tmpData.tmp", fs::perms::owner_read); },
         "Cannot write the file \"tmpData.tmp\": Permission denied", true},
        {"a read-only working folder (no generated file yet)",
         [] {
             for (const char* name : {"EquCross.tmp", "GlxCross.tmp", "tmpData.tmp"}) {
                 fs::remove(name);
             }
             fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
         },
         "Cannot write the file \"EquCross.tmp\": Permission denied", true},
    };
    for (const FolderRow& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh folder per row, the marker file in it, the good scene loaded from it.
        TempFolder rowFolder;
        writeFileBytes("Stella.txt", markerBytes);
        loadGoodScene();
        const SceneSnapshot before = SceneSnapshot::of(state);
        const fs::file_status catalogueBefore = fs::status("StarData.txt");

        PermissionsBind permissions;
        if (row.needsPermissions && !permissions.works()) {
            ADD_FAILURE() << "cannot make permissions bind for this user";
            continue;
        }
        row.prepare();
        end = RecordingEnd{};
        const Result result = reset();

        EXPECT_EQ(Result::Stopped, result) << resultName(result);
        EXPECT_EQ(std::vector<std::string>{row.message}, messages.messages);
        EXPECT_FALSE(end.ended) << "the program must go on";
        EXPECT_TRUE(before == SceneSnapshot::of(state)) << "the scene changed";
        // The catalogue and the marker file are as they were (or still the folder, the pipe).
        if (fs::is_regular_file(catalogueBefore) && fs::is_regular_file("StarData.txt")) {
            fs::permissions("StarData.txt", fs::perms::owner_read, fs::perm_options::add);
            EXPECT_TRUE(readFileBytes("StarData.txt") == catalogue) << "the catalogue changed";
        }
        if (fs::is_regular_file("Stella.txt")) {
            fs::permissions("Stella.txt", fs::perms::owner_read, fs::perm_options::add);
            EXPECT_TRUE(readFileBytes("Stella.txt") == markerBytes) << "the marker file changed";
        }
        EXPECT_TRUE(fs::exists("StarData.txt") && fs::exists("Stella.txt"));
        std::error_code ec;
        fs::permissions(".", fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

TEST_F(HostileFixture, PermissionsBindWhileTheCapabilitiesAreDropped) {
    // The rows above rely on this: a file without permissions cannot be opened.
    writeFileBytes("locked.txt", "x");
    fs::permissions("locked.txt", fs::perms::none);
    PermissionsBind permissions;
    ASSERT_TRUE(permissions.works());
    const int fd = ::open("locked.txt", O_RDONLY);
    EXPECT_EQ(-1, fd);
    if (fd >= 0) ::close(fd);
}

TEST_F(HostileFixture, CatalogueRemovedAfterTheListingIsMissingAtTheReset) {
    loadGoodScene();
    const SceneSnapshot before = SceneSnapshot::of(state);
    writeFileBytes("Chosen.txt", "1\t\tChosen\r\n");
    const std::vector<std::string> listed = state.FSO->listFolder();
    ASSERT_NE(listed.end(), std::find(listed.begin(), listed.end(), "Chosen.txt"));
    fs::remove("Chosen.txt");
    state.FileName = "Chosen.txt";

    // The existence test fails: the caller shows "Chosen.txtdata file is no exists." and ends;
    // the core neither writes a generated file nor touches the scene.
    const auto workBefore = readFileBytes("tmpData.tmp");
    EXPECT_EQ(Result::Missing, reset());
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_TRUE(before == SceneSnapshot::of(state));
    EXPECT_TRUE(readFileBytes("tmpData.tmp") == workBefore);
    EXPECT_TRUE(readFileBytes("Stella.txt") == markerBytes);
}

TEST_F(HostileFixture, CatalogueRemovedAfterTheExistenceTestIsReportedAndTheSceneKept) {
    loadGoodScene();
    const SceneSnapshot before = SceneSnapshot::of(state);
    ASSERT_TRUE(state.FSO->exists(state.FileName));
    fs::remove(state.FileName);  // gone between the test and the read

    messages.messages.clear();
    EXPECT_FALSE(MakeGuideDataFileandJoin(state, messages));
    EXPECT_EQ(std::vector<std::string>{"Cannot read the file \"StarData.txt\": No such file or "
                                       "directory"},
              messages.messages);
    EXPECT_FALSE(end.ended);
    EXPECT_TRUE(before == SceneSnapshot::of(state));
    EXPECT_TRUE(readFileBytes("Stella.txt") == markerBytes);
}

TEST_F(HostileFixture, WorkFileThatCannotBeReadIsRefusedAndTheSceneKept) {
    loadGoodScene();
    const SceneSnapshot before = SceneSnapshot::of(state);
    fs::remove("tmpData.tmp");
    fs::create_directory("tmpData.tmp");

    messages.messages.clear();
    EXPECT_EQ(LoadOutcome::Refused, Read_DataTXT(state, messages, end));
    EXPECT_EQ(std::vector<std::string>{"Cannot read the file \"tmpData.tmp\": Is a directory"},
              messages.messages);
    EXPECT_FALSE(end.ended);
    EXPECT_TRUE(before == SceneSnapshot::of(state));
}

// ---- The second reading of the work file -------------------------------------------------

// Turns and slides the scene, as steps do, and gives the entries screen points of their own
// and a pass number, as a redraw pass would, so that a scene given back can be told from one
// drawn again or loaded anew.
void markScreenPoints(SceneState& state) {
    state.Stepper_Angle = 7.5;
    state.Stepper_Slide = 0.25;
    Roll(state, state.XtoOperate, state.YtoOperate, +1);
    Roll(state, state.YtoOperate, state.ZtoOperate, -1);
    Slide(state, state.ZtoOperate, +1);
    Slide(state, state.XopeBase, -1);
    for (std::size_t k = 0; k < state.PsetX.size(); ++k) {
        state.PsetX[k] = double(k) * 15;
        state.PsetY[k] = double(k) * 30 + 1;
    }
    state.screenPointsPass = 4711;
}

// A catalogue of several blocks of the work file (4 MB each), so that the load has derived
// blocks of it on its threads when a fault meets the second reading.
std::string severalBlocks() {
    std::string bytes;
    for (int k = 0; k < 120000; ++k) {
        bytes += std::to_string(k) + "\talp\tStella\tStar" + std::to_string(k) +
                 "\t\t6\t45\t-16\t-43\t1\tA\t1\t8.6\tplain star\r\n";
    }
    return bytes;
}

// A second reading that fails, or finds the file shorter or longer than the first counted it,
// gives back the scene as it was (tables, screen points and their pass) with a message naming
// the work file and the reason; reads that hand out a few bytes at a time load what a plain
// load does. On one thread and on several.
TEST_F(HostileFixture, SecondReadingThatDiffersGivesTheSceneBack) {
    const std::string catalogue = severalBlocks();
    using Reading = ReadFault::Reading;
    using Kind = ReadFault::Kind;
    struct Row {
        const char* what;
        Reading reading;
        Kind kind;
        long long atByte;
        const char* reason;  // nullptr: loads
    };
    std::vector<Row> rows = {
        {"a read error at byte 6,000,000", Reading::Lines, Kind::Fail, 6000000,
         "Input/output error"},
        {"a read error in the first block", Reading::Lines, Kind::Fail, 100, "Input/output error"},
        {"shorter from byte 6,000,000", Reading::Lines, Kind::End, 6000000,
         "changed while it was read"},
        {"shorter inside the guide lines", Reading::Lines, Kind::End, 1000,
         "changed while it was read"},
        {"longer than counted", Reading::Count, Kind::End, 6000000, "changed while it was read"},
        {"a read error while counting", Reading::Count, Kind::Fail, 6000000, "Input/output error"},
        {"the lines read 4,093 bytes at a time", Reading::Lines, Kind::Short, 4093, nullptr},
        {"counted 4,093 bytes at a time", Reading::Count, Kind::Short, 4093, nullptr},
    };
    for (const int threads : {1, 4}) {
        setCoreThreadCount(threads);
        // What a load without a fault gives.
        writeFileBytes(state.FileName, catalogue);
        fault.reset();
        ASSERT_EQ(Result::Loaded, reset());
        const SceneSnapshot plain = SceneSnapshot::of(state);
        if (threads == 1) {
            // Counted to the last line of the first 4 MB block, so that the lines past the
            // count come in the next batch of the second reading.
            const std::string work = readFileBytes("tmpData.tmp");
            rows.push_back(
                {"longer from the second block on", Reading::Count, Kind::End,
                 static_cast<long long>(work.rfind('\n', (std::size_t(4) << 20) - 1)) + 1,
                 "changed while it was read"});
        }
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + " on " + std::to_string(threads) + " threads");
            fault.reset();
            loadGoodScene();
            markScreenPoints(state);
            const SceneSnapshot before = SceneSnapshot::of(state);
            writeFileBytes(state.FileName, catalogue);
            fault = ReadFault{"tmpData.tmp", row.reading, row.kind,
                              row.atByte,    5,           std::size_t(row.atByte)};
            const Result result = reset();
            if (row.reason) {
                EXPECT_EQ(Result::Refused, result) << resultName(result);
                EXPECT_EQ(std::vector<std::string>{"Cannot read the file \"tmpData.tmp\": "s +
                                                   row.reason},
                          messages.messages);
                EXPECT_TRUE(before == SceneSnapshot::of(state)) << "the scene changed";
                EXPECT_EQ(4711u, state.screenPointsPass);
                EXPECT_EQ(kGuides + markerLines() + 7, state.ActivateLines_SumNumber);
            } else {
                EXPECT_EQ(Result::Loaded, result) << resultName(result);
                EXPECT_TRUE(messages.messages.empty());
                EXPECT_TRUE(plain == SceneSnapshot::of(state)) << "another scene was loaded";
            }
            EXPECT_FALSE(end.ended);
            expectSourcesUnchanged(catalogue);
        }
    }
    fault.reset();
    setCoreThreadCount(configuredThreadCount());
}

// A reset of a large loaded scene writes the new texts into the blocks of the old ones where
// nothing else reads them (here: no copy of the tables is kept while it loads); the scene is
// the one a load that takes fresh blocks makes (a copy kept while it loads).
TEST_F(HostileFixture, LargeSceneLoadedOverItsOwnTextsIsTheSameScene) {
    const std::string catalogue = severalBlocks();
    writeFileBytes(state.FileName, catalogue);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        setCoreThreadCount(threads);
        ASSERT_EQ(Result::Loaded, reset());
        markScreenPoints(state);
        ASSERT_EQ(Result::Loaded, reset());  // over the texts of the first load
        const SceneSnapshot over = SceneSnapshot::of(state);
        markScreenPoints(state);
        ASSERT_EQ(Result::Loaded, reset());  // in fresh blocks: the copy reads the old texts
        EXPECT_TRUE(over == SceneSnapshot::of(state)) << "the scenes differ";
        EXPECT_EQ(kGuides + markerLines() + 120000, state.ActivateLines_SumNumber);
    }
    setCoreThreadCount(configuredThreadCount());
}

// The scene given back is made again from the work file its own load read, which the reset
// replaced by its name; written to since through another name of it, that file no longer gives
// the scene, which is then given back from what was kept in memory. When it cannot be read again
// either, what stays is the Earth alone, to be drawn as such, with a message that says so.
TEST_F(HostileFixture, SceneGivenBackWhateverBecameOfItsOwnWorkFile) {
    using Reading = ReadFault::Reading;
    const std::string catalogue = severalBlocks();
    const ReadFault failing{"tmpData.tmp", Reading::Lines, ReadFault::Kind::Fail, 6000000};
    enum class Then { Nothing, WrittenThroughALink, CannotBeReadAgain };
    for (const int threads : {1, 4}) {
        for (const Then then :
             {Then::Nothing, Then::WrittenThroughALink, Then::CannotBeReadAgain}) {
            SCOPED_TRACE("case " + std::to_string(int(then)) + " on " + std::to_string(threads) +
                         " threads");
            setCoreThreadCount(threads);
            TempFolder rowFolder;
            writeFileBytes("Stella.txt", markerBytes);
            fault.reset();
            writeFileBytes(state.FileName, catalogue);
            ASSERT_EQ(Result::Loaded, reset());
            markScreenPoints(state);
            const SceneSnapshot before = SceneSnapshot::of(state);
            fs::create_hard_link("tmpData.tmp", "old-work-file");
            if (then == Then::WrittenThroughALink) {
                // Another first line, the file as long as it was.
                std::string bytes = readFileBytes("old-work-file");
                bytes.replace(0, 3, "x\r\n");
                const int fd = ::open("old-work-file", O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(ssize_t(bytes.size()), ::pwrite(fd, bytes.data(), bytes.size(), 0));
                ::close(fd);
            }
            messages.messages.clear();
            resetCoreParameters(state);
            state.FSO->setReadFault(failing);
            if (then == Then::CannotBeReadAgain) {
                ReadFault again = failing;
                again.reading = Reading::Again;
                state.FSO->addReadFault(again);
            }
            ASSERT_TRUE(MakeGuideDataFileandJoin(state, messages));
            const LoadOutcome outcome = Read_DataTXT(state, messages, end);
            EXPECT_FALSE(end.ended);
            expectSourcesUnchanged(catalogue);
            if (then != Then::CannotBeReadAgain) {
                EXPECT_EQ(LoadOutcome::Refused, outcome);
                EXPECT_EQ(std::vector<std::string>{"Cannot read the file \"tmpData.tmp\": "
                                                   "Input/output error"},
                          messages.messages);
                EXPECT_TRUE(before == SceneSnapshot::of(state)) << "the scene changed";
                EXPECT_EQ(4711u, state.screenPointsPass);
                continue;
            }
            // Loaded: the tables were replaced, by the Earth entry alone.
            EXPECT_EQ(LoadOutcome::Loaded, outcome);
            EXPECT_EQ(std::vector<std::string>{"Cannot read the file \"tmpData.tmp\": "
                                               "Input/output error; the scene before it could "
                                               "not be read again either."},
                      messages.messages);
            ASSERT_EQ(0, state.ActivateLines_SumNumber);
            EXPECT_NE(std::string::npos, state.TotalName[0].find("EarthPoint"));
            EXPECT_EQ(0u, state.screenPointsPass);
            forEachEntryTable(state, [](const auto& table) { EXPECT_EQ(2u, table.size()); });
        }
    }
    fault.reset();
    setCoreThreadCount(configuredThreadCount());
}

// ---- The program's own files -------------------------------------------------------------

// What a name the program writes may hold before a reset.
enum class Stands { SymbolicLink, HardLink, NamedPipe, Socket };

bool makeUnder(const std::string& name, Stands what) {
    switch (what) {
        case Stands::SymbolicLink:
            fs::create_symlink("StarData.txt", name);
            return true;
        case Stands::HardLink:
            fs::create_hard_link("StarData.txt", name);
            return true;
        case Stands::NamedPipe:
            return mkfifo(name.c_str(), 0600) == 0;
        case Stands::Socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, name.c_str());
            const bool made =
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return made;
        }
    }
    return false;
}

// A symbolic or hard link to the catalogue under a name the program writes loses the name to
// a new file and the catalogue stays as it was; a named pipe or a socket there is refused with a
// message naming it, never waited on, and the scene keeps what it had.
TEST_F(HostileFixture, LinksUnderTheOwnFilesAreReplacedAndPipesRefused) {
    const std::string catalogue = readFileBytes(testDataPath("bright_stars.txt"));
    const struct {
        const char* what;
        Stands stands;
        bool refused;
    } kinds[] = {{"a symbolic link to the catalogue", Stands::SymbolicLink, false},
                 {"a hard link to the catalogue", Stands::HardLink, false},
                 {"a named pipe", Stands::NamedPipe, true},
                 {"a socket", Stands::Socket, true}};
    for (const std::string name : {"EquCross.tmp", "GlxCross.tmp", "tmpData.tmp"}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.what) + " as " + name);
            TempFolder rowFolder;
            writeFileBytes("Stella.txt", markerBytes);
            loadGoodScene();
            const SceneSnapshot loaded = SceneSnapshot::of(state);
            markScreenPoints(state);
            const SceneSnapshot before = SceneSnapshot::of(state);
            fs::remove(name);
            ASSERT_TRUE(makeUnder(name, kind.stands));
            const Result result = reset();
            if (kind.refused) {
                EXPECT_EQ(Result::Stopped, result) << resultName(result);
                EXPECT_EQ(std::vector<std::string>{"Cannot write the file \"" + name +
                                                   "\": not a regular file"},
                          messages.messages);
                EXPECT_TRUE(before == SceneSnapshot::of(state)) << "the scene changed";
                EXPECT_EQ(
                    kind.stands == Stands::NamedPipe ? fs::file_type::fifo : fs::file_type::socket,
                    fs::symlink_status(name).type());
            } else {
                EXPECT_EQ(Result::Loaded, result) << resultName(result);
                EXPECT_TRUE(messages.messages.empty());
                EXPECT_TRUE(loaded == SceneSnapshot::of(state)) << "another scene was loaded";
                EXPECT_EQ(fs::file_type::regular, fs::symlink_status(name).type());
                EXPECT_EQ(1u, fs::hard_link_count(name));
                EXPECT_EQ(1u, fs::hard_link_count("StarData.txt"));
            }
            expectSourcesUnchanged(catalogue);
        }
    }
}

// A marker file that is a named pipe, a link to an endless device or a device is reported once
// and left out; the catalogue loads.
TEST_F(HostileFixture, MarkerFileThatIsNoRegularFileIsLeftOut) {
    const std::string catalogue = readFileBytes(testDataPath("bright_stars.txt"));
    const struct {
        const char* what;
        std::function<bool()> make;
    } rows[] = {
        {"a named pipe", [] { return mkfifo("Stella.txt", 0600) == 0; }},
        {"a symbolic link to /dev/zero",
         [] {
             fs::create_symlink("/dev/zero", "Stella.txt");
             return true;
         }},
        {"a character device (the zero device's numbers)",
         [] { return ::mknod("Stella.txt", S_IFCHR | 0666, makedev(1, 5)) == 0; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempFolder rowFolder;
        writeFileBytes(state.FileName, catalogue);
        if (!row.make()) {
            std::printf("skipped: %s cannot be made here\n", row.what);
            continue;
        }
        ASSERT_EQ(Result::Loaded, reset());
        EXPECT_EQ(std::vector<std::string>{"Cannot read the file \"Stella.txt\": not a regular "
                                           "file, markers left out"},
                  messages.messages);
        EXPECT_EQ(kGuides + 7, state.ActivateLines_SumNumber);
        EXPECT_FALSE(end.ended);
        EXPECT_TRUE(readFileBytes(state.FileName) == catalogue);
    }
}

// A line of the marker file that cannot be derived is named by its place in the marker file,
// counted past the guide files' lines and with the remarks.
TEST_F(HostileFixture, DerivationFailureInTheMarkerFileNamesItsLine) {
    markerBytes = "$ markers\r\n1\t\tFine\r\n2\t\tBad\t\t\t1\t0\t0\t0\t-1000\tA\t\t10\tstella\r\n";
    writeFileBytes("Stella.txt", markerBytes);
    writeFileBytes(state.FileName, readFileBytes(testDataPath("bright_stars.txt")));
    ASSERT_EQ(Result::Ended, reset());
    ASSERT_EQ(1u, messages.messages.size());
    const std::string& text = messages.messages[0];
    EXPECT_EQ(
        "\r\nOverflow: a value of line 3 of \"Stella.txt\" is beyond the range of a real number.",
        text.substr(text.rfind("\r\n")));
    EXPECT_TRUE(end.ended);
}

}  // namespace
