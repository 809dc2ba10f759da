// Finding stars by name on the two-million-line scene of the 2M benchmark (a generated
// Gaia-style list, 1,999,808 stars, and the 192 guide entries) and on the whole
// Hipparcos-derived file: the name index built after the load, against the load itself; a
// completion query for each key of what people type; the bytes the index takes an entry; and,
// in fresh processes of the real program, the start to both windows and the peak memory once
// the names have been read.
//
// Run as "bench_find_qt --start-once" in a folder holding StarData.txt it starts the program,
// waits for the windows and then for the names, and prints both times and its peak memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/gaia_style_list.h"
#include "bench/scene_input.h"
#include "catalogue/name_index.h"
#include "core/thread_pool.h"
#include "session/catalogue_reload.h"
#include "ui/control_window.h"
#include "ui/display_window.h"
#include "ui/program_lifetime.h"
#include "ui/star_finder.h"

namespace fs = std::filesystem;
using bench_scene::fixed;
using bench_scene::median;
using bench_scene::now;
using bench_scene::ownPeakKilobytes;
using bench_scene::QuietEnd;
using bench_scene::QuietMessages;

namespace {

constexpr const char* kStartFlag = "--start-once";

struct Scene {
    const char* name;
    fs::path folder;
    SceneState state;
    std::vector<double> load, build, query;
    std::size_t bytes = 0, keys = 0;
    long entries = 0;
};
std::vector<Scene*> scenes;

bool run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

bool load(Scene& scene) {
    fs::current_path(scene.folder);
    scene.state = SceneState();
    setFixedNames(scene.state);
    resetCoreParameters(scene.state);
    scene.state.FileName = "StarData.txt";
    QuietMessages messages;
    QuietEnd end;
    const double t0 = now();
    const bool ok = reloadCatalogue(scene.state, messages, end, nullptr);
    scene.load.push_back(now() - t0);
    return ok;
}

// The load and then the index, in turn, so that a busy machine slows both.
void BM_Index(benchmark::State& st, Scene* scene) {
    for (auto _ : st) {
        if (!load(*scene)) st.SkipWithError("load failed");
        const double t0 = now();
        const auto index = StarFinder::buildNow(scene->state);
        const double t = now() - t0;
        if (!index) st.SkipWithError("no index");
        scene->build.push_back(t);
        scene->bytes = index ? index->bytes() : 0;
        scene->keys = index ? index->keys() : 0;
        scene->entries = scene->state.ActivateLines_SumNumber;
        st.SetIterationTime(t);
    }
}

// Each key of what people type, as the find box asks for its best ten.
void BM_Query(benchmark::State& st, Scene* scene) {
    const auto index = StarFinder::buildNow(scene->state);
    const char* const typed[] = {"Betelgeuse", "alpha Centauri",   "Gaia DR3 2947050466531873024",
                                 "HIP 32349",  "J064508.9-164258", "109 Virginis",
                                 "1234567",    "gaia dr3 4",       "theta2 Eridani"};
    std::size_t found = 0;
    for (auto _ : st) {
        for (const char* text : typed) {
            const std::string whole(text);
            for (std::size_t n = 1; n <= whole.size(); ++n) {
                const double t0 = now();
                found += index->find(whole.substr(0, n), 10).size();
                scene->query.push_back(now() - t0);
            }
        }
    }
    benchmark::DoNotOptimize(found);
}

// The body of "--start-once": the windows, then the names read after them.
int startOnce(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QuietMessages messages;
    ProgramLifetime lifetime{[](int) {}};
    const double t0 = now();
    auto control = std::make_unique<Velquist_FRM>(messages, lifetime);
    control->startUp();
    QCoreApplication::processEvents();
    const double windows = now() - t0;
    const long windowsPeak = ownPeakKilobytes();
    if (std::getenv("FIND_BENCH_RSS")) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) std::fprintf(stderr, "windows %s\n", line.c_str());
    }
    if (!control->isVisible() || !control->display().isVisible()) return 1;
    while (!control->finder().index()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    const double names = now() - t0;
    std::printf("%.3f %.3f %ld %ld\n", windows * 1e3, names * 1e3, ownPeakKilobytes(), windowsPeak);
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], kStartFlag) == 0) return startOnce(argc, argv);
    const fs::path work =
        fs::temp_directory_path() / ("starview-bench-find-" + std::to_string(getpid()));
    static Scene large{"2M", work / "large", {}, {}, {}, {}};
    static Scene full{"126k", work / "full", {}, {}, {}, {}};
    fs::create_directories(large.folder);
    fs::create_directories(full.folder);
    const fs::path previous = fs::current_path();
    const std::string converter = STARVIEW_CONVERTER;
    const std::string hipparcos = std::string(STARVIEW_SHARED_DATA) + "/hipparcos-stars.dat";
    fs::current_path(large.folder);
    if (!bench_scene::writeGaiaStyleList("gaia-2m.csv", bench_scene::kTwoMillionSceneStars) ||
        !run(converter + " -o StarData.txt gaia-2m.csv 2>/dev/null") ||
        !run(converter + " -o " + (full.folder / "StarData.txt").string() + " " + hipparcos +
             " 2>/dev/null"))
        return 1;
    fs::remove("gaia-2m.csv");
    scenes = {&full, &large};
    for (Scene* scene : scenes) {
        benchmark::RegisterBenchmark((std::string("find/") + scene->name + "/index").c_str(),
                                     BM_Index, scene)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("find/") + scene->name + "/query").c_str(),
                                     BM_Query, scene)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Fresh processes of the real program on each scene.
    std::map<std::string, std::vector<double>> windows, names, peak, windowsPeak;
    for (Scene* scene : scenes) {
        scene->state = SceneState();
        fs::current_path(scene->folder);
        for (int round = 0; round < 3; ++round) {
            const auto output = bench_scene::runSelf({kStartFlag});
            double w = 0, n = 0;
            long kb = 0, windowsKb = 0;
            if (!output ||
                std::sscanf(output->c_str(), "%lf %lf %ld %ld", &w, &n, &kb, &windowsKb) != 4) {
                std::fprintf(stderr, "the program did not start in a fresh process\n");
                return 1;
            }
            windows[scene->name].push_back(w);
            names[scene->name].push_back(n);
            peak[scene->name].push_back(double(kb) / 1024.0);
            windowsPeak[scene->name].push_back(double(windowsKb) / 1024.0);
        }
    }
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(work, ec);

    std::printf("\n");
    for (Scene* scene : scenes) {
        if (scene->build.empty() || scene->query.empty()) continue;
        const double load = median(scene->load), build = median(scene->build);
        const long entries = scene->entries;
        std::printf(
            "find %s: name index %s ms median, %sx the load (%s ms); %zu keys, %s bytes an "
            "entry; completion query %s ms median, %s ms the slowest of %zu; fresh process: "
            "windows %s ms (peak memory %s MB), names read %s ms, peak memory %s MB median\n",
            scene->name, fixed(build * 1e3, 1).c_str(),
            fixed(load > 0 ? build / load : 0, 2).c_str(), fixed(load * 1e3, 1).c_str(),
            scene->keys, fixed(double(scene->bytes) / double(std::max(1L, entries)), 1).c_str(),
            fixed(median(scene->query) * 1e3, 3).c_str(),
            fixed(*std::max_element(scene->query.begin(), scene->query.end()) * 1e3, 3).c_str(),
            scene->query.size(), fixed(median(windows[scene->name]), 1).c_str(),
            fixed(median(windowsPeak[scene->name]), 1).c_str(),
            fixed(median(names[scene->name]), 1).c_str(),
            fixed(median(peak[scene->name]), 1).c_str());
    }
    return 0;
}
