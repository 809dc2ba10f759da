#pragma once

#include <QString>
#include <QStringList>

// The command line of starview3d, read before the toolkit makes any window, so that --help,
// --version and a wrong argument work without a display.
namespace commandline {

enum class Action {
    Start,        // start the viewer in the folder chosen below
    ListMatches,  // print the stars that `find` names in the folder's catalogue, no window
    Help,         // print usage() on standard output, exit 0
    Version,      // print versionLine() on standard output, exit 0
    Error         // print message and usage() on standard error, exit 2
};

enum class Folder {
    Current,  // no argument: the current folder, as always
    Given,    // FOLDER: that folder
    User      // --user-folder: the user's data folder
};

struct Choice {
    Action action = Action::Start;
    Folder folder = Folder::Current;
    QString path;     // the FOLDER argument
    QString find;     // --find TEXT or --list-matches TEXT; null when not given
    QString message;  // what is wrong with the command line
};

// arguments as QCoreApplication::arguments() gives them, the program's name first.
Choice parse(const QStringList& arguments);

QString usage();
QString versionLine();

// Exit status of a command line that cannot be followed (unknown option, bad FOLDER).
constexpr int kUsageExit = 2;
// Exit status of --list-matches when no star matches.
constexpr int kNoMatchExit = 1;

// Makes FOLDER the process's current folder. On failure returns the message for standard
// error (the folder does not exist, is not a folder, or cannot be entered) and writes nothing.
QString enterFolder(const QString& folder);

}  // namespace commandline
