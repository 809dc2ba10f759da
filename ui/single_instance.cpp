#include "ui/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {

// A later start waits this long for the running program to take its request; a program busy
// loading takes it when it is done, and the later start ends either way.
constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 3000;
// A request is one short line; anything longer is not one of ours.
constexpr qsizetype kLongestRequest = 64 * 1024;

const QByteArray kRaise = QByteArrayLiteral("raise");
const QByteArray kFind = QByteArrayLiteral("find ");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");

// The folder as the system resolves it: the same folder reached through a link or another
// spelling gives the same name. A folder that does not exist yet is resolved through its
// nearest existing parent.
QString resolved(const QString& folder) {
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    QString rest;
    while (!path.isEmpty()) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty()) return QDir::cleanPath(canonical + rest);
        const int slash = int(path.lastIndexOf(QLatin1Char('/')));
        if (slash <= 0) break;
        rest.prepend(path.mid(slash));
        path.truncate(slash);
    }
    return QDir::cleanPath(path + rest);
}

QString socketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        const QFileInfo info(runtime);
        if (info.isDir() && info.isWritable()) return runtime;
    }
    return QDir::tempPath();
}

bool sameUser(qintptr descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), name_(serverName(folder)) {
    connect(this, &SingleInstance::raiseRequested, this, &SingleInstance::bringWindowsToFront);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& folder) {
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(resolved(folder)), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    return socketFolder() + QStringLiteral("/starview3d-%1-%2")
                                .arg(QString::number(::getuid()), QString::fromLatin1(hash));
}

QString SingleInstance::findTextOf(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == QLatin1String("--")) break;
        if (word == QLatin1String("--find") || word == QLatin1String("-find"))
            return i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (word.startsWith(QLatin1String("--find="))) return word.mid(int(qstrlen("--find=")));
    }
    return {};
}

bool SingleInstance::handOver(const QString& findText) {
    const QByteArray request =
        (findText.isEmpty() ? kRaise : kFind + findText.toUtf8().toPercentEncoding()) + '\n';
    const auto ask = [&] {
        QLocalSocket socket;
        socket.connectToServer(name_);
        if (!socket.waitForConnected(kConnectMs)) return false;
        // Only a program of this user counts: a name in the shared temporary folder could have
        // been taken by someone else.
        if (!sameUser(socket.socketDescriptor())) return false;
        socket.write(request);
        if (!socket.waitForBytesWritten(kConnectMs)) return false;
        // The request stays readable for the running program after this start has ended.
        socket.waitForReadyRead(kAnswerMs);
        socket.disconnectFromServer();
        return true;
    };
    if (ask()) return true;

    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) serve(socket);
    });
    if (server_->listen(name_)) return false;
    if (server_->serverError() == QAbstractSocket::AddressInUseError) {
        // Another start may have begun listening meanwhile; if nobody answers, the name was left
        // behind by a program that ended without removing it.
        if (ask()) return true;
        QLocalServer::removeServer(name_);
        if (server_->listen(name_)) return false;
    }
    delete server_;
    server_ = nullptr;
    return false;
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

void SingleInstance::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto read = [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kLongestRequest) socket->abort();
            return;
        }
        const QByteArray line = socket->readLine(kLongestRequest).trimmed();
        socket->write(kAnswer);
        socket->flush();
        socket->disconnectFromServer();
        if (line == kRaise) {
            emit raiseRequested();
        } else if (line.startsWith(kFind)) {
            emit raiseRequested();
            emit findRequested(
                QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(kFind.size()))));
        }
    };
    connect(socket, &QLocalSocket::readyRead, socket, read);
    // What arrived before the connection was taken (a start that has ended meanwhile).
    if (socket->bytesAvailable() > 0) read();
}

void SingleInstance::bringWindowsToFront() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
    }
}
