/*
 * Drives the display window of a started program with simulated clicks, keys and resizes, then
 * checks that scene state, button flags, button fonts, drawn pixels and control geometry agree.
 * Each test gets its own program on the same fixture scene, so no switch or zoom setting carries
 * over from one to the next. A button's state shows in two places that must match: its entry in
 * BTNStateBool and its font, 12 pt when on and 8 pt when off. Positions are kept in twips, 15 to a
 * pixel, and layout starts from the window's outer size, frame included.
 */
#include "ui_test_support.h"

namespace {

class DisplayWindow : public ::testing::Test {
protected:
    // The scene file has to be in place before the program starts, because the start loads it. A
    // fatal failure here makes GoogleTest skip the test body, so the tests can use the window
    // without checking again.
    void SetUp() override {
        putFixtureScene();
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
    }
    INDI_FRM& d() { return program.display(); }
    // Returns a snapshot: a vector fetched before a click does not follow later changes, so the
    // tests call this again after each press.
    std::vector<bool> states() {
        return std::vector<bool>(d().BTNStateBool.begin(), d().BTNStateBool.end());
    }

    // Declared before the program, so the folder is created first and destroyed last.
    TempFolder folder;
    UiProgram program;
};

TEST_F(DisplayWindow, ButtonsAfterLoad) {
    struct Row {
        const char* caption;
        bool on;
    };
    // The row number is the button index used throughout these tests. Neither reset button is lit
    // after a load, although the scene is already in the equatorial orientation; one lights up
    // only once it is pressed.
    const Row rows[] = {
        {"Exit &X", false},     {"EquReset &R", false},      {"GlxReset &G", false},
        {"Roll Mode", true},    {"Slide Mode", false},       {"Center Mode", false},
        {"StarGuide &T", true}, {"DirectionGuide &D", true}, {"Stella &L", false},
        {"Equ Exp &E", true},   {"GlxExp &Y", true},         {"StarSize &S", true},
    };
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(program.displayButton(i)->text(), rows[i].caption);
        EXPECT_EQ(d().BTNStateBool[std::size_t(i)], rows[i].on);
        EXPECT_EQ(program.displayButton(i)->font().pointSize(), rows[i].on ? 12 : 8);
    }
    const SceneState& s = program.state();
    EXPECT_TRUE(d().RollMode);
    EXPECT_FALSE(d().SlideMode);
    EXPECT_FALSE(d().CenterMode);
    EXPECT_FALSE(d().MouseModeChangelock);
    EXPECT_FALSE(s.OnGalaxyBool);
    EXPECT_TRUE(s.StarGuideBool);
    EXPECT_TRUE(s.CenterDirectionGuideBool);
    EXPECT_FALSE(s.StellaExpressBool);
    EXPECT_TRUE(s.EqGuideExpressBool);
    EXPECT_TRUE(s.GxGuideExpressBool);
    EXPECT_TRUE(s.StarExpressBigthBool);
}

TEST_F(DisplayWindow, ModeButtonsBehaveAsOneChoice) {
    struct Row {
        int press;
        bool roll, slide, centre;
    };
    // The rows run in sequence on one window, each starting from the mode the previous one left.
    // The second press of 4 shows that a repeated press does not toggle the mode off.
    const Row rows[] = {
        {3, true, false, false},  // pressing the active mode keeps it
        {4, false, true, false}, {4, false, true, false},
        {5, false, false, true}, {3, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.press);
        QTest::mouseClick(program.displayButton(row.press), Qt::LeftButton);
        EXPECT_EQ(d().RollMode, row.roll);
        EXPECT_EQ(d().SlideMode, row.slide);
        EXPECT_EQ(d().CenterMode, row.centre);
        EXPECT_EQ(d().BTNStateBool[3], row.roll);
        EXPECT_EQ(d().BTNStateBool[4], row.slide);
        EXPECT_EQ(d().BTNStateBool[5], row.centre);
        EXPECT_EQ(program.displayButton(3)->font().pointSize(), row.roll ? 12 : 8);
        EXPECT_EQ(program.displayButton(4)->font().pointSize(), row.slide ? 12 : 8);
        EXPECT_EQ(program.displayButton(5)->font().pointSize(), row.centre ? 12 : 8);
    }
}

TEST_F(DisplayWindow, SwitchesFlipTheirDisplayFlags) {
    // Pairs each button index with the scene flag it flips, as a pointer to member, so one loop
    // covers all six.
    const std::pair<int, bool SceneState::*> switches[] = {
        {6, &SceneState::StarGuideBool},       {7, &SceneState::CenterDirectionGuideBool},
        {8, &SceneState::StellaExpressBool},   {9, &SceneState::EqGuideExpressBool},
        {10, &SceneState::GxGuideExpressBool}, {11, &SceneState::StarExpressBigthBool},
    };
    for (const auto& [index, flag] : switches) {
        SCOPED_TRACE(index);
        const bool before = program.state().*flag;
        QTest::mouseClick(program.displayButton(index), Qt::LeftButton);
        EXPECT_EQ(program.state().*flag, !before);
        // The expected size is that of the new state: button 8 starts off, so its first click
        // gives 12 pt, while the other five start on and drop to 8 pt.
        EXPECT_EQ(program.displayButton(index)->font().pointSize(), before ? 8 : 12);
        QTest::mouseClick(program.displayButton(index), Qt::LeftButton);
        EXPECT_EQ(program.state().*flag, before);
    }
}

TEST_F(DisplayWindow, OrientationButtonsReloadInTheirOrientation) {
    const std::int32_t pole = program.entryNamed("TabStarPole");
    ASSERT_GE(pole, 0);
    const Geometry equatorial = Geometry::of(program.state());
    // Reads the pole star's entry from whichever coordinate table is passed, at the time of the
    // call, so it sees the values after a reload.
    const auto at = [&](const std::vector<double>& table) { return table[std::size_t(pole)]; };

    QTest::mouseClick(program.displayButton(2), Qt::LeftButton);  // "GlxReset &G"
    EXPECT_TRUE(program.state().OnGalaxyBool);
    EXPECT_EQ(states()[1], false);
    EXPECT_EQ(states()[2], true);
    // The star at the galactic north pole (100 ly) now lies on +Z; base points on the plane.
    EXPECT_NEAR(at(program.state().XtoOperate), 0, 1e-5);
    EXPECT_NEAR(at(program.state().YtoOperate), 0, 1e-5);
    // The star is 100 ly away and lands at 1, so one unit in these tables is 100 ly.
    EXPECT_NEAR(at(program.state().ZtoOperate), 1, 1e-5);
    for (std::int32_t i = 0; i <= program.n(); ++i)
        ASSERT_EQ(program.state().ZopeBase[std::size_t(i)], 0);
    const Geometry galactic = Geometry::of(program.state());

    // Pressed again it stays on and reloads: a step in between is undone.
    QTest::mouseClick(program.tune(10), Qt::LeftButton);
    // Proves that the step really moved the scene; otherwise the comparison after the second press
    // would pass even if nothing had been reloaded.
    ASSERT_FALSE(Geometry::of(program.state()) == galactic);
    QTest::mouseClick(program.displayButton(2), Qt::LeftButton);
    EXPECT_EQ(states()[2], true);
    EXPECT_TRUE(Geometry::of(program.state()) == galactic);

    QTest::mouseClick(program.displayButton(1), Qt::LeftButton);  // "EquReset &R"
    EXPECT_FALSE(program.state().OnGalaxyBool);
    EXPECT_EQ(states()[1], true);
    EXPECT_EQ(states()[2], false);
    EXPECT_TRUE(Geometry::of(program.state()) == equatorial);
    EXPECT_EQ(program.displayButton(1)->font().pointSize(), 12);
    EXPECT_EQ(program.displayButton(2)->font().pointSize(), 8);
}

// Whether the buffer shows the colour near a screen point (twips), in a small square.
bool showsColourNear(const PictureWidget& picture, double xTwips, double yTwips, QRgb colour) {
    const QImage image = picture.image();
    const double ratio = image.devicePixelRatio();
    // Twips become logical pixels and then device pixels: 1500 twips are pixel 100 at ratio 1 and
    // pixel 200 at ratio 2.
    const int cx = int(std::lround(xTwips / 15 * ratio)),
              cy = int(std::lround(yTwips / 15 * ratio));
    // Seven by seven pixels, which allows for rounding of the centre. Positions outside the image
    // are skipped, so a point far off the picture gives false. The mask leaves alpha out of the
    // comparison.
    for (int y = cy - 3; y <= cy + 3; ++y)
        for (int x = cx - 3; x <= cx + 3; ++x)
            if (image.rect().contains(x, y) &&
                (image.pixel(x, y) & 0xffffffu) == (colour & 0xffffffu))
                return true;
    return false;
}

TEST_F(DisplayWindow, StellaShowsOnlyAtTheNextRedraw) {
    const std::int32_t marker = program.entryNamed("MarkerOne");
    ASSERT_GE(marker, 0);
    const double mx = program.state().PsetX[std::size_t(marker)];
    const double my = program.state().PsetY[std::size_t(marker)];
    // A marker beyond the left or right edge would make the check for missing red pass for the
    // wrong reason.
    ASSERT_GT(mx, 0);
    ASSERT_LT(mx, program.picture().innerWidth());
    const QRgb red = qRgb(255, 0, 0);
    EXPECT_FALSE(showsColourNear(program.picture(), mx, my, red));

    const QImage before = program.picture().image();
    QTest::mouseClick(program.displayButton(8), Qt::LeftButton);  // "Stella &L"
    EXPECT_EQ(program.displayButton(8)->font().pointSize(), 12);
    EXPECT_TRUE(program.state().StellaExpressBool);
    EXPECT_EQ(program.picture().image(), before);

    // The next redraw pass (a zoom there and back) draws the marker's cross.
    program.display().Zoom_VSB->setValue(1);
    // Setting the value a bar already has emits no change, so the zoom must leave 0 and return.
    // Back at 0 the marker has its old screen position, and the same spot can be searched again.
    program.display().Zoom_VSB->setValue(0);
    EXPECT_DOUBLE_EQ(program.state().PsetX[std::size_t(marker)], mx);
    EXPECT_TRUE(showsColourNear(program.picture(), mx, my, red));
}

TEST_F(DisplayWindow, AccessKeysAreIgnoredWhileAButtonIsHeldOnTheDrawing) {
    // Qt delivers shortcuts only to the active window, so without this wait the keys could be
    // ignored for a reason unrelated to the held button.
    d().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d()));
    PictureWidget* picture = &program.picture();
    const QPoint p(100, 100);

    QTest::mousePress(picture, Qt::LeftButton, {}, p);
    EXPECT_TRUE(d().MouseModeChangelock);
    QTest::keyClick(&d(), Qt::Key_T, Qt::AltModifier);
    QTest::keyClick(&d(), Qt::Key_G, Qt::AltModifier);
    QTest::qWait(300);  // a button pressed by its access key clicks after a short animation
    EXPECT_TRUE(d().BTNStateBool[6]);
    EXPECT_TRUE(program.state().StarGuideBool);
    EXPECT_FALSE(program.state().OnGalaxyBool);
    QTest::mouseRelease(picture, Qt::LeftButton, {}, p);
    EXPECT_FALSE(d().MouseModeChangelock);

    // Without the drag the same key switches the star guide off.
    QTest::keyClick(&d(), Qt::Key_T, Qt::AltModifier);
    // Polls for up to two seconds, since the click comes some time after the key. This also shows
    // that the key does work, which gives the earlier check its meaning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d().BTNStateBool[6]; }, 2000));
    EXPECT_FALSE(program.state().StarGuideBool);
}

// Layout from the outer size: 640 x 480 pixels are 9600 x 7200 twips; side 7200, bw 2400,
// bh = 7200 / 14 rounded = 514 twips.
TEST_F(DisplayWindow, LayoutPassFromTheOuterSize) {
    // resize() takes the size without the frame, so the frame's share is subtracted to make the
    // outer size exactly 640 x 480.
    const QSize frame = d().frameGeometry().size() - d().size();
    d().resize(QSize(640, 480) - frame);
    // The resize alone changes nothing.
    EXPECT_EQ(program.picture().geometry(), QRect(0, 0, 533, 533));
    // A click on the background repeats the layout.
    QTest::mouseClick(&d(), Qt::LeftButton, {}, QPoint(600, 470));
    EXPECT_EQ(program.picture().geometry(), QRect(0, 0, 480, 480));
    EXPECT_EQ(d().Zoom_VSB->geometry(), QRect(480, 0, 20, 480));
    // Edges are rounded to pixels, not heights, so neighbours meet without gaps: button 1 runs
    // from 514 to 1028 twips, pixels 34 to 69, and is 35 high, while button 0 is 34. The column
    // starts at 500 because the zoom bar takes 20 pixels after the 480 pixel square.
    const std::pair<int, QRect> buttons[] = {
        {0, {500, 0, 160, 34}},
        {1, {500, 34, 160, 35}},
        {2, {500, 69, 160, 34}},
        {11, {500, 377, 160, 34}},
    };
    for (const auto& [i, rect] : buttons) {
        SCOPED_TRACE(i);
        EXPECT_EQ(program.displayButton(i)->geometry(), rect);
    }
    EXPECT_DOUBLE_EQ(program.picture().innerWidth(), 7200);

    // Higher than wide: the square takes the whole width and the column shrinks to nothing.
    d().resize(QSize(400, 600) - frame);
    // The outer size is 6000 x 9000 twips, so the side is 6000 and bw is 6000 - 6000 = 0, which
    // leaves no width for the bar or the buttons.
    d().Form_Click();
    EXPECT_EQ(program.picture().geometry(), QRect(0, 0, 400, 400));
    EXPECT_EQ(d().Zoom_VSB->geometry().width(), 0);
    EXPECT_EQ(program.displayButton(0)->geometry().width(), 0);
}

TEST_F(DisplayWindow, LayoutAtTheLoadSize) {
    // 667 x 533 pixels: 10005 x 7995 twips, side 7995, bw 2010, bh 571.
    ASSERT_EQ(d().frameGeometry().size(), QSize(667, 533));
    EXPECT_EQ(program.picture().geometry(), QRect(0, 0, 533, 533));
    EXPECT_EQ(d().Zoom_VSB->geometry(), QRect(533, 0, 17, 533));
    // The button spans pixels 550 to 684, beyond even the outer width of 667: bw is the whole
    // width left beside the square, and the zoom bar's 17 pixels come on top of it.
    EXPECT_EQ(program.displayButton(0)->geometry(), QRect(550, 0, 134, 38));
    EXPECT_EQ(program.displayButton(11)->geometry().top(), 419);  // 11 x 571 twips
    // The column reaches past the window's right edge, as the outer size makes it.
    EXPECT_GT(program.displayButton(0)->geometry().right(), d().width());
    EXPECT_EQ(d().Zoom_VSB->minimum(), -100);
    EXPECT_EQ(d().Zoom_VSB->maximum(), 100);
    EXPECT_EQ(d().Zoom_VSB->singleStep(), 1);
    EXPECT_EQ(d().Zoom_VSB->pageStep(), 1);
    // With tracking off, dragging the slider reports a new value only on release, whereas
    // setValue() still reports at once.
    EXPECT_FALSE(d().Zoom_VSB->hasTracking());
}

}  // namespace
