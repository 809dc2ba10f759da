/*
 * Checks how the arguments choose an action and a folder, how a folder is entered, and how the
 * user's own folder is located, filled and then left alone on later starts. The folder tests stand
 * in a TempFolder, which is the current folder while it lives, so relative names such as
 * user/StarData.txt land inside it and it must be built before Installed writes its files.
 * Installed gives prepare absolute paths to the samples, a converter script and a star list; a
 * test changes one of these or the folder itself, calls prepare and reads back what is on the
 * disk.
 */
#include "ui/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/permissions_bind.h"
#include "test_support.h"
#include "ui/user_folder.h"

namespace fs = std::filesystem;
using commandline::Action;
using commandline::Folder;

namespace {

// The program's name goes in front because parse takes the whole argument list, so
// parseWords({"stars"}) passes {"starview3d", "stars"}. The list is taken by value, so the
// caller's row stays as it was.
commandline::Choice parseWords(QStringList words) {
    words.prepend(QStringLiteral("starview3d"));
    return commandline::parse(words);
}

// The QString is read from the path's bytes as UTF-8.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

TEST(CommandLine, ChoosesWhatToDoFromTheArguments) {
    struct Row {
        QStringList words;
        Action action;
        Folder folder;
        QString path;
    };
    // A lone "--" ends the options, which is how a folder whose name begins with a dash can be
    // given. A request for help wins over a folder beside it, and then the folder is dropped. Two
    // sources for the folder, be it two names or a name with --user-folder, are an error, and so
    // is an empty name: it does not mean the current folder.
    const Row rows[] = {
        {{}, Action::Start, Folder::Current, {}},
        {{"stars"}, Action::Start, Folder::Given, "stars"},
        {{"/data/my stars"}, Action::Start, Folder::Given, "/data/my stars"},
        {{"--", "-odd name"}, Action::Start, Folder::Given, "-odd name"},
        {{"--user-folder"}, Action::Start, Folder::User, {}},
        {{"--help"}, Action::Help, Folder::Current, {}},
        {{"-h"}, Action::Help, Folder::Current, {}},
        {{"--version"}, Action::Version, Folder::Current, {}},
        {{"-v"}, Action::Version, Folder::Current, {}},
        {{"stars", "--help"}, Action::Help, Folder::Current, {}},
        {{"--bogus"}, Action::Error, Folder::Current, {}},
        {{"-x"}, Action::Error, Folder::Current, {}},
        {{"--user-folder=x"}, Action::Error, Folder::Current, {}},
        {{"one", "two"}, Action::Error, Folder::Current, {}},
        {{"--user-folder", "stars"}, Action::Error, Folder::Current, {}},
        {{""}, Action::Error, Folder::Current, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words.join(QLatin1Char(' ')).toStdString());
        const commandline::Choice choice = parseWords(row.words);
        EXPECT_EQ(choice.action, row.action);
        // For an error the message alone is checked; the folder and path in those rows are filler
        // and are not compared.
        if (row.action == Action::Error) {
            EXPECT_FALSE(choice.message.isEmpty());
            continue;
        }
        EXPECT_EQ(choice.folder, row.folder);
        EXPECT_EQ(choice.path, row.path);
    }
}

TEST(CommandLine, UnknownOptionIsNamedInTheMessage) {
    // The name is looked for without its dashes, so the message may spell the option with or
    // without them.
    EXPECT_TRUE(parseWords({"--bogus"}).message.contains(QStringLiteral("bogus")));
}

TEST(CommandLine, UsageNamesEveryOptionAndVersionIsTheProjects) {
    const QString usage = commandline::usage();
    // FOLDER and "Exit status" are no options, but the usage text has to carry them too.
    for (const char* option : {"FOLDER", "--user-folder", "--help", "--version", "Exit status"})
        EXPECT_TRUE(usage.contains(QLatin1String(option))) << option;
    // The two literals are joined at compile time, so STARVIEW_VERSION has to be defined as a
    // quoted string.
    EXPECT_EQ(commandline::versionLine(), QStringLiteral("starview3d " STARVIEW_VERSION));
    // This holds the version to three numbers: a project version of 1.2 would pass the comparison
    // above and fail here.
    EXPECT_TRUE(
        commandline::versionLine().contains(QRegularExpression("^starview3d \\d+\\.\\d+\\.\\d+$")));
}

// enterFolder returns the message for the user, and an empty one means that the folder was
// entered.
TEST(CommandLine, EnterFolderMakesItCurrentAndRefusesWhatIsNoFolder) {
    TempFolder folder;
    fs::create_directory("stars");
    writeFileBytes("plain.txt", "x");

    EXPECT_TRUE(commandline::enterFolder(QStringLiteral("nowhere")).contains("nowhere"));
    EXPECT_TRUE(commandline::enterFolder(QStringLiteral("plain.txt")).contains("not a folder"));
    // A refused folder must leave the process where it stood, since later relative names depend on
    // it.
    EXPECT_EQ(fs::current_path(), folder.path());
    // Nothing was made by the failed attempts.
    EXPECT_FALSE(fs::exists("nowhere"));

    EXPECT_TRUE(commandline::enterFolder(QStringLiteral("stars")).isEmpty());
    EXPECT_EQ(fs::current_path(), folder.path() / "stars");
}

// Both values come in as arguments, so the result does not hang on the environment of the test
// run. The second row shows that a trailing slash is not doubled.
TEST(UserFolder, LocationFollowsXdgDataHomeWhenItIsAbsolute) {
    EXPECT_EQ(userfolder::location("/data/me", "/home/me"), "/data/me/starview3d");
    EXPECT_EQ(userfolder::location("/data/me/", "/home/me"), "/data/me/starview3d");
    EXPECT_EQ(userfolder::location("", "/home/me"), "/home/me/.local/share/starview3d");
    // A relative value is not valid for XDG_DATA_HOME and is ignored.
    EXPECT_EQ(userfolder::location("data", "/home/me"), "/home/me/.local/share/starview3d");
}

namespace {

// An installed layout in a temporary folder: sample files and a converter script that notes its
// arguments and writes its -o file, or fails.
struct Installed {
    // The files are written relative to the current folder, while the sources are made absolute.
    // The script is named here but not written, so until converter is called the installation has
    // no converter.
    Installed() {
        fs::create_directories("share");
        writeFileBytes("share/StarData.txt", "1\tα\tCanis Major\tSirius\n");
        writeFileBytes("share/Stella.txt", "0\t \tmarker\n");
        writeFileBytes("stars.dat", "# star list\n");
        sources = {q(fs::absolute("share")), q(fs::absolute("convert.sh")),
                   q(fs::absolute("stars.dat"))};
    }
    // Replaces any earlier script, so a test can change the converter between two starts. The
    // owner's execute bit is needed because the script is started as a program.
    void converter(const std::string& body) {
        writeFileBytes("convert.sh", "#!/bin/sh\n" + body);
        fs::permissions("convert.sh", fs::perms::owner_all);
    }
    userfolder::Sources sources;
};

// The script's arguments are --header, -o, the target and the list, so "$3" is the target. The
// arguments are noted one to a line beside the script, not in the made folder, so the note does
// not upset the checks of that folder.
const char* const kWritingConverter =
    "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n"
    "printf 'converted\\n' > \"$3\"\n";

}  // namespace

TEST(UserFolder, FirstStartMakesItWithTheSamplesAndTheConvertedList) {
    TempFolder temp;
    Installed installed;
    installed.converter(kWritingConverter);
    // None of the parents exists yet, so prepare has to make home, .local and share as well.
    const QString folder = q(temp.path() / "home/.local/share/starview3d");

    const userfolder::Outcome outcome = userfolder::prepare(folder, installed.sources);
    ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.made);
    const fs::path made = temp.path() / "home/.local/share/starview3d";
    EXPECT_EQ(readFileBytes(made / "StarData.txt"), readFileBytes("share/StarData.txt"));
    EXPECT_EQ(readFileBytes(made / "Stella.txt"), readFileBytes("share/Stella.txt"));
    EXPECT_EQ(readFileBytes(made / userfolder::kConvertedList), "converted\n");
    // The converter got a fixed argument list: a header, the target, the list.
    const std::string staged = readFileBytes("arguments");
    // "--header" with its newline is 9 characters and "-o" with its newline is 3, which makes the
    // 12 compared.
    EXPECT_EQ(staged.substr(0, 12), "--header\n-o\n");
    // The end of the note is cut off by the length of the list's path plus one for the newline.
    // The target between the two parts is left unchecked.
    EXPECT_EQ(staged.substr(staged.size() - fs::absolute("stars.dat").string().size() - 1),
              fs::absolute("stars.dat").string() + "\n");
    // Nothing but the folder itself is left beside it.
    std::size_t entries = 0;
    // Hidden entries are counted too, so a staging folder left behind would make this 2.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(made.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// The folder is entered and written by its user, who is no root: its mode is what the umask
// leaves of 0777, search bits included, and with root's overrides dropped the samples open
// and a work file can be made in it.
TEST(UserFolder, TheMadeFolderOpensForItsUserAsTheUmaskAllows) {
    // The masks should give 0755, 0700, 0775 and 0777 in turn.
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002), mode_t(0)}) {
        // The mask is printed in decimal, so 022 shows up in a failure as "umask 18".
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempFolder temp;
        // The umask belongs to the whole process. It is put back straight after prepare, before an
        // ASSERT can leave the test and let the mask leak into the tests that follow.
        const mode_t previous = ::umask(mask);
        Installed installed;
        installed.converter(kWritingConverter);
        const fs::path made = temp.path() / "home/.local/share/starview3d";
        const userfolder::Outcome outcome = userfolder::prepare(q(made), installed.sources);
        ::umask(previous);
        ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        // 07777 also takes in the set-user, set-group and sticky bits, so these must be clear as
        // well.
        EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask);

        // Made after prepare has finished and kept to the end of this pass, so that it covers the
        // reads and the write below but not the making of the folder.
        const PermissionsBind bind;
        if (!bind.works()) continue;  // root that keeps its overrides: the bits above must do
        EXPECT_EQ(readFileBytes(made / "StarData.txt"), readFileBytes("share/StarData.txt"));
        std::size_t entries = 0;
        std::error_code error;
        // With the error_code forms a folder that may not be opened or read ends the loop and
        // fails the check below with the system's text, instead of throwing out of the test.
        for (fs::directory_iterator it(made, error), end; !error && it != end; it.increment(error))
            ++entries;
        EXPECT_FALSE(error) << error.message();
        // The two sample files, the converted list and the note that the list was made.
        EXPECT_EQ(entries, 4u);
        // Making a new file needs both the write and the search bit of the folder, which reading
        // the samples does not show.
        writeFileBytes(made / "tmpData.tmp", "work\r\n");
        EXPECT_EQ(readFileBytes(made / "tmpData.tmp"), "work\r\n");
    }
}

TEST(UserFolder, LaterStartLeavesEveryFileAsItIs) {
    TempFolder temp;
    Installed installed;
    installed.converter(kWritingConverter);
    const QString folder = q(temp.path() / "user");
    ASSERT_TRUE(userfolder::prepare(folder, installed.sources).ok);

    // One file is edited, one sample removed and the converted list removed: a later start must
    // not undo any of the three.
    writeFileBytes("user/StarData.txt", "my own edit\n");
    fs::remove("user/Stella.txt");
    fs::remove("user/" + std::string(userfolder::kConvertedList));
    const userfolder::Outcome again = userfolder::prepare(folder, installed.sources);
    EXPECT_TRUE(again.ok);
    // The folder was there already, so the start succeeds without claiming to have made it.
    EXPECT_FALSE(again.made);
    EXPECT_EQ(readFileBytes("user/StarData.txt"), "my own edit\n");
    EXPECT_FALSE(fs::exists("user/Stella.txt"));
    EXPECT_FALSE(fs::exists("user/" + std::string(userfolder::kConvertedList)));
}

TEST(UserFolder, MissingOrFailingConverterLeavesOnlyItsListOut) {
    struct Row {
        const char* label;
        const char* converter;  // script body, or nullptr for no converter at all
    };
    // Both failing scripts write half a list first, so the output has to be judged by how the
    // converter ended, not by whether a file exists. The last one kills its own shell and so ends
    // by a signal, without an exit status.
    const Row rows[] = {
        {"absent", nullptr},
        {"fails after writing", "printf 'half' > \"$3\"\nexit 2\n"},
        {"killed", "printf 'half' > \"$3\"\nkill -9 $$\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempFolder temp;
        Installed installed;
        if (row.converter) installed.converter(row.converter);
        const userfolder::Outcome outcome =
            userfolder::prepare(q(temp.path() / "user"), installed.sources);
        // The converted list is an extra: without it the folder is still made and the start goes
        // on.
        EXPECT_TRUE(outcome.ok) << outcome.message.toStdString();
        EXPECT_TRUE(fs::exists("user/StarData.txt"));
        EXPECT_TRUE(fs::exists("user/Stella.txt"));
        EXPECT_FALSE(fs::exists("user/" + std::string(userfolder::kConvertedList)));
    }
}

TEST(UserFolder, NoStarListMeansNoConversion) {
    TempFolder temp;
    Installed installed;
    installed.converter(kWritingConverter);
    installed.sources.starList = q(temp.path() / "no-such-list.dat");
    ASSERT_TRUE(userfolder::prepare(q(temp.path() / "user"), installed.sources).ok);
    // The script writes this note whenever it runs, so its absence shows that the converter was
    // not started at all.
    EXPECT_FALSE(fs::exists("arguments"));
    EXPECT_FALSE(fs::exists("user/" + std::string(userfolder::kConvertedList)));
}

TEST(UserFolder, FolderThatCannotBeMadeGivesTheSystemsReason) {
    TempFolder temp;
    Installed installed;
    writeFileBytes("file", "x");
    struct Row {
        const char* label;
        fs::path folder;
        const char* reason;
    };
    // The texts are the C library's for ENOTDIR and EEXIST. In the first row a parent of the
    // folder is a plain file, in the second the folder's own name is taken by one.
    const Row rows[] = {
        {"parent is a file", temp.path() / "file/starview3d", "Not a directory"},
        {"folder is a file", temp.path() / "file", "File exists"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const userfolder::Outcome outcome = userfolder::prepare(q(row.folder), installed.sources);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.message.contains(QLatin1String(row.reason)))
            << outcome.message.toStdString();
        // The file in the way must keep its content; prepare may not replace it to make room.
        EXPECT_EQ(readFileBytes("file"), "x");
    }
}

TEST(UserFolder, MissingSampleLeavesNoHalfMadeFolder) {
    TempFolder temp;
    Installed installed;
    fs::remove("share/Stella.txt");
    const userfolder::Outcome outcome =
        userfolder::prepare(q(temp.path() / "user"), installed.sources);
    EXPECT_FALSE(outcome.ok);
    // The message has to name the sample as well as give the reason, as the reason alone would not
    // say which file is absent.
    EXPECT_TRUE(outcome.message.contains(QLatin1String("Stella.txt")));
    EXPECT_TRUE(outcome.message.contains(QLatin1String("No such file")));
    // Neither the folder nor its staging copy is left, so the next start tries again.
    std::size_t entries = 0;
    // Each comparison adds 0 or 1, so what Installed put here, such as share and stars.dat, does
    // not count.
    for (const auto& entry : fs::directory_iterator(temp.path()))
        entries += entry.path().filename().string().find("starview3d") != std::string::npos ||
                   entry.path().filename() == "user";
    EXPECT_EQ(entries, 0u);
}

#ifdef STARVIEW_CONVERTER
namespace {

// The real converter, run by a script: under "ulimit -f 0" every write fails as on a full disk.
void realConverter(Installed& installed, bool diskFull) {
    // exec puts the converter in the shell's place, so its own exit status or signal is what
    // prepare sees. The limit is set before that and is inherited. The single quotes keep a path
    // with spaces in one piece.
    installed.converter(std::string(diskFull ? "ulimit -f 0\n" : "") + "exec '" +
                        STARVIEW_CONVERTER + "' \"$@\"\n");
    writeFileBytes("stars.dat", readFileBytes(testDataPath("hipparcos_stars.dat")));
}

// What the converter writes from the list when nothing stands in its way.
std::string convertedDirectly() {
    // Reads stars.dat from the current folder, so realConverter must have run first. The options
    // are those prepare passes, which makes the two outputs comparable byte for byte.
    const std::string command =
        std::string("'") + STARVIEW_CONVERTER + "' --header -o direct.txt stars.dat 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return readFileBytes("direct.txt");
}

}  // namespace

TEST(UserFolder, TheListIsMadeAgainAfterAFailedFirstStart) {
    TempFolder temp;
    Installed installed;
    realConverter(installed, true);
    const QString folder = q(temp.path() / "user");
    const std::string list = "user/" + std::string(userfolder::kConvertedList);
    const std::string marker = "user/" + std::string(userfolder::kConvertedMarker);

    // The first start: the folder is made, the list cannot be written; one notice says why.
    const userfolder::Outcome first = userfolder::prepare(folder, installed.sources);
    ASSERT_TRUE(first.ok) << first.message.toStdString();
    EXPECT_TRUE(first.made);
    EXPECT_TRUE(first.notice.contains(QLatin1String(userfolder::kConvertedList)));
    // The thread checker's runtime in the converter meets the file-size limit before the
    // converter does and ends it by the signal: the notice then gives no system's reason.
#ifndef __SANITIZE_THREAD__
    const bool ownReason = true;
#else
    const bool ownReason = false;
#endif
    if (ownReason) {
        // This is the system's text for EFBIG, the error of a write beyond the file-size limit.
        EXPECT_TRUE(first.notice.contains(QLatin1String("File too large")))
            << first.notice.toStdString();
    }
    EXPECT_TRUE(first.notice.contains(QLatin1String("tries again")));
    EXPECT_FALSE(fs::exists(list));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::exists("user/StarData.txt"));

    // Still full: the same notice again, nothing else changes.
    const userfolder::Outcome second = userfolder::prepare(folder, installed.sources);
    EXPECT_TRUE(second.ok);
    EXPECT_FALSE(second.made);
    EXPECT_TRUE(second.notice.contains(QLatin1String(userfolder::kConvertedList)));
    if (ownReason) {
        EXPECT_TRUE(second.notice.contains(QLatin1String("File too large")));
    }
    EXPECT_FALSE(fs::exists(list));

    // Room again: the next start makes it.
    realConverter(installed, false);
    // Edited before the list is made up for, to show that the late conversion touches no sample.
    writeFileBytes("user/StarData.txt", "my own edit\n");
    const userfolder::Outcome third = userfolder::prepare(folder, installed.sources);
    EXPECT_TRUE(third.ok);
    EXPECT_TRUE(third.notice.isEmpty()) << third.notice.toStdString();
    ASSERT_TRUE(fs::exists(list));
    EXPECT_EQ(readFileBytes(list), convertedDirectly());
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(readFileBytes("user/StarData.txt"), "my own edit\n");

    // Removed by the user, it stays removed.
    fs::remove(list);
    // The marker is still there although the list is gone, and that tells a list the user removed
    // from one that was never made.
    const userfolder::Outcome fourth = userfolder::prepare(folder, installed.sources);
    EXPECT_TRUE(fourth.notice.isEmpty());
    EXPECT_FALSE(fs::exists(list));
}
#endif

TEST(UserFolder, AStarListInstalledLaterIsConvertedAtTheNextStart) {
    TempFolder temp;
    Installed installed;
    installed.converter(kWritingConverter);
    // The real path is kept aside so that putting it back later acts as the installation of the
    // list.
    const QString list = installed.sources.starList;
    installed.sources.starList = q(temp.path() / "not-yet.dat");
    const QString folder = q(temp.path() / "user");
    const userfolder::Outcome first = userfolder::prepare(folder, installed.sources);
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(first.notice.isEmpty());  // no list to convert is nothing to tell
    EXPECT_FALSE(fs::exists("user/" + std::string(userfolder::kConvertedList)));

    installed.sources.starList = list;  // kstars-data installed meanwhile
    const userfolder::Outcome second = userfolder::prepare(folder, installed.sources);
    EXPECT_TRUE(second.ok);
    EXPECT_TRUE(second.notice.isEmpty());
    // The first start had nothing to convert and must not have noted the list as made, or this
    // file would be missing.
    EXPECT_EQ(readFileBytes("user/" + std::string(userfolder::kConvertedList)), "converted\n");
    EXPECT_TRUE(fs::exists("user/" + std::string(userfolder::kConvertedMarker)));
}

TEST(UserFolder, AListFromBeforeTheMarkerCountsAsMade) {
    TempFolder temp;
    Installed installed;
    installed.converter(kWritingConverter);
    // The folder is made by hand with a list but no marker, so prepare meets it as one that exists
    // already.
    fs::create_directory("user");
    writeFileBytes("user/" + std::string(userfolder::kConvertedList), "older list\n");
    ASSERT_TRUE(userfolder::prepare(q(temp.path() / "user"), installed.sources).ok);
    EXPECT_EQ(readFileBytes("user/" + std::string(userfolder::kConvertedList)), "older list\n");
    EXPECT_FALSE(fs::exists("arguments"));  // not converted again
    // Finding the list is enough to write the marker, and because of that the removal below is
    // respected at the next start.
    EXPECT_TRUE(fs::exists("user/" + std::string(userfolder::kConvertedMarker)));
    fs::remove("user/" + std::string(userfolder::kConvertedList));
    ASSERT_TRUE(userfolder::prepare(q(temp.path() / "user"), installed.sources).ok);
    EXPECT_FALSE(fs::exists("user/" + std::string(userfolder::kConvertedList)));
}
