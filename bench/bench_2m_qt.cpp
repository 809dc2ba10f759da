// The two-million-line scene: a generated Gaia-style list of 1,999,808 stars (fixed seed, the
// whole sky, parallaxes from 1 to 100 mas) turned by the converter into a catalogue and loaded
// as a reset loads it, with the 192 guide entries 2,000,000 lines. Measured: the redraw pass on
// the default thread count and on one (beside the one-thread pass of the whole Hipparcos-derived
// file, 126,174 entries, run in turn), the pass with the star guide lines off, the guide files,
// work file and load against reading the catalogue's bytes into memory, the hover pick, and, in
// fresh processes of the real program, the start to both windows and the peak memory with the
// scene loaded and drawn. A checksum of the pixels and all 16 tables on one thread and on the
// default count shows they are the same. The tour: the user looking around after a fresh load in
// each orientation, 112 steps (bench/tour.h) at 2M on the default count and at 126k on one
// thread and on the default count, each step timed as the user waits for it (its transformation
// and its pass), with the checksum of the tour's end states on one thread and on the default
// count.
//
// Run as "bench_2m_qt --start-once <threads>" in a folder holding StarData.txt it starts the
// program once and prints the milliseconds to both windows and its peak memory in kB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/gaia_style_list.h"
#include "bench/scene_input.h"
#include "bench/tour.h"
#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "core/screen_units.h"
#include "core/thread_pool.h"
#include "scene/hover_pick.h"
#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "ui/control_window.h"
#include "ui/display_window.h"
#include "ui/program_lifetime.h"

extern char** environ;

namespace fs = std::filesystem;
using bench_scene::everyGuideOn;
using bench_scene::median;
using bench_scene::now;
using bench_scene::QuietEnd;
using bench_scene::QuietMessages;

namespace {

constexpr int kSurfacePixels = 533;
constexpr int kBorderPixels = 2;
constexpr const char* kStartFlag = "--start-once";

fs::path workFolder;
std::map<std::string, std::vector<double>> seconds;
int defaultThreads = 1;

using bench_scene::ownPeakKilobytes;

bool run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

SceneState freshState() {
    SceneState state;
    setFixedNames(state);
    resetCoreParameters(state);
    state.FileName = "StarData.txt";
    return state;
}

// Guide files, work file and load, as a reset makes them (in the current folder).
bool reset(SceneState& state) {
    QuietMessages messages;
    QuietEnd end;
    if (!MakeGuideDataFileandJoin(state, messages) ||
        Read_DataTXT(state, messages, end) != LoadOutcome::Loaded) {
        std::fprintf(stderr, "reset failed: %s\n", messages.last.c_str());
        return false;
    }
    return true;
}

// Reads the file's bytes into fresh memory: the floor the load is measured against.
std::size_t readBytes(const std::string& name) {
    std::FILE* in = std::fopen(name.c_str(), "rb");
    if (!in) return 0;
    std::string bytes(std::size_t(fs::file_size(name)), '\0');
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    benchmark::DoNotOptimize(bytes.data());
    return n;
}

// 64-bit FNV-1a over bytes, carried from one call to the next.
std::uint64_t hashBytes(std::uint64_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < size; ++k) h = (h ^ p[k]) * 1099511628211ull;
    return h;
}

// The pixels of a pass and every entry table, texts and numbers alike.
std::uint64_t checksum(const SceneState& state, const RasterSurface& surface) {
    std::uint64_t h = 14695981039346656037ull;
    const std::size_t pixels =
        std::size_t(surface.pixelWidth()) * std::size_t(surface.pixelHeight());
    h = hashBytes(h, surface.pixels(), pixels * sizeof(std::uint32_t));
    forEachEntryTable(state, [&h](const auto& table) {
        using Value = typename std::decay_t<decltype(table)>::value_type;
        const std::size_t n = table.size();
        h = hashBytes(h, &n, sizeof n);
        if constexpr (std::is_same_v<Value, std::string>) {
            for (std::size_t i = 0; i < n; ++i) {
                const auto& text = table[i];
                const std::string_view bytes(text);
                const std::size_t size = bytes.size();
                h = hashBytes(h, &size, sizeof size);
                h = hashBytes(h, bytes.data(), bytes.size());
            }
        } else {
            h = hashBytes(h, table.data(), n * sizeof(Value));
        }
    });
    return h;
}

// ---- Fresh processes of the real program ----------------------------------------------------

struct Start {
    double milliseconds = 0;
    double peakMegabytes = 0;
    long entries = 0;
};

// The body of "--start-once <threads>": the control window made and started (the reset loads
// the catalogue and draws it) and the events handled until both windows are shown.
int startOnce(int argc, char** argv, int threads) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setCoreThreadCount(threads);
    QuietMessages messages;
    ProgramLifetime lifetime{[](int) {}};
    const double t0 = now();
    auto control = std::make_unique<Velquist_FRM>(messages, lifetime);
    control->startUp();
    QCoreApplication::processEvents();
    const double t = now() - t0;
    if (!control->isVisible() || !control->display().isVisible() || lifetime.ended()) {
        std::fprintf(stderr, "the windows are not shown: %s\n", messages.last.c_str());
        return 1;
    }
    std::printf("%.3f %ld %d\n", t * 1e3, ownPeakKilobytes(),
                int(control->state().ActivateLines_SumNumber));
    std::fflush(stdout);
    std::_Exit(0);  // closing is not part of the start
}

Start startInFreshProcess(int threads) {
    Start start;
    const auto output = bench_scene::runSelf({kStartFlag, std::to_string(threads)});
    if (!output) return start;
    long kb = 0;
    int entries = 0;
    if (std::sscanf(output->c_str(), "%lf %ld %d", &start.milliseconds, &kb, &entries) == 3) {
        start.peakMegabytes = double(kb) / 1024.0;
        start.entries = entries;
    }
    return start;
}

// ---- The benchmarks -------------------------------------------------------------------------

struct Scenes {
    SceneState large;  // 2,000,000 lines
    SceneState full;   // the whole Hipparcos-derived file
};
Scenes* scenes = nullptr;

void record(benchmark::State& st, const std::string& key, double s) {
    st.SetIterationTime(s);
    seconds[key].push_back(s);
}

// The load on both thread counts and the byte read, in turn, so that a busy machine slows all.
void BM_Load(benchmark::State& st) {
    for (auto _ : st) {
        double total = 0;
        for (const int threads : {defaultThreads, 1}) {
            setCoreThreadCount(threads);
            SceneState state = freshState();
            const double t0 = now();
            if (!reset(state)) st.SkipWithError("reset failed");
            const double t = now() - t0;
            seconds["load " + std::to_string(threads)].push_back(t);
            total += t;
            st.PauseTiming();
            {
                SceneState discard = std::move(state);  // freeing is not part of a reset
            }
            st.ResumeTiming();
            if (defaultThreads == 1) break;
        }
        const double t0 = now();
        if (readBytes("StarData.txt") == 0) st.SkipWithError("cannot read the catalogue");
        const double t = now() - t0;
        seconds["read"].push_back(t);
        st.SetIterationTime(total + t);
    }
    setCoreThreadCount(defaultThreads);
}

// The 2M pass on the default count and on one thread and the 126k pass on one thread, each
// block after unmeasured passes, in turn.
void BM_Passes(benchmark::State& st) {
    RasterSurface large, single, full;
    for (RasterSurface* s : {&large, &single, &full})
        s->resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    struct Block {
        const char* key;
        SceneState* state;
        RasterSurface* surface;
        int threads;
        bool starLines;
    };
    const Block blocks[] = {
        {"pass 2M default", &scenes->large, &large, defaultThreads, true},
        {"pass 126k 1", &scenes->full, &full, 1, true},
        {"pass 2M 1", &scenes->large, &single, 1, true},
        {"pass 2M default no star lines", &scenes->large, &large, defaultThreads, false}};
    for (auto _ : st) {
        double total = 0;
        for (const Block& b : blocks) {
            setCoreThreadCount(b.threads);
            b.state->StarGuideBool = b.starLines;
            for (int k = 0; k < 3; ++k) plotsDraw(*b.state, *b.surface);
            const int passes = b.threads == 1 && b.state == &scenes->large ? 3 : 9;
            for (int k = 0; k < passes; ++k) {
                const double t0 = now();
                plotsDraw(*b.state, *b.surface);
                const double t = now() - t0;
                seconds[b.key].push_back(t);
                total += t;
            }
        }
        st.SetIterationTime(total);
    }
    scenes->large.StarGuideBool = true;
    setCoreThreadCount(defaultThreads);
}

// ---- The tour -------------------------------------------------------------------------------

struct Tour {
    const char* key;
    const char* folder;  // of the catalogue, under the work folder
    int threads;
};

// One tour: from a fresh load in each orientation (the galactic one turned as a reset turns it),
// every step's transformation and pass timed apart. Returns the checksum of both end states.
std::uint64_t runTour(const Tour& tour, bool timed) {
    setCoreThreadCount(tour.threads);
    const fs::path folder = workFolder / tour.folder;
    const fs::path previous = fs::current_path();
    std::uint64_t sum = 0;
    for (const bool galactic : {false, true}) {
        RasterSurface surface;
        surface.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
        SceneState state = freshState();
        fs::current_path(folder);
        const bool loaded = reset(state);
        fs::current_path(previous);
        if (!loaded) return 0;
        if (galactic) {
            state.OnGalaxyBool = true;
            const double t0 = now();
            OnGalaxiesIze(state);
            if (timed) seconds[std::string(tour.key) + " galactic turn"].push_back(now() - t0);
        }
        everyGuideOn(state);
        plotsDraw(state, surface);  // the reset's pass, the first view
        bench_tour::TourPosition at;
        for (const bench_tour::Step& step : bench_tour::tourSteps()) {
            const double t0 = now();
            bench_tour::transformFor(state, at, step);
            const double t1 = now();
            plotsDraw(state, surface);
            const double t2 = now();
            if (!timed) continue;
            seconds[std::string(tour.key) + " step"].push_back(t2 - t0);
            seconds[std::string(tour.key) + " transformation"].push_back(t1 - t0);
            seconds[std::string(tour.key) + " pass"].push_back(t2 - t1);
        }
        sum = hashBytes(sum, &galactic, 1);
        const std::uint64_t end = checksum(state, surface);
        sum = hashBytes(sum, &end, sizeof end);
        { SceneState discard = std::move(state); }
    }
    return sum;
}

std::uint64_t tourSums[2] = {0, 0};  // the 2M tour's end states, on the default count and on one

// The three tours in turn, so that a busy machine slows all of them.
void BM_Tour(benchmark::State& st) {
    const Tour tours[] = {{"tour 2M default", ".", defaultThreads},
                          {"tour 126k 1", "full", 1},
                          {"tour 126k default", "full", defaultThreads}};
    for (auto _ : st) {
        double total = 0;
        for (std::size_t k = 0; k < std::size(tours); ++k) {
            const double t0 = now();
            const std::uint64_t sum = runTour(tours[k], true);
            total += now() - t0;
            if (k == 0) tourSums[0] = sum;
        }
        st.SetIterationTime(total);
    }
    setCoreThreadCount(defaultThreads);
}

void BM_Hover(benchmark::State& st) {
    setCoreThreadCount(defaultThreads);
    RasterSurface surface;
    surface.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    const double side = kSurfacePixels * kTwipsPerPixel;
    std::size_t i = 0;
    std::int64_t picked = 0;
    // The picks that follow a pass, apart: the points of a new pass are scanned, then sorted
    // into cells a part at each pick, for the picks that follow.
    if (seconds["hover first"].empty()) {
        for (int pass = 0; pass < 7; ++pass) {
            plotsDraw(scenes->large, surface);
            for (int k = 0; k < 60; ++k) {
                const double t0 = now();
                picked += pickNearestEntry(scenes->large, side * (0.3 + k * 0.005),
                                           side * (0.41 + pass * 0.01));
                seconds[k == 0 ? "hover first" : "hover after"].push_back(now() - t0);
            }
        }
    }
    plotsDraw(scenes->large, surface);
    for (int k = 0; k < 60; ++k) picked += pickNearestEntry(scenes->large, side / 2, side / 2);
    for (auto _ : st) {
        const double t = double(i++ % 97) / 97.0;
        const double x = side * (0.1 + 0.8 * t), y = side * (0.5 + 0.4 * std::sin(t * 12.0));
        const double t0 = now();
        picked += pickNearestEntry(scenes->large, x, y);
        record(st, "hover", now() - t0);
    }
    benchmark::DoNotOptimize(picked);
}

using bench_scene::fixed;

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], kStartFlag) == 0) {
        return startOnce(argc, argv, std::atoi(argv[2]));
    }
    defaultThreads = corePool().threads();
    workFolder = fs::temp_directory_path() / ("starview-bench-2m-" + std::to_string(getpid()));
    fs::create_directories(workFolder / "full");
    const fs::path previous = fs::current_path();
    fs::current_path(workFolder);
    const std::string converter = STARVIEW_CONVERTER;
    const std::string hipparcos = std::string(STARVIEW_SHARED_DATA) + "/hipparcos-stars.dat";
    if (!bench_scene::writeGaiaStyleList("gaia-2m.csv", bench_scene::kTwoMillionSceneStars) ||
        !run(converter + " -o StarData.txt gaia-2m.csv 2>/dev/null") ||
        !run(converter + " -o full/StarData.txt " + hipparcos + " 2>/dev/null")) {
        return 1;
    }
    fs::remove("gaia-2m.csv");

    static Scenes loaded;
    scenes = &loaded;
    {
        fs::current_path(workFolder / "full");
        loaded.full = freshState();
        if (!reset(loaded.full)) return 1;
        fs::current_path(workFolder);
        loaded.large = freshState();
        if (!reset(loaded.large)) return 1;
        everyGuideOn(loaded.full);
        everyGuideOn(loaded.large);
    }
    const long entries = loaded.large.ActivateLines_SumNumber;
    const long fullEntries = loaded.full.ActivateLines_SumNumber;

    // The same scene loaded and drawn on one thread and on the default count.
    std::uint64_t sums[2] = {0, 0};
    for (int k = 0; k < 2 && defaultThreads > 1; ++k) {
        const int threads = k == 0 ? 1 : defaultThreads;
        setCoreThreadCount(threads);
        SceneState state = freshState();
        if (!reset(state)) return 1;
        everyGuideOn(state);
        RasterSurface surface;
        surface.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
        plotsDraw(state, surface);
        plotsDraw(state, surface);
        sums[k] = checksum(state, surface);
    }
    setCoreThreadCount(defaultThreads);

    benchmark::RegisterBenchmark("2M/load+read", BM_Load)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("2M/passes", BM_Passes)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("2M/tour", BM_Tour)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("2M/hover", BM_Hover)
        ->UseManualTime()
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The 2M tour once more on one thread, for the checksum of its end states.
    const bool toured = !seconds["tour 2M default step"].empty();
    if (toured && defaultThreads > 1) {
        tourSums[1] = runTour({"tour 2M 1", ".", 1}, false);
        setCoreThreadCount(defaultThreads);
    }

    // The windows in fresh processes, with only this scene's catalogue in their folder.
    loaded.large = SceneState();
    loaded.full = SceneState();
    std::map<int, std::vector<double>> startMs, peakMb;
    long startEntries = 0;
    for (int round = 0; round < 5; ++round) {
        for (const int threads : {defaultThreads, 1}) {
            const Start s = startInFreshProcess(threads);
            if (s.entries == 0) {
                std::fprintf(stderr, "the program did not start in a fresh process\n");
                return 1;
            }
            startEntries = s.entries;
            startMs[threads].push_back(s.milliseconds);
            peakMb[threads].push_back(s.peakMegabytes);
            if (defaultThreads == 1) break;
        }
    }
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(workFolder, ec);

    // Only what was measured: a filter may leave out any of the benchmarks.
    const auto measured = [](const std::string& key) { return !seconds[key].empty(); };
    const auto slowest = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    const std::string d = std::to_string(defaultThreads);
    std::printf("\n");
    if (measured("pass 2M default")) {
        const double pass = median(seconds["pass 2M default"]);
        const double pass1 = median(seconds["pass 2M 1"]);
        const double full1 = median(seconds["pass 126k 1"]);
        std::printf(
            "2M redraw pass (%ld entries, every guide on), %s threads: %s ms median; 1 thread "
            "%s ms; the %ld-entry pass on 1 thread %s ms, %s of it\n",
            entries, d.c_str(), fixed(pass * 1e3, 2).c_str(), fixed(pass1 * 1e3, 2).c_str(),
            fullEntries, fixed(full1 * 1e3, 2).c_str(),
            fixed(pass > 0 ? full1 / pass : 0, 2).c_str());
        std::printf(
            "2M redraw pass (%ld entries, star guide lines off), %s threads: %s ms median\n",
            entries, d.c_str(),
            fixed(median(seconds["pass 2M default no star lines"]) * 1e3, 2).c_str());
    }
    if (measured("tour 2M default step")) {
        const auto percentile = [](std::vector<double> v, double p) {
            if (v.empty()) return 0.0;
            std::sort(v.begin(), v.end());
            return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
        };
        const auto ms = [](double s) { return fixed(s * 1e3, 2); };
        const std::size_t steps = bench_tour::tourSteps().size() * 2;
        const double firstView = median(seconds["pass 2M default"]);
        for (const auto& [key, what] :
             {std::pair<std::string, std::string>{"tour 2M default", "2M, " + d + " threads"},
              {"tour 126k 1", "126k, 1 thread"},
              {"tour 126k default", "126k, " + d + " threads"}}) {
            const std::vector<double>& step = seconds[key + " step"];
            const std::vector<double>& pass = seconds[key + " pass"];
            const std::vector<double>& turn = seconds[key + " transformation"];
            std::printf(
                "tour %s (%zu steps, every guide on): step %s ms median, p90 %s ms, slowest %s "
                "ms; pass %s ms median, p90 %s ms, slowest %s ms; transformation %s ms median, "
                "p90 %s ms, slowest %s ms; galactic turn %s ms\n",
                what.c_str(), steps, ms(median(step)).c_str(), ms(percentile(step, 0.9)).c_str(),
                ms(slowest(step)).c_str(), ms(median(pass)).c_str(),
                ms(percentile(pass, 0.9)).c_str(), ms(slowest(pass)).c_str(),
                ms(median(turn)).c_str(), ms(percentile(turn, 0.9)).c_str(),
                ms(slowest(turn)).c_str(), ms(median(seconds[key + " galactic turn"])).c_str());
        }
        const double large = median(seconds["tour 2M default step"]);
        const double full1 = median(seconds["tour 126k 1 step"]);
        std::printf(
            "tour 2M step against the 126k step on 1 thread: %s of its speed (medians %s and %s "
            "ms); 2M p90 %s times its median; the 2M first-view pass %s ms median\n",
            fixed(large > 0 ? full1 / large : 0, 2).c_str(), ms(large).c_str(), ms(full1).c_str(),
            fixed(large > 0 ? percentile(seconds["tour 2M default step"], 0.9) / large : 0, 2)
                .c_str(),
            ms(firstView).c_str());
        if (defaultThreads > 1) {
            std::printf(
                "2M tour checksum of pixels and the 16 tables at both ends, 1 thread %016llx, %s "
                "threads %016llx: %s\n",
                static_cast<unsigned long long>(tourSums[1]), d.c_str(),
                static_cast<unsigned long long>(tourSums[0]),
                tourSums[0] == tourSums[1] ? "the same" : "DIFFERENT");
        }
    }
    if (measured("load " + d)) {
        const double load = median(seconds["load " + d]);
        const double load1 = median(seconds["load 1"]);
        const double read = median(seconds["read"]);
        std::printf(
            "2M load (guide files, work file and %ld entries), %s threads: %s ms median, "
            "%sx reading the catalogue's bytes into memory (%s ms); 1 thread %s ms\n",
            entries, d.c_str(), fixed(load * 1e3, 1).c_str(),
            fixed(read > 0 ? load / read : 0, 2).c_str(), fixed(read * 1e3, 1).c_str(),
            fixed(load1 * 1e3, 1).c_str());
    }
    if (measured("hover")) {
        const std::vector<double>& hover = seconds["hover"];
        const std::vector<double>& first = seconds["hover first"];
        const std::vector<double>& after = seconds["hover after"];
        const double slowestOfAll = std::max({slowest(hover), slowest(first), slowest(after)});
        std::size_t overOneMs = 0;
        for (const auto* picks : {&hover, &first, &after}) {
            for (const double s : *picks) overOneMs += s > 1e-3;
        }
        std::printf(
            "2M hover pick (%ld entries): %s ms the slowest of all %zu picks measured, %zu over "
            "1 ms; steady "
            "%s ms median, %s ms the slowest of %zu; after a pass the first pick %s ms median, "
            "%s ms the slowest of %zu, the next 59 %s ms median and %s ms the slowest of %zu\n",
            entries, fixed(slowestOfAll * 1e3, 3).c_str(),
            hover.size() + first.size() + after.size(), overOneMs,
            fixed(median(hover) * 1e3, 3).c_str(), fixed(slowest(hover) * 1e3, 3).c_str(),
            hover.size(), fixed(median(first) * 1e3, 3).c_str(),
            fixed(slowest(first) * 1e3, 3).c_str(), first.size(),
            fixed(median(after) * 1e3, 3).c_str(), fixed(slowest(after) * 1e3, 3).c_str(),
            after.size());
    }
    for (const int threads : {defaultThreads, 1}) {
        std::printf(
            "2M start to both windows (%ld entries, fresh process), %d %s: %s ms median, "
            "peak memory %s MB median (loaded and drawn)\n",
            startEntries, threads, threads == 1 ? "thread" : "threads",
            fixed(median(startMs[threads]), 1).c_str(), fixed(median(peakMb[threads]), 1).c_str());
        if (defaultThreads == 1) break;
    }
    if (defaultThreads > 1) {
        std::printf(
            "2M checksum of pixels and the 16 tables, 1 thread %016llx, %s threads "
            "%016llx: %s\n",
            static_cast<unsigned long long>(sums[0]), d.c_str(),
            static_cast<unsigned long long>(sums[1]),
            sums[0] == sums[1] ? "the same" : "DIFFERENT");
    }
    return sums[0] == sums[1] && tourSums[0] == tourSums[1] ? 0 : 1;
}
