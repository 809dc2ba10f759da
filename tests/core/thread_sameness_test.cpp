// The redraw pass and the load on several threads leave exactly what one thread leaves: the
// same pixels, screen points, tables, record and messages, byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/tour.h"
#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "core/thread_pool.h"
#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "scene/transformations.h"
#include "support/scene_builder.h"
#include "test_support.h"

namespace {

const int kThreadCounts[] = {2, 3, 7, 16};  // each against one thread

// Puts the process's pool back to its own size when a test is done.
struct ThreadCountFixture : ::testing::Test {
    ~ThreadCountFixture() override { setCoreThreadCount(configuredThreadCount()); }
};

template <class T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The first table that differs between two states, or "" when every table is the same.
std::string differingTable(const SceneState& a, const SceneState& b) {
    std::string differs;
    int index = 0;
    forEachEntryTableMember([&](auto member) {
        const auto& x = a.*member;
        const auto& y = b.*member;
        bool same;
        if constexpr (std::is_same_v<typename std::decay_t<decltype(x)>::value_type, std::string>) {
            same = x == y;
        } else {
            same = sameBytes(x, y);
        }
        if (!same && differs.empty()) differs = "table " + std::to_string(index);
        ++index;
    });
    return differs;
}

// ---- The redraw pass ----------------------------------------------------------------------

// A scene state and the surfaces it is drawn on, compared pass by pass.
struct Surface {
    int width, height;
    double ratio;
    int border;
};
const Surface kSurfaces[] = {
    {533, 533, 1.0, 2},  // the display window's drawing
    {301, 177, 1.5, 0},  // not square, fractional device pixel ratio
    {4, 3, 2.0, 0},      // fewer rows than threads
    {60, 40, 10.0, 0},   // star circles of radius 13 and 33 pixels, beyond a word of marks
    {16400, 2, 1.0, 0},  // far wider than high, a word of marks wide
    {0, 0, 1.0, 0},      // empty
};

struct Picture {
    std::vector<std::uint32_t> pixels;
    std::uint64_t written = 0;
    std::vector<double> x, y;
};

Picture drawWith(int threads, const SceneState& scene, const Surface& s) {
    setCoreThreadCount(threads);
    SceneState state = copyForSteps(scene);
    RasterSurface surface;
    surface.resize(s.width, s.height, s.ratio, s.border);
    // Something on the surface first: the pass must clear it all.
    for (int k = 0; k < 3; ++k) surface.line(0, 15.0 * k, 1e5, 7e4, packRgb(9, 9, 9));
    plotsDraw(state, surface);
    // A second pass on the same surface, as every step makes.
    plotsDraw(state, surface);
    const std::size_t n = std::size_t(surface.pixelWidth()) * std::size_t(surface.pixelHeight());
    return {std::vector<std::uint32_t>(surface.pixels(), surface.pixels() + n),
            surface.pixelsWritten(), state.PsetX, state.PsetY};
}

void expectSamePictures(const std::string& what, const SceneState& state) {
    for (const Surface& s : kSurfaces) {
        const Picture one = drawWith(1, state, s);
        for (const int threads : kThreadCounts) {
            SCOPED_TRACE(what + ", " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                         ", " + std::to_string(threads) + " threads");
            const Picture many = drawWith(threads, state, s);
            EXPECT_TRUE(sameBytes(one.pixels, many.pixels));
            EXPECT_EQ(one.written, many.written);
            EXPECT_TRUE(sameBytes(one.x, many.x));
            EXPECT_TRUE(sameBytes(one.y, many.y));
        }
    }
}

// Every display flag combination that changes what is drawn: all on, all off, and each one off
// in turn from all on.
std::vector<std::pair<std::string, SceneState>> flagVariants(const SceneState& base) {
    bool SceneState::*const flags[] = {
        &SceneState::StarGuideBool,      &SceneState::CenterDirectionGuideBool,
        &SceneState::StellaExpressBool,  &SceneState::EqGuideExpressBool,
        &SceneState::GxGuideExpressBool, &SceneState::StarExpressBigthBool};
    std::vector<std::pair<std::string, SceneState>> out;
    SceneState on = copyForSteps(base), off = copyForSteps(base);
    for (auto flag : flags) {
        on.*flag = true;
        off.*flag = false;
    }
    for (std::size_t k = 0; k < std::size(flags); ++k) {
        SceneState one = copyForSteps(on);
        one.*flags[k] = false;
        out.emplace_back("flag " + std::to_string(k) + " off", std::move(one));
    }
    out.emplace_back("all flags on", std::move(on));
    out.emplace_back("all flags off", std::move(off));
    return out;
}

// The sample catalogue and marker file, loaded as a reset loads them (with one thread).
SceneState sampleScene(bool galactic) {
    TempFolder folder;
    std::filesystem::copy_file(sourcePath("examples/StarData.txt"), "StarData.txt");
    std::filesystem::copy_file(sourcePath("examples/Stella.txt"), "Stella.txt");
    SceneState state;
    setFixedNames(state);
    resetCoreParameters(state);
    state.FileName = "StarData.txt";
    RecordingMessages messages;
    RecordingEnd end;
    setCoreThreadCount(1);
    EXPECT_TRUE(MakeGuideDataFileandJoin(state, messages));
    EXPECT_EQ(LoadOutcome::Loaded, Read_DataTXT(state, messages, end));
    if (galactic) OnGalaxiesIze(state);
    state.Stepper_Angle = 5;
    state.Stepper_Slide = 0.1;
    return state;
}

// Many entries spread near and far around the camera, some of them crosses of every kind, some
// on the camera axis, behind the camera, or with points that are not finite.
SceneState generatedScene(int entries) {
    std::mt19937 random(20261222);
    std::uniform_real_distribution<double> near(-30, 30), far(-3000, 3000);
    const char* comments[] = {" ", "guide", "stella", "equ", "glx", "equ guide", "x"};
    std::vector<TestEntry> list;
    for (int i = 0; i < entries; ++i) {
        TestEntry e;
        auto& d = i % 5 == 0 ? far : near;
        e.x = d(random);
        e.y = d(random);
        e.z = d(random);
        if (i % 97 == 0) e.x = e.z = 0;  // on the axis
        if (i % 101 == 0) e.y = -1500;   // behind the camera
        if (i % 211 == 0) e.x = std::numeric_limits<double>::infinity();
        if (i % 223 == 0) e.z = std::numeric_limits<double>::quiet_NaN();
        e.comment = comments[random() % std::size(comments)];
        e.color = packRgb(int(random() % 256), int(random() % 256), int(random() % 256));
        list.push_back(e);
    }
    return makeScene(list);
}

// The states the pass is compared in: flags, zooms, slid and rolled.
void expectSameInEveryState(const std::string& what, const SceneState& scene) {
    for (auto& [flags, state] : flagVariants(scene)) {
        expectSamePictures(what + ", " + flags, state);
    }
    for (const int zoomBar : {-40, -7, 13, 35, 70}) {
        SceneState zoomed = copyForSteps(scene);
        zoomed.ZoomRate = zoomRateOf(zoomBar);
        expectSamePictures(what + ", zoom bar " + std::to_string(zoomBar), zoomed);
    }
    SceneState moved = copyForSteps(scene);
    Pre_Slide(moved, nullptr, 1, 1);
    Pre_Slide(moved, nullptr, -1, 4);
    Pre_Roll(moved, nullptr, 1, 1);
    Pre_Roll(moved, nullptr, 1, 2);
    Pre_Roll(moved, nullptr, -1, 4);
    expectSamePictures(what + ", slid and rolled", moved);
    // The Earth off the surface: the lines from it are clipped.
    SceneState earthAside = copyForSteps(scene);
    earthAside.XtoOperate[std::size_t(earthAside.ActivateLines_SumNumber)] += 20;
    expectSamePictures(what + ", the Earth off the surface", earthAside);
}

TEST_F(ThreadCountFixture, SampleSceneDrawsTheSamePixelsAndPointsOnAnyThreadCount) {
    expectSameInEveryState("sample", sampleScene(false));
    expectSamePictures("sample, galactic", sampleScene(true));
}

TEST_F(ThreadCountFixture, LargeSceneDrawsTheSamePixelsAndPointsOnAnyThreadCount) {
    SceneState scene = generatedScene(20000);
    scene.StellaExpressBool = true;
    expectSameInEveryState("generated", scene);
}

// Where the layers end and which rows each thread composes follow the times of the pass before,
// so they move from pass to pass: a run of passes through steps of a roll draws what one thread
// draws at every step.
TEST_F(ThreadCountFixture, LimitsMovingFromPassToPassDrawTheSameAtEveryStep) {
    const SceneState scene = generatedScene(20000);
    for (const int threads : {3, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        SceneState one = copyForSteps(scene), many = copyForSteps(scene);
        RasterSurface single, layered;
        single.resize(533, 533, 1.0, 2);
        layered.resize(533, 533, 1.0, 2);
        for (int step = 0; step < 8; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            setCoreThreadCount(1);
            Pre_Roll(one, &single, 1, 1 + step % 3);
            setCoreThreadCount(threads);
            Pre_Roll(many, &layered, 1, 1 + step % 3);
            for (int again = 0; again < 3; ++again) plotsDraw(many, layered);
            ASSERT_EQ(0, std::memcmp(single.pixels(), layered.pixels(), 533u * 533u * 4u));
            EXPECT_EQ(single.pixelsWritten(), layered.pixelsWritten());
            EXPECT_TRUE(sameBytes(one.PsetX, many.PsetX));
            EXPECT_TRUE(sameBytes(one.PsetY, many.PsetY));
        }
    }
}

// Before any roll every line from the Earth to a base point runs along the Earth's row, which
// every layer paints, and the layers' limits settle over the first passes: every pass of the
// same scene draws what one thread draws.
TEST_F(ThreadCountFixture, RepeatedPassesOfOneSceneDrawTheSameEachTime) {
    const SceneState scene = generatedScene(30000);
    SceneState one = copyForSteps(scene);
    RasterSurface single;
    single.resize(533, 533, 1.0, 2);
    setCoreThreadCount(1);
    plotsDraw(one, single);
    for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        SceneState many = copyForSteps(scene);
        RasterSurface layered;
        layered.resize(533, 533, 1.0, 2);
        setCoreThreadCount(threads);
        for (int pass = 0; pass < 12; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            plotsDraw(many, layered);
            ASSERT_EQ(0, std::memcmp(single.pixels(), layered.pixels(), 533u * 533u * 4u));
            EXPECT_EQ(single.pixelsWritten(), layered.pixelsWritten());
        }
    }
}

// A surface of 24 million pixels (a device pixel ratio of thousands), too large for a layer's
// pixels: the pass is drawn on one thread instead, with the same pixels and points. (The star
// circles of 16,390 pixels pass beyond the surface; the guide lines show on it.)
TEST_F(ThreadCountFixture, SurfaceTooLargeForLayersDrawsTheSame) {
    SceneState scene = sampleScene(false);
    scene.StarExpressBigthBool = true;  // 50 twips: a radius of 16,390 pixels at this ratio
    scene.StarGuideBool = true;
    const Surface huge{1, 1, 4917.0, 0};
    const Picture one = drawWith(1, scene, huge);
    const Picture many = drawWith(3, scene, huge);
    ASSERT_EQ(4917u * 4917u, one.pixels.size());
    EXPECT_GT(one.written, 0u);
    EXPECT_TRUE(sameBytes(one.pixels, many.pixels));
    EXPECT_EQ(one.written, many.written);
    EXPECT_TRUE(sameBytes(one.x, many.x));
    EXPECT_TRUE(sameBytes(one.y, many.y));
}

// A pass started from inside a task of the pool runs its layers and then its composition on the
// calling thread, with the same picture.
TEST_F(ThreadCountFixture, PassesDrawnFromInsidePoolTasksDrawTheSame) {
    const SceneState scene = generatedScene(6000);
    const Picture one = drawWith(1, scene, kSurfaces[0]);
    setCoreThreadCount(3);
    SceneState states[2] = {copyForSteps(scene), copyForSteps(scene)};
    RasterSurface surfaces[2];
    corePool().run(2, [&](int k) {
        surfaces[k].resize(533, 533, 1.0, 2);
        plotsDraw(states[k], surfaces[k]);
        plotsDraw(states[k], surfaces[k]);
    });
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("task " + std::to_string(k));
        ASSERT_EQ(one.pixels.size(), 533u * 533u);
        EXPECT_EQ(0, std::memcmp(one.pixels.data(), surfaces[k].pixels(), 533u * 533u * 4u));
        EXPECT_EQ(one.written, surfaces[k].pixelsWritten());
        EXPECT_TRUE(sameBytes(one.x, states[k].PsetX));
        EXPECT_TRUE(sameBytes(one.y, states[k].PsetY));
    }
}

TEST_F(ThreadCountFixture, PassBeforeTheFirstLoadOnlyClearsOnAnyThreadCount) {
    for (const int threads : {1, 2, 7}) {
        setCoreThreadCount(threads);
        SceneState empty;
        RasterSurface surface;
        surface.resize(40, 30);
        surface.line(0, 0, 600, 450, packRgb(255, 0, 0));
        plotsDraw(empty, surface);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(RasterSurface::kBackground, surface.pixelAt(x, y));
        }
        EXPECT_EQ(0u, surface.pixelsWritten());
    }
}

// ---- The load -----------------------------------------------------------------------------

struct Loaded {
    LoadOutcome outcome;
    SceneState state;
    std::vector<std::string> messages;
    bool ended;
    int code;
};

Loaded loadWith(int threads, const std::string& workFile) {
    setCoreThreadCount(threads);
    TempFolder folder;
    Loaded out{LoadOutcome::Refused, {}, {}, false, 0};
    setFixedNames(out.state);
    resetCoreParameters(out.state);
    writeFileBytes(out.state.WorkFileName, workFile);
    RecordingMessages messages;
    RecordingEnd end;
    out.outcome = Read_DataTXT(out.state, messages, end);
    out.messages = messages.messages;
    out.ended = end.ended;
    out.code = end.code;
    return out;
}

void expectSameLoads(const std::string& what, const std::string& workFile) {
    const Loaded one = loadWith(1, workFile);
    for (const int threads : kThreadCounts) {
        SCOPED_TRACE(what + ", " + std::to_string(threads) + " threads");
        const Loaded many = loadWith(threads, workFile);
        EXPECT_EQ(one.outcome, many.outcome);
        EXPECT_EQ(one.state.ActivateLines_SumNumber, many.state.ActivateLines_SumNumber);
        EXPECT_EQ("", differingTable(one.state, many.state));
        EXPECT_EQ(one.messages, many.messages);
        EXPECT_EQ(one.ended, many.ended);
        EXPECT_EQ(one.code, many.code);
        const CatalogueRecord &a = one.state.record, &b = many.state.record;
        EXPECT_EQ(a.Name_starJPN, b.Name_starJPN);
        EXPECT_EQ(a.tmpComment, b.tmpComment);
        EXPECT_EQ(0, std::memcmp(&a.tmpBrightGrade, &b.tmpBrightGrade, sizeof(double)));
        EXPECT_EQ(0, std::memcmp(&a.tmpDistance, &b.tmpDistance, sizeof(double)));
    }
}

// A work file of `lines` catalogue lines in every form the load meets: remarks, blank lines,
// guides and markers, short and long lines, numbers with rubbish after them; `failing` lists
// the lines (counted among the accepted ones) whose luminosity overflows or underflows.
std::string generatedWorkFile(int lines, const std::vector<int>& failing) {
    std::mt19937 random(7);
    std::string file = "$ a remark line\r\n";
    for (int k = 0; k < lines; ++k) {
        if (k % 50 == 7) file += "$ header $ again\r\n";  // not an entry: not counted
        std::string magnitude = std::to_string(int(random() % 120) / 10.0);
        for (std::size_t f = 0; f < failing.size(); ++f) {
            if (failing[f] == k) magnitude = f % 2 == 0 ? "-1e300" : "900";
        }
        if (k % 13 == 5) {
            file += "\r\n";  // an object at the Earth
            continue;
        }
        const char* comments[] = {"", "guide", "stella", "equ", "glx", "near guide post"};
        file += std::to_string(k) + "\talpha\tOrion\tName " + std::to_string(k) + "\t\t" +
                std::to_string(random() % 24) + "\t" + std::to_string(random() % 60) + ".5\t" +
                std::to_string(int(random() % 180) - 90) + "\t-" + std::to_string(random() % 60) +
                "\t" + magnitude + "\t" + "OBAFGKMNx"[k % 9] + "\t" + std::to_string(k % 10) +
                "\t" + std::to_string(random() % 5000) + "ly\t" +
                comments[random() % std::size(comments)];
        if (k % 17 == 0) file += "\textra\tfields";
        file += k % 11 == 0 ? "\n" : "\r\n";
    }
    return file;
}

TEST_F(ThreadCountFixture, LoadsLeaveTheSameTablesOnAnyThreadCount) {
    expectSameLoads("sample", readFileBytes(sourcePath("examples/StarData.txt")));
    expectSameLoads("generated", generatedWorkFile(5000, {}));
    expectSameLoads("nothing accepted", "$ only a remark\r\n");
}

TEST_F(ThreadCountFixture, FailingLineIsTheFirstInFileOrderAndTheTablesMatchOneThread) {
    // The failing line is found by one chunk while later chunks have already derived theirs:
    // the first failure in file order is the one reported, and the entries after it are put
    // back to what a load line by line leaves.
    const struct {
        const char* what;
        std::vector<int> failing;
    } cases[] = {
        {"in the middle", {2600}},          {"two, the first in an early chunk", {700, 3100}},
        {"two in one chunk", {1030, 1031}}, {"the first line", {0}},
        {"the last line", {4999}},
    };
    for (const auto& c : cases) {
        const std::string file = generatedWorkFile(5000, c.failing);
        const Loaded one = loadWith(1, file);
        ASSERT_EQ(LoadOutcome::Ended, one.outcome) << c.what;
        ASSERT_EQ(1u, one.messages.size());
        expectSameLoads(c.what, file);
    }
}

// A load of 300,000 lines, several blocks of the work file, on one thread and on several: the
// same tables, and drawn, the same pixels and screen points; a failure in a later block is
// reported for its first failing line as on one thread.
TEST_F(ThreadCountFixture, LargeLoadAndItsPassAreTheSameOnSeveralThreads) {
    constexpr int kLines = 300'000;
    const std::string file = generatedWorkFile(kLines, {});
    ASSERT_GT(file.size(), std::size_t(16) << 20);  // more than one block of the reading
    Loaded one = loadWith(1, file);
    Loaded many = loadWith(5, file);
    ASSERT_EQ(LoadOutcome::Loaded, one.outcome);
    EXPECT_EQ(LoadOutcome::Loaded, many.outcome);
    ASSERT_EQ(kLines, one.state.ActivateLines_SumNumber);
    EXPECT_EQ(one.state.ActivateLines_SumNumber, many.state.ActivateLines_SumNumber);
    EXPECT_EQ("", differingTable(one.state, many.state));
    EXPECT_EQ(one.messages, many.messages);
    for (SceneState* state : {&one.state, &many.state}) {
        state->StarGuideBool = state->CenterDirectionGuideBool = state->StellaExpressBool = true;
        state->EqGuideExpressBool = state->GxGuideExpressBool = true;
        state->ZoomRate = zoomRateOf(-25);
    }
    const Picture single = drawWith(1, one.state, kSurfaces[0]);
    const Picture layered = drawWith(5, many.state, kSurfaces[0]);
    EXPECT_GT(single.written, 0u);
    EXPECT_TRUE(sameBytes(single.pixels, layered.pixels));
    EXPECT_EQ(single.written, layered.written);
    EXPECT_TRUE(sameBytes(single.x, layered.x));
    EXPECT_TRUE(sameBytes(single.y, layered.y));

    const std::string failing = generatedWorkFile(kLines, {270'000, 150'001});
    const Loaded failedOne = loadWith(1, failing);
    const Loaded failedMany = loadWith(5, failing);
    ASSERT_EQ(LoadOutcome::Ended, failedOne.outcome);
    EXPECT_EQ(LoadOutcome::Ended, failedMany.outcome);
    ASSERT_EQ(1u, failedOne.messages.size());
    EXPECT_EQ(failedOne.messages, failedMany.messages);
    EXPECT_NE(std::string::npos, failedOne.messages[0].find("Name 150001\r\n"));
    EXPECT_EQ("", differingTable(failedOne.state, failedMany.state));
}

// ---- The transformations -------------------------------------------------------------------

// A scene of `entries` entries and the Earth, with coordinates of all sizes and signs.
SceneState transformScene(std::size_t entries) {
    std::mt19937 random{std::uint32_t(entries)};
    std::uniform_real_distribution<double> place(-3000, 3000);
    std::vector<TestEntry> list(entries);
    for (TestEntry& e : list) {
        e.x = place(random);
        e.y = place(random) * 1e-3;
        e.z = place(random) * 1e3;
    }
    SceneState scene = makeScene(list);
    for (std::size_t i = 0; i < entries; ++i) scene.ZopeBase[i] = place(random);
    return scene;
}

// Every slide, roll and the galactic turn on several threads leaves the tables one thread
// leaves, for entry counts at the edges of the tasks' blocks and below the thread count.
TEST_F(ThreadCountFixture, TransformationsLeaveTheSameTablesOnAnyThreadCount) {
    const std::size_t counts[] = {0,
                                  1,
                                  4,
                                  kTransformBlock - 1,
                                  kTransformBlock,
                                  kTransformBlock + 1,
                                  2 * kTransformBlock - 1,
                                  3 * kTransformBlock + 5};
    for (const std::size_t entries : counts) {
        // The table entries 0 to N: the entries and the Earth.
        const SceneState scene = transformScene(entries);
        auto transform = [](SceneState& state) {
            for (const int axis : {1, 2, 4}) {
                Pre_Slide(state, nullptr, +1, axis);
                Pre_Roll(state, nullptr, -1, axis);
                state.Stepper_Angle = 7.3;
                Pre_Roll(state, nullptr, +1, axis);
                state.ZoomRate = 0.37;
                Pre_Slide(state, nullptr, -1, axis);
            }
            OnGalaxiesIze(state);
        };
        auto transformed = [&](int threads) {
            setCoreThreadCount(threads);
            SceneState state = copyForSteps(scene);
            transform(state);
            return state;
        };
        const SceneState one = transformed(1);
        EXPECT_NE("", differingTable(one, scene)) << entries << " entries: nothing moved";
        // Each entry is changed on its own: the same as transforming scenes of 1,000 entries
        // (less than a block) cut from the tables, one after the other.
        SceneState pieces = copyForSteps(scene);
        const std::size_t tableEntries = entries + 1;
        for (std::size_t from = 0; from < tableEntries; from += 1000) {
            const std::size_t count = std::min<std::size_t>(1000, tableEntries - from);
            SceneState piece = copyForSteps(scene);
            piece.ActivateLines_SumNumber = std::int32_t(count) - 1;
            forEachCoordinateTableMember([&](auto table) {
                (piece.*table)
                    .assign((scene.*table).begin() + std::ptrdiff_t(from),
                            (scene.*table).begin() + std::ptrdiff_t(from + count));
            });
            transform(piece);
            forEachCoordinateTableMember([&](auto table) {
                std::copy((piece.*table).begin(), (piece.*table).end(),
                          (pieces.*table).begin() + std::ptrdiff_t(from));
            });
        }
        EXPECT_EQ("", differingTable(one, pieces)) << entries << " entries";
        for (const int threads : {2, 5, 16}) {
            SCOPED_TRACE(std::to_string(entries + 1) + " table entries, " +
                         std::to_string(threads) + " threads");
            EXPECT_EQ("", differingTable(one, transformed(threads)));
        }
    }
}

// The tour of the benchmarks, each step's transformation and its pass, from a load of 300,000
// lines in each orientation: the tour's end on five threads, drawn at every step as the user
// sees it, is that of one thread, drawn once at the end.
TEST_F(ThreadCountFixture, TourEndsTheSameOnOneAndFiveThreads) {
    Loaded one = loadWith(1, generatedWorkFile(300'000, {}));
    ASSERT_EQ(LoadOutcome::Loaded, one.outcome);
    for (const bool galactic : {false, true}) {
        SCOPED_TRACE(galactic ? "galactic" : "equatorial");
        SceneState single = copyForSteps(one.state), many = copyForSteps(one.state);
        RasterSurface singleSurface, manySurface;
        singleSurface.resize(533, 533, 1.0, 2);
        manySurface.resize(533, 533, 1.0, 2);
        for (const int threads : {1, 5}) {
            setCoreThreadCount(threads);
            SceneState& state = threads == 1 ? single : many;
            if (galactic) OnGalaxiesIze(state);
            state.StarGuideBool = state.CenterDirectionGuideBool = state.StellaExpressBool = true;
            state.EqGuideExpressBool = state.GxGuideExpressBool = true;
            state.Stepper_Angle = 5;
            state.Stepper_Slide = 0.1;
            bench_tour::TourPosition at;
            RasterSurface& surface = threads == 1 ? singleSurface : manySurface;
            plotsDraw(state, surface);
            for (const bench_tour::Step& step : bench_tour::tourSteps()) {
                bench_tour::transformFor(state, at, step);
                if (threads > 1) plotsDraw(state, surface);
            }
            if (threads == 1) plotsDraw(state, surface);
        }
        EXPECT_NE("", differingTable(single, one.state));
        EXPECT_EQ("", differingTable(single, many));  // the screen points among them
        EXPECT_GT(singleSurface.pixelsWritten(), 0u);
        EXPECT_EQ(singleSurface.pixelsWritten(), manySurface.pixelsWritten());
        EXPECT_EQ(0, std::memcmp(singleSurface.pixels(), manySurface.pixels(), 533u * 533u * 4u));
    }
}

// ---- The pool -----------------------------------------------------------------------------

TEST(ThreadPool, RunsEveryTaskOnceAndHandsOnTheFirstException) {
    for (const int threads : {1, 3, 16}) {
        ThreadPool pool(threads);
        std::vector<int> runs(100, 0);
        pool.run(100, [&runs](int k) { ++runs[std::size_t(k)]; });
        EXPECT_EQ(std::vector<int>(100, 1), runs);
        // A job started from inside a task runs on that task's thread.
        std::vector<int> inner(8 * 8, 0);
        pool.run(8, [&](int k) { pool.run(8, [&](int j) { ++inner[std::size_t(k * 8 + j)]; }); });
        EXPECT_EQ(std::vector<int>(64, 1), inner);
        EXPECT_THROW(pool.run(10,
                              [](int k) {
                                  if (k == 4) throw std::runtime_error("task 4");
                              }),
                     std::runtime_error);
        // The pool goes on working after a task threw.
        int sum = 0;
        std::vector<int> parts(threads, 0);
        pool.run(threads, [&parts](int k) { parts[std::size_t(k)] = k + 1; });
        for (const int p : parts) sum += p;
        EXPECT_EQ(threads * (threads + 1) / 2, sum);
    }
}

TEST(ThreadPool, TasksRunTogetherOnlyOnSeveralThreadsAndOutsideTasks) {
    EXPECT_FALSE(ThreadPool(1).runsTogether());
    ThreadPool pool(3);
    EXPECT_TRUE(pool.runsTogether());
    std::vector<int> inside(3, -1);
    pool.run(3, [&](int k) { inside[std::size_t(k)] = pool.runsTogether() ? 1 : 0; });
    EXPECT_EQ(std::vector<int>(3, 0), inside);
    // Tasks that wait for each other end when the pool says they run together.
    std::atomic<int> arrived = 0;
    pool.run(3, [&](int) {
        ++arrived;
        while (arrived.load() < 3) std::this_thread::yield();
    });
    EXPECT_EQ(3, arrived.load());
}

TEST(ThreadPool, ThreadCountComesFromTheEnvironmentOrTheHardware) {
    const char* previous = std::getenv("STARVIEW_THREADS");
    const std::string kept = previous ? previous : "";
    ::unsetenv("STARVIEW_THREADS");
    const int fallback = configuredThreadCount();
    EXPECT_GE(fallback, 1);
    EXPECT_LE(fallback, kDefaultMostThreads);
    const struct {
        const char* value;
        int expected;  // 0: the hardware's count
    } rows[] = {{"1", 1},   {"3", 3},  {"16", 16}, {"256", 256}, {"0", 0},
                {"257", 0}, {"-2", 0}, {"4x", 0},  {"", 0},      {" 4", 0}};
    for (const auto& row : rows) {
        ::setenv("STARVIEW_THREADS", row.value, 1);
        EXPECT_EQ(row.expected == 0 ? fallback : row.expected, configuredThreadCount())
            << '"' << row.value << '"';
    }
    if (previous) {
        ::setenv("STARVIEW_THREADS", kept.c_str(), 1);
    } else {
        ::unsetenv("STARVIEW_THREADS");
    }
}

}  // namespace
