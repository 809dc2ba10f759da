#include <QApplication>

#include "ui/control_window.h"
#include "ui/program_lifetime.h"
#include "ui/qt_message_sink.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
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
