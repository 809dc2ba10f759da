// One program per folder: a second start in the same folder brings the first to the front and
// ends; in another folder a second program runs.

#include "ui/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The overload with an error code does not throw: a name that is absent or cannot be examined
// counts as no socket, so this can be polled while a program starts.
bool socketExists(const QString& name) {
    std::error_code error;
    return fs::is_socket(fs::path(name.toStdString()), error);
}

// serverName() gives the path of the socket under which a folder's program listens. Two starts
// meet when they work out the same name, so the spellings of one folder have to lead to one name,
// and different folders to different ones.
TEST(SingleInstance, TheNameFollowsTheFolderNotItsSpelling) {
    TempFolder temp;
    fs::create_directories("stars/deep");
    fs::create_directory("other");
    fs::create_directory_symlink(temp.path() / "stars", "link");
    const QString name = SingleInstance::serverName(q(temp.path() / "stars"));
    struct Row {
        const char* label;
        fs::path folder;
        bool same;
    };
    // The plain "stars" resolves against the current folder, which TempFolder sets to its own;
    // stars/deep/.. is stars again.
    const Row rows[] = {
        {"relative", "stars", true},
        {"trailing slash and dot", temp.path() / "stars/./", true},
        {"through a link", temp.path() / "link", true},
        {"up and down again", temp.path() / "stars/deep/..", true},
        {"another folder", temp.path() / "other", false},
        {"a folder inside", temp.path() / "stars/deep", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(SingleInstance::serverName(q(row.folder)) == name, row.same);
    }
    // A folder not made yet (the first start's user folder), through a link to its parent.
    EXPECT_EQ(SingleInstance::serverName(q(temp.path() / "link/new")),
              SingleInstance::serverName(q(temp.path() / "stars/new")));
    // The user's id is part of it: another user's program is not this one's.
    EXPECT_TRUE(
        QFileInfo(name).fileName().startsWith(QStringLiteral("starview3d-%1-").arg(::getuid())));
}

TEST(SingleInstance, FindTextIsTakenFromTheCommandLine) {
    struct Row {
        QStringList arguments;
        const char* text;
    };
    // The value may follow as the next argument or after an equals sign, with another option
    // before it or a folder behind it. A --find with nothing after it gives an empty text, and
    // after -- it is a plain argument.
    const Row rows[] = {
        {{"starview3d"}, ""},
        {{"starview3d", "--find", "Sirius"}, "Sirius"},
        {{"starview3d", "--find=alpha Centauri", "/stars"}, "alpha Centauri"},
        {{"starview3d", "--user-folder", "--find", "Vega"}, "Vega"},
        {{"starview3d", "--find"}, ""},
        {{"starview3d", "--", "--find", "x"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        EXPECT_EQ(SingleInstance::findTextOf(row.arguments), QString::fromUtf8(row.text));
    }
}

TEST(SingleInstance, ASecondStartInTheFolderReachesTheFirstWithItsFindText) {
    TempFolder temp;
    // handOver() looks for a program already listening under the folder's name. It returns true
    // when one took the request; otherwise it returns false and this instance listens itself,
    // which has to happen before the second start asks.
    SingleInstance first(q(temp.path()));
    ASSERT_FALSE(first.handOver());  // nobody there yet: this one listens
    ASSERT_TRUE(first.isListening());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QSignalSpy found(&first, &SingleInstance::findRequested);

    // The empty text asks for a raise alone. The next one has a non-ASCII letter and a line break,
    // to show that the text arrives whole.
    for (const char* text : {"", "α Centauri\nsecond line", "Sirius"}) {
        SCOPED_TRACE(text);
        raised.clear();
        found.clear();
        bool handedOver = false;
        // The second start blocks while it asks; the first answers from its event loop.
        std::thread second([&] {
            // Made inside the thread because a QObject belongs to the thread that creates it, and
            // the request is sent from there.
            SingleInstance later(q(temp.path()));
            handedOver = later.handOver(QString::fromUtf8(text));
        });
        // Joined before any check: a failed one must not leave the thread running.
        const bool reached = QTest::qWaitFor([&] { return raised.count() == 1; }, 5000);
        second.join();
        ASSERT_TRUE(reached);
        EXPECT_TRUE(handedOver);
        if (*text) {
            // findRequested has no wait of its own: it must have come by the time the wait for
            // raiseRequested is over.
            ASSERT_EQ(found.count(), 1);
            EXPECT_EQ(found.at(0).at(0).toString(), QString::fromUtf8(text));
        } else {
            EXPECT_EQ(found.count(), 0);
        }
    }
}

TEST(SingleInstance, AnotherFolderHasAProgramOfItsOwn) {
    TempFolder temp;
    fs::create_directory("a");
    fs::create_directory("b");
    SingleInstance first(q(temp.path() / "a"));
    ASSERT_FALSE(first.handOver());
    // The first instance still listens here, in the same process and for the same user; the folder
    // alone keeps the two apart.
    SingleInstance other(q(temp.path() / "b"));
    EXPECT_FALSE(other.handOver());
    EXPECT_TRUE(other.isListening());
}

TEST(SingleInstance, ANameLeftBehindByACrashIsTakenOver) {
    TempFolder temp;
    const QString name = SingleInstance::serverName(q(temp.path()));
    // A socket file that nobody listens on any more, as a killed program leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
    // The path is copied without a terminating zero. The zeroed address and the strict length
    // check above leave at least one zero byte after it.
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // close() does not remove the file of a bound socket. Without that file there would be nothing
    // to take over.
    ASSERT_TRUE(socketExists(name));

    SingleInstance start(q(temp.path()));
    // The file exists but nobody accepts a connection there, so this start must count as the first
    // one.
    EXPECT_FALSE(start.handOver());
    EXPECT_TRUE(start.isListening());
    // And it is really reached now.
    bool handedOver = false;
    std::thread second([&] { handedOver = SingleInstance(q(temp.path())).handOver(); });
    // The spy may be made after the thread starts: the answer comes from this thread's event loop,
    // which first runs in the wait below, so no signal can come earlier.
    QSignalSpy raised(&start, &SingleInstance::raiseRequested);
    const bool reached = QTest::qWaitFor([&] { return raised.count() == 1; }, 5000);
    second.join();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(handedOver);
}

TEST(SingleInstance, RaisingBringsMinimisedWindowsBack) {
    TempFolder temp;
    putFixtureScene();
    UiProgram program;
    program.start();
    ASSERT_FALSE(program.lifetime.ended());
    // The test makes no connection between this instance and the program: the raise has to reach
    // the windows without its help.
    SingleInstance first(q(temp.path()));
    ASSERT_FALSE(first.handOver());
    program.control->showMinimized();
    program.display().showMinimized();
    // Shows that the platform really minimises; otherwise the checks after the raise could pass
    // without it.
    ASSERT_TRUE(program.control->isMinimized());

    std::thread second([&] { SingleInstance(q(temp.path())).handOver(); });
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    const bool reached = QTest::qWaitFor([&] { return raised.count() == 1; }, 5000);
    second.join();
    ASSERT_TRUE(reached);
    EXPECT_FALSE(program.control->isMinimized());
    EXPECT_FALSE(program.display().isMinimized());
    EXPECT_TRUE(program.control->isVisible());
    EXPECT_TRUE(program.display().isVisible());
}

#ifdef STARVIEW_VIEWER
// The program itself, started in a folder with the sample scene.
struct Started {
    explicit Started(const fs::path& folder) : name(SingleInstance::serverName(q(folder))) {
        process.setWorkingDirectory(q(folder));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program run without a display; the rest of the
        // environment is passed on as it is.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(STARVIEW_VIEWER));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
    }
    ~Started() {
        // A program that ended by itself is left alone, name included: a second start shares its
        // name with the first, and removing it would cut off the one still running.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            // A killed program leaves its name behind; the temporary folder need not keep it.
            QLocalServer::removeServer(name);
        }
    }
    QString name;
    QProcess process;
};

TEST(SingleInstance, TheSecondStartOfTheProgramEndsAndTheFirstRunsOn) {
    TempFolder temp;
    fs::create_directory("one");
    fs::create_directory("two");
    for (const char* folder : {"one", "two"}) {
        writeFileBytes(fs::path(folder) / "StarData.txt",
                       readFileBytes(testDataPath("ui_stars.txt")));
        writeFileBytes(fs::path(folder) / "Stella.txt",
                       readFileBytes(testDataPath("ui_stella.txt")));
    }
    Started first(temp.path() / "one");
    ASSERT_TRUE(first.process.waitForStarted());
    const qint64 pid = first.process.processId();
    const QString name = SingleInstance::serverName(q(temp.path() / "one"));
    // waitForStarted() tells only that the process was launched. The second start has to wait for
    // the socket, or it could find nobody listening and stay as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return socketExists(name); }, 10000));

    Started second(temp.path() / "one");
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(first.process.state(), QProcess::Running);
    // The same process id shows that the first program ran on and was not replaced.
    EXPECT_EQ(first.process.processId(), pid);

    // In another folder a second program runs, with a name of its own.
    Started other(temp.path() / "two");
    ASSERT_TRUE(other.process.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return socketExists(SingleInstance::serverName(q(temp.path() / "two"))); }, 10000));
    // False here means that half a second passed without the program ending.
    EXPECT_FALSE(other.process.waitForFinished(500));
    EXPECT_EQ(first.process.state(), QProcess::Running);
}
#endif

}  // namespace
