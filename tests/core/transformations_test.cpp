/*
 * Checks the steps that slide and roll a scene, from the table operations up to the mouse
 * handlers. A scene holds its entries at 0 to N - 1 and the Earth at N, and positions and base
 * points have to move together. Slide, Roll and RollCalc change the tables they are handed, while
 * Pre_Slide and Pre_Roll pick the tables by an axis code and draw one pass when given a surface. A
 * drag needs its press handler first, which keeps the point in FMP_X and FMP_Y. Expected values
 * are worked out here or come from a second scene moved in a plainer way.
 */
#include "scene/transformations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "support/recording_surface.h"
#include "support/scene_builder.h"

namespace {

using Kind = RecordingSurface::Kind;

// With the degree factor 0.01745328888888889 used further down, 90 degrees becomes 1.570796, about
// 3.3e-7 short of a right angle. A coordinate meant to reach 0 then keeps about that much, so
// quarter turns cannot be compared exactly.
constexpr double kTol = 1e-6;

// A small scene with entries in every direction, off the origin, with one guide and one cross.
std::vector<TestEntry> sampleEntries() {
    // Seven entries, 0 to 6, put the Earth at index 7, which the slide test uses directly. Entry 3
    // is the one RollCalc turns alone, and the -2000 in entry 4 sets the tolerance of the
    // round-trip test, so a change here must be carried into those numbers.
    return {{0.3, -0.2, 0.5},      {-1.2, 4.0, 0.1, "guide"}, {0.0, 0.0, 1.0, "equ"},
            {2.0, 300.0, -1.5},    {-0.05, -2000, 0.3},       {10, 20, 30, "glx"},
            {0.001, 0.002, -0.003}};
}

// A copy of the six tables a step may change, taken so that a scene can be compared with its own
// earlier state. The comparison is exact and includes the table lengths and the spare slot after
// the Earth.
struct Coordinates {
    std::vector<double> x, y, z, bx, by, bz;
    bool operator==(const Coordinates&) const = default;
};
Coordinates coordinatesOf(const SceneState& st) {
    return {st.XtoOperate, st.YtoOperate, st.ZtoOperate, st.XopeBase, st.YopeBase, st.ZopeBase};
}

void expectNear(const Coordinates& a, const Coordinates& b, double tol) {
    // The length comes from a.x alone, so both sides must be taken from scenes with the same
    // number of entries.
    for (std::size_t i = 0; i < a.x.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_NEAR(a.x[i], b.x[i], tol);
        EXPECT_NEAR(a.y[i], b.y[i], tol);
        EXPECT_NEAR(a.z[i], b.z[i], tol);
        EXPECT_NEAR(a.bx[i], b.bx[i], tol);
        EXPECT_NEAR(a.by[i], b.by[i], tol);
        EXPECT_NEAR(a.bz[i], b.bz[i], tol);
    }
}

// Sets position and base point of entry i to the same point (so the base pair is rolled too).
void place(SceneState& st, std::size_t i, double x, double y, double z) {
    st.XtoOperate[i] = st.XopeBase[i] = x;
    st.YtoOperate[i] = st.YopeBase[i] = y;
    st.ZtoOperate[i] = st.ZopeBase[i] = z;
}

TEST(Transformations, QuarterTurnsOfEachAxis) {
    struct Row {
        int axis;
        double from[3], to[3];
    };
    // The first three rows turn one axis onto its partner, the last three turn that partner onto
    // the negative of the first. Together they fix the sense of the turn and the signs of both
    // sine terms.
    const std::vector<Row> rows = {
        {1, {0, 0, 1}, {0, 1, 0}},  // +Z toward +Y
        {2, {0, 1, 0}, {1, 0, 0}},  // +Y toward +X
        {4, {0, 0, 1}, {1, 0, 0}},  // +Z toward +X
        {1, {0, 1, 0}, {0, 0, -1}}, {2, {1, 0, 0}, {0, -1, 0}}, {4, {1, 0, 0}, {0, 0, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("axis " + std::to_string(row.axis));
        SceneState st = makeScene({{}});
        place(st, 0, row.from[0], row.from[1], row.from[2]);
        st.Stepper_Angle = 90;
        Pre_Roll(st, nullptr, +1, row.axis);
        EXPECT_NEAR(st.XtoOperate[0], row.to[0], kTol);
        EXPECT_NEAR(st.YtoOperate[0], row.to[1], kTol);
        EXPECT_NEAR(st.ZtoOperate[0], row.to[2], kTol);
        EXPECT_NEAR(st.XopeBase[0], row.to[0], kTol);
        EXPECT_NEAR(st.YopeBase[0], row.to[1], kTol);
        EXPECT_NEAR(st.ZopeBase[0], row.to[2], kTol);
        // The Earth entry stays at the origin.
        EXPECT_EQ(st.XtoOperate[1], 0);
        EXPECT_EQ(st.YtoOperate[1], 0);
        EXPECT_EQ(st.ZtoOperate[1], 0);
    }
}

TEST(Transformations, RollCalcTurnsOneEntryAndRollAllOfThem) {
    SceneState st = makeScene(sampleEntries());
    st.Stepper_Angle = 30;
    SceneState one = makeScene(sampleEntries());
    one.Stepper_Angle = 30;
    // The first table turns toward the second. With Y = 300, X = 2 and -30 degrees, Y becomes
    // 259.81 + 1 = 260.81 and X becomes -150 + 1.73 = -148.27.
    RollCalc(one, one.YtoOperate, one.XtoOperate, 3, -1);
    // Only entry 3 changed, by -30 degrees, a toward b.
    const double t = -30 * st.ThetaToRadian;
    EXPECT_DOUBLE_EQ(one.YtoOperate[3], 300.0 * std::cos(t) - 2.0 * std::sin(t));
    EXPECT_DOUBLE_EQ(one.XtoOperate[3], 300.0 * std::sin(t) + 2.0 * std::cos(t));
    for (std::size_t i = 0; i < one.XtoOperate.size(); ++i) {
        if (i == 3) continue;
        EXPECT_EQ(one.XtoOperate[i], st.XtoOperate[i]);
        EXPECT_EQ(one.YtoOperate[i], st.YtoOperate[i]);
    }
    // Roll gives, entry by entry, exactly what RollCalc gives.
    SceneState each = makeScene(sampleEntries());
    each.Stepper_Angle = 30;
    // The bound is inclusive because the Earth, at index N, is rolled with the entries.
    for (std::int32_t i = 0; i <= each.ActivateLines_SumNumber; ++i) {
        RollCalc(each, each.ZtoOperate, each.XtoOperate, i, +1);
    }
    Roll(st, st.ZtoOperate, st.XtoOperate, +1);
    // Compared without a tolerance: Roll may not round differently from RollCalc, not even in the
    // last bit.
    EXPECT_EQ(coordinatesOf(st), coordinatesOf(each));
    // Entry N + 1 of the tables is no entry and stays untouched.
    EXPECT_EQ(st.XtoOperate.back(), 0);
}

TEST(Transformations, StepAndItsOppositeGiveTheCoordinatesBack) {
    for (const int axis : {1, 2, 4}) {
        for (const bool roll : {false, true}) {
            SCOPED_TRACE(std::string(roll ? "roll" : "slide") + " axis " + std::to_string(axis));
            SceneState st = makeScene(sampleEntries());
            st.Stepper_Angle = 17;
            st.Stepper_Slide = 3.7;
            st.ZoomRate = 0.3;
            const Coordinates before = coordinatesOf(st);
            RecordingSurface surface;
            if (roll) {
                Pre_Roll(st, &surface, +1, axis);
                // Without this check a step that does nothing would pass, since its coordinates
                // come back trivially.
                ASSERT_NE(coordinatesOf(st), before);
                Pre_Roll(st, &surface, -1, axis);
            } else {
                Pre_Slide(st, &surface, +1, axis);
                ASSERT_NE(coordinatesOf(st), before);
                Pre_Slide(st, &surface, -1, axis);
            }
            // Rounding errors grow with the size of a coordinate, so a relative 1e-9 is scaled by
            // the largest one, 2000, giving 2e-6.
            expectNear(coordinatesOf(st), before, 1e-9 * 2000);
            EXPECT_EQ(surface.count(Kind::Clear), 2u);  // one pass per step
        }
    }
}

TEST(Transformations, SlideMovesTheTablesOfItsAxisAndHalvesAtZoomTwo) {
    struct Row {
        int axis;
        std::vector<double> SceneState::*position;
        std::vector<double> SceneState::*base;
    };
    // The slide codes do not follow the order X, Y, Z: 2 is Z and 4 is Y. The member pointers let
    // the same row address the tables of both the moved and the expected scene.
    const std::vector<Row> rows = {
        {1, &SceneState::XtoOperate, &SceneState::XopeBase},
        {2, &SceneState::ZtoOperate, &SceneState::ZopeBase},
        {4, &SceneState::YtoOperate, &SceneState::YopeBase},
    };
    for (const Row& row : rows) {
        for (const double zoom : {1.0, 2.0}) {
            SCOPED_TRACE("axis " + std::to_string(row.axis) + " zoom " + std::to_string(zoom));
            SceneState st = makeScene(sampleEntries());
            st.ZoomRate = zoom;
            Coordinates want = coordinatesOf(st);
            Pre_Slide(st, nullptr, -1, row.axis);
            // The step is 0.1 scene units at zoom 1 and 0.05 at zoom 2, also for the Earth.
            const double d = -0.1 / zoom;
            SceneState expected = makeScene(sampleEntries());
            for (std::size_t i = 0; i <= std::size_t(st.ActivateLines_SumNumber); ++i) {
                (expected.*row.position)[i] += d;
                (expected.*row.base)[i] += d;
            }
            want = coordinatesOf(expected);
            EXPECT_EQ(coordinatesOf(st), want);
            // The Earth starts at 0, so its coordinate is the step itself: -0.1 at zoom 1 and
            // -0.05 at zoom 2.
            EXPECT_DOUBLE_EQ((st.*row.position)[7], d);
        }
    }
}

TEST(Transformations, OtherAxisCodesChangeAndDrawNothing) {
    // 3 and 5 are sums of the valid codes 1, 2 and 4; they are not taken as two axes at once.
    for (const int axis : {0, 3, 5, 8, -1}) {
        SCOPED_TRACE(axis);
        SceneState st = makeScene(sampleEntries());
        const Coordinates before = coordinatesOf(st);
        RecordingSurface surface;
        Pre_Slide(st, &surface, +1, axis);
        Pre_Roll(st, &surface, -1, axis);
        EXPECT_EQ(coordinatesOf(st), before);
        // Not even a clear is recorded, so a step without a valid axis leaves the old picture
        // standing.
        EXPECT_TRUE(surface.calls.empty());
    }
}

// The step done the plain way: every Slide and Roll of one table redraws at once. One pass at
// the end of the event must show the same last picture.
void slideRedrawingEachTable(SceneState& st, DrawingSurface& s, std::vector<double>& pos,
                             std::vector<double>& base, int PM) {
    // The first pass shows moved positions with base points still in their old place. Only the
    // picture after the second table is the one to match.
    Slide(st, pos, PM);
    plotsDraw(st, s);
    Slide(st, base, PM);
    plotsDraw(st, s);
}
void rollRedrawingEachTable(SceneState& st, DrawingSurface& s, std::vector<double>& a1,
                            std::vector<double>& b1, std::vector<double>& a2,
                            std::vector<double>& b2, int PM) {
    // Both pairs turn by the same angle and sign; the picture between them is again a
    // half-finished one.
    Roll(st, a1, b1, PM);
    plotsDraw(st, s);
    Roll(st, a2, b2, PM);
    plotsDraw(st, s);
}

TEST(Transformations, OnePassPerEventGivesThePictureOfRedrawingAfterEveryTable) {
    struct Row {
        const char* what;
        int kind;  // 0 slide step, 1 roll step, 2 mouse slide, 3 mouse roll
    };
    for (const Row row :
         {Row{"slide step", 0}, Row{"roll step", 1}, Row{"mouse slide", 2}, Row{"mouse roll", 3}}) {
        SCOPED_TRACE(row.what);
        SceneState ours = makeScene(sampleEntries());
        SceneState plain = makeScene(sampleEntries());
        for (SceneState* st : {&ours, &plain}) {
            st->Stepper_Angle = 7;
            st->Stepper_Slide = 0.4;
            st->ZoomRate = 2;
        }
        RecordingSurface a, b;
        RasterSurface ra, rb;
        ra.resize(533, 533, 1.0, 2);
        rb.resize(533, 533, 1.0, 2);
        // These sizes also serve for the drags on the raster surfaces. That holds because the
        // outer sizes agree: 533 pixels and a border of 2 on each side, at 15 twips a pixel, make
        // 8055.
        const double W = a.outerWidth(), H = a.outerHeight();
        switch (row.kind) {
            case 0:
                Pre_Slide(ours, &a, -1, 2);
                slideRedrawingEachTable(plain, b, plain.ZtoOperate, plain.ZopeBase, -1);
                Pre_Slide(ours, &ra, +1, 4);
                slideRedrawingEachTable(plain, rb, plain.YtoOperate, plain.YopeBase, +1);
                break;
            case 1:
                Pre_Roll(ours, &a, +1, 1);
                rollRedrawingEachTable(plain, b, plain.ZtoOperate, plain.YtoOperate, plain.ZopeBase,
                                       plain.YopeBase, +1);
                Pre_Roll(ours, &ra, -1, 4);
                rollRedrawingEachTable(plain, rb, plain.ZtoOperate, plain.XtoOperate,
                                       plain.ZopeBase, plain.XopeBase, -1);
                break;
            case 2: {
                PictureMouseSlideDown(ours, 1, 0, 1000, 2000);
                PictureMouseSlideUp(ours, a, 1, 0, 2500, 1200);
                PictureMouseSlideDown(ours, 1, 0, 300, 300);
                PictureMouseSlideUp(ours, ra, 1, 0, 4000, 5000);
                const double saved = plain.Stepper_Slide;
                // A drag to the right slides X, and a drag upward slides Z in the positive
                // direction, since screen y grows downward. The first drag, 1500 right and 800 up,
                // gives steps of about 1.19 and 0.63 before Slide divides by the zoom; the second
                // goes 4700 down, hence its minus.
                plain.Stepper_Slide = 6.37 * 1500 / W;
                slideRedrawingEachTable(plain, b, plain.XtoOperate, plain.XopeBase, +1);
                plain.Stepper_Slide = 6.37 * 800 / H;
                slideRedrawingEachTable(plain, b, plain.ZtoOperate, plain.ZopeBase, +1);
                plain.Stepper_Slide = 6.37 * 3700 / W;
                slideRedrawingEachTable(plain, rb, plain.XtoOperate, plain.XopeBase, +1);
                plain.Stepper_Slide = 6.37 * -4700 / H;
                slideRedrawingEachTable(plain, rb, plain.ZtoOperate, plain.ZopeBase, +1);
                plain.Stepper_Slide = saved;
                break;
            }
            case 3: {
                PictureMouseDown(ours, 1, 0, 1000, 2000);
                PictureMouseUp(ours, a, 1, 0, 2500, 1200);
                PictureMouseDown(ours, 1, 0, 300, 300);
                PictureMouseUp(ours, ra, 1, 0, 4000, 5000);
                const double saved = plain.Stepper_Angle;
                // A drag across the whole width turns by 36 degrees, so 1500 twips give about 6.70
                // degrees of Y toward X, followed by -3.58 degrees of Z toward Y for the 800
                // upward. The order matters because turns about different axes do not commute. The
                // brackets matter too: another grouping may round differently, and the coordinates
                // are compared exactly.
                plain.Stepper_Angle = 360 * (1500 * 0.1) / W;
                rollRedrawingEachTable(plain, b, plain.YtoOperate, plain.XtoOperate, plain.YopeBase,
                                       plain.XopeBase, +1);
                plain.Stepper_Angle = 360 * (-800 * 0.1) / H;
                rollRedrawingEachTable(plain, b, plain.ZtoOperate, plain.YtoOperate, plain.ZopeBase,
                                       plain.YopeBase, +1);
                plain.Stepper_Angle = 360 * (3700 * 0.1) / W;
                rollRedrawingEachTable(plain, rb, plain.YtoOperate, plain.XtoOperate,
                                       plain.YopeBase, plain.XopeBase, +1);
                plain.Stepper_Angle = 360 * (4700 * 0.1) / H;
                rollRedrawingEachTable(plain, rb, plain.ZtoOperate, plain.YtoOperate,
                                       plain.ZopeBase, plain.YopeBase, +1);
                plain.Stepper_Angle = saved;
                break;
            }
        }
        EXPECT_EQ(a.count(Kind::Clear), 1u);
        // A step redraws after each of its two tables; a mouse drag acts along two axes and so
        // makes four passes.
        EXPECT_EQ(b.count(Kind::Clear), row.kind >= 2 ? 4u : 2u);
        EXPECT_EQ(a.sinceClear(), b.sinceClear());
        EXPECT_EQ(coordinatesOf(ours), coordinatesOf(plain));
        for (std::size_t i = 0; i <= std::size_t(ours.ActivateLines_SumNumber); ++i) {
            EXPECT_EQ(ours.PsetX[i], plain.PsetX[i]) << i;
            EXPECT_EQ(ours.PsetY[i], plain.PsetY[i]) << i;
        }
        // A drag works with a step of its own length, and the settings made before it must still
        // be there afterwards.
        EXPECT_EQ(ours.Stepper_Angle, 7);
        EXPECT_EQ(ours.Stepper_Slide, 0.4);
        // The count covers the last pass alone, so one pass on ra can equal the last of several on
        // rb.
        ASSERT_EQ(ra.pixelsWritten(), rb.pixelsWritten());
        EXPECT_TRUE(std::equal(ra.pixels(), ra.pixels() + 533 * 533, rb.pixels()));
    }
}

TEST(Transformations, MousePointsRoundHalfToEvenAndStayBounded) {
    struct Row {
        double in;
        std::int32_t out;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Values beyond a thousand
    // million, infinity included, stop at that limit because 1e20 would not fit 32 bits, and a NaN
    // becomes 0.
    const std::vector<Row> rows = {
        {2.5, 2},           {3.5, 4},
        {-2.5, -2},         {-3.5, -4},
        {0.5, 0},           {1.5, 2},
        {2.4999, 2},        {2.5001, 3},
        {-0.4, 0},          {7, 7},
        {40000.5, 40000},   {-40001.5, -40002},
        {1e20, 1000000000}, {-1e20, -1000000000},
        {std::nan(""), 0},  {INFINITY, 1000000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        SceneState st = makeScene({});
        // The negated value goes in as y, so each row also checks that rounding and limits are
        // symmetric about 0.
        PictureMouseDown(st, 0, 0, row.in, -row.in);
        EXPECT_EQ(st.FMP_X, row.out);
        EXPECT_EQ(st.FMP_Y, -row.out);
        // The press for a slide writes the same two fields as the press for a roll, replacing the
        // earlier point.
        PictureMouseSlideDown(st, 0, 0, 1, row.in);
        EXPECT_EQ(st.FMP_X, 1);
        EXPECT_EQ(st.FMP_Y, row.out);
    }
}

TEST(Transformations, FarApartMousePointsMoveFinitely) {
    SceneState st = makeScene(sampleEntries());
    RecordingSurface surface;
    // Both ends are cut to a thousand million, so the drag is 2,000,000,000 twips long, which
    // still fits a signed 32-bit number (at most 2,147,483,647).
    PictureMouseDown(st, 1, 0, -1e300, 1e300);
    PictureMouseUp(st, surface, 1, 0, 1e300, -1e300);
    PictureMouseSlideDown(st, 1, 0, -1e300, 1e300);
    PictureMouseSlideUp(st, surface, 1, 0, 1e300, -1e300);
    for (const double v : st.XtoOperate) EXPECT_TRUE(std::isfinite(v));
    for (const double v : st.ZtoOperate) EXPECT_TRUE(std::isfinite(v));
}

TEST(Transformations, ZeroLengthDragChangesNothingButRedraws) {
    for (const bool slideMode : {false, true}) {
        SCOPED_TRACE(slideMode ? "slide" : "roll");
        SceneState st = makeScene(sampleEntries());
        const Coordinates before = coordinatesOf(st);
        RecordingSurface surface;
        if (slideMode) {
            PictureMouseSlideDown(st, 1, 0, 1234.4, 987.6);
            PictureMouseSlideUp(st, surface, 1, 0, 1234.4, 987.6);
        } else {
            PictureMouseDown(st, 1, 0, 1234.4, 987.6);
            PictureMouseUp(st, surface, 1, 0, 1234.4, 987.6);
        }
        // Exact equality is right here: a roll by 0 has cosine 1 and sine 0, and a slide by 0 adds
        // nothing.
        EXPECT_EQ(coordinatesOf(st), before);
        EXPECT_EQ(surface.count(Kind::Clear), 1u);
        EXPECT_EQ(st.FMP_X, 1234);
        EXPECT_EQ(st.LMP_Y, 988);
    }
}

TEST(Transformations, CentringClickAtTheCentreChangesNothing) {
    // Outer size 8055 twips: its half 4027.5 rounds to 4028, and so does a click at 4027.5.
    for (const double at : {4027.5, 4028.0, 4028.4}) {
        SCOPED_TRACE(at);
        SceneState st = makeScene(sampleEntries());
        const Coordinates before = coordinatesOf(st);
        RecordingSurface surface;
        // Even half a twip left between the click and the centre would be a slide and fail the
        // exact comparison.
        PictureMouseCenter(st, surface, 1, 0, at, at);
        EXPECT_EQ(st.LMP_X, 4028);
        EXPECT_EQ(st.LMP_Y, 4028);
        EXPECT_EQ(coordinatesOf(st), before);
        EXPECT_EQ(surface.count(Kind::Clear), 1u);
    }
}

TEST(Transformations, CentringBringsAClickedPointNearTheCentre) {
    // A point at the depth of the origin, clicked where it is drawn, comes close to the centre
    // at every zoom; the slide moves it by about the length of the drag.
    for (const double zoom : {1.0, 4.0, 0.25}) {
        SCOPED_TRACE(zoom);
        // Position times zoom stays (1, 0, -0.8), for example 0.25 and -0.2 at zoom 4, so one set
        // of limits on the screen distance serves all three zooms.
        SceneState st = makeScene({{1.0 / zoom, 0, -0.8 / zoom}});
        st.ZoomRate = zoom;
        RecordingSurface surface;
        // The pass fills PsetX and PsetY, which tell where to click. They are copied before the
        // click, because centring draws again and overwrites them.
        plotsDraw(st, surface);
        const double sx = st.PsetX[0], sy = st.PsetY[0];
        const double c = surface.outerWidth() / 2;
        PictureMouseCenter(st, surface, 1, 0, sx, sy);
        const double before = std::hypot(sx - c, sy - c);
        const double after = std::hypot(st.PsetX[0] - c, st.PsetY[0] - c);
        // Makes sure the point starts well away from the centre; otherwise the 5 percent limit
        // below would say little.
        EXPECT_GT(before, 1000);
        EXPECT_LT(after, 0.05 * before);
        EXPECT_EQ(st.Stepper_Slide, 0.1);
    }
}

TEST(Transformations, MouseRollFollowsThePointer) {
    struct Row {
        const char* what;
        double dx, dy;   // drag in twips, as a fraction of the outer size
        double want[3];  // where the entry at (0, 1, 0) goes
    };
    // A tenth of a full turn, 36 degrees, belongs to a drag across the whole outer size. The
    // factor is 3.141592 / 180, slightly less than the true one.
    const double s36 = std::sin(36 * 0.01745328888888889), c36 = std::cos(36 * 0.01745328888888889);
    const std::vector<Row> rows = {
        {"right across the width", 1, 0, {s36, c36, 0}},
        {"down across the height", 0, 1, {0, c36, -s36}},
        {"left across half the width",
         -0.5,
         0,
         {-std::sin(18 * 0.01745328888888889), std::cos(18 * 0.01745328888888889), 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneState st = makeScene({{0, 1, 0}});
        RecordingSurface surface;
        const double W = surface.outerWidth(), H = surface.outerHeight();
        PictureMouseDown(st, 1, 0, 0, 0);
        PictureMouseUp(st, surface, 1, 0, row.dx * W, row.dy * H);
        // The tolerance leaves room for whole-twip mouse points: half the width, 4027.5, is
        // rounded to 4028, which adds about 0.0022 degrees or 3.9e-5 radians.
        EXPECT_NEAR(st.XtoOperate[0], row.want[0], 1e-4);
        EXPECT_NEAR(st.YtoOperate[0], row.want[1], 1e-4);
        EXPECT_NEAR(st.ZtoOperate[0], row.want[2], 1e-4);
        EXPECT_EQ(st.Stepper_Angle, 5);
        EXPECT_EQ(surface.count(Kind::Clear), 1u);
    }
}

TEST(Transformations, RollCarriesTheEarthOnlyAfterASlide) {
    SceneState st = makeScene(sampleEntries());
    const auto n = std::size_t(st.ActivateLines_SumNumber);
    st.Stepper_Angle = 40;
    Pre_Roll(st, nullptr, +1, 2);
    Pre_Roll(st, nullptr, -1, 4);
    // A turn about the origin leaves a point at the origin where it is, so two rolls alone cannot
    // move the Earth.
    EXPECT_EQ(st.XtoOperate[n], 0);
    EXPECT_EQ(st.YtoOperate[n], 0);
    EXPECT_EQ(st.ZtoOperate[n], 0);
    Pre_Slide(st, nullptr, +1, 1);  // the Earth goes to (0.1, 0, 0)
    Pre_Roll(st, nullptr, +1, 2);   // +Y toward +X: (0.1, 0) turns to (0.1 cos, -0.1 sin)
    const double t = 40 * st.ThetaToRadian;
    EXPECT_NEAR(st.XtoOperate[n], 0.1 * std::cos(t), 1e-15);
    EXPECT_NEAR(st.YtoOperate[n], -0.1 * std::sin(t), 1e-15);
    EXPECT_NEAR(st.XopeBase[n], 0.1 * std::cos(t), 1e-15);
}

TEST(Transformations, OperationsOnATableShorterThanTheEntriesStayInside) {
    // Before a load the tables are empty while N is 0: nothing to change, nothing to read.
    SceneState st;
    // This scene does not come from makeScene, so the zoom, by which a slide is divided, and both
    // step sizes are set by hand.
    st.ZoomRate = 1;
    st.Stepper_Slide = 1;
    st.Stepper_Angle = 10;
    RecordingSurface surface;
    Pre_Slide(st, &surface, +1, 1);
    Pre_Roll(st, &surface, +1, 2);
    OnGalaxiesIze(st);
    // Index 0 is within 0 to N but outside the empty tables, so RollCalc has to check the table
    // length as well.
    RollCalc(st, st.XtoOperate, st.YtoOperate, 0, +1);
    EXPECT_TRUE(st.XtoOperate.empty());
    EXPECT_EQ(surface.count(Kind::Clear), 2u);
    // Two calls in all, both of them clears: each step still makes its pass, which has nothing to
    // draw.
    EXPECT_EQ(surface.calls.size(), 2u);
}

}  // namespace
