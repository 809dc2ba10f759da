// The redraw pass on our raster surface against the same pass drawn with QPainter on a QImage,
// side by side, for the 32,765 entries of the benchmark load and for the whole star file; and
// the pass and the hover pick on a generated list of 1,999,808 stars, the most one load takes
// with the guide points, against the whole star file's pass on one thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/gaia_style_list.h"
#include "bench/scene_input.h"
#include "core/thread_pool.h"
#include "scene/hover_pick.h"
#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "session/catalogue_reload.h"

namespace {

constexpr int kSurfacePixels = 533;  // logical pixels of the square drawing area
constexpr int kBorderPixels = 2;

// The drawing surface through QPainter: a cosmetic one-pixel pen, consecutive lines of one
// colour handed over together with drawLines, circles with drawEllipse.
class PainterSurface final : public DrawingSurface {
public:
    PainterSurface()
        : image_(kSurfacePixels, kSurfacePixels, QImage::Format_RGB32), painter_(&image_) {
        painter_.setRenderHint(QPainter::Antialiasing, false);
        painter_.setBrush(Qt::NoBrush);
    }
    ~PainterSurface() override { painter_.end(); }

    void clear() override {
        pending_.clear();
        image_.fill(Qt::black);
    }
    void line(double x1, double y1, double x2, double y2, PackedColor color) override {
        const double k = 1.0 / kTwipsPerPixel;
        if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) {
            return;
        }
        if (!pending_.empty() && color != pendingColor_) flush();
        pendingColor_ = color;
        pending_.emplace_back(x1 * k, y1 * k, x2 * k, y2 * k);
    }
    void circle(double cx, double cy, double radius, PackedColor color) override {
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius)) return;
        flush();
        usePen(color);
        const double k = 1.0 / kTwipsPerPixel;
        painter_.drawEllipse(QPointF(cx * k, cy * k), radius * k, radius * k);
    }
    double innerWidth() const override { return kSurfacePixels * kTwipsPerPixel; }
    double outerWidth() const override {
        return (kSurfacePixels + 2 * kBorderPixels) * kTwipsPerPixel;
    }
    double outerHeight() const override { return outerWidth(); }

    // Hands the lines still collected to the painter (the end of a pass).
    void flush() {
        if (pending_.empty()) return;
        usePen(pendingColor_);
        painter_.drawLines(pending_.data(), int(pending_.size()));
        pending_.clear();
    }

private:
    void usePen(PackedColor c) {
        if (c == penColor_) return;
        QPen pen(QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff));
        pen.setCosmetic(true);
        pen.setWidth(0);
        painter_.setPen(pen);
        penColor_ = c;
    }

    QImage image_;
    QPainter painter_;
    std::vector<QLineF> pending_;
    PackedColor pendingColor_ = 0;
    PackedColor penColor_ = -1;
};

struct Scene {
    std::string label;
    long long brightest;  // 0: every star of the file
    SceneState state;
    bool loaded = false;
    std::uint64_t pixels = 0;  // pixel writes of one pass on the raster surface
};

std::vector<Scene*> scenes;
std::map<std::string, std::vector<double>> seconds;  // per benchmark, one value per pass
int defaultThreads = 1;  // the thread count of the process, before any benchmark changes it

// Loads the generated list as a reset does (converter, guide files, work file, load) in a
// temporary folder that is removed again, and switches every display flag on.
bool loadWholeSky(SceneState& state, int rows, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    const fs::path folder =
        fs::temp_directory_path() / ("starview-bench-sky-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    const std::string command =
        std::string(STARVIEW_CONVERTER) + " -o StarData.txt sky.csv 2>converter.txt";
    bool ok = false;
    if (!bench_scene::writeGaiaStyleList("sky.csv", rows)) {
        error = "cannot write the star list";
    } else if (std::system(command.c_str()) != 0) {
        error = "conversion failed: " + command;
    } else {
        setFixedNames(state);
        resetCoreParameters(state);
        state.FileName = "StarData.txt";
        bench_scene::QuietMessages messages;  // "stella file is no exists" is expected here
        bench_scene::QuietEnd end;
        ok = reloadCatalogue(state, messages, end, nullptr);
        if (!ok) error = messages.last;
    }
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(folder, ec);
    state.StarGuideBool = state.CenterDirectionGuideBool = state.StellaExpressBool = true;
    state.EqGuideExpressBool = state.GxGuideExpressBool = state.StarExpressBigthBool = true;
    return ok;
}

// "raster 32765" for one thread, "raster 32765 8t" for the default count.
std::string rasterKey(const std::string& prefix, const Scene* scene, int threads) {
    std::string key = prefix + scene->label;
    if (threads > 1) key.append(" ").append(std::to_string(threads)).append("t");
    return key;
}

constexpr int kWarmUpPasses = 40;
constexpr double kWarmUpSeconds = 0.3;

using bench_scene::median;
using bench_scene::now;

void BM_RasterPass(benchmark::State& st, Scene* scene, int threads) {
    setCoreThreadCount(threads);
    RasterSurface surface;
    surface.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    // Unmeasured passes first, with either thread count, for kWarmUpSeconds and kWarmUpPasses
    // at least: the pass's memory is kept from the first on, where the layers end settles over
    // the first dozens, and on this kind of machine passes on cores that were idle run slower
    // for the first tenths of a second.
    const double warmUpFrom = now();
    for (int k = 0; k < kWarmUpPasses || now() - warmUpFrom < kWarmUpSeconds; ++k) {
        plotsDraw(scene->state, surface);
    }
    for (auto _ : st) {
        const double t0 = now();
        plotsDraw(scene->state, surface);
        const double t = now() - t0;
        st.SetIterationTime(t);
        seconds[rasterKey("raster ", scene, threads)].push_back(t);
        benchmark::DoNotOptimize(surface.pixels());
    }
    scene->pixels = surface.pixelsWritten();
    st.counters["entries"] = double(scene->state.ActivateLines_SumNumber);
    st.counters["pixels"] = double(scene->pixels);
    st.counters["threads"] = threads;
}

// One unmeasured pass, then `passes` measured ones: their median; their time is added to total.
double passBlock(SceneState& state, RasterSurface& surface, int passes, double& total) {
    std::vector<double> times;
    plotsDraw(state, surface);
    for (int k = 0; k < passes; ++k) {
        const double t0 = now();
        plotsDraw(state, surface);
        times.push_back(now() - t0);
        total += times.back();
    }
    return median(times);
}

// Blocks of passes of `one` on one thread and of `many` on the default count, in turn, on
// surfaces of their own, `warm` unmeasured passes after each change of pool besides the one of
// passBlock: the ratio of the blocks' medians (one / many) per pair in seconds[key], the
// medians in seconds[key + " one"] and seconds[key + " many"].
void blocksInTurn(benchmark::State& st, SceneState& one, int onePasses, SceneState& many,
                  int manyPasses, int warm, const std::string& key) {
    RasterSurface single, banded;
    single.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    banded.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    for (auto _ : st) {
        double total = 0;
        setCoreThreadCount(1);
        for (int k = 0; k < warm; ++k) plotsDraw(one, single);
        const double a = passBlock(one, single, onePasses, total);
        setCoreThreadCount(defaultThreads);
        for (int k = 0; k < warm; ++k) plotsDraw(many, banded);
        const double b = passBlock(many, banded, manyPasses, total);
        st.SetIterationTime(total);
        seconds[key + " one"].push_back(a);
        seconds[key + " many"].push_back(b);
        seconds[key].push_back(a / b);
    }
    st.counters["ratio"] = median(seconds[key]);
}

// The pass with one thread and with the default count in turn, on surfaces of their own: a
// block of passes with each count (the first pass after the change of pool unmeasured), and
// the ratio of the blocks' medians, block pair by block pair, so that a busy machine slows
// both alike.
void BM_ThreadPairs(benchmark::State& st, Scene* scene) {
    blocksInTurn(st, scene->state, 5, scene->state, 5, 0,
                 rasterKey("threads ratio ", scene, defaultThreads));
}

// Both passes in turn, so that a busy machine slows both alike: the ratio is taken pair by pair.
// The raster pass runs with the default thread count.
void BM_PairedPasses(benchmark::State& st, Scene* scene) {
    setCoreThreadCount(defaultThreads);
    RasterSurface raster;
    raster.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    PainterSurface painter;
    std::vector<double> ratios;
    for (auto _ : st) {
        const double t0 = now();
        plotsDraw(scene->state, raster);
        const double t1 = now();
        plotsDraw(scene->state, painter);
        painter.flush();
        const double t2 = now();
        st.SetIterationTime(t2 - t0);
        seconds["pair raster " + scene->label].push_back(t1 - t0);
        seconds["pair painter " + scene->label].push_back(t2 - t1);
        seconds["pair ratio " + scene->label].push_back((t2 - t1) / (t1 - t0));
    }
    st.counters["ratio"] = median(seconds["pair ratio " + scene->label]);
}

// The large scene's pass on the default thread count and the whole star file's pass on one
// thread, blocks of each in turn (the ratio is above 1 when the large pass is the faster).
void BM_LargeAgainstFile(benchmark::State& st, Scene* large, Scene* file) {
    blocksInTurn(st, file->state, 5, large->state, 10, 10, "against " + large->label);
}

// The hover pick on the large scene after a pass, a mouse move every 8 ms (the pool's threads
// fall asleep between moves, as they do between the moves of a real pointer).
void BM_HoverPick(benchmark::State& st, Scene* scene) {
    setCoreThreadCount(defaultThreads);
    RasterSurface surface;
    surface.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    plotsDraw(scene->state, surface);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> place(0, kSurfacePixels * kTwipsPerPixel);
    for (auto _ : st) {
        usleep(8000);
        const double x = place(random), y = place(random);
        const double t0 = now();
        benchmark::DoNotOptimize(pickNearestEntry(scene->state, x, y));
        const double t = now() - t0;
        st.SetIterationTime(t);
        seconds["hover " + scene->label].push_back(t);
    }
}

void BM_PainterPass(benchmark::State& st, Scene* scene) {
    PainterSurface surface;
    for (auto _ : st) {
        const double t0 = now();
        plotsDraw(scene->state, surface);
        surface.flush();
        const double t = now() - t0;
        st.SetIterationTime(t);
        seconds["painter " + scene->label].push_back(t);
    }
    st.counters["entries"] = double(scene->state.ActivateLines_SumNumber);
}

}  // namespace

int main(int argc, char** argv) {
    defaultThreads = corePool().threads();
    static Scene bright{"32765", 32573, {}};
    static Scene all{"all", 0, {}};
    static Scene sky{"sky", 0, {}};
    for (Scene* scene : {&bright, &all, &sky}) {
        std::string error;
        scene->loaded = scene == &sky
                            ? loadWholeSky(scene->state, kMaxAcceptedLines - 192, error)
                            : bench_scene::loadScene(scene->state, scene->brightest, error);
        if (!scene->loaded) {
            std::fprintf(stderr, "cannot build the scene: %s\n", error.c_str());
            return 1;
        }
        scene->label = std::to_string(scene->state.ActivateLines_SumNumber);
        scenes.push_back(scene);
    }
    for (Scene* scene : scenes) {
        const bool large = scene->brightest == 0;
        for (const int threads : {1, defaultThreads}) {
            const int iterations = scene == &sky ? (threads == 1 ? 5 : 40) : (large ? 40 : 100);
            benchmark::RegisterBenchmark(
                ("plotsDraw/raster/" + scene->label + "/threads:" + std::to_string(threads))
                    .c_str(),
                BM_RasterPass, scene, threads)
                ->UseManualTime()
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond);
            if (defaultThreads == 1) break;
        }
        if (scene == &sky) {
            benchmark::RegisterBenchmark(
                ("plotsDraw/raster default/" + scene->label + " against 1 thread/" + all.label)
                    .c_str(),
                BM_LargeAgainstFile, scene, &all)
                ->UseManualTime()
                ->Iterations(7)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("pickNearestEntry/" + scene->label).c_str(), BM_HoverPick,
                                         scene)
                ->UseManualTime()
                ->Iterations(200)
                ->Unit(benchmark::kMillisecond);
            continue;
        }
        if (defaultThreads > 1) {
            benchmark::RegisterBenchmark(
                ("plotsDraw/raster 1 thread+default/" + scene->label).c_str(), BM_ThreadPairs,
                scene)
                ->UseManualTime()
                ->Iterations(large ? 9 : 15)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("plotsDraw/QPainter/" + scene->label).c_str(), BM_PainterPass,
                                     scene)
            ->UseManualTime()
            ->Iterations(large ? 3 : 7)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("plotsDraw/raster+QPainter/" + scene->label).c_str(),
                                     BM_PairedPasses, scene)
            ->UseManualTime()
            ->Iterations(large ? 3 : 9)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // One line per scene and thread count, in the form "plotsDraw <n> entries, <t> threads:
    // <ms> ms median, ..."; the QPainter ratio of the default count is taken from passes run in
    // turn, that of one thread from the separate runs.
    std::printf("\n");
    using bench_scene::fixed;
    for (const Scene* scene : scenes) {
        const auto painter = seconds.find("painter " + scene->label);
        const auto pairRatio = seconds.find("pair ratio " + scene->label);
        for (const int threads : {1, defaultThreads}) {
            const auto raster = seconds.find(rasterKey("raster ", scene, threads));
            if (raster == seconds.end()) continue;
            const double ours = median(raster->second);
            std::string line =
                "plotsDraw " + scene->label + " entries, " + std::to_string(threads) +
                (threads == 1 ? " thread: " : " threads: ") + fixed(ours * 1e3, 2) + " ms median";
            if (threads == defaultThreads && pairRatio != seconds.end()) {
                line += ", " + fixed(median(pairRatio->second), 1) + "x faster than QPainter (" +
                        fixed(median(seconds["pair painter " + scene->label]) * 1e3, 0) +
                        " ms against " +
                        fixed(median(seconds["pair raster " + scene->label]) * 1e3, 2) +
                        " ms, passes in turn)";
            } else if (painter != seconds.end()) {
                const double theirs = median(painter->second);
                line += ", " + fixed(theirs / ours, 1) + "x faster than QPainter (" +
                        fixed(theirs * 1e3, 0) + " ms)";
            }
            if (scene->pixels > 0) {
                line += ", " + fixed(ours * 1e9 / double(scene->pixels), 2) + " ns/pixel, " +
                        std::to_string(scene->pixels) + " pixels/pass";
            }
            // Against one thread: the steady runs above, and blocks run in turn, each after a
            // change of pool (whose threads start on idle cores).
            const auto single = seconds.find(rasterKey("raster ", scene, 1));
            const auto threadRatio = seconds.find(rasterKey("threads ratio ", scene, threads));
            if (threads > 1 && single != seconds.end()) {
                line += ", " + fixed(median(single->second) / ours, 1) + "x faster than 1 thread";
                if (threadRatio != seconds.end()) {
                    line +=
                        " (" + fixed(median(threadRatio->second), 1) + "x in blocks run in turn)";
                }
            }
            std::printf("%s\n", line.c_str());
            if (defaultThreads == 1) break;
        }
    }
    const auto against = seconds.find("against " + sky.label);
    if (against != seconds.end()) {
        std::printf(
            "plotsDraw %s entries, %d threads, against %s entries on 1 thread: %s ms "
            "against %s ms median, %sx of its speed (blocks run in turn)\n",
            sky.label.c_str(), defaultThreads, all.label.c_str(),
            fixed(median(seconds["against " + sky.label + " many"]) * 1e3, 2).c_str(),
            fixed(median(seconds["against " + sky.label + " one"]) * 1e3, 2).c_str(),
            fixed(median(against->second), 2).c_str());
    }
    if (const auto hover = seconds.find("hover " + sky.label); hover != seconds.end()) {
        std::printf(
            "pickNearestEntry %s entries, %d threads: %s ms median, %s ms at most over "
            "%zu mouse moves\n",
            sky.label.c_str(), defaultThreads, fixed(median(hover->second) * 1e3, 3).c_str(),
            fixed(*std::max_element(hover->second.begin(), hover->second.end()) * 1e3, 3).c_str(),
            hover->second.size());
    }
    return 0;
}
