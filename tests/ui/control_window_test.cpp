/*
 * Drives the control window of a running UiProgram through its buttons, bars and timer, and checks
 * the scene, the read-outs and the layout that result. A test takes a copy of the scene, lets
 * afterStep apply the slide or roll it expects, works the control and compares the two geometries,
 * so the expected scene has to be computed before the control is used. Repetition is tested in two
 * ways: by calling Timer_Timer directly where the number of steps must be exact, and by letting
 * the real timer run where its timing matters.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <climits>
#include <functional>

#include "scene/transformations.h"
#include "ui_test_support.h"

namespace {

class ControlWindow : public ::testing::Test {
protected:
    // The star file has to be in place before the program starts. If the ASSERT fails here,
    // GoogleTest skips the body of the test, so the tests can rely on a program that is still
    // running.
    void SetUp() override {
        putFixture("ui_stars.txt", "StarData.txt");
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
    }
    // Declared before the program, so it is built first and destroyed last: the program does not
    // outlive the folder it works in.
    TempFolder folder;
    UiProgram program;
};

// What one press of a tune button does, from the scene before it.
SceneState afterStep(const SceneState& before, bool roll, int pm, int axis) {
    // The step is made on a copy, so the live scene stays as it is and calls can be chained for
    // several steps. As Pre_Roll and Pre_Slide do the arithmetic here too, the tests show which
    // step a control picks, not that the step itself is computed rightly.
    SceneState expected = copyForSteps(before);
    if (roll) {
        Pre_Roll(expected, nullptr, pm, axis);
    } else {
        Pre_Slide(expected, nullptr, pm, axis);
    }
    return expected;
}

TEST_F(ControlWindow, TuneButtonIndexDecodesToAxisModeAndSign) {
    struct Row {
        int index;
        bool roll;
        int pm, axis;
    };
    // The buttons come in groups of eight: 0 to 7 for Z, 8 to 15 for X, 16 to 23 hidden and 24 to
    // 31 for Y. Within a group the offsets 0, 2, 4 and 6 are slide minus, slide plus, roll minus
    // and roll plus. So 14 is 8 + 6, an X roll plus, and 28 is 24 + 4, a Y roll minus, whose sign
    // is turned round.
    const Row rows[] = {
        {0, false, -1, 2},   // Z slide minus
        {2, false, +1, 2},   // Z slide plus
        {4, true, -1, 2},    // Z roll minus
        {10, false, +1, 1},  // X slide plus
        {14, true, +1, 1},   // X roll plus
        {26, false, +1, 4},  // Y slide plus
        {28, true, +1, 4},   // Y roll minus: the opposite sign
        {30, true, -1, 4},   // Y roll plus: the opposite sign
        {16, false, -1, 4},  // the hidden group still decodes to a Y step
        {22, true, -1, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("index " + std::to_string(row.index));
        // The scene is not reset between rows, so each row's expectation starts from what the rows
        // before it left.
        const SceneState expected = afterStep(program.state(), row.roll, row.pm, row.axis);
        const Geometry before = Geometry::of(program.state());
        if (row.index >= 16 && row.index < 24) {
            program.control->SubTune_BTN_CLick(row.index);  // never shown, so never clicked
        } else {
            QTest::mouseClick(program.tune(row.index), Qt::LeftButton);
        }
        // Without this, a step of zero would pass, since the copy would not move either.
        EXPECT_FALSE(Geometry::of(program.state()) == before);
        expectSameGeometry(program.state(), expected);
        EXPECT_FALSE(program.control->Timer->isActive());
    }
}

TEST_F(ControlWindow, CaptionsAndTheHiddenGroup) {
    // The ampersand is part of the text in Qt: it marks the letter after it as the shortcut.
    const std::pair<int, const char*> captions[] = {
        {0, "Z Slide \nMinus"},  {2, "Z Slide \nPlus"}, {6, "Z Roll\nPlus"}, {12, "X Roll\nMinus"},
        {24, "Y Slide \nMinus"}, {30, "Y Roll\nPlus"},  {1, "Auto"},         {31, "Auto"},
        {32, "Auto Stop&S"},
    };
    for (const auto& [index, caption] : captions) {
        SCOPED_TRACE(index);
        EXPECT_EQ(program.tune(index)->text(), caption);
    }
    // With the panel off, button 32 alone stays, so a running repetition can still be stopped. The
    // hidden group must not appear in either state.
    for (bool panel : {true, false}) {
        program.control->SubTuneFrame(panel);
        for (int i = 0; i < 33; ++i) {
            SCOPED_TRACE(i);
            const bool hiddenGroup = i >= 16 && i < 24;
            EXPECT_EQ(program.tune(i)->isVisible(), !hiddenGroup && (panel || i == 32));
        }
    }
    EXPECT_EQ(program.control->reset_btn->text(), "ReSet Equ/Glx &R");
    EXPECT_EQ(program.control->exit_btn->text(), "Exit &X");
    EXPECT_EQ(program.control->CSVRead_CHK->text(), "ReadCSV");
}

TEST_F(ControlWindow, AutoStepsOnlyOnTicks) {
    const Geometry before = Geometry::of(program.state());
    // Index 1 repeats the step of its neighbour 0, a Z slide minus, so both expected scenes are
    // built with sign -1 on axis 2.
    const SceneState oneStep = afterStep(program.state(), false, -1, 2);
    const SceneState twoSteps = afterStep(oneStep, false, -1, 2);

    QTest::mouseClick(program.tune(1), Qt::LeftButton);  // "Auto" beside Z slide minus
    EXPECT_TRUE(Geometry::of(program.state()) == before);
    EXPECT_TRUE(program.control->Timer->isActive());
    EXPECT_EQ(program.control->Timer->interval(), 500);
    EXPECT_EQ(program.state().BTNIndexGlobal, 1);

    // The tick is called by hand, so exactly one step is made however long the test takes.
    program.control->Timer_Timer();
    expectSameGeometry(program.state(), oneStep);
    program.control->Timer_Timer();
    expectSameGeometry(program.state(), twoSteps);
    EXPECT_EQ(program.state().BTNIndexGlobal, 1);

    // Another "Auto" button takes over the repetition.
    QTest::mouseClick(program.tune(15), Qt::LeftButton);
    EXPECT_EQ(program.state().BTNIndexGlobal, 15);
    const SceneState rolled = afterStep(program.state(), true, +1, 1);
    program.control->Timer_Timer();
    expectSameGeometry(program.state(), rolled);
}

TEST_F(ControlWindow, TheTimerDrivesTheRepetition) {
    program.control->TimerInterVal_HSB->setValue(100);
    ASSERT_EQ(program.control->Timer->interval(), 100);
    const std::size_t first = 0;
    const double z0 = program.state().ZtoOperate[first];
    QTest::mouseClick(program.tune(1), Qt::LeftButton);
    // The event loop runs inside this wait, which lets the real timer fire; five seconds leave
    // ample room for an interval of 100 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.state().ZtoOperate[first] != z0; }, 5000));
    QTest::mouseClick(program.tune(32), Qt::LeftButton);
    // A whole number of Z slide minus steps of 0.1 scene units.
    const double steps = (z0 - program.state().ZtoOperate[first]) / 0.1;
    // How many ticks came before the stop is not known, so the test asks for at least one and for
    // a whole number: a move of 0.3 is three steps. The small margins allow for the rounding of
    // repeated additions.
    EXPECT_GE(steps, 1.0 - 1e-9);
    EXPECT_NEAR(steps, std::round(steps), 1e-9);
}

// "Auto" while the repetition runs changes the step repeated, not the time of the next tick:
// pressed again and again, it must not push the next step away each time. (Time only tells
// which way the count went here; nothing waits for a tick.)
TEST_F(ControlWindow, AutoWhileTheTimerRunsKeepsItsInterval) {
    QTimer& timer = *program.control->Timer;
    program.control->TimerInterVal_HSB->setValue(2000);
    QTest::mouseClick(program.tune(1), Qt::LeftButton);
    ASSERT_TRUE(timer.isActive());
    // A quarter of the interval passes; the timer may fire up to 5 % late (a coarse timer).
    QTest::qSleep(500);
    int left = timer.remainingTime();
    // QTimer gives -1 for a timer that is not running, so this also catches a repetition that has
    // ended.
    ASSERT_GE(left, 0);
    // 2000 ms less the 500 slept leaves 1500, and 5 % of the interval adds at most 100.
    ASSERT_LE(left, 1600);
    for (const int auto_ : {1, 15, 31}) {
        SCOPED_TRACE(auto_);
        QTest::mouseClick(program.tune(auto_), Qt::LeftButton);
        EXPECT_TRUE(timer.isActive());
        EXPECT_EQ(program.state().BTNIndexGlobal, auto_);
        // A restarted timer would jump back to about 2000. Since the bound is lowered after each
        // click, a restart by any of the three buttons would show.
        EXPECT_LE(timer.remainingTime(), left);
        EXPECT_EQ(timer.interval(), 2000);
        left = timer.remainingTime();
    }
    QTest::mouseClick(program.tune(32), Qt::LeftButton);
    EXPECT_FALSE(timer.isActive());
}

TEST_F(ControlWindow, TicksThatFallDueDuringALongEventDoNotPileUp) {
    program.control->TimerInterVal_HSB->setValue(100);
    QTest::mouseClick(program.tune(3), Qt::LeftButton);  // Z slide plus, repeated
    // Taken after the click, which makes no step itself, so one step from here is what a single
    // tick should give.
    const SceneState oneStep = afterStep(program.state(), false, +1, 2);
    QTest::qSleep(450);  // the thread is busy for more than four intervals
    // Four intervals have passed, but QTimer does not save up the timeouts it missed, so one tick
    // is delivered here.
    QCoreApplication::processEvents();
    expectSameGeometry(program.state(), oneStep);
    QTest::mouseClick(program.tune(32), Qt::LeftButton);
}

TEST_F(ControlWindow, SingleStepStopsTheRepetitionAndStepsOnce) {
    QTest::mouseClick(program.tune(1), Qt::LeftButton);
    program.control->Timer_Timer();
    // The expectation starts after the tick above, so an extra step in either direction would
    // show.
    const SceneState expected = afterStep(program.state(), false, +1, 2);
    QTest::mouseClick(program.tune(2), Qt::LeftButton);
    EXPECT_FALSE(program.control->Timer->isActive());
    expectSameGeometry(program.state(), expected);
}

TEST_F(ControlWindow, AutoStopWhenIdleChangesNothing) {
    const Geometry before = Geometry::of(program.state());
    // The coordinates and the picture are compared exactly as well, because a needless new
    // projection could change them while the geometry stays the same.
    const std::vector<double> screenX = program.state().PsetX;
    const QImage picture = program.picture().image();
    QTest::mouseClick(program.tune(32), Qt::LeftButton);
    EXPECT_FALSE(program.control->Timer->isActive());
    EXPECT_TRUE(Geometry::of(program.state()) == before);
    EXPECT_EQ(program.state().PsetX, screenX);
    EXPECT_EQ(program.picture().image(), picture);

    // "Auto Stop&S" ends a repetition.
    QTest::mouseClick(program.tune(13), Qt::LeftButton);
    // No event loop has run since the click, so no tick has come and the geometry below must still
    // be that of the start.
    ASSERT_TRUE(program.control->Timer->isActive());
    QTest::mouseClick(program.tune(32), Qt::LeftButton);
    EXPECT_FALSE(program.control->Timer->isActive());
    EXPECT_TRUE(Geometry::of(program.state()) == before);
}

TEST_F(ControlWindow, ReadOuts) {
    Velquist_FRM& c = *program.control;
    EXPECT_EQ(c.SlideStep_TXT->text(), "Slide Step/LY = 0.1");
    EXPECT_EQ(c.RollAngleStep_TXT->text(), "Roll Step/degree = 5");
    EXPECT_EQ(c.TimerInterval_TXT->text(), "TimerInterval/sec=0.5");
    EXPECT_DOUBLE_EQ(program.state().Stepper_Slide, 0.1);
    EXPECT_DOUBLE_EQ(program.state().Stepper_Angle, 5);

    struct Row {
        int zoom, slide;
        const char* text;
    };
    // The read-out is the slide value times 0.1, divided by the zoom rate, which doubles every 10
    // notches. At zoom 5 that is 0.1 / 1.414 = 0.0707, and at zoom -10 with slide 3 it is 0.3 /
    // 0.5 = 0.6.
    const Row rows[] = {
        {10, 1, "Slide Step/LY = 0.05"},  {5, 1, "Slide Step/LY = 0.0707"},
        {0, 2000, "Slide Step/LY = 200"}, {-10, 3, "Slide Step/LY = 0.6"},
        {0, 1, "Slide Step/LY = 0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        program.display().Zoom_VSB->setValue(row.zoom);
        c.SlideStep_HSB->setValue(row.slide);
        EXPECT_EQ(c.SlideStep_TXT->text(), row.text);
        // The step kept in the scene is not divided by the zoom rate; only the text is.
        EXPECT_DOUBLE_EQ(program.state().Stepper_Slide, row.slide * 0.1);
    }

    const std::pair<int, const char*> timer[] = {{100, "TimerInterval/sec=0.1"},
                                                 {2000, "TimerInterval/sec=2"},
                                                 {750, "TimerInterval/sec=0.75"}};
    // The bar counts milliseconds and the text shows seconds, so 750 reads as 0.75.
    for (const auto& [value, text] : timer) {
        SCOPED_TRACE(text);
        c.TimerInterVal_HSB->setValue(value);
        EXPECT_EQ(c.TimerInterval_TXT->text(), text);
        EXPECT_EQ(c.Timer->interval(), value);
    }
    c.RollAngleStep_HSB->setValue(20);
    EXPECT_EQ(c.RollAngleStep_TXT->text(), "Roll Step/degree = 20");
    EXPECT_DOUBLE_EQ(program.state().Stepper_Angle, 20);

    // Arrows move by 1; the bars end at their ranges.
    c.RollAngleStep_HSB->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(c.RollAngleStep_HSB->value(), 20);
    // A page step of this bar is 1 as well, so it goes from 20 to 19.
    c.RollAngleStep_HSB->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(c.RollAngleStep_TXT->text(), "Roll Step/degree = 19");
}

// Each bar stops at both ends of its range, whether set, stepped by the arrows or by pages,
// and its value, read-out and what it drives stay at that end.
TEST_F(ControlWindow, TheThreeBarsStopAtBothEndsOfTheirRanges) {
    Velquist_FRM& c = *program.control;
    struct Bar {
        QScrollBar* bar;
        QLineEdit* readOut;
        int minimum, maximum;
        const char *atMinimum, *atMaximum;
        // Reads the value that the bar sets elsewhere, anew at each call, so it can be checked
        // after every move of the bar.
        std::function<double()> driven;
        double drivenAtMinimum, drivenAtMaximum;
    };
    const Bar bars[] = {
        {c.SlideStep_HSB, c.SlideStep_TXT, 1, 2000, "Slide Step/LY = 0.1", "Slide Step/LY = 200",
         [&] { return program.state().Stepper_Slide; }, 0.1, 200},
        {c.RollAngleStep_HSB, c.RollAngleStep_TXT, 1, 20, "Roll Step/degree = 1",
         "Roll Step/degree = 20", [&] { return program.state().Stepper_Angle; }, 1, 20},
        {c.TimerInterVal_HSB, c.TimerInterval_TXT, 100, 2000, "TimerInterval/sec=0.1",
         "TimerInterval/sec=2", [&] { return double(c.Timer->interval()); }, 100, 2000},
    };
    for (const Bar& b : bars) {
        SCOPED_TRACE(b.bar->objectName().toStdString());
        auto expectAt = [&](int value, const char* text, double driven) {
            EXPECT_EQ(b.bar->value(), value);
            EXPECT_EQ(b.readOut->text(), text);
            EXPECT_DOUBLE_EQ(b.driven(), driven);
        };
        // QScrollBar clamps the value and reports a change only when the clamped value differs, so
        // the later values in this list must leave the read-out and the driven value alone.
        for (const int beyond : {b.minimum - 1, b.minimum - 1000, INT_MIN}) {
            b.bar->setValue(beyond);
            expectAt(b.minimum, b.atMinimum, b.drivenAtMinimum);
        }
        b.bar->setValue(b.minimum + 1);
        // Starting one above the end, the first step reaches it and the other two must have no
        // effect: the slide bar goes 2, 1, 1, 1.
        for (int k = 0; k < 3; ++k) b.bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        expectAt(b.minimum, b.atMinimum, b.drivenAtMinimum);
        b.bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        b.bar->triggerAction(QAbstractSlider::SliderToMinimum);
        expectAt(b.minimum, b.atMinimum, b.drivenAtMinimum);

        // INT_MAX, like INT_MIN above, shows that the clamping does not overflow.
        for (const int beyond : {b.maximum + 1, b.maximum + 1000, INT_MAX}) {
            b.bar->setValue(beyond);
            expectAt(b.maximum, b.atMaximum, b.drivenAtMaximum);
        }
        b.bar->setValue(b.maximum - 1);
        for (int k = 0; k < 3; ++k) b.bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        expectAt(b.maximum, b.atMaximum, b.drivenAtMaximum);
        b.bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        b.bar->triggerAction(QAbstractSlider::SliderToMaximum);
        expectAt(b.maximum, b.atMaximum, b.drivenAtMaximum);
    }
}

TEST_F(ControlWindow, ZoomArrowsAndTheThumbDrag) {
    QScrollBar* zoom = program.display().Zoom_VSB;
    // Ten single steps give zoom 10 and so the rate 2, which halves the slide read-out from 0.1 to
    // 0.05.
    for (int i = 0; i < 10; ++i) zoom->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(zoom->value(), 10);
    EXPECT_DOUBLE_EQ(program.state().ZoomRate, 2.0);
    EXPECT_EQ(program.control->SlideStep_TXT->text(), "Slide Step/LY = 0.05");

    // While the thumb is dragged nothing happens; its release zooms once.
    zoom->setSliderDown(true);
    zoom->setSliderPosition(-20);
    EXPECT_DOUBLE_EQ(program.state().ZoomRate, 2.0);
    zoom->setSliderDown(false);
    EXPECT_DOUBLE_EQ(program.state().ZoomRate, 0.25);
    EXPECT_EQ(program.control->SlideStep_TXT->text(), "Slide Step/LY = 0.4");
}

// The layout from the outer size: at 240 x 390 pixels w = 450 and h = 225 twips.
TEST_F(ControlWindow, LayoutPassPlacesEveryControlFromTheOuterSize) {
    Velquist_FRM& c = *program.control;
    // resize sets the inner size, but the layout works from the outer one, so the window's border
    // and title are measured here and taken off.
    const QSize frame = c.frameGeometry().size() - c.size();
    c.resize(QSize(240, 390) - frame);
    c.TuneFrame();
    // The height of the combo box comes from the style in use and not from the layout, so it is
    // asked for rather than written down.
    const int comboHeight = c.DataFileList_CMB->sizeHint().height();
    // At 15 twips to the pixel, w is 30 and h is 15 pixels. A tune button is 2w by 2h, or 60 by
    // 30, and button 0 sits 14h down, at 210.
    const std::pair<QWidget*, QRect> panel[] = {
        {program.tune(0), {0, 210, 60, 30}},
        {program.tune(1), {60, 210, 60, 30}},
        {program.tune(6), {120, 180, 60, 30}},
        {program.tune(15), {180, 120, 60, 30}},
        {program.tune(26), {0, 0, 60, 30}},
        {program.tune(31), {180, 0, 60, 30}},
        {program.tune(28), {120, 30, 60, 30}},
        {program.tune(32), {0, 240, 240, 30}},
        {program.tune(18), {0, 60, 60, 30}},  // hidden group, placed under the bars
        {c.SlideStep_HSB, {120, 60, 120, 15}},
        {c.SlideStep_TXT, {0, 60, 120, 15}},
        {c.RollAngleStep_HSB, {120, 90, 120, 15}},
        {c.RollAngleStep_TXT, {0, 90, 120, 15}},
        {c.TimerInterVal_HSB, {120, 105, 120, 15}},
        {c.TimerInterval_TXT, {0, 105, 120, 15}},
        {c.reset_btn, {120, 285, 120, 30}},
        {c.exit_btn, {0, 285, 120, 30}},
        {c.DataFileList_CMB, {0, 315, 120, comboHeight}},
        {c.CSVRead_CHK, {120, 315, 90, 15}},
        {c.StarName_TXT, {0, 0, 240, 285}},
    };
    for (const auto& [widget, rect] : panel) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(widget->geometry(), rect);
    }
    // This text lies over the same area as the tune buttons, so it has to stay hidden while the
    // panel is in use.
    EXPECT_FALSE(c.StarName_TXT->isVisible());
    EXPECT_EQ(c.StarName_TXT->font().pointSize(), 12);
    EXPECT_EQ(c.SlideStep_TXT->font().pointSize(), 8);
    EXPECT_EQ(c.SlideStep_TXT->alignment(), Qt::AlignCenter);
    // The cursor is asked of the viewport, since that is the part of a text edit under the mouse,
    // where an I-beam is the default.
    EXPECT_EQ(c.StarName_TXT->viewport()->cursor().shape(), Qt::ArrowCursor);

    // A resize by the frame changes nothing until the next layout pass.
    c.resize(QSize(480, 780) - frame);
    EXPECT_EQ(program.tune(32)->geometry(), QRect(0, 240, 240, 30));
    c.TuneFrame();
    // Twice the outer size doubles every length: the top goes from 240 to 480, the width from 240
    // to 480 and the height from 30 to 60.
    EXPECT_EQ(program.tune(32)->geometry(), QRect(0, 480, 480, 60));
}

TEST_F(ControlWindow, TabOrderFollowsThePositionNumbers) {
    Velquist_FRM& c = *program.control;
    std::vector<QWidget*> expected;
    for (int i = 0; i < 33; ++i) expected.push_back(program.tune(i));
    for (QWidget* w : std::initializer_list<QWidget*>{
             c.SlideStep_HSB, c.SlideStep_TXT, c.RollAngleStep_HSB, c.RollAngleStep_TXT,
             c.TimerInterVal_HSB, c.TimerInterval_TXT, c.reset_btn, c.exit_btn, c.DataFileList_CMB,
             c.CSVRead_CHK, c.StarName_TXT})
        expected.push_back(w);
    std::vector<QWidget*> chain;
    QWidget* w = program.tune(0);
    // Qt's focus chain is a ring that also holds inner widgets, such as parts of the combo box and
    // the text edit, so those not in the expected list are passed over. The walk ends when enough
    // are found; the guard ends it if one is missing.
    for (std::size_t guard = 0; guard < 400 && chain.size() < expected.size(); ++guard) {
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) chain.push_back(w);
        w = w->nextInFocusChain();
    }
    EXPECT_EQ(chain, expected);

    // The keyboard skips the hidden group.
    c.activateWindow();
    // Keyboard focus can be checked only in an active window, so the test waits for that before it
    // sets the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&c));
    program.tune(15)->setFocus();
    QTest::keyClick(program.tune(15), Qt::Key_Tab);
    // Buttons 16 to 23 come next in the chain but are hidden, so Tab goes from 15 straight to 24.
    EXPECT_EQ(QApplication::focusWidget(), program.tune(24));
}

}  // namespace
