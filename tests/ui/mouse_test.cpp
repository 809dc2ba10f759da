/*
 * Plays mouse gestures on the picture and compares the scene with one moved by the step functions
 * themselves. An expected scene is a copy taken before the gesture; the test sets its
 * Stepper_Angle or Stepper_Slide to the size of the drag and calls Pre_Roll or Pre_Slide in the
 * order the window should use. Distances are in twips, 15 to a pixel, scaled by the picture's
 * outer width and height. Roll mode is in force at the start; slide and centre mode are chosen by
 * a button.
 */
#include "scene/transformations.h"
#include "ui_test_support.h"

namespace {

class Mouse : public ::testing::Test {
protected:
    void SetUp() override {
        putFixture("ui_stars.txt", "StarData.txt");
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
        picture = &program.picture();
        W = picture->outerWidth();
        H = picture->outerHeight();
        // 533 * 15 = 7995; the numbers worked out in the tests hold for this size.
        ASSERT_EQ(W, 7995);  // 533 pixels
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(picture, Qt::LeftButton, {}, from);
        // The move to the halfway point reports the left button as held but not as the cause of
        // the event, as Qt does for moves. It must not add to the result: the expected scenes take
        // the whole way in one step.
        sendMouse(picture, QEvent::MouseMove, (QPointF(from) + QPointF(to)) / 2, Qt::NoButton,
                  Qt::LeftButton);
        QTest::mouseRelease(picture, Qt::LeftButton, {}, to);
    }

    TempFolder folder;
    UiProgram program;
    PictureWidget* picture = nullptr;
    double W = 0, H = 0;  // twips
};

TEST_F(Mouse, RollDragTurnsAboutZThenX) {
    const QPoint from(300, 200), to(340, 260);  // 600 twips right, 900 twips down
    SceneState expected = copyForSteps(program.state());
    // 60 / 7995 of a full turn is about 2.70 degrees; the 900 twips down give about 4.05. Turns
    // about different axes do not commute, so Z has to come before X here too.
    expected.Stepper_Angle = 360 * (600 * 0.1) / W;
    Pre_Roll(expected, nullptr, +1, 2);
    expected.Stepper_Angle = 360 * (900 * 0.1) / H;
    Pre_Roll(expected, nullptr, +1, 1);

    drag(from, to);
    expectSameGeometry(program.state(), expected);
    // Press and release points in twips: 300 * 15 = 4500 and 200 * 15 = 3000, then 340 * 15 = 5100
    // and 260 * 15 = 3900.
    EXPECT_EQ(program.state().FMP_X, 4500);
    EXPECT_EQ(program.state().FMP_Y, 3000);
    EXPECT_EQ(program.state().LMP_X, 5100);
    EXPECT_EQ(program.state().LMP_Y, 3900);
    EXPECT_DOUBLE_EQ(program.state().Stepper_Angle, 5);  // the step of the bar is back
    EXPECT_FALSE(program.display().MouseModeChangelock);
}

TEST_F(Mouse, SlideDragFollowsThePointer) {
    QTest::mouseClick(program.displayButton(4), Qt::LeftButton);  // "Slide Mode"
    const QPoint from(300, 200), to(340, 170);                    // 600 twips right, 450 twips up
    SceneState expected = copyForSteps(program.state());
    expected.Stepper_Slide = 6.37 * 600 / W;
    Pre_Slide(expected, nullptr, +1, 1);
    // Up counts as positive although y falls on the way: (200 - 170) * 15 = 450, a slide of about
    // 0.359.
    expected.Stepper_Slide = 6.37 * 450 / H;
    Pre_Slide(expected, nullptr, +1, 2);

    const std::size_t earth = std::size_t(program.n());
    const double earthX = program.state().PsetX[earth], earthY = program.state().PsetY[earth];
    drag(from, to);
    expectSameGeometry(program.state(), expected);
    EXPECT_DOUBLE_EQ(program.state().Stepper_Slide, 0.1);
    // The Earth moved right and up on the screen, by about the drag.
    EXPECT_NEAR(program.state().PsetX[earth] - earthX, 600, 60);
    EXPECT_NEAR(earthY - program.state().PsetY[earth], 450, 45);
}

TEST_F(Mouse, CentreModeCentresAtThePress) {
    QTest::mouseClick(program.displayButton(5), Qt::LeftButton);  // "Center Mode"
    // resize() sets the size without the frame, so the frame is taken off to get 640 by 480 on the
    // outside.
    const QSize frame = program.display().frameGeometry().size() - program.display().size();
    program.display().resize(QSize(640, 480) - frame);  // laid out again only by the click

    const QPoint at(300, 200);  // (4500, 3000) twips; the centre (7995 / 2) rounds to 3998
    SceneState expected = copyForSteps(program.state());
    // Centre minus press across, press minus centre down: the point lies right of and above the
    // centre, so both slides are negative, about -0.400 and -0.795, and bring it left and down.
    expected.Stepper_Slide = 6.37 * (3998 - 4500) / W;
    Pre_Slide(expected, nullptr, +1, 1);
    expected.Stepper_Slide = 6.37 * (3000 - 3998) / H;
    Pre_Slide(expected, nullptr, +1, 2);

    QTest::mousePress(picture, Qt::LeftButton, {}, at);
    expectSameGeometry(program.state(), expected);
    EXPECT_TRUE(program.display().MouseModeChangelock);
    const Geometry afterPress = Geometry::of(program.state());
    EXPECT_EQ(picture->geometry(), QRect(0, 0, 533, 533));

    QTest::mouseRelease(picture, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(Geometry::of(program.state()) == afterPress);
    EXPECT_FALSE(program.display().MouseModeChangelock);
    // The click after the release repeated the layout for the new size.
    EXPECT_EQ(picture->geometry(), QRect(0, 0, 480, 480));
}

TEST_F(Mouse, ADragThatEndsWhereItBeganChangesNothing) {
    for (int mode : {3, 4}) {
        SCOPED_TRACE(mode == 3 ? "roll" : "slide");
        QTest::mouseClick(program.displayButton(mode), Qt::LeftButton);
        const Geometry before = Geometry::of(program.state());
        QTest::mousePress(picture, Qt::LeftButton, {}, QPoint(120, 310));
        sendMouse(picture, QEvent::MouseMove, QPointF(400, 20), Qt::NoButton, Qt::LeftButton);
        QTest::mouseRelease(picture, Qt::LeftButton, {}, QPoint(120, 310));
        EXPECT_TRUE(Geometry::of(program.state()) == before);
    }
}

TEST_F(Mouse, TheModeStaysFixedDuringADrag) {
    const QPoint from(300, 200), to(340, 260);
    SceneState expected = copyForSteps(program.state());
    expected.Stepper_Angle = 360 * (600 * 0.1) / W;
    Pre_Roll(expected, nullptr, +1, 2);
    expected.Stepper_Angle = 360 * (900 * 0.1) / H;
    Pre_Roll(expected, nullptr, +1, 1);

    QTest::mousePress(picture, Qt::LeftButton, {}, from);
    // Called between press and release. If the change were taken, the release would slide the
    // scene instead of rolling it.
    program.display().Controll_btn_click(4);  // "Slide Mode" from the keyboard: dropped
    EXPECT_TRUE(program.display().RollMode);
    QTest::mouseRelease(picture, Qt::LeftButton, {}, to);
    expectSameGeometry(program.state(), expected);
}

}  // namespace
