#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One program per working folder: the first start in a folder listens on a local socket named
// after the folder (and the user); a later start in the same folder asks it to bring its windows
// to the front, passes on the text of --find, and ends. A name left behind by a program that
// crashed is taken over. Starts in other folders do not meet.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // folder: the working folder this start is about to use (need not exist yet).
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands the start over to a program already running in the folder: true when one took the
    // request (this start then ends with status 0). Otherwise this program becomes the folder's
    // program, reached by later starts, and false is returned (also when the name cannot be
    // listened on: the program then runs on its own, as without this channel).
    bool handOver(const QString& findText = {});

    // True while this program answers later starts in its folder.
    bool isListening() const;

    // The socket's name (a path) for a folder: in $XDG_RUNTIME_DIR (the user's own) or else the
    // temporary folder, with the user's id and a hash of the folder's resolved path.
    static QString serverName(const QString& folder);

    // The text after --find (or of --find=TEXT) in a command line, or nothing.
    static QString findTextOf(const QStringList& arguments);

    // Brings every shown top-level window of the program to the front, out of a minimised state.
    static void bringWindowsToFront();

signals:
    // A later start in this folder asks for the windows (connected to bringWindowsToFront by
    // default).
    void raiseRequested();
    // A later start was given --find TEXT: the text to find, after raiseRequested.
    void findRequested(const QString& text);

private:
    void serve(QLocalSocket* socket);

    QString name_;
    QLocalServer* server_ = nullptr;
};
