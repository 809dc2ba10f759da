// The long run: the whole program on 32,765 entries (the 192 guides and the 32,573 brightest
// stars of the shared Hipparcos-derived file), driven through the windows' own handlers:
// 100,000 auto-repeat steps of every kind (the "Auto" tune buttons and the timer's tick handler,
// each run ended by the single-step button of the same kind) and 10,000 mouse drags on the
// drawing in all three mouse modes. After every step and drag the coordinates must be finite and
// the guard bands around the pixel buffer and the entry tables untouched; the peak memory must
// not grow between the end of the first round and the end of the run.
//
// The same steps, 10,000 of them, on the two-million-line scene of the benchmark, then the
// benchmark's tour through the step buttons and the zoom bar, resets in both orientations, file
// picks, pictures (Ctrl+S) and a recording (Ctrl+R), with the peak memory of each stage: the
// whole run must stay within 500 MB.
//
// Built and run by `make soak` only (QT_QPA_PLATFORM=offscreen).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "bench/gaia_style_list.h"
#include "bench/tour.h"
#include "ui/picture_export.h"
#include "ui/ui_test_support.h"
#include "ui/video_recorder.h"

// ---- Guard bands -------------------------------------------------------------------------
// Every allocation of 64 KiB or more (the pixel buffer, the entry tables) gets 4 KiB of a known
// pattern on both sides. A write just outside such a block changes the pattern, which
// guardIntact() sees. Smaller blocks only carry the tag that tells the two layouts apart.
namespace guard {

constexpr std::size_t kGuardFrom = 64 * 1024;
constexpr std::size_t kBand = 4096;
constexpr unsigned char kPattern = 0xA5;
constexpr std::uint64_t kPlainTag = 0x706c61696e626c6bULL;
constexpr std::uint64_t kGuardedTag = 0x6775617264656421ULL;

// Sits just before the block handed out; 16 bytes keep the block aligned as malloc's.
struct Prefix {
    std::uint64_t tag;
    std::size_t size;
};
static_assert(sizeof(Prefix) == 16);

inline Prefix* prefixOf(const void* block) {
    return reinterpret_cast<Prefix*>(const_cast<char*>(static_cast<const char*>(block)) -
                                     sizeof(Prefix));
}

void* allocate(std::size_t size) {
    const bool guarded = size >= kGuardFrom;
    const std::size_t total = sizeof(Prefix) + size + (guarded ? 2 * kBand : 0);
    char* raw = static_cast<char*>(std::malloc(total ? total : 1));
    if (!raw) return nullptr;
    char* block = raw + (guarded ? kBand : 0) + sizeof(Prefix);
    *prefixOf(block) = {guarded ? kGuardedTag : kPlainTag, size};
    if (guarded) {
        std::memset(raw, kPattern, kBand);
        std::memset(block + size, kPattern, kBand);
    }
    return block;
}

void release(void* block) {
    if (!block) return;
    const Prefix* p = prefixOf(block);
    if (p->tag == kGuardedTag) {
        std::free(static_cast<char*>(block) - sizeof(Prefix) - kBand);
    } else if (p->tag == kPlainTag) {
        std::free(static_cast<char*>(block) - sizeof(Prefix));
    } else {
        std::fprintf(stderr, "soak: the block at %p lost its tag (a write before it)\n", block);
        std::abort();
    }
}

bool bandIntact(const char* band) {
    static const auto pattern = [] {
        std::array<unsigned char, kBand> bytes;
        bytes.fill(kPattern);
        return bytes;
    }();
    return std::memcmp(band, pattern.data(), kBand) == 0;
}

// True when the block is a guarded allocation and both its bands are as written.
bool guardIntact(const void* block) {
    if (!block) return false;
    const Prefix* p = prefixOf(block);
    if (p->tag != kGuardedTag) return false;
    const char* b = static_cast<const char*>(block);
    return bandIntact(b - sizeof(Prefix) - kBand) && bandIntact(b + p->size);
}

}  // namespace guard

void* operator new(std::size_t size) {
    if (void* p = guard::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = guard::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return guard::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return guard::allocate(size);
}
void operator delete(void* p) noexcept { guard::release(p); }
void operator delete[](void* p) noexcept { guard::release(p); }
void operator delete(void* p, std::size_t) noexcept { guard::release(p); }
void operator delete[](void* p, std::size_t) noexcept { guard::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { guard::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { guard::release(p); }

namespace {

// Peak resident memory of the process so far, MiB.
double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The peak resident memory since the last startStage() (VmHWM, which that call sets back to
// the memory resident then), MiB; -1 when the system does not tell.
double stagePeakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return double(std::atol(line.c_str() + 6)) / 1024.0;
    }
    return -1;
}

void startStage() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

constexpr std::int32_t kStars = 32573;
constexpr std::int32_t kEntries = 192 + kStars;  // N: the guides and the stars
constexpr int kSteps = 100000;
constexpr int kDrags = 10000;
constexpr int kStepsPerRun = 100;  // one "Auto" run: 99 ticks and the single step that ends it
// Growth of the peak memory allowed between the end of the first round and the end, MiB.
constexpr double kMemoryMargin = 8.0;
// The twelve kinds of step: Z, X and Y group; slide or roll; minus or plus. Button k is the
// single step, button k + 1 its "Auto".
constexpr std::array<int, 12> kStepButtons = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22};

struct Checker {
    UiProgram& program;
    std::int32_t entries = kEntries;
    long long checks = 0;
    long long moved = 0;  // checks after which the guide points stood elsewhere than before
    std::vector<double> guides;

    // True when the 192 guide points (spread over every direction) moved since the last call.
    bool guidesMoved(const SceneState& st) {
        std::vector<double> now;
        now.reserve(3 * 192);
        for (std::size_t i = 0; i < 192; ++i) {
            now.insert(now.end(), {st.XtoOperate[i], st.YtoOperate[i], st.ZtoOperate[i]});
        }
        const bool changed = now != guides;
        guides = std::move(now);
        return changed;
    }

    void operator()(const char* what, long long count) {
        ++checks;
        const SceneState& st = program.state();
        moved += guidesMoved(st);
        ASSERT_EQ(entries, st.ActivateLines_SumNumber) << what << " " << count;
        const auto n = std::size_t(entries) + 1;
        forEachCoordinateTable(st, [&](const std::vector<double>& table) {
            ASSERT_GE(table.size(), n);
            const double* v = table.data();
            bool finite = true;
            for (std::size_t i = 0; i < n; ++i) finite &= std::isfinite(v[i]);
            ASSERT_TRUE(finite) << "a coordinate is not finite after " << what << " " << count;
            ASSERT_TRUE(guard::guardIntact(v))
                << "write outside a table after " << what << " " << count;
        });
        for (const std::vector<double>* table : {&st.PsetX, &st.PsetY}) {
            ASSERT_TRUE(guard::guardIntact(table->data()))
                << "write outside the screen points after " << what << " " << count;
        }
        const RasterSurface& raster = program.picture().raster();
        ASSERT_TRUE(guard::guardIntact(raster.pixels()))
            << "a pixel write outside the buffer after " << what << " " << count;
    }
};

TEST(Soak, StepsAndDragsOnThirtyThousandEntries) {
    QElapsedTimer clock;
    clock.start();
    TempFolder folder;
    const std::string command = std::string(STARVIEW_CONVERTER) + " --brightest " +
                                std::to_string(kStars) + " -o StarData.txt '" +
                                sharedDataPath("hipparcos-stars.dat").string() + "'";
    ASSERT_EQ(0, std::system(command.c_str())) << command;

    UiProgram program;
    program.start();
    ASSERT_EQ(kEntries, program.n());
    // No marker file here: the one message is the marker file's.
    EXPECT_EQ(std::vector<std::string>{"stella file is no exists"}, program.messages.messages);
    const double rssLoaded = peakRssMiB();

    // The drawing as the display window lays it out at load; every step and drag redraws it.
    PictureWidget& picture = program.picture();
    INDI_FRM& display = program.display();
    const int pictureSide = picture.width();
    ASSERT_GT(pictureSide, 100);
    ASSERT_EQ(pictureSide, picture.raster().pixelWidth());
    ASSERT_TRUE(guard::guardIntact(picture.raster().pixels())) << "the buffer is not guarded";

    Checker check{program, kEntries, 0, 0, {}};
    Velquist_FRM& control = *program.control;
    std::mt19937 random(32765);
    const int zoomValues[] = {0, 30, -40, 100, -100, 10};
    const int slideValues[] = {1, 20, 300, 2000};
    double rssStart = 0;

    // Auto-repeat runs, one kind after the other; every twelve runs (a round) the zoom, the
    // step bars and one display switch change.
    int steps = 0, runs = 0;
    long long stepsMoved = 0;
    while (steps < kSteps) {
        const int kind = runs % 12;
        if (kind == 0) {
            const int round = runs / 12;
            display.Zoom_VSB->setValue(zoomValues[round % 6]);
            control.SlideStep_HSB->setValue(slideValues[round % 4]);
            control.RollAngleStep_HSB->setValue(1 + round % 20);
            display.Controll_BTN[std::size_t(6 + round % 6)]->click();
            check("a round's settings", round);
        }
        const int button = kStepButtons[std::size_t(kind)];
        program.tune(button + 1)->click();  // "Auto"
        ASSERT_TRUE(control.Timer->isActive());
        check.guidesMoved(program.state());
        const long long movedBefore = check.moved;
        for (int t = 0; t < kStepsPerRun - 1; ++t) {
            control.Timer_Timer();  // the timer's tick
            check("tick", ++steps);
        }
        program.tune(button)->click();  // the single step also ends the repetition
        ASSERT_FALSE(control.Timer->isActive());
        check("single step", ++steps);
        stepsMoved += check.moved - movedBefore;
        ++runs;
        // Let the windows paint between runs, as the event loop does.
        QApplication::processEvents();
        if (runs == 12) rssStart = peakRssMiB();
        if (steps % 10000 == 0) {
            std::printf("soak: %d steps, %.1f s, peak RSS %.1f MiB\n", steps,
                        clock.elapsed() / 1000.0, peakRssMiB());
            std::fflush(stdout);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    const double stepSeconds = clock.elapsed() / 1000.0;

    // Drags on the drawing in the three mouse modes.
    const double side = picture.width();
    // Presses land on the drawing; moves and releases may leave it (the surface keeps the
    // mouse from the press to the release).
    std::uniform_real_distribution<double> inside(0.0, side);
    std::uniform_real_distribution<double> position(-0.2 * side, 1.2 * side);
    check.guidesMoved(program.state());
    const long long movedBeforeDrags = check.moved;
    for (int d = 0; d < kDrags; ++d) {
        const int mode = 3 + d % 3;  // 3 roll, 4 slide, 5 centre
        if (!display.BTNStateBool[std::size_t(mode)])
            display.Controll_BTN[std::size_t(mode)]->click();
        const QPointF from(inside(random), inside(random));
        const QPointF to(position(random), position(random));
        sendMouse(&picture, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        sendMouse(&picture, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        sendMouse(&picture, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        sendMouse(&picture, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        check("drag", d + 1);
        if (d % 100 == 99) QApplication::processEvents();
        if (d % 2000 == 1999) {
            std::printf("soak: %d drags, %.1f s, peak RSS %.1f MiB\n", d + 1,
                        clock.elapsed() / 1000.0, peakRssMiB());
            std::fflush(stdout);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    const long long dragsMoved = check.moved - movedBeforeDrags;
    const double rssEnd = peakRssMiB();
    const double seconds = clock.elapsed() / 1000.0;

    std::printf("soak: %d entries, %d steps in %d auto-repeat runs, %d drags, %lld checks\n",
                program.n(), steps, runs, kDrags, check.checks);
    std::printf("soak: drawing %d x %d px; steps %.1f s, drags %.1f s, total %.1f s\n", pictureSide,
                pictureSide, stepSeconds, seconds - stepSeconds, seconds);
    std::printf(
        "soak: peak RSS %.1f MiB after the load, %.1f MiB after the first round, "
        "%.1f MiB at the end\n",
        rssLoaded, rssStart, rssEnd);
    std::printf("soak: the scene moved at %lld of %d steps and %lld of %d drags\n", stepsMoved,
                steps, dragsMoved, kDrags);
    EXPECT_EQ(kSteps, steps);
    // Every step moves the scene; a drag does unless it ends where it started, which random
    // end points (reals, rounded to twips) practically never do.
    EXPECT_EQ(steps, stepsMoved);
    EXPECT_GE(dragsMoved, kDrags - kDrags / 100);
    EXPECT_LE(rssEnd, rssStart + kMemoryMargin) << "the peak memory grew";
    // The program is still running and still shows the whole scene.
    EXPECT_FALSE(program.lifetime.ended());
    EXPECT_EQ(kEntries, program.n());
}

// The two-million-line scene of the benchmark (the generated Gaia-style list, converted):
// 10,000 auto-repeat steps of every kind, each checked as above; the peak memory must not grow
// between the end of the first round and the end.
TEST(Soak, StepsOnTwoMillionEntries) {
    constexpr std::int32_t kLargeEntries = 192 + bench_scene::kTwoMillionSceneStars;
    // SOAK_2M_STEPS=N for a shorter (or longer) run of steps before the stages.
    const char* stepsAsked = std::getenv("SOAK_2M_STEPS");
    const int kLargeSteps = stepsAsked ? std::max(kStepsPerRun, std::atoi(stepsAsked)) : 10000;
    QElapsedTimer clock;
    clock.start();
    TempFolder folder;
    ASSERT_TRUE(bench_scene::writeGaiaStyleList("gaia-2m.csv", bench_scene::kTwoMillionSceneStars));
    const std::string command =
        std::string(STARVIEW_CONVERTER) + " -o StarData.txt gaia-2m.csv 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    std::remove("gaia-2m.csv");

    UiProgram program;
    program.start();
    ASSERT_EQ(kLargeEntries, program.n());
    const double rssLoaded = peakRssMiB();
    std::printf("soak 2M: loaded and drawn after %.1f s, peak RSS %.1f MiB\n",
                clock.elapsed() / 1000.0, rssLoaded);
    std::fflush(stdout);

    Checker check{program, kLargeEntries, 0, 0, {}};
    Velquist_FRM& control = *program.control;
    double rssStart = 0;
    int steps = 0, runs = 0;
    long long stepsMoved = 0;
    while (steps < kLargeSteps) {
        const int kind = runs % 12;
        if (kind == 0) {
            const int round = runs / 12;
            program.display().Controll_BTN[std::size_t(6 + round % 6)]->click();
            control.RollAngleStep_HSB->setValue(1 + round % 20);
        }
        const int button = kStepButtons[std::size_t(kind)];
        program.tune(button + 1)->click();  // "Auto"
        ASSERT_TRUE(control.Timer->isActive());
        check.guidesMoved(program.state());
        const long long movedBefore = check.moved;
        for (int t = 0; t < kStepsPerRun - 1; ++t) {
            control.Timer_Timer();
            check("tick", ++steps);
        }
        program.tune(button)->click();
        ASSERT_FALSE(control.Timer->isActive());
        check("single step", ++steps);
        stepsMoved += check.moved - movedBefore;
        ++runs;
        QApplication::processEvents();
        if (runs == 12) rssStart = peakRssMiB();
        if (steps % 1000 == 0) {
            std::printf("soak 2M: %d steps, %.1f s, peak RSS %.1f MiB\n", steps,
                        clock.elapsed() / 1000.0, peakRssMiB());
            std::fflush(stdout);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    // A run shorter than twelve auto-repeat runs has no first round: its growth is from the load.
    if (runs < 12) rssStart = rssLoaded;
    const double rssEnd = peakRssMiB();
    std::printf(
        "soak 2M: %d entries, %d steps in %d auto-repeat runs, %.1f s; peak RSS %.1f MiB after "
        "the load, %.1f MiB after the first round, %.1f MiB at the end\n",
        program.n(), steps, runs, clock.elapsed() / 1000.0, rssLoaded, rssStart, rssEnd);
    EXPECT_EQ(kLargeSteps, steps);
    EXPECT_EQ(steps, stepsMoved);
    EXPECT_LE(rssEnd, rssStart + kMemoryMargin) << "the peak memory grew";
    EXPECT_FALSE(program.lifetime.ended());
    EXPECT_EQ(kLargeEntries, program.n());

    // The stages of a long session, each with its own peak.
    INDI_FRM& display = program.display();
    // Their messages (a picture saved, a recording begun and ended) go where the program's go.
    PictureExport* exporter = display.findChild<PictureExport*>();
    VideoRecorder* recorder = display.findChild<VideoRecorder*>();
    ASSERT_NE(exporter, nullptr);
    ASSERT_NE(recorder, nullptr);
    exporter->setMessageSink(program.messages);
    recorder->setMessageSink(program.messages);
    display.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&display));
    std::vector<std::pair<std::string, double>> peaks;
    auto stage = [&](const std::string& name, auto&& body) {
        startStage();
        const double t0 = clock.elapsed() / 1000.0;
        body();
        peaks.emplace_back(name, stagePeakMiB());
        std::printf("soak 2M: %s, %.1f s, peak RSS %.1f MiB\n", name.c_str(),
                    clock.elapsed() / 1000.0 - t0, peaks.back().second);
        std::fflush(stdout);
    };
    // The tour's steps through the step buttons (Z, X and Y group; slide or roll; minus or
    // plus) and the zoom bar, three times.
    auto tourStep = [&](const bench_tour::Step& step, int count) {
        if (step.kind == bench_tour::Step::Zoom) {
            display.Zoom_VSB->setValue(display.Zoom_VSB->value() + step.amount);
        } else {
            const int group = step.axis == 2 ? 0 : step.axis == 1 ? 1 : 2;
            const int roll = step.kind == bench_tour::Step::Roll ? 1 : 0;
            const int plus = step.amount > 0 ? 1 : 0;
            program.tune(2 * (4 * group + 2 * roll + plus))->click();
        }
        QApplication::processEvents();
        check("tour step", count);
    };
    auto reset = [&](bool galactic, int count) {
        program.displayButton(galactic ? 2 : 1)->click();
        control.reset_btn->click();
        QApplication::processEvents();
        check(galactic ? "galactic reset" : "equatorial reset", count);
    };
    int count = 0;
    stage("the tour three times", [&] {
        for (int round = 0; round < 3 && !HasFatalFailure(); ++round) {
            reset(round % 2 == 1, ++count);
            for (const bench_tour::Step& step : bench_tour::tourSteps()) tourStep(step, ++count);
        }
    });
    stage("resets in both orientations", [&] {
        for (int k = 0; k < 6 && !HasFatalFailure(); ++k) {
            reset(k % 2 == 1, ++count);
            tourStep(bench_tour::tourSteps()[std::size_t(k)], ++count);
        }
    });
    // A second catalogue of the same size, picked in turn with the first.
    ASSERT_EQ(0, std::system("ln StarData.txt Other.txt"));
    control.DataFileListAddItem();
    stage("file picks", [&] {
        for (int k = 0; k < 6 && !HasFatalFailure(); ++k) {
            const QByteArray name(k % 2 == 0 ? "Other.txt" : "StarData.txt");
            const int index = control.DataFileList_CMB->findData(name);
            ASSERT_GE(index, 0) << name.toStdString();
            emit control.DataFileList_CMB->activated(index);
            QApplication::processEvents();
            check("file pick", ++count);
            tourStep(bench_tour::tourSteps()[std::size_t(k + 10)], ++count);
        }
    });
    stage("pictures", [&] {
        for (int k = 0; k < 10 && !HasFatalFailure(); ++k) {
            QTest::keyClick(&display, Qt::Key_S, Qt::ControlModifier);
            tourStep(bench_tour::tourSteps()[std::size_t(k + 20)], ++count);
        }
    });
    stage("a recording of the tour", [&] {
        QTest::keyClick(&display, Qt::Key_R, Qt::ControlModifier);
        for (const bench_tour::Step& step : bench_tour::tourSteps()) {
            tourStep(step, ++count);
            if (HasFatalFailure()) break;
        }
        QTest::keyClick(&display, Qt::Key_R, Qt::ControlModifier);
        QApplication::processEvents();
    });
    std::size_t pictures = 0, videos = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        pictures += entry.path().extension() == ".png";
        videos += entry.path().extension() == ".mp4";
    }
    EXPECT_EQ(10u, pictures);
    EXPECT_EQ(1u, videos);
    // The peak before the stages, and the highest of theirs (each stage set the count back).
    double overall = rssEnd;
    for (const auto& [name, peak] : peaks) overall = std::max(overall, peak);
    std::string line = "soak 2M: peak RSS by stage:";
    for (const auto& [name, peak] : peaks) {
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.1f MiB", peak);
        line += " " + name + figure + ";";
    }
    std::printf("%s the whole run %.1f MiB\n", line.c_str(), overall);
    // In MB of 2^20 bytes, as the benchmarks count them.
    EXPECT_LE(overall, 500.0) << "the peak memory passed 500 MB";
    EXPECT_FALSE(program.lifetime.ended());
    EXPECT_EQ(kLargeEntries, program.n());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
