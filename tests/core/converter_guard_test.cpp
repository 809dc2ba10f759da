// The converter run on the targets and inputs a careful user might give it by mistake: links,
// devices, the input itself, files with their own mode or links, values the viewer cannot
// show, huge or garbled fields, a full file-size limit and the leftovers of a killed run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "catalogue/entry_derivation.h"
#include "catalogue/loader.h"
#include "core/converter_run.h"
#include "core/scene_state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace converter_run;

// The right ascension of this kind of list is in hours, not degrees, and the magnitude comes
// before the name: a row reads "1,2,10,5,a" for 1 h, +2 degrees, distance 10, magnitude 5.
const std::string HygHeader = "ra,dec,dist,mag,proper\n";

// With follow false a link is described itself instead of the file it points to. If the call
// fails, the test is marked as failed and the caller gets a zeroed struct, so the checks that
// follow still run.
struct stat statOf(const std::string& path, bool follow = true) {
    struct stat info {};
    const int result = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    EXPECT_EQ(result, 0) << path;
    return info;
}

// Files of the current folder other than the named ones (hidden ones included).
std::vector<std::string> otherFiles(const std::vector<std::string>& known) {
    // The order of a folder listing is unspecified. The callers compare the result with an empty
    // list, so no sorting is needed, and a failure prints the names that should not be there.
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

// The catalogue lines the viewer would stop on: its own cut, field reading and derivation.
int linesTheViewerRefuses(const std::string& file) {
    // One state with room for a single line serves the whole file: each line is read into the
    // record and derived at index 0, over the line before it.
    SceneState state;
    setFixedNames(state);
    resetCoreParameters(state);
    state.ActivateLines_SumNumber = 1;
    InitARRWidth(state, 1);
    bool onlyCrLf = false;
    int refused = 0;
    for (const std::string& line : splitCrLf(readFileBytes(file), onlyCrLf)) {
        std::array<std::string_view, 14> fields;
        // The fields are views into `line` and so last only for this turn of the loop. The span
        // covers just as many of the 14 as cutAtTabs found.
        ARRtoTmpPARA(state, std::span(fields.data(), cutAtTabs(line, fields)));
        if (deriveEntry(state, state.record, 0)) ++refused;
    }
    // Checked after the loop because splitCrLf sets the flag: a catalogue with any other line end
    // fails here even if each of its lines could be derived.
    EXPECT_TRUE(onlyCrLf);
    return refused;
}

TEST(ConverterTargets, ALinkIsFollowedAndStays) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    fs::create_directory("data");
    writeFileBytes("data/StarData.txt", "1\tEarlier\r\n");
    fs::create_symlink("data/StarData.txt", "link.txt");
    const RunResult run =
        runConverter({"-o", "link.txt", testDataPath("hipparcos_stars.dat").string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // A finished file renamed onto the name given would put a plain file in the link's place and
    // leave the old catalogue behind it. The link must still be one, with its text unchanged, and
    // the new stars must be in the file it points to.
    EXPECT_TRUE(fs::is_symlink("link.txt"));
    EXPECT_EQ(fs::read_symlink("link.txt"), "data/StarData.txt");
    EXPECT_NE(readFileBytes("data/StarData.txt").find("Sirius"), std::string::npos);
    // A link to a file not there yet makes the file where the link points.
    fs::create_symlink("data/New.txt", "dangling.txt");
    ASSERT_EQ(runConverter({"-o", "dangling.txt", testDataPath("hyg_stars.csv").string()}).exitCode,
              0);
    EXPECT_TRUE(fs::is_symlink("dangling.txt"));
    EXPECT_NE(readFileBytes("data/New.txt").find("Sirius"), std::string::npos);
    // Besides the catalogue, a run may leave nothing in the folder of the link; the messages file
    // comes from the test's own way of running the converter.
    EXPECT_EQ(otherFiles({"data", "link.txt", "dangling.txt", "converter-errors.txt"}),
              std::vector<std::string>{});
}

// A relative link is read against the folder the link is in, not the current folder: files of
// the same names here, or one folder up, are left alone.
TEST(ConverterTargets, ARelativeLinkInAnotherFolderPointsFromThatFolder) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    fs::create_directories("other");  // what "../other" from the current folder would reach
    fs::create_directories("top/sub/deeper");
    fs::create_directories("top/other");
    fs::current_path("top");  // TempFolder goes back to the first folder
    const std::string mine = "1\tMine, not to be touched\r\n";
    // These bear the names that sub/link.txt and sub/dangling.txt point to, so a converter that
    // read the links against the current folder would write over them and be found out by the last
    // checks.
    for (const char* decoy : {"StarData.txt", "New.txt"}) writeFileBytes(decoy, mine);
    writeFileBytes("sub/StarData.txt", "1\tEarlier\r\n");
    fs::create_symlink("StarData.txt", "sub/link.txt");       // an existing file
    fs::create_symlink("New.txt", "sub/dangling.txt");        // a file not there yet
    fs::create_symlink("../other/hop.txt", "sub/chain.txt");  // a chain of two links, each
    fs::create_symlink("Final.txt", "other/hop.txt");         // read from its own folder
    fs::create_symlink("../Up.txt", "sub/deeper/up.txt");     // up from a deeper folder
    struct Case {
        const char* target;
        const char* written;
    };
    // For the chain, sub/chain.txt leads to top/other/hop.txt, and that link's "Final.txt" is read
    // from top/other, so the stars land in top/other/Final.txt. Reading the second link from sub
    // would make sub/Final.txt instead.
    for (const Case& c :
         {Case{"sub/link.txt", "sub/StarData.txt"}, Case{"sub/dangling.txt", "sub/New.txt"},
          Case{"sub/chain.txt", "other/Final.txt"}, Case{"sub/deeper/up.txt", "sub/Up.txt"}}) {
        SCOPED_TRACE(c.target);
        const RunResult run =
            runConverter({"-o", c.target, testDataPath("hipparcos_stars.dat").string()});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_TRUE(fs::is_symlink(c.target));
        EXPECT_NE(readFileBytes(c.written).find("Sirius"), std::string::npos);
    }
    for (const char* decoy : {"StarData.txt", "New.txt"})
        EXPECT_EQ(readFileBytes(decoy), mine) << decoy;
    // From the current folder, "../other/hop.txt" and "../Up.txt" would land one level above top.
    // Nothing may have appeared there.
    EXPECT_TRUE(fs::is_empty("../other"));
    EXPECT_FALSE(fs::exists("../Up.txt"));
}

TEST(ConverterTargets, ADeviceOrFifoIsWrittenNotReplaced) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const RunResult toNull =
        runConverter({"-o", "/dev/null", testDataPath("hipparcos_stars.dat").string()});
    EXPECT_EQ(toNull.exitCode, 0) << toNull.errors;
    // Run with enough rights, a converter that renamed a finished file onto its target would turn
    // the device into a plain file for the whole system; the type is checked after the run for
    // that reason.
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));

    // A FIFO with a reader at its other end gets the catalogue through it.
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    // The reader goes to the background first, since opening a FIFO for writing waits until
    // someone reads. `wait` lets cat finish received.txt before it is checked, and the saved
    // status makes the command end with the converter's result and not that of `wait`.
    const std::string command = "cat pipe > received.txt & " + quoted(STARVIEW_CONVERTER) +
                                " -o pipe " + quoted(testDataPath("hyg_stars.csv").string()) +
                                " 2> converter-errors.txt; status=$?; wait; exit $status";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << readFileBytes("converter-errors.txt");
    // The FIFO must still be one after the run; a plain file of that name would mean it had been
    // replaced.
    EXPECT_TRUE(S_ISFIFO(statOf("pipe", false).st_mode));
    EXPECT_NE(readFileBytes("received.txt").find("Sirius"), std::string::npos);

    // A folder stays refused.
    fs::create_directory("folder");
    const RunResult toFolder =
        runConverter({"-o", "folder", testDataPath("hyg_stars.csv").string()});
    EXPECT_EQ(toFolder.exitCode, 2);
    EXPECT_NE(toFolder.errors.find("Is a directory"), std::string::npos) << toFolder.errors;
    // The refusal must come without a temporary file being left inside the folder.
    EXPECT_TRUE(fs::is_empty("folder"));
}

TEST(ConverterTargets, TheInputItselfIsRefusedByAnyName) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string source = readFileBytes(testDataPath("hipparcos_stars.dat"));
    writeFileBytes("list.dat", source);
    // The second name raises the link count to 2, which the loop below uses to notice a list.dat
    // that was replaced by a new file.
    ASSERT_EQ(::link("list.dat", "hard.dat"), 0);
    fs::create_symlink("list.dat", "soft.dat");
    fs::create_directory("sub");
    // Five ways to reach one file: its plain name, two other spellings of the path, a hard link
    // and a symbolic link. Comparing the names as text would catch the first alone; the files
    // themselves have to be compared.
    for (const std::string target :
         {"list.dat", "./list.dat", "hard.dat", "soft.dat", "sub/../list.dat"}) {
        SCOPED_TRACE(target);
        const RunResult run = runConverter({"-o", target, "list.dat"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.errors.find("is the input file list.dat"), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("nothing was written"), std::string::npos) << run.errors;
        EXPECT_EQ(readFileBytes("list.dat"), source);
        // Equal bytes are not enough: a copy renamed into place would have the same content but a
        // link count of 1, and hard.dat would no longer be the same file.
        EXPECT_EQ(statOf("list.dat").st_nlink, 2u);
    }
    // Through standard input, and with standard output appending to the list.
    const std::string viaStdin = quoted(STARVIEW_CONVERTER) + " -o hard.dat - < list.dat 2> e.txt";
    EXPECT_NE(std::system(viaStdin.c_str()), 0);
    // ">>" matters: with ">" the shell would empty the list before the converter started, and
    // there would be nothing left to protect.
    const std::string viaStdout = quoted(STARVIEW_CONVERTER) + " list.dat >> list.dat 2> e.txt";
    EXPECT_NE(std::system(viaStdout.c_str()), 0);
    EXPECT_NE(readFileBytes("e.txt").find("standard output is the input file"), std::string::npos);
    EXPECT_EQ(readFileBytes("list.dat"), source);
}

TEST(ConverterTargets, AReplacedFileKeepsItsModeAndItsHardLinks) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    ::umask(022);
    writeFileBytes("private.txt", "1\tEarlier\r\n");
    ASSERT_EQ(::chmod("private.txt", 0600), 0);
    // Under the umask 022 a freshly made file would normally be 0644 and open to other readers, so
    // 0600 after the run shows that the mode was carried over.
    ASSERT_EQ(runConverter({"-o", "private.txt", testDataPath("hyg_stars.csv").string()}).exitCode,
              0);
    // The mask 07777 drops the file type bits of st_mode and keeps the permissions with the set-id
    // and sticky bits.
    EXPECT_EQ(statOf("private.txt").st_mode & 07777, 0600u);
    EXPECT_NE(readFileBytes("private.txt").find("Sirius"), std::string::npos);

    writeFileBytes("shared.txt", "1\tEarlier\r\n");
    ASSERT_EQ(::chmod("shared.txt", 0640), 0);
    ASSERT_EQ(::link("shared.txt", "other-name.txt"), 0);
    const struct stat before = statOf("shared.txt");
    ASSERT_EQ(runConverter({"-o", "shared.txt", testDataPath("gaia_stars.csv").string()}).exitCode,
              0);
    const struct stat after = statOf("shared.txt");
    // A file with a second name has to be rewritten in place: the same inode means that both names
    // still lead to one file, and so the other name shows the new catalogue too.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(readFileBytes("other-name.txt"), readFileBytes("shared.txt"));
    EXPECT_NE(readFileBytes("shared.txt").find("Gaia DR3"), std::string::npos);

    // A new file gets the mode of a plain create.
    ASSERT_EQ(runConverter({"-o", "new.txt", testDataPath("hyg_stars.csv").string()}).exitCode, 0);
    // A plain create asks for 0666, from which the umask 022 takes the write bits of group and
    // others: 0644. A temporary file's usual 0600 must not remain on the finished catalogue.
    EXPECT_EQ(statOf("new.txt").st_mode & 07777, 0644u);
    EXPECT_EQ(otherFiles({"private.txt", "shared.txt", "other-name.txt", "new.txt",
                          "converter-errors.txt"}),
              std::vector<std::string>{});
}

TEST(ConverterRows, RowsTheViewerCannotShowAreLeftOutAndNamed) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    struct Case {
        std::string row;
        std::string reasonPart;
    };
    // The order counts: the first five rows are the ones named in the messages, so they carry the
    // reasons to be checked. The last three are only counted.
    const std::vector<Case> cases = {
        {"1,2,10,1000,faint", "Invalid argument: the luminosity of this line is too small"},
        {"1,2,10,-1000,bright", "Overflow"},
        {"1,2,10,1e5,fainter", "Invalid argument: the luminosity of this line is too small"},
        {"1,2,10,-1e5,brighter", "Overflow"},
        {"-5,2,10,5,ra", "right ascension outside 0 to 24 hours"},
        {"24,2,10,5,ra24", "right ascension outside 0 to 24 hours"},
        {"1,-100,10,5,dec", "declination outside -90 to 90 degrees"},
        {"1,1e300,10,5,dec", "declination outside -90 to 90 degrees"},
    };
    // The two "edge" rows lie just inside the limits (23.99 h and 90 degrees, 0 h and -90 degrees)
    // and surround the refused ones, so a limit drawn too tightly would lose them.
    std::string list = HygHeader + "23.99,90,10,5,edge\n";
    for (const Case& c : cases) list += c.row + "\n";
    list += "0,-90,10,5,edge\n";
    writeFileBytes("hostile.csv", list);
    const RunResult run = runConverter({"-o", "StarData.txt", "hostile.csv"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].row);
        const std::string where = "hostile.csv:" + std::to_string(k + 3) + ": ";
        if (k < 5) {
            EXPECT_NE(
                run.errors.find(where + "values the viewer cannot show (" + cases[k].reasonPart),
                std::string::npos)
                << run.errors;
        } else {
            EXPECT_EQ(run.errors.find(where), std::string::npos) << "only the first five named";
        }
    }
    // The count covers all eight rows, the three without a message of their own included.
    EXPECT_NE(run.errors.find("left out: 8 rows with values the viewer cannot show"),
              std::string::npos)
        << run.errors;
    bool onlyCrLf = false;
    const std::vector<std::string> lines = splitCrLf(readFileBytes("StarData.txt"), onlyCrLf);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitTabs(lines[0])[3], "edge");
    EXPECT_EQ(splitTabs(lines[1])[3], "edge");
    EXPECT_EQ(linesTheViewerRefuses("StarData.txt"), 0);

    // The same rules for the other kinds, and with --brightest the refused rows take no place.
    writeFileBytes("gaia.csv",
                   "ra,dec,parallax,phot_g_mean_mag\n10,20,1e-300,5\n360,20,10,5\n"
                   "10,20,1e-305,5\n10,20,10,5\n");
    // The four rows have the same magnitude and the last is the only one that can be shown. If a
    // refused row took the single place of --brightest 1, the output would be empty.
    const RunResult gaia = runConverter({"--brightest", "1", "-o", "gaia.txt", "gaia.csv"});
    ASSERT_EQ(gaia.exitCode, 0) << gaia.errors;
    EXPECT_NE(gaia.errors.find("gaia.csv:2: values the viewer cannot show (Overflow"),
              std::string::npos)
        << gaia.errors;
    EXPECT_NE(gaia.errors.find("gaia.csv:3: values the viewer cannot show (right ascension"),
              std::string::npos)
        << gaia.errors;
    // A parallax of 1e-300 milliarcseconds means 1e303 parsecs, still a finite double that
    // overflows later on. At 1e-305 it is 1e308 parsecs, about 3.26e308 light years, past the
    // largest double of about 1.8e308, so the distance itself is refused.
    EXPECT_NE(gaia.errors.find("gaia.csv:4: values the viewer cannot show (a distance beyond the "
                               "range of a real number)"),
              std::string::npos)
        << gaia.errors;
    EXPECT_EQ(splitCrLf(readFileBytes("gaia.txt"), onlyCrLf).size(), 1u);
    std::string hipparcos = readFileBytes(testDataPath("hipparcos_stars.dat"));
    hipparcos.replace(hipparcos.find("064508.92"), 2, "25");  // Sirius at 25 h
    writeFileBytes("hip.dat", hipparcos);
    const RunResult hip = runConverter({"-o", "hip.txt", "hip.dat"});
    EXPECT_NE(hip.errors.find("hip.dat:3: values the viewer cannot show (right ascension"),
              std::string::npos)
        << hip.errors;
    // The refused row must be gone from the catalogue and not just be named in the messages.
    EXPECT_EQ(readFileBytes("hip.txt").find("Sirius"), std::string::npos);
}

// The viewer's check runs on helper threads, a block of stars at a time: the result is the
// one of a run on one thread, rows refused at the edges of the blocks included.
TEST(ConverterRows, TheCheckOnHelperThreadsGivesTheResultOfOneThread) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    std::string list = HygHeader;
    for (int k = 0; k < 20000; ++k) {
        // Eleven rows are refused: 3, 4095, 4096 and 8191, and the seven with k % 3001 == 7 (7,
        // 3008, 6009, up to 18013). Rows 4095 and 4096 lie on the two sides of a multiple of 4096.
        const bool refused = k == 3 || k == 4095 || k == 4096 || k == 8191 || k % 3001 == 7;
        // Odd refused rows are far too faint and even ones far too bright. The bright ones would
        // come first in --brightest if they were not taken out before the choice.
        list += std::to_string(k % 24) + ".5,12.25," + std::to_string(1 + k % 900) + "," +
                (refused ? (k % 2 ? "1000" : "-1000") : std::to_string(k % 13)) + ",s" +
                std::to_string(k) + "\n";
    }
    writeFileBytes("many.csv", list);
    std::vector<std::string> outputs, messages;
    // The run on one thread comes first, since its output and messages are what the others are
    // compared with.
    for (const char* threads : {"1", "4", "8"}) {
        const std::string command = std::string("STARVIEW_THREADS=") + threads + " " +
                                    quoted(STARVIEW_CONVERTER) +
                                    " --brightest 15000 -o out.txt many.csv 2> errors.txt";
        ASSERT_EQ(std::system(command.c_str()), 0) << readFileBytes("errors.txt");
        outputs.push_back(readFileBytes("out.txt"));
        // All but the time the run took.
        messages.push_back(std::regex_replace(readFileBytes("errors.txt"),
                                              std::regex("[0-9.]+ MB in [0-9.]+ s"), ""));
    }
    EXPECT_NE(messages[0].find("many.csv:5: values the viewer cannot show"), std::string::npos)
        << messages[0];
    // 20,000 rows less 11 refused leave 19,989, and 15,000 of them are kept, so 4,989 are left out
    // as too faint.
    EXPECT_NE(messages[0].find("left out: 4,989 rows beyond the 15,000 brightest, 11 rows with "
                               "values the viewer cannot show"),
              std::string::npos)
        << messages[0];
    // The messages are compared as well as the stars: rows refused on different threads must still
    // be reported in the order of the file.
    for (std::size_t k = 1; k < outputs.size(); ++k) {
        EXPECT_EQ(outputs[k], outputs[0]);
        EXPECT_EQ(messages[k], messages[0]);
    }
    EXPECT_EQ(linesTheViewerRefuses("out.txt"), 0);
}

TEST(ConverterRows, NumbersBeyondADoubleAreOutOfRange) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    writeFileBytes("big.csv",
                   HygHeader + "1,2,10,1e400,a\n1,2,1e-400,5,b\n1,2,10,abc,c\n1,2,10,5,d\n");
    const RunResult run = runConverter({"-o", "out.txt", "big.csv"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find("big.csv:2: mag is out of range: \"1e400\""), std::string::npos)
        << run.errors;
    // 1e-400 is too small for a double and would read as zero. It is reported as out of range like
    // 1e400, while "abc" gets a message of its own.
    EXPECT_NE(run.errors.find("big.csv:3: dist is out of range: \"1e-400\""), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("big.csv:4: mag is not a number: \"abc\""), std::string::npos)
        << run.errors;
    // In a row such a number costs that row alone, but in an option it ends the run with 2 before
    // any choice of stars is made by it.
    const RunResult option = runConverter({"--max-mag", "1e400", "-o", "out2.txt", "big.csv"});
    EXPECT_EQ(option.exitCode, 2);
    EXPECT_NE(option.errors.find("--max-mag: out of range: 1e400"), std::string::npos)
        << option.errors;
}

// Minutes worked out from decimal degrees or hours come out as the source's digits give them.
TEST(ConverterNumbers, ComputedMinutesAreTheSourcesDigits) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    writeFileBytes("minutes.csv", HygHeader + "6.7525,-16.716116,8.6,-1.46,Sirius\n" +
                                      "18.61564,38.78368,25.04,0.03,Vega\n");
    const RunResult run = runConverter({"-o", "minutes.txt", "minutes.csv"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    bool onlyCrLf = false;
    const std::vector<std::string> lines = splitCrLf(readFileBytes("minutes.txt"), onlyCrLf);
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> sirius = splitTabs(lines[0]), vega = splitTabs(lines[1]);
    // These must stop the test when they fail, as the iterators up to begin() + 9 below would run
    // past the end of a shorter line.
    ASSERT_EQ(sirius.size(), 14u);
    ASSERT_EQ(vega.size(), 14u);
    // Fields 5 to 8 are hours, minutes, degrees and arc minutes. 0.7525 x 60 = 45.15 and 0.716116
    // x 60 = 42.96696, with the minus sign on both parts of the declination. A rounding error of
    // the multiplication would show as a long tail of digits.
    EXPECT_EQ(std::vector<std::string>(sirius.begin() + 5, sirius.begin() + 9),
              (std::vector<std::string>{"6", "45.15", "-16", "-42.96696"}));
    EXPECT_EQ(std::vector<std::string>(vega.begin() + 5, vega.begin() + 9),
              (std::vector<std::string>{"18", "36.9384", "38", "47.0208"}));
}

// Under an address-space limit that leaves no room for the checking threads' stacks, the rows
// are checked on fewer threads, or on the main one alone, and the result is the same.
TEST(ConverterRows, ThreadsThatCannotBeMadeLeaveTheCheckToFewer) {
    REQUIRE_CONVERTER();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space";
#else
    TempFolder folder;
    // Batches enough for every checking thread.
    std::string rows = HygHeader;
    // The declinations run from -85.5 to 84.5 and the magnitudes from 0.5 to 8.5, so the values
    // stay within the ranges and the comparison is about the threads alone.
    for (int k = 0; k < 40000; ++k)
        rows += std::to_string(k % 24) + ".25," + std::to_string(k % 170 - 85) + ".5," +
                std::to_string(1 + k % 500) + "," + std::to_string(k % 9) + ".5,star\n";
    writeFileBytes("many.csv", rows);
    const std::string list = "many.csv";
    // Made without a limit, this is the result that the run short of memory has to reproduce.
    const RunResult free = runConverter({"-o", "free.txt", list});
    ASSERT_EQ(free.exitCode, 0) << free.errors;
    // The least address space (in steps of 4 MB) in which the converter does the list on its
    // own thread: the libraries it links decide it, not this test. There four threads cannot
    // all be made (each takes its stack and the C library's arena).
    const auto limitedRun = [&](int kilobytes, int threads) {
        // The limit is set in the shell and inherited by the converter. `exec` puts the converter
        // in the shell's place, so the status is its own and an end by a signal is seen as such,
        // not as an exit code made up by the shell.
        const std::string command = "ulimit -v " + std::to_string(kilobytes) +
                                    "; STARVIEW_THREADS=" + std::to_string(threads) + " exec " +
                                    quoted(STARVIEW_CONVERTER) + " -o limited.txt " + quoted(list) +
                                    " 2> converter-errors.txt";
        return std::system(command.c_str());
    };
    int least = 16000;
    // Raises the limit by 4000 KB at a time until the run on one thread succeeds; the bound keeps
    // the search from going on for ever when the converter fails for another reason.
    while (least < 1'000'000) {
        const int alone = limitedRun(least, 1);
        if (WIFEXITED(alone) && WEXITSTATUS(alone) == 0) break;
        least += 4000;
    }
    ASSERT_LT(least, 1'000'000) << "the converter does not run in 1 GB";
    const int status = limitedRun(least, 4);
    const std::string errors = readFileBytes("converter-errors.txt");
    // An exception from a thread that could not be made would end the program by an abort signal
    // if nobody caught it, so the way it ended is checked before its exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status << " " << errors;
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    EXPECT_EQ(readFileBytes("limited.txt"), readFileBytes("free.txt"));
#endif
}

TEST(ConverterMessages, FieldsAreCutAndControlBytesEscaped) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string huge(900'000, 'x');  // under the line limit
    // The field holds 7 bytes before the x's (the escape byte, "[31m", the CR and the byte 1),
    // which gives the 900,007 bytes in the message.
    writeFileBytes("garbled.csv", HygHeader + "1,2,10,\x1b[31m\r\x01" + huge + ",a\n1,2,10,5,b\n");
    const RunResult run = runConverter({"-o", "out.txt", "garbled.csv"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.substr(0, 400);
    EXPECT_LT(run.errors.size(), 1000u);
    // The cut counts the bytes of the field and not the longer escaped text: 7 bytes and 73 x's
    // make 80.
    const std::string shown =
        "\"\\x1b[31m\\r\\x01" + std::string(73, 'x') + "...\" (900,007 bytes)";
    EXPECT_NE(run.errors.find("garbled.csv:2: mag is not a number: " + shown), std::string::npos)
        << run.errors;
    // The cast keeps bytes of 0x80 and above, which are negative where char is signed, from being
    // taken for control bytes. Nothing below a space except the line ends may reach the terminal.
    for (char c : run.errors) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);

    // A file of no known kind: its first line, cut and escaped in the same way.
    writeFileBytes("other.csv", "name,\x1b]0;title\x07" + std::string(200, 'y') + "\nApple\n");
    const RunResult other = runConverter({"-o", "out2.txt", "other.csv"});
    EXPECT_EQ(other.exitCode, 2);
    // The 215 bytes checked next are "name," (5), the escape byte, "]0;title" (8), the byte 7 and
    // 200 y's.
    EXPECT_NE(other.errors.find("first line is \"name,\\x1b]0;title\\x07yyy"), std::string::npos)
        << other.errors;
    EXPECT_NE(other.errors.find("...\" (215 bytes)"), std::string::npos) << other.errors;
}

TEST(ConverterMessages, CrOnlyLineEndsAreReadAndARepeatedColumnIsNamed) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    writeFileBytes("mac.csv", "ra,dec,dist,mag\r1,2,10,5\r3,4,20,6\r");
    const RunResult mac = runConverter({"-o", "mac.txt", "mac.csv"});
    ASSERT_EQ(mac.exitCode, 0) << mac.errors;
    // If a CR alone did not end a line, the whole file would be one long header without a star.
    EXPECT_NE(mac.errors.find("2 stars written"), std::string::npos) << mac.errors;
    bool onlyCrLf = false;
    EXPECT_EQ(splitCrLf(readFileBytes("mac.txt"), onlyCrLf).size(), 2u);
    EXPECT_TRUE(onlyCrLf);
    // CR LF and LF files are unchanged by it, a CR inside a line included.
    writeFileBytes("mixed.csv", "ra,dec,dist,mag,proper\r\n1,2,10,5,a\rb\r\n3,4,20,6,c\n");
    const RunResult mixed = runConverter({"-o", "mixed.txt", "mixed.csv"});
    ASSERT_EQ(mixed.exitCode, 0) << mixed.errors;
    // Two lines in the output: the CR between "a" and "b" neither split the row on reading nor
    // broke its line on writing.
    EXPECT_EQ(splitCrLf(readFileBytes("mixed.txt"), onlyCrLf).size(), 2u);

    // The names are matched without regard to case, so "RA" in column 5 counts as the second "ra".
    // The three columns hold 1, 7 and 8, which makes the hour of the written star tell which one
    // was used.
    writeFileBytes("twice.csv", "ra,dec,dist,mag,RA,proper,ra\n1,2,10,5,7,a,8\n");
    const RunResult twice = runConverter({"-o", "twice.txt", "twice.csv"});
    ASSERT_EQ(twice.exitCode, 0) << twice.errors;
    EXPECT_NE(twice.errors.find("twice.csv:1: warning: the header names the column \"ra\" 3 times "
                                "(columns 1, 5 and 7); the first is used"),
              std::string::npos)
        << twice.errors;
    EXPECT_EQ(splitTabs(splitCrLf(readFileBytes("twice.txt"), onlyCrLf)[0])[5], "1");
}

TEST(ConverterLines, ALineOverTheLimitIsSkippedAndNamed) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    writeFileBytes("long.csv",
                   HygHeader + "1,2,10,5,a\n" + std::string(3 << 20, '7') + "\n3,4,20,6,b\n");
    const RunResult run = runConverter({"-o", "long.txt", "long.csv"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find("long.csv:3: line longer than 1 MB; row skipped"), std::string::npos)
        << run.errors;
    // A skipped line still counts as a row read: 3 read, 2 written and 1 unreadable.
    EXPECT_NE(run.errors.find("3 rows read"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("2 stars written"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("1 row unreadable"), std::string::npos) << run.errors;
    bool onlyCrLf = false;
    const std::vector<std::string> lines = splitCrLf(readFileBytes("long.txt"), onlyCrLf);
    ASSERT_EQ(lines.size(), 2u);
    // The row after the long line arrives whole, so the reader found the true end of that line and
    // did not take its remainder for another row.
    EXPECT_EQ(splitTabs(lines[1])[3], "b");
}

// One line of a quarter of a gigabyte (a sparse file: no disk is used) under an address-space
// limit far below it: a reader that held the line would end in an allocation failure.
TEST(ConverterLines, AHugeLineIsReadThroughInLittleMemory) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    writeFileBytes("StarData.txt", "1\tEarlier\r\n");
    struct Case {
        const char* options;
        std::string before;  // the lines before the zeros
        const char* message;
    };
    for (const Case& c :
         {Case{"", "", "zeros.dat:1: the first line is longer than 1 MB; not a star list"},
          Case{"", HygHeader, "zeros.dat:2: line longer than 1 MB; row skipped"},
          Case{"--from hipparcos", "", "zeros.dat:1: line longer than 1 MB; row skipped"},
          Case{"--from hipparcos", "# a comment\r\n",
               "zeros.dat:2: line longer than 1 MB; row skipped"}}) {
        SCOPED_TRACE(std::string(c.options) + " after \"" + c.before + "\"");
        writeFileBytes("zeros.dat", c.before);
        ASSERT_EQ(::truncate("zeros.dat", off_t(256) << 20), 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const std::string limit;  // the sanitizers' shadow memory needs far more address space
#else
        // The limit is in KB, so about 195 MB for libraries, stack and buffers together, less than
        // the line alone.
        const std::string limit = "ulimit -v 200000; ";
#endif
        // One checking thread keeps the stacks of helper threads out of the limit, so that the
        // memory used is that of the reader.
        const std::string command = limit + "STARVIEW_THREADS=1 exec " +
                                    quoted(STARVIEW_CONVERTER) + " " + c.options +
                                    " -o StarData.txt zeros.dat 2> converter-errors.txt";
        const int status = std::system(command.c_str());
        const std::string errors = readFileBytes("converter-errors.txt");
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
        // Skipping the line leaves no star in these lists, so the cases with a skipped row end in
        // a refusal too, and the earlier catalogue has to survive it.
        EXPECT_EQ(WEXITSTATUS(status), 2) << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_EQ(readFileBytes("StarData.txt"), "1\tEarlier\r\n");
        EXPECT_EQ(otherFiles({"StarData.txt", "zeros.dat", "converter-errors.txt"}),
                  std::vector<std::string>{});
    }
}

TEST(ConverterLines, ALastLineWithoutLineEndIsConvertedAndToldInTheSummary) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    const std::string told = "the last line has no line end";
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "ended" : "without line end");
        writeFileBytes("list.csv", HygHeader + "1,2,10,5,a\r\n3,4,20,6,b" + (ended ? "\r\n" : ""));
        const RunResult run = runConverter({"-o", "list.txt", "list.csv"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_NE(run.errors.find("2 stars written"), std::string::npos) << run.errors;
        // Both directions are checked: the note must appear without the line end and must be
        // absent with it.
        EXPECT_EQ(run.errors.find(told) != std::string::npos, !ended) << run.errors;
        bool onlyCrLf = false;
        const std::vector<std::string> lines = splitCrLf(readFileBytes("list.txt"), onlyCrLf);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(onlyCrLf);
        EXPECT_EQ(splitTabs(lines[1])[3], "b");
    }
    // A Hipparcos-derived list of one row, without its line end.
    const std::string list = readFileBytes(testDataPath("hipparcos_stars.dat").string());
    // Takes the first row that begins with 0 after a line end; the + 1 steps over that line end,
    // and the cut before the next one leaves a file of a single unended line.
    const std::size_t start = list.find("\n0") + 1;
    const std::string row = list.substr(start, list.find('\n', start) - start);
    writeFileBytes("one.dat", row);
    const RunResult one = runConverter({"-o", "one.txt", "one.dat"});
    ASSERT_EQ(one.exitCode, 0) << one.errors;
    EXPECT_NE(one.errors.find("1 star written"), std::string::npos) << one.errors;
    EXPECT_NE(one.errors.find(told), std::string::npos) << one.errors;
}

TEST(ConverterWrites, TheFileSizeLimitIsReportedAndLeavesNoTemporaryFile) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    std::string list = HygHeader;
    for (int k = 0; k < 40000; ++k) list += std::to_string(k % 24) + ".5,12.25,30,4.5,star\n";
    writeFileBytes("many.csv", list);
    writeFileBytes("StarData.txt", "1\tEarlier\r\n");
    // 64 blocks of 1024 bytes: far less than the catalogue.
    const std::string command = "ulimit -f 64; exec " + quoted(STARVIEW_CONVERTER) +
                                " -o StarData.txt many.csv 2> converter-errors.txt";
    const int status = std::system(command.c_str());
    const std::string errors = readFileBytes("converter-errors.txt");
    // Writing past the limit raises SIGXFSZ, which by default kills the process. Only a program
    // that does not die of it sees the failed write and can report "File too large".
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(errors.find("cannot write output file: StarData.txt: File too large"),
              std::string::npos)
        << errors;
    EXPECT_EQ(readFileBytes("StarData.txt"), "1\tEarlier\r\n");
    // The partly written temporary file has to be removed as well, or each failed run would use up
    // more of the disk.
    EXPECT_EQ(otherFiles({"StarData.txt", "many.csv", "converter-errors.txt"}),
              std::vector<std::string>{});
}

TEST(ConverterWrites, TheTemporaryFileOfAKilledRunIsRemovedByTheNext) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    // What a killed run leaves, a day old; beside it a user's own files of similar names.
    const std::vector<std::string> stale = {".StarData.txt.Ab3dE9.part"};
    // Each name misses the pattern of the stale file in one respect: another ending, no ".part",
    // another catalogue's name, and four characters instead of six in the middle.
    const std::vector<std::string> kept = {".StarData.txt.backup", ".StarData.txt.Ab3dE9",
                                           ".Other.txt.Zz9yY8.part", ".StarData.txt.Ab3d.part"};
    for (const std::string& name : stale) writeFileBytes(name, std::string(1000, 'x'));
    for (const std::string& name : kept) writeFileBytes(name, "mine");
    const struct timeval dayAgo[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
    for (const std::string& name : stale) ::utimes(name.c_str(), dayAgo);
    // The user's files are made just as old as the stale one, so it must be their names that spare
    // them and not their age.
    for (const std::string& name : kept) ::utimes(name.c_str(), dayAgo);
    // One of a run still going on beside this one: it holds its lock, whatever its age.
    writeFileBytes(".StarData.txt.NeW123.part", "live");
    ::utimes(".StarData.txt.NeW123.part", dayAgo);
    // The lock belongs to this open file and ends when it is closed, so the descriptor has to stay
    // open until the run is over. Reading rights are enough for flock, even for an exclusive lock.
    const int live = ::open(".StarData.txt.NeW123.part", O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    const RunResult run =
        runConverter({"-o", "StarData.txt", testDataPath("hyg_stars.csv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(readFileBytes(name), "mine") << name;
    // Its name fits the pattern and its age is a day, so the lock is the one thing that tells it
    // from the file removed above.
    EXPECT_EQ(readFileBytes(".StarData.txt.NeW123.part"), "live");
    ::close(live);
}

TEST(ConverterNames, EveryStarOfTheSharedListIsNamed) {
    REQUIRE_SHARED_DATA();
    TempFolder folder;
    const RunResult run =
        runConverter({"-o", "all.txt", sharedDataPath("hipparcos-stars.dat").string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    bool onlyCrLf = false;
    const std::vector<std::string> lines = splitCrLf(readFileBytes("all.txt"), onlyCrLf);
    EXPECT_EQ(lines.size(), 125982u);
    std::size_t positionNames = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = splitTabs(line);
        ASSERT_EQ(fields.size(), 14u);
        // Fields 3 and 4 are the two places for a name; a star may lack either but not both.
        ASSERT_FALSE(fields[3].empty() && fields[4].empty()) << line;
        // The test for an empty field comes first because front() needs at least one character.
        // Names beginning with J are counted to show that most stars of this list get theirs in
        // that form.
        if (!fields[4].empty() && fields[4].front() == 'J') ++positionNames;
    }
    EXPECT_GT(positionNames, 100000u);
}

}  // namespace
