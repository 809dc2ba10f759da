/*
 * Starts the program on a fixture catalogue and checks what ends it. An exit button in either
 * window ends it at once; closing one window leaves the other at work, and the end comes when the
 * second is gone. endProgram() ends it directly with a given status. The tests click buttons or
 * call handlers, then read the lifetime, the recorded quit codes, the windows' visibility and the
 * repetition timer; changes of the scene are found by comparing Geometry snapshots.
 */
#include <QPlainTextEdit>
#include <QTimer>

#include "ui_test_support.h"

namespace {

// folder is declared before program because members are destroyed in reverse order: the program
// goes first, while its folder still exists.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        // The catalogue must be in place before start(). If the start ends the program, the fatal
        // check in SetUp keeps the test body from running.
        putFixture("ui_stars.txt", "StarData.txt");
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
    }
    void expectEndedNormally() {
        EXPECT_TRUE(program.lifetime.ended());
        EXPECT_EQ(program.lifetime.exitCode(), 0);
        // Compared as a whole list, so a second quit fails as well as a wrong status.
        EXPECT_EQ(program.quitCodes, std::vector<int>{0});
        EXPECT_FALSE(program.control->isVisible());
        EXPECT_FALSE(program.display().isVisible());
    }
    TempFolder folder;
    UiProgram program;
};

TEST_F(Lifecycle, ExitInTheControlWindowEndsTheProgram) {
    QTest::mouseClick(program.tune(5), Qt::LeftButton);  // a running repetition does not hold it
    QTest::mouseClick(program.control->exit_btn, Qt::LeftButton);
    expectEndedNormally();
    EXPECT_FALSE(program.control->Timer->isActive());
}

TEST_F(Lifecycle, ExitInTheDisplayWindowEndsTheProgram) {
    QTest::mouseClick(program.displayButton(0), Qt::LeftButton);
    expectEndedNormally();
}

TEST_F(Lifecycle, ClosingTheDisplayLeavesTheControlWindowUsable) {
    const QImage picture = program.picture().image();
    ASSERT_TRUE(program.display().close());
    EXPECT_FALSE(program.display().isVisible());
    EXPECT_FALSE(program.lifetime.ended());
    EXPECT_TRUE(program.quitCodes.empty());

    // Steps still move the scene; they draw nowhere.
    const Geometry before = Geometry::of(program.state());
    QTest::mouseClick(program.tune(14), Qt::LeftButton);
    EXPECT_FALSE(Geometry::of(program.state()) == before);
    EXPECT_EQ(program.picture().image(), picture);
    QTest::mouseClick(program.tune(3), Qt::LeftButton);
    // Called directly, so the repetition takes a step now without waiting for the timer.
    program.control->Timer_Timer();
    // A reset reloads; the closed window stays closed.
    QTest::mouseClick(program.control->reset_btn, Qt::LeftButton);
    // The snapshot was taken with the scene as loaded, so the reload must undo the single step and
    // the repeated one.
    EXPECT_TRUE(Geometry::of(program.state()) == before);
    EXPECT_FALSE(program.display().isVisible());
    EXPECT_TRUE(program.control->isVisible());
    EXPECT_TRUE(program.control->Timer->isActive());  // a reset leaves the repetition running

    ASSERT_TRUE(program.control->close());
    expectEndedNormally();
    EXPECT_FALSE(program.control->Timer->isActive());
}

TEST_F(Lifecycle, ClosingTheControlWindowLeavesTheDisplayUsable) {
    QTest::mouseClick(program.tune(1), Qt::LeftButton);
    ASSERT_TRUE(program.control->close());
    EXPECT_FALSE(program.lifetime.ended());
    EXPECT_FALSE(program.control->Timer->isActive());  // nothing could stop it any more

    // The hover pick has nowhere to show its text and does nothing.
    const QString text = program.control->StarName_TXT->toPlainText();
    sendMouse(&program.picture(), QEvent::MouseMove, QPointF(60, 60));
    EXPECT_FALSE(program.control->isVisible());
    EXPECT_FALSE(program.control->isDetailView());
    EXPECT_EQ(program.control->StarName_TXT->toPlainText(), text);

    // Zoom, drags and the reload buttons still work on the scene.
    program.display().Zoom_VSB->setValue(10);
    EXPECT_DOUBLE_EQ(program.state().ZoomRate, 2.0);
    const Geometry before = Geometry::of(program.state());
    // No move event comes between press and release: the two end points, 100 pixels right and 50
    // down, are enough to move the scene.
    QTest::mousePress(&program.picture(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(&program.picture(), Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_FALSE(Geometry::of(program.state()) == before);
    QTest::mouseClick(program.displayButton(2), Qt::LeftButton);  // "GlxReset &G"
    EXPECT_TRUE(program.state().OnGalaxyBool);
    EXPECT_FALSE(program.control->isVisible());
    EXPECT_TRUE(program.display().isVisible());

    QTest::mouseClick(program.displayButton(0), Qt::LeftButton);
    expectEndedNormally();
}

TEST_F(Lifecycle, ImmediateEndHidesBothWindowsAndStopsEveryHandler) {
    program.lifetime.endProgram(1);
    EXPECT_TRUE(program.lifetime.ended());
    EXPECT_EQ(program.quitCodes, std::vector<int>{1});
    EXPECT_FALSE(program.control->isVisible());
    EXPECT_FALSE(program.display().isVisible());
    const Geometry before = Geometry::of(program.state());
    // The handlers are called directly, without clicks on the hidden windows. Each has to notice
    // the end by itself and leave the scene and the zoom alone.
    program.control->Tune_BTN_Click(12);
    program.display().Zoom_VSB->setValue(30);
    program.display().SubBTNClick(0);
    EXPECT_TRUE(Geometry::of(program.state()) == before);
    EXPECT_DOUBLE_EQ(program.state().ZoomRate, 1.0);
    EXPECT_EQ(program.quitCodes, std::vector<int>{1});  // ended once, with its own status
}

}  // namespace
