/*
 * Saves the display window's drawing as PNG files in the current folder and checks their names,
 * pixels and messages. Ctrl+S and save() both lead to a picture named after the time, and the
 * message sink is told whether the key's save worked. Tests that press the key rely on the window
 * being active and on no drag being under way. The folder starts without pictures, so counts of
 * files begin at none.
 */
#include "ui/picture_export.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;

class PictureSaving : public ::testing::Test {
protected:
    void SetUp() override {
        putFixtureScene();
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
        exporter = program.display().findChild<PictureExport*>();
        ASSERT_NE(exporter, nullptr);
        exporter->setMessageSink(program.messages);
        program.display().activateWindow();
        // Qt hands window shortcuts to the active window, so a key press before this point could
        // be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&program.display()));
    }

    void pressCtrlS() { QTest::keyClick(&program.display(), Qt::Key_S, Qt::ControlModifier); }

    // The pictures saved in the current folder, by name.
    static QStringList pictures() {
        // Without QDir::Hidden the names that begin with a dot are left out, so a hidden temporary
        // file is not counted as a picture.
        return QDir(QStringLiteral("."))
            .entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    }

    TempFolder folder;
    UiProgram program;
    PictureExport* exporter = nullptr;
};

TEST_F(PictureSaving, CtrlSSavesTheDrawingPixelForPixel) {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    pressCtrlS();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList saved = pictures();
    ASSERT_EQ(saved.size(), 1);
    const QString name = saved.front();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^starview3d-(\\d{8}-\\d{6})\\.png$")).match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    const QDateTime stamp =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
    // The name holds whole seconds, so the lower bound drops its milliseconds too: a test begun at
    // 10:00:05.700 has before at 10:00:04.700, compared as 10:00:04.000.
    EXPECT_TRUE(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after)
        << match.captured(1).toStdString();
    ASSERT_EQ(program.messages.messages.size(), 1u);
    EXPECT_EQ(program.messages.messages[0],
              "The picture was saved as \"" + name.toStdString() + "\".");

    const RasterSurface& raster = program.picture().raster();
    // RGB32 has no alpha of its own, so pixel() returns each colour as 0xffRRGGBB.
    const QImage image = QImage(name).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.width(), raster.pixelWidth());
    ASSERT_EQ(image.height(), raster.pixelHeight());
    long drawn = 0, different = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const std::uint32_t shown = raster.pixelAt(x, y);
            if (shown != RasterSurface::kBackground) ++drawn;
            if (image.pixel(x, y) != shown) ++different;
        }
    }
    EXPECT_GT(drawn, 1000);  // the stars and guides are there to compare
    EXPECT_EQ(different, 0);
    // Nothing left of the temporary file the picture was written to.
    EXPECT_TRUE(QDir(QStringLiteral("."))
                    .entryList({QStringLiteral(".starview3d*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

TEST_F(PictureSaving, NothingDuringADragAndAgainAfterIt) {
    PictureWidget* picture = &program.picture();
    const QPoint p(100, 100);
    QTest::mousePress(picture, Qt::LeftButton, {}, p);
    // Proves that a drag is under way; without it the missing file would say nothing.
    ASSERT_TRUE(program.display().MouseModeChangelock);
    pressCtrlS();
    EXPECT_TRUE(pictures().isEmpty());
    EXPECT_TRUE(program.messages.messages.empty());
    QTest::mouseRelease(picture, Qt::LeftButton, {}, p);

    pressCtrlS();
    // One, not two: the key press during the drag was dropped, not put off until the release.
    EXPECT_EQ(pictures().size(), 1);
    EXPECT_EQ(program.messages.messages.size(), 1u);
}

TEST_F(PictureSaving, ASecondPictureInTheSameSecondKeepsTheFirst) {
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(PictureExport::fileNameFor(time), QStringLiteral("starview3d-20260304-050607.png"));
    writeFileBytes("starview3d-20260304-050607.png", "first");
    // Whether a name is taken is decided by the files in the folder: with the first one there the
    // suffix begins at -2, and with that one there too it becomes -3.
    EXPECT_EQ(PictureExport::fileNameFor(time), QStringLiteral("starview3d-20260304-050607-2.png"));
    writeFileBytes("starview3d-20260304-050607-2.png", "second");
    EXPECT_EQ(PictureExport::fileNameFor(time), QStringLiteral("starview3d-20260304-050607-3.png"));

    const QString first = exporter->save();
    const QString second = exporter->save();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // Holds whether or not the clock passes to the next second between the saves: the names then
    // differ by their time instead of the suffix.
    EXPECT_NE(first, second);
    EXPECT_EQ(QImage(first), QImage(second));
}

TEST_F(PictureSaving, AFailureNamesTheFileAndTheSystemsReason) {
    // The current folder removed under the program: no file can be made in it, not even by
    // root, who passes every permission check.
    fs::remove_all(folder.path());
    pressCtrlS();
    ASSERT_EQ(program.messages.messages.size(), 1u);
    const std::string& message = program.messages.messages[0];
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^Cannot write the file \"starview3d-\\d{8}-\\d{6}\\.png\": "))
                    .match(QString::fromStdString(message))
                    .hasMatch())
        << message;
    // Making a file in a current folder that has been removed fails with ENOENT on Linux.
    EXPECT_NE(message.find(std::strerror(ENOENT)), std::string::npos) << message;
}

}  // namespace
