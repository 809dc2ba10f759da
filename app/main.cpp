#include <QApplication>

#include "ui/control_window.h"
#include "ui/platform_choice.h"
#include "ui/program_lifetime.h"
#include "ui/qt_message_sink.h"

int main(int argc, char* argv[]) {
    // On a Wayland session the two windows could not be placed side by side: run on X11 there
    // when the session has an X server and the user chose nothing else.
    platformchoice::applyToProcess();
    QApplication app(argc, argv);
    // One widget style on every desktop, so the controls and their texts look and fit the same.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The program ends when both windows are unloaded, which the windows track themselves
    // (a window closed by its frame leaves the other one running).
    app.setQuitOnLastWindowClosed(false);

    QtMessageSink messages;
    ProgramLifetime lifetime;
    Velquist_FRM control(messages, lifetime);
    control.startUp();
    // A missing catalogue or a failed entry ends the program during the load, before the
    // event loop runs.
    if (lifetime.ended()) return lifetime.exitCode();
    return app.exec();
}
