#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>

#include "ui/text_decoding.h"
#include "ui_test_support.h"

namespace {

class Hover : public ::testing::Test {
protected:
    void load(const char* fixture) {
        putFixture(fixture, "StarData.txt");
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
    }
    QPlainTextEdit* text() { return program.control->StarName_TXT; }
    // Moves the pointer over the drawing to the screen point of entry k (exactly, in twips).
    void pointAt(std::int32_t k) {
        const QPointF p(program.state().PsetX[std::size_t(k)] / 15,
                        program.state().PsetY[std::size_t(k)] / 15);
        sendMouse(&program.picture(), QEvent::MouseMove, p);
    }
    QString detailOf(std::int32_t k) {
        return decodeMultiLine(program.state().TotalName[std::size_t(k)]);
    }

    TempFolder folder;
    UiProgram program;
};

TEST_F(Hover, TheEarthIsPickedAtTheCentreAfterAReset) {
    load("ui_stars.txt");
    // The exact centre: guide points on the camera axis lie a fraction of a twip beside it.
    const double centre = program.picture().innerWidth() / 2;
    ASSERT_EQ(program.state().PsetX[std::size_t(program.n())], centre);
    sendMouse(&program.picture(), QEvent::MouseMove, QPointF(centre / 15, centre / 15));
    const std::int32_t earth = program.n();
    EXPECT_EQ(text()->toPlainText(), detailOf(earth));
    EXPECT_TRUE(text()->toPlainText().contains("EarthPoint"));
    EXPECT_EQ(text()->palette().color(QPalette::Base), QColor(40, 40, 40));
    EXPECT_EQ(text()->palette().color(QPalette::Text), QColor(200, 200, 200));
}

TEST_F(Hover, AFarPointerShowsEntryZero) {
    load("ui_stars.txt");
    // 100000 twips and more from every screen point; the grab delivers such moves in a drag.
    sendMouse(&program.picture(), QEvent::MouseMove, QPointF(-7000, -7000));
    EXPECT_EQ(text()->toPlainText(), detailOf(0));
    EXPECT_TRUE(text()->toPlainText().contains("Equator Guide"));
    EXPECT_EQ(text()->palette().color(QPalette::Base), QColor(128, 64, 0));  // softened orange
}

TEST_F(Hover, AHiddenGuidePointIsStillPicked) {
    load("ui_stars.txt");
    const SceneState& s = program.state();
    // The equator guide whose screen point lies farthest from every other one, inside the square.
    std::int32_t best = -1;
    double bestGap = 0;
    for (std::int32_t i = 0; i < program.n(); ++i) {
        if (s.Comment[std::size_t(i)] != "equ") continue;
        const double x = s.PsetX[std::size_t(i)], y = s.PsetY[std::size_t(i)];
        if (x < 200 || y < 200 || x > program.picture().innerWidth() - 200) continue;
        double gap = 1e300;
        for (std::int32_t j = 0; j <= program.n(); ++j) {
            if (j == i) continue;
            const double dx = s.PsetX[std::size_t(j)] - x, dy = s.PsetY[std::size_t(j)] - y;
            gap = std::min(gap, dx * dx + dy * dy);
        }
        if (gap > bestGap) bestGap = gap, best = i;
    }
    ASSERT_GE(best, 0);
    ASSERT_GT(bestGap, 0.0);  // the pointer goes exactly onto it

    QTest::mouseClick(program.displayButton(9), Qt::LeftButton);  // "Equ Exp &E" off
    program.display().Zoom_VSB->setValue(1);
    program.display().Zoom_VSB->setValue(0);  // redrawn without the equator crosses
    ASSERT_FALSE(program.state().EqGuideExpressBool);

    pointAt(best);
    EXPECT_EQ(text()->toPlainText(), detailOf(best));
    EXPECT_TRUE(text()->toPlainText().startsWith("Stella: \tEquator Guide"));
}

TEST_F(Hover, DetailColoursAreTheEntryColourAtHalfBrightness) {
    load("ui_stars.txt");
    const std::int32_t k = program.entryNamed("TabStarYellow");
    ASSERT_GE(k, 0);
    struct Row {
        PackedColor colour;
        QColor shown;
    };
    const Row rows[] = {
        {packRgb(255, 255, 255), QColor(128, 128, 128)},
        {packRgb(255, 128, 0), QColor(128, 64, 0)},
        {packRgb(80, 80, 80), QColor(40, 40, 40)},
        {packRgb(1, 2, 3), QColor(1, 1, 2)},
        {packRgb(0, 0, 0), QColor(0, 0, 0)},
        {packRgb(255, 255, 0), QColor(128, 128, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown.name().toStdString());
        program.state().RGB_COLOR[std::size_t(k)] = row.colour;
        pointAt(k);
        EXPECT_EQ(text()->toPlainText(), detailOf(k));
        EXPECT_EQ(text()->palette().color(QPalette::Base), row.shown);
        EXPECT_EQ(text()->palette().color(QPalette::Text), QColor(200, 200, 200));
    }
}

TEST_F(Hover, DetailViewShowsOnlyTheTextExitAndAutoStop) {
    load("ui_stars.txt");
    Velquist_FRM& c = *program.control;
    std::vector<QWidget*> panelOnly = {
        c.SlideStep_HSB,     c.SlideStep_TXT,     c.RollAngleStep_HSB,
        c.RollAngleStep_TXT, c.TimerInterVal_HSB, c.TimerInterval_TXT,
        c.reset_btn,         c.DataFileList_CMB,  c.CSVRead_CHK};
    for (int i = 0; i < 32; ++i)
        if (i < 16 || i >= 24) panelOnly.push_back(program.tune(i));
    const std::vector<QWidget*> always = {c.exit_btn, program.tune(32)};
    auto expectView = [&](bool detail) {
        EXPECT_EQ(c.isDetailView(), detail);
        EXPECT_EQ(c.StarName_TXT->isVisible(), detail);
        for (QWidget* w : panelOnly)
            EXPECT_EQ(w->isVisible(), !detail) << w->objectName().toStdString();
        for (QWidget* w : always) EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    };
    expectView(false);
    QTest::mouseMove(&program.picture(), QPoint(50, 60));
    expectView(true);
    EXPECT_FALSE(text()->toPlainText().isEmpty());

    // A click on the text brings the panel back; the next move shows the details again.
    QTest::mouseClick(text()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    expectView(false);
    QTest::mouseMove(&program.picture(), QPoint(80, 60));
    expectView(true);
    // So does a click on the window's background (right of "Exit &X", where reset stood).
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(200, 300));
    expectView(false);

    // "Auto Stop&S" works in the detail view.
    QTest::mouseClick(program.tune(1), Qt::LeftButton);
    QTest::mouseMove(&program.picture(), QPoint(80, 60));
    QTest::mouseClick(program.tune(32), Qt::LeftButton);
    EXPECT_FALSE(c.Timer->isActive());
}

TEST_F(Hover, AMoveWithAButtonHeldUpdatesTheText) {
    load("ui_stars.txt");
    PictureWidget* picture = &program.picture();
    const QPoint start(40, 40);
    QTest::mousePress(picture, Qt::LeftButton, {}, start);
    const double centre = picture->innerWidth() / 2 / 15;
    sendMouse(picture, QEvent::MouseMove, QPointF(centre, centre), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(text()->toPlainText(), detailOf(program.n()));
    const std::int32_t k = program.entryNamed("TabStarOrange");
    const QPointF atStar(program.state().PsetX[std::size_t(k)] / 15,
                         program.state().PsetY[std::size_t(k)] / 15);
    sendMouse(picture, QEvent::MouseMove, atStar, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(text()->toPlainText(), detailOf(k));
    QTest::mouseRelease(picture, Qt::LeftButton, {}, start);
}

TEST_F(Hover, MovesBeforeAnyLoadPickNothing) {
    putFixture("ui_stars.txt", "StarData.txt");
    std::filesystem::create_directory("tmpData.tmp");  // the first reset is refused
    program.start();
    ASSERT_FALSE(program.lifetime.ended());
    ASSERT_TRUE(program.state().TotalName.empty());
    QTest::mouseMove(&program.picture(), QPoint(100, 100));
    EXPECT_TRUE(program.control->isDetailView());
    EXPECT_TRUE(text()->toPlainText().isEmpty());
    // Steps, drags and zooms have nothing to move either.
    QTest::mouseClick(program.tune(14), Qt::LeftButton);
    QTest::mousePress(&program.picture(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(&program.picture(), Qt::LeftButton, {}, QPoint(150, 120));
    program.display().Zoom_VSB->setValue(10);
    EXPECT_DOUBLE_EQ(program.state().ZoomRate, 2.0);
    EXPECT_TRUE(program.state().XtoOperate.empty());
}

TEST(HoverNames, NonAsciiNamesShowDecoded) {
    for (const char* fixture : {"ui_names_utf8.txt", "ui_names_sjis.txt"}) {
        SCOPED_TRACE(fixture);
        TempFolder folder;
        putFixture(fixture, "StarData.txt");
        UiProgram program;
        program.start();
        const std::int32_t k = program.entryNamed("Sirius");
        ASSERT_GE(k, 0);
        sendMouse(&program.picture(), QEvent::MouseMove,
                  QPointF(program.state().PsetX[std::size_t(k)] / 15,
                          program.state().PsetY[std::size_t(k)] / 15));
        const QString shown = program.control->StarName_TXT->toPlainText();
        EXPECT_TRUE(shown.contains(QString::fromUtf8("Name1:   \tシリウス")))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromUtf8("Stella: \tおおいぬ座")));
        EXPECT_TRUE(shown.contains(QString::fromUtf8("Etc:  \t明るい")));
    }
}

// With a device pixel ratio of 2 the toolkit must be started with QT_SCALE_FACTOR=2, so the
// check runs in a child process of this test program.
TEST(DisplayScaling, SharpAtTwiceTheDevicePixelsAndPicksUnderThePointer) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("STARVIEW_SCALED_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=DisplayScalingChild.*", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(DisplayScalingChild, DISABLED_Body) {  // run only by the test above
    if (qEnvironmentVariableIsEmpty("STARVIEW_SCALED_CHILD"))
        GTEST_SKIP() << "run by DisplayScaling";
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    UiProgram program;
    program.start();
    PictureWidget& picture = program.picture();
    ASSERT_DOUBLE_EQ(picture.devicePixelRatioF(), 2.0);

    // The back buffer holds device pixels, and the widget shows them one to one.
    const RasterSurface& raster = picture.raster();
    EXPECT_EQ(raster.pixelWidth(), 2 * picture.width());
    EXPECT_EQ(raster.pixelHeight(), 2 * picture.height());
    EXPECT_DOUBLE_EQ(picture.innerWidth(), picture.width() * 15.0);  // twips stay logical
    const QPixmap shown = picture.grab();
    EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), 2.0);
    const QImage screen = shown.toImage().convertToFormat(QImage::Format_RGB32);
    const QImage buffer = picture.image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), buffer.size());
    EXPECT_TRUE(screen == buffer);
    // Sharp: one-device-pixel lines, so some aligned 2 x 2 blocks are not of one colour (a
    // drawing at logical pixels scaled up would make every block uniform).
    int mixed = 0;
    for (int y = 0; y + 1 < buffer.height(); y += 2)
        for (int x = 0; x + 1 < buffer.width(); x += 2) {
            const QRgb a = buffer.pixel(x, y);
            if (buffer.pixel(x + 1, y) != a || buffer.pixel(x, y + 1) != a ||
                buffer.pixel(x + 1, y + 1) != a)
                ++mixed;
        }
    EXPECT_GT(mixed, 100);

    // The star under the pointer: every star with no other screen point within 20 pixels. The
    // pointer really moves (through the platform's cursor), so the control window, which the
    // small scaled screen puts over the drawing, steps aside.
    program.control->move(program.display().frameGeometry().right() + 1, 0);
    const SceneState& s = program.state();
    int checked = 0;
    for (const char* name : {"TabStarOrange", "TabStarYellow", "TabStarPole", "TabStarGrey"}) {
        const std::int32_t k = program.entryNamed(name);
        ASSERT_GE(k, 0);
        const double x = s.PsetX[std::size_t(k)], y = s.PsetY[std::size_t(k)];
        if (x < 0 || y < 0 || x >= picture.innerWidth() || y >= picture.innerWidth()) continue;
        bool alone = true;
        for (std::int32_t j = 0; j <= program.n(); ++j) {
            const double dx = s.PsetX[std::size_t(j)] - x, dy = s.PsetY[std::size_t(j)] - y;
            if (j != k && dx * dx + dy * dy < 300.0 * 300.0) alone = false;
        }
        if (!alone) continue;
        SCOPED_TRACE(name);
        ++checked;
        const QPoint pointer(int(std::lround(x / 15)), int(std::lround(y / 15)));
        QTest::mouseMove(&picture, pointer);
        EXPECT_TRUE(program.control->StarName_TXT->toPlainText().contains(name))
            << program.control->StarName_TXT->toPlainText().toStdString() << " at " << x << "," << y
            << " pointer " << pointer.x() << "," << pointer.y();
        // Its circle (radius 50 twips) is drawn around the same place in device pixels.
        const QRgb colour = 0xff000000u | toArgb(s.RGB_COLOR[std::size_t(k)]);
        int onRing = 0;
        const double cx = x / 15 * 2, cy = y / 15 * 2, r = 50.0 / 15 * 2;
        for (int py = int(cy - r - 3); py <= int(cy + r + 3); ++py)
            for (int px = int(cx - r - 3); px <= int(cx + r + 3); ++px) {
                const double d = std::hypot(px + 0.5 - cx, py + 0.5 - cy);
                if (buffer.rect().contains(px, py) && std::abs(d - r) < 1.5 &&
                    buffer.pixel(px, py) == colour)
                    ++onRing;
            }
        EXPECT_GT(onRing, 8);
    }
    EXPECT_GE(checked, 1);
}

}  // namespace
