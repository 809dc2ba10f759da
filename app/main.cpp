#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstdio>

#include "ui/app_identity.h"
#include "ui/command_line.h"
#include "ui/control_window.h"
#include "ui/match_listing.h"
#include "ui/platform_choice.h"
#include "ui/program_lifetime.h"
#include "ui/qt_message_sink.h"
#include "ui/single_instance.h"
#include "ui/user_folder.h"

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The installed sample files, relative to the installed program.
QString sampleFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" STARVIEW_SAMPLE_FOLDER));
}

}  // namespace

int main(int argc, char* argv[]) {
    // The command line is read before the toolkit starts, so that it needs no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
    const commandline::Choice choice = commandline::parse(arguments);
    switch (choice.action) {
        case commandline::Action::Help:
            print(stdout, commandline::usage());
            return 0;
        case commandline::Action::Version:
            print(stdout, commandline::versionLine() + QLatin1Char('\n'));
            return 0;
        case commandline::Action::Error:
            print(stderr,
                  QStringLiteral("starview3d: %1\n\n").arg(choice.message) + commandline::usage());
            return commandline::kUsageExit;
        case commandline::Action::Start:
        case commandline::Action::ListMatches:
            break;
    }
    if (choice.folder == commandline::Folder::Given) {
        const QString problem = commandline::enterFolder(choice.path);
        if (!problem.isEmpty()) {
            print(stderr, problem + QLatin1Char('\n'));
            return commandline::kUsageExit;
        }
    }
    // The listing needs no display: it ends before the toolkit starts.
    if (choice.action == commandline::Action::ListMatches)
        return matchlisting::listMatches(choice.find, stdout, stderr);

    // On a Wayland session the two windows could not be placed side by side: run on X11 there
    // when the session has an X server and the user chose nothing else.
    platformchoice::applyToProcess();
    // The toolkit sees only the program's name: the arguments were ours.
    int toolkitArgc = 1;
    QApplication app(toolkitArgc, argv);
    // One widget style on every desktop, so the controls and their texts look and fit the same.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The program ends when both windows are unloaded, which the windows track themselves
    // (a window closed by its frame leaves the other one running).
    app.setQuitOnLastWindowClosed(false);
    appidentity::apply(app);

    const QString userFolder =
        choice.folder == commandline::Folder::User
            ? userfolder::location(qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath())
            : QString();
    // One program per folder: a start in a folder where the program already runs brings that
    // one to the front (with the text of --find) and ends.
    SingleInstance instance(userFolder.isEmpty() ? QDir::currentPath() : userFolder);
    if (instance.handOver(choice.find)) return 0;

    QtMessageSink messages;
    if (choice.folder == commandline::Folder::User) {
        const QString& folder = userFolder;
        const userfolder::Outcome outcome = userfolder::prepare(
            folder, {sampleFolder(),
                     QCoreApplication::applicationDirPath() + QStringLiteral("/starview_convert"),
                     QStringLiteral("/usr/share/kstars/stars.dat")});
        if (!outcome.ok) {
            messages.showMessage(outcome.message.toStdString());
            return 1;
        }
        const QString problem = commandline::enterFolder(folder);
        if (!problem.isEmpty()) {
            messages.showMessage(problem.toStdString());
            return 1;
        }
        // The star list could not be made: said once, and the viewer starts without it.
        if (!outcome.notice.isEmpty()) messages.showMessage(outcome.notice.toStdString());
    }

    ProgramLifetime lifetime;
    Velquist_FRM control(messages, lifetime);
    control.startUp();
    // A missing catalogue or a failed entry ends the program during the load, before the
    // event loop runs.
    if (lifetime.ended()) return lifetime.exitCode();
    if (!choice.find.isNull()) control.findWhenReady(choice.find);
    // A later start in this folder with --find passes its text on: found here, as ours is.
    QObject::connect(&instance, &SingleInstance::findRequested, &control,
                     [&control](const QString& text) { control.findWhenReady(text); });
    return app.exec();
}
