/*
 * Turns the program's arguments into a Choice and carries out the folder part of it. parse() works
 * on the list alone, without printing or exiting, so its result only says what to do: an action, a
 * kind of folder, a search text or a message. usage() and versionLine() supply texts to print, and
 * enterFolder() checks a folder and moves the process into it. Failures in parse() and
 * enterFolder() come back as text for the caller to report.
 */
#include "ui/command_line.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace commandline {

Choice parse(const QStringList& arguments) {
    QCommandLineParser parser;
    // Lets a single dash introduce a long name: -find TEXT means --find TEXT, not the letters f,
    // i, n and d.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption userFolder(QStringLiteral("user-folder"));
    const QCommandLineOption find(QStringLiteral("find"), QString(), QStringLiteral("TEXT"));
    const QCommandLineOption listMatches(QStringLiteral("list-matches"), QString(),
                                         QStringLiteral("TEXT"));
    parser.addOptions({help, version, userFolder, find, listMatches});

    Choice choice;
    // Overwrites an action set earlier, so a failure found after ListMatches was chosen still
    // comes back as Error.
    const auto fail = [&choice](const QString& message) {
        choice.action = Action::Error;
        choice.message = message;
        return choice;
    };
    // parse(), unlike process(), neither prints nor exits. An unknown option ends here, ahead of
    // the help test, so --help --bogus is an error.
    if (!parser.parse(arguments)) return fail(parser.errorText());
    // Help is tested before version and before the conflict checks: --help with two folders still
    // gives Help.
    if (parser.isSet(help)) {
        choice.action = Action::Help;
        return choice;
    }
    if (parser.isSet(version)) {
        choice.action = Action::Version;
        return choice;
    }
    const QStringList folders = parser.positionalArguments();
    if (folders.size() > 1) return fail(QStringLiteral("Only one folder can be given."));
    if (parser.isSet(find) && parser.isSet(listMatches))
        return fail(QStringLiteral("--find and --list-matches cannot be given together."));
    // The folder argument is still taken up below, so --list-matches Betel DIR gives ListMatches
    // with Folder::Given.
    if (parser.isSet(listMatches)) {
        if (parser.isSet(userFolder))
            return fail(QStringLiteral("--list-matches takes a folder, not --user-folder."));
        choice.action = Action::ListMatches;
        choice.find = parser.value(listMatches);
    } else if (parser.isSet(find)) {
        choice.find = parser.value(find);
    }
    // A null text means that neither option was given and passes; a given text of blanks alone is
    // refused.
    if (!choice.find.isNull() && choice.find.trimmed().isEmpty())
        return fail(QStringLiteral("The text to find is empty."));
    if (parser.isSet(userFolder)) {
        if (!folders.isEmpty())
            return fail(QStringLiteral("--user-folder and a folder cannot be given together."));
        choice.folder = Folder::User;
    } else if (!folders.isEmpty()) {
        if (folders.front().isEmpty()) return fail(QStringLiteral("The folder name is empty."));
        choice.folder = Folder::Given;
        choice.path = folders.front();
    }
    return choice;
}

// parse() gives its options no descriptions, so an option added or changed there needs its lines
// here too; the exit statuses repeat kUsageExit and kNoMatchExit.
QString usage() {
    return QStringLiteral(
        "Usage: starview3d [--find TEXT] [FOLDER | --user-folder]\n"
        "       starview3d --list-matches TEXT [FOLDER]\n"
        "Shows a star catalogue as a three-dimensional scene around the Earth, in two windows.\n"
        "\n"
        "The viewer reads StarData.txt (or StarData.csv) and Stella.txt in its working folder\n"
        "and writes EquCross.tmp, GlxCross.tmp and tmpData.tmp there. With no argument the\n"
        "working folder is the current folder.\n"
        "\n"
        "Arguments:\n"
        "  FOLDER          work in FOLDER instead of the current folder\n"
        "  --user-folder   work in the user's data folder, $XDG_DATA_HOME/starview3d\n"
        "                  (~/.local/share/starview3d when XDG_DATA_HOME is unset); the first\n"
        "                  start makes it with copies of the sample catalogue and marker\n"
        "                  file, and converts /usr/share/kstars/stars.dat (package\n"
        "                  kstars-data) into Hipparcos-126k.txt when it is installed\n"
        "  --find TEXT     start with the star that TEXT names best at the centre of the\n"
        "                  drawing and its details shown (Ctrl+F finds one in the windows)\n"
        "  --list-matches TEXT\n"
        "                  load the catalogue as a start does, print the stars that TEXT\n"
        "                  names, best first, at most 20, one a line: the catalogue's line\n"
        "                  number, a tab, the names, a tab, the magnitude, a tab, the\n"
        "                  distance in light years; no window is opened\n"
        "\n"
        "TEXT is a proper name or its beginning (Betel), a designation with the Greek letter\n"
        "in any spelling and the constellation by abbreviation, name or genitive (alp CMa,\n"
        "alpha Centauri, theta2 Eridani), a position name (J064508.9-164258), HIP 32349,\n"
        "or a Gaia designation or its number; case, blanks and accents do not matter.\n"
        "\n"
        "  -h, --help      show this help and end\n"
        "  -v, --version   show the version and end\n"
        "\n"
        "Exit status: 0 after \"Exit X\"; 1 after a fatal message (no catalogue, a folder\n"
        "that cannot be made); 2 for a wrong command line or a FOLDER that cannot be used.\n"
        "--list-matches: 0 when stars match, 1 when none does, 2 for a bad folder or\n"
        "catalogue.\n"
        "See also starview_convert(1), which converts real star lists for the viewer.\n");
}

// STARVIEW_VERSION has to be a string literal macro, since it is joined to the name at compile
// time.
QString versionLine() { return QStringLiteral("starview3d " STARVIEW_VERSION); }

QString enterFolder(const QString& folder) {
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    // With an error code, status() reports a failure instead of throwing. It follows links, so a
    // link to a folder is accepted and a dangling one counts as missing.
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        return QStringLiteral("starview3d: there is no folder \"%1\".").arg(folder);
    if (!std::filesystem::is_directory(status))
        return QStringLiteral("starview3d: \"%1\" is not a folder.").arg(folder);
    // This changes the folder of the whole process: relative file names opened afterwards resolve
    // here.
    if (::chdir(path.c_str()) != 0)
        return QStringLiteral("starview3d: cannot work in \"%1\": %2.")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    // An empty message means success.
    return {};
}

}  // namespace commandline
