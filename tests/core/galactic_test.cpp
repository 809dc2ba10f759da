#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "scene/transformations.h"
#include "support/test_support.h"

namespace {

constexpr double kDegrees = 180 / std::numbers::pi;

// Published galactic latitudes (IAU galactic frame, from the J2000 positions), degrees.
struct Published {
    const char* name;
    double latitude;
};
const std::vector<Published> kPublished = {
    {"Sirius", -8.890},     {"Canopus", -25.292}, {"Vega", 19.237},
    {"Betelgeuse", -8.959}, {"Deneb", 1.998},     {"Polaris", 26.461},
};

// Loads tests/data/bright_stars.txt (J2000 positions of six bright stars from the Hipparcos
// file, plus the direction of the galactic pole) as the work file of a fresh start.
void loadBrightStars(SceneState& st) {
    setFixedNames(st);
    resetCoreParameters(st);
    writeFileBytes(st.WorkFileName, readFileBytes(testDataPath("bright_stars.txt")));
    RecordingMessages messages;
    RecordingEnd end;
    ASSERT_EQ(Read_DataTXT(st, messages, end), LoadOutcome::Loaded);
    ASSERT_TRUE(messages.messages.empty());
    ASSERT_EQ(st.ActivateLines_SumNumber, 7);
}

std::int32_t entryNamed(const SceneState& st, const std::string& name) {
    for (std::int32_t i = 0; i < st.ActivateLines_SumNumber; ++i) {
        if (st.TotalName[std::size_t(i)].find("\t" + name + "\r\n") != std::string::npos) {
            return i;
        }
    }
    return -1;
}

double latitudeOf(const SceneState& st, std::int32_t i) {
    const auto k = std::size_t(i);
    const double r =
        std::sqrt(st.XtoOperate[k] * st.XtoOperate[k] + st.YtoOperate[k] * st.YtoOperate[k] +
                  st.ZtoOperate[k] * st.ZtoOperate[k]);
    return std::asin(st.ZtoOperate[k] / r) * kDegrees;
}

TEST(GalacticOrientation, LatitudesOfBrightStarsMatchPublishedValues) {
    TempFolder folder;
    SceneState st;
    loadBrightStars(st);
    const double savedAngle = st.Stepper_Angle;
    OnGalaxiesIze(st);
    EXPECT_EQ(st.Stepper_Angle, savedAngle);
    for (const Published& star : kPublished) {
        SCOPED_TRACE(star.name);
        const std::int32_t i = entryNamed(st, star.name);
        ASSERT_GE(i, 0);
        EXPECT_NEAR(latitudeOf(st, i), star.latitude, 0.05);
    }
}

TEST(GalacticOrientation, PoleOnPlusZAndBasePointsOnTheGalacticPlane) {
    TempFolder folder;
    SceneState st;
    loadBrightStars(st);
    // Before: the pole entry, 100 light years out, is one scene unit from the origin.
    const std::int32_t pole = entryNamed(st, "North Galactic Pole");
    ASSERT_GE(pole, 0);
    EXPECT_GT(std::abs(st.XtoOperate[std::size_t(pole)]), 0.5);
    OnGalaxiesIze(st);
    // Degrees become radians with 3.141592, so the two turns fall 3.3e-7 radians short.
    EXPECT_NEAR(st.XtoOperate[std::size_t(pole)], 0, 1e-6);
    EXPECT_NEAR(st.YtoOperate[std::size_t(pole)], 0, 1e-12);
    EXPECT_NEAR(st.ZtoOperate[std::size_t(pole)], 1, 1e-12);
    for (std::int32_t i = 0; i <= st.ActivateLines_SumNumber; ++i) {
        SCOPED_TRACE(i);
        const auto k = std::size_t(i);
        EXPECT_EQ(st.XopeBase[k], st.XtoOperate[k]);
        EXPECT_EQ(st.YopeBase[k], st.YtoOperate[k]);
        EXPECT_EQ(st.ZopeBase[k], 0.0);
    }
    // The Earth entry is still at the origin.
    const auto n = std::size_t(st.ActivateLines_SumNumber);
    EXPECT_EQ(st.XtoOperate[n], 0);
    EXPECT_EQ(st.ZtoOperate[n], 0);
}

TEST(GalacticOrientation, MilkyWayGuideLiesOnTheGalacticPlaneAfterAReset) {
    // The whole reset pipeline: guide files, work file, load, orientation.
    TempFolder folder;
    SceneState st;
    setFixedNames(st);
    resetCoreParameters(st);
    st.FileName = "StarData.txt";
    writeFileBytes(st.FileName, readFileBytes(testDataPath("bright_stars.txt")));
    RecordingMessages messages;
    RecordingEnd end;
    ASSERT_TRUE(MakeGuideDataFileandJoin(st, messages));
    ASSERT_EQ(Read_DataTXT(st, messages, end), LoadOutcome::Loaded);
    ASSERT_EQ(st.ActivateLines_SumNumber, 192 + 7);
    OnGalaxiesIze(st);

    int glx = 0, equ = 0;
    double equMax = 0;
    for (std::int32_t i = 0; i < st.ActivateLines_SumNumber; ++i) {
        const std::string_view comment = st.Comment[std::size_t(i)];
        if (comment == st.CommentGlxSTR) {
            ++glx;
            // The guide file builds its circle with pi as 3.14: close to, not on, the plane.
            EXPECT_NEAR(latitudeOf(st, i), 0, 0.1) << i;
        } else if (comment == st.CommentEquSTR) {
            ++equ;
            equMax = std::max(equMax, std::abs(latitudeOf(st, i)));
        }
    }
    EXPECT_EQ(glx, 96);
    EXPECT_EQ(equ, 96);
    // The celestial equator is tilted by 90 - 27.13 degrees against the galactic plane.
    EXPECT_NEAR(equMax, 62.87, 1.0);
    for (const Published& star : kPublished) {
        SCOPED_TRACE(star.name);
        EXPECT_NEAR(latitudeOf(st, entryNamed(st, star.name)), star.latitude, 0.05);
    }
}

TEST(GalacticOrientation, StepsAfterwardsMoveTheNewBasePointsWithThePositions) {
    TempFolder folder;
    SceneState st;
    loadBrightStars(st);
    OnGalaxiesIze(st);
    st.Stepper_Angle = 25;
    Pre_Roll(st, nullptr, +1, 4);
    Pre_Slide(st, nullptr, -1, 2);
    const std::int32_t vega = entryNamed(st, "Vega");
    const auto k = std::size_t(vega);
    // The base point is still the foot of the position on the (turned) galactic plane: the
    // vector between them keeps its length |z| and stays along the plane's normal.
    const double dx = st.XtoOperate[k] - st.XopeBase[k];
    const double dy = st.YtoOperate[k] - st.YopeBase[k];
    const double dz = st.ZtoOperate[k] - st.ZopeBase[k];
    const double t = 25 * st.ThetaToRadian;
    const double normalX = std::sin(t), normalZ = std::cos(t);  // +Z turned toward +X
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    EXPECT_NEAR(dx / length, normalX, 1e-12);
    EXPECT_NEAR(dy / length, 0, 1e-12);
    EXPECT_NEAR(dz / length, normalZ, 1e-12);
    EXPECT_NEAR(length * 100, 25.30 * std::sin(19.237 / kDegrees), 0.05);
}

}  // namespace
