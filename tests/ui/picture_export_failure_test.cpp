// A picture that cannot be written whole (a file-size limit, a folder in the way) is reported
// with the system's reason, never as saved, and leaves no file; a saved picture has the mode a
// plain create gives under the umask.
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "file_size_limit.h"
#include "ui/picture_export.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;

class PictureFailure : public ::testing::Test {
protected:
    void SetUp() override {
        putFixtureScene();
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
        exporter = program.display().findChild<PictureExport*>();
        ASSERT_NE(exporter, nullptr);
        exporter->setMessageSink(program.messages);
    }

    // Every file of the current folder, hidden ones included, apart from the program's own
    // (catalogue, markers, guide and work files).
    static QStringList leftFiles() {
        QStringList files = QDir(QStringLiteral("."))
                                .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        files.removeIf([](const QString& name) {
            return name == QStringLiteral("StarData.txt") || name == QStringLiteral("Stella.txt") ||
                   name.endsWith(QStringLiteral(".tmp"));
        });
        return files;
    }

    TempFolder folder;
    UiProgram program;
    PictureExport* exporter = nullptr;
};

TEST_F(PictureFailure, FileSizeLimitIsReportedAndLeavesNoFile) {
    ASSERT_TRUE(leftFiles().isEmpty()) << leftFiles().join(' ').toStdString();
    // The drawing's PNG is several kilobytes: the limit stops it part way.
    const std::string outcome = runUnderFileSizeLimit(1000, [this] {
        const QString saved = exporter->save();
        std::string text = "returned \"" + saved.toStdString() + "\"";
        for (const std::string& m : program.messages.messages) text += "\n" + m;
        return text;
    });
    const std::string expected = "returned \"\"\nCannot write the file \"starview3d-";
    ASSERT_EQ(expected, outcome.substr(0, expected.size())) << outcome;
    const std::string reason = std::string(".png\": ") + std::strerror(EFBIG);
    EXPECT_EQ(reason, outcome.substr(outcome.size() - std::min(outcome.size(), reason.size())))
        << outcome;
    EXPECT_EQ(std::string::npos, outcome.find("The picture was saved")) << outcome;
    EXPECT_TRUE(leftFiles().isEmpty()) << leftFiles().join(' ').toStdString();
}

TEST_F(PictureFailure, FolderInTheWayOfTheTargetGivesTheSystemsReason) {
    fs::create_directory("shot.png");
    const QImage image = program.picture().image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(std::string(std::strerror(EISDIR)),
              PictureExport::writePng(image, QStringLiteral("shot.png")).toStdString());
    EXPECT_TRUE(fs::is_directory("shot.png"));
    EXPECT_TRUE(fs::is_empty("shot.png"));
    EXPECT_TRUE(leftFiles().isEmpty()) << leftFiles().join(' ').toStdString();
}

TEST_F(PictureFailure, SavedPictureTakesTheUmasksMode) {
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(002)}) {
        const mode_t previous = ::umask(mask);
        const QString name = exporter->save();
        ::umask(previous);
        ASSERT_FALSE(name.isEmpty());
        struct stat st {};
        ASSERT_EQ(0, ::stat(QFile::encodeName(name).constData(), &st));
        EXPECT_EQ(0666 & ~mask, st.st_mode & 07777) << "umask 0" << std::oct << mask;
    }
}

}  // namespace
