// The file part of a reset (guide files, work-file assembly, load and derivation) on real
// catalogues, against a plain byte copy of the same files.
//
// Besides, a reset of a scene that is loaded and turned (what a user's reset meets), on the
// Hipparcos-derived file and on a generated Gaia-style list of 2,000,000 lines.
//
// Run as "bench_reset --peak-of-one-reset <threads> [<catalogue> [<resets>]]" it makes one reset
// (or that many, the scene turned in between) of the catalogue in the current folder on that
// many threads (none without a catalogue), prints its own peak memory in kB and ends: the
// benchmark starts itself so for the peak memory figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/gaia_style_list.h"
#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "core/thread_pool.h"
#include "scene/transformations.h"

namespace fs = std::filesystem;
using bench_scene::median;
using bench_scene::now;
using bench_scene::QuietEnd;
using bench_scene::QuietMessages;

namespace {

struct Catalogue {
    std::string label;
    std::string file;
    long lines = 0;           // lines of the work file
    bool resetsOnly = false;  // only the resets of a loaded scene are measured
};

fs::path workFolder;
std::vector<Catalogue> catalogues;
std::map<std::string, std::vector<double>> seconds;  // per benchmark, one value per run
int defaultThreads = 1;  // the thread count of the process, before any benchmark changes it

std::string resetKey(const Catalogue& cat, int threads) {
    return "reset " + cat.label + " " + std::to_string(threads) + "t";
}

bool prepare() {
    workFolder = fs::temp_directory_path() / ("starview-bench-" + std::to_string(getpid()));
    fs::create_directories(workFolder);
    fs::current_path(workFolder);
    const std::string source = std::string(STARVIEW_SHARED_DATA) + "/hipparcos-stars.dat";
    if (!fs::exists(source)) {
        std::fprintf(stderr, "missing %s\n", source.c_str());
        return false;
    }
    const std::string converter = STARVIEW_CONVERTER;
    const struct {
        const char* label;
        const char* file;
        const char* options;
    } wanted[] = {{"brightest 32765 stars", "Bright.txt", "--brightest 32765"},
                  {"all stars", "All.txt", ""}};
    for (const auto& w : wanted) {
        const std::string command =
            converter + " " + w.options + " -o " + w.file + " " + source + " >/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "conversion failed: %s\n", command.c_str());
            return false;
        }
        catalogues.push_back({w.label, w.file, 0});
    }
    // With the marker line and the guide points, the most lines a load takes.
    if (!bench_scene::writeGaiaStyleList("gaia-2m.csv", bench_scene::kTwoMillionSceneStars - 1) ||
        std::system((converter + " -o Gaia.txt gaia-2m.csv >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "the 2,000,000-line list could not be made\n");
        return false;
    }
    fs::remove("gaia-2m.csv");
    catalogues.push_back({"2,000,000 lines (Gaia-style)", "Gaia.txt", 0, true});
    std::FILE* stella = std::fopen("Stella.txt", "wb");
    std::fputs("1\t\tSagittarius\tGalactic Centre\t\t17\t45.6\t-28\t-56\t\t\t\t26000\tstella\r\n",
               stella);
    std::fclose(stella);
    return true;
}

SceneState freshState(const std::string& catalogue) {
    SceneState state;
    setFixedNames(state);
    resetCoreParameters(state);
    state.FileName = catalogue;
    return state;
}

void record(benchmark::State& st, const std::string& name, double s) {
    st.SetIterationTime(s);
    seconds[name].push_back(s);
}

void BM_ResetFilePart(benchmark::State& st, Catalogue* cat, int threads) {
    setCoreThreadCount(threads);
    QuietMessages messages;
    QuietEnd end;
    for (auto _ : st) {
        SceneState state = freshState(cat->file);
        const double t0 = now();
        const bool written = MakeGuideDataFileandJoin(state, messages);
        const bool loaded = written && Read_DataTXT(state, messages, end) == LoadOutcome::Loaded;
        const double t1 = now();
        if (!loaded) st.SkipWithError(messages.last.c_str());
        record(st, resetKey(*cat, threads), t1 - t0);
        benchmark::DoNotOptimize(state.XtoOperate.data());
        cat->lines = state.ActivateLines_SumNumber;
        st.PauseTiming();
        {
            SceneState discard = std::move(state);  // freeing is not part of a reset
        }
        st.ResumeTiming();
    }
    st.counters["entries"] = double(cat->lines);
    st.counters["threads"] = threads;
}

// Turns the scene as a user's step does: a roll about one axis.
void turn(SceneState& state) {
    state.Stepper_Angle = 5;
    Roll(state, state.XtoOperate, state.YtoOperate, +1);
    Roll(state, state.XopeBase, state.YopeBase, +1);
}

std::string loadedKey(const Catalogue& cat, int threads) {
    return "reset loaded " + cat.label + " " + std::to_string(threads) + "t";
}

// A reset of the scene that is loaded, and turned since: the scene before is kept until the
// load has read every line.
void BM_ResetOfLoadedScene(benchmark::State& st, Catalogue* cat, int threads) {
    setCoreThreadCount(threads);
    QuietMessages messages;
    QuietEnd end;
    SceneState state = freshState(cat->file);
    if (!MakeGuideDataFileandJoin(state, messages) ||
        Read_DataTXT(state, messages, end) != LoadOutcome::Loaded) {
        st.SkipWithError(messages.last.c_str());
        return;
    }
    for (auto _ : st) {
        st.PauseTiming();
        turn(state);
        st.ResumeTiming();
        const double t0 = now();
        const bool loaded = MakeGuideDataFileandJoin(state, messages) &&
                            Read_DataTXT(state, messages, end) == LoadOutcome::Loaded;
        const double t1 = now();
        if (!loaded) st.SkipWithError(messages.last.c_str());
        record(st, loadedKey(*cat, threads), t1 - t0);
        benchmark::DoNotOptimize(state.XtoOperate.data());
    }
    cat->lines = state.ActivateLines_SumNumber;
    st.counters["entries"] = double(cat->lines);
    st.counters["threads"] = threads;
}

void BM_Assembly(benchmark::State& st, Catalogue* cat) {
    QuietMessages messages;
    SceneState state = freshState(cat->file);
    for (auto _ : st) {
        const double t0 = now();
        if (!MakeGuideDataFileandJoin(state, messages)) st.SkipWithError(messages.last.c_str());
        record(st, "assembly " + cat->label, now() - t0);
    }
}

// Reads each source whole and writes the bytes one after the other: the floor for assembly.
void BM_ByteCopy(benchmark::State& st, Catalogue* cat) {
    std::vector<char> buffer;
    for (auto _ : st) {
        const double t0 = now();
        const int out = ::open("ByteCopy.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0666);
        for (const std::string& name : {std::string("EquCross.tmp"), std::string("GlxCross.tmp"),
                                        std::string("Stella.txt"), cat->file}) {
            const int in = ::open(name.c_str(), O_RDONLY);
            buffer.resize(std::size_t(fs::file_size(name)));
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n > 0 && ::write(out, buffer.data(), std::size_t(n)) != n)
                st.SkipWithError("write");
            ::close(in);
        }
        ::close(out);
        record(st, "copy " + cat->label, now() - t0);
    }
}

constexpr const char* kPeakFlag = "--peak-of-one-reset";

using bench_scene::ownPeakKilobytes;

// The body of "--peak-of-one-reset <threads> [<catalogue> [<resets>]]".
int peakOfOneReset(int threads, const char* catalogue, int resets) {
    setCoreThreadCount(threads);
    if (catalogue) {
        QuietMessages messages;
        QuietEnd end;
        SceneState state = freshState(catalogue);
        for (int k = 0; k < resets; ++k) {
            if (k > 0) turn(state);
            if (!MakeGuideDataFileandJoin(state, messages) ||
                Read_DataTXT(state, messages, end) != LoadOutcome::Loaded) {
                std::fprintf(stderr, "reset failed: %s\n", messages.last.c_str());
                return 1;
            }
        }
        benchmark::DoNotOptimize(state.XtoOperate.data());
    }
    const long peak = ownPeakKilobytes();
    if (peak <= 0) return 1;
    std::printf("%ld\n", peak);
    return 0;
}

// Peak resident memory, in MB, of this program started afresh to make `resets` resets of
// `catalogue` on `threads` threads, or none when it is empty (the empty process); 0 when that
// failed.
double peakMegabytesInFreshProcess(int threads, const std::string& catalogue, int resets = 1) {
    std::vector<std::string> arguments = {kPeakFlag, std::to_string(threads)};
    if (!catalogue.empty()) arguments.push_back(catalogue);
    if (!catalogue.empty()) arguments.push_back(std::to_string(resets));
    const auto output = bench_scene::runSelf(arguments);
    if (!output) return 0;
    return double(std::atol(output->c_str())) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], kPeakFlag) == 0) {
        return peakOfOneReset(std::atoi(argv[2]), argc >= 4 ? argv[3] : nullptr,
                              argc >= 5 ? std::max(1, std::atoi(argv[4])) : 1);
    }
    if (!prepare()) return 1;
    defaultThreads = corePool().threads();
    for (auto& cat : catalogues) {
        benchmark::RegisterBenchmark(
            ("ResetOfLoadedScene/" + cat.label + "/threads:" + std::to_string(defaultThreads))
                .c_str(),
            BM_ResetOfLoadedScene, &cat, defaultThreads)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
        if (cat.resetsOnly) continue;
        for (const int threads : {1, defaultThreads}) {
            benchmark::RegisterBenchmark(
                ("ResetFilePart/" + cat.label + "/threads:" + std::to_string(threads)).c_str(),
                BM_ResetFilePart, &cat, threads)
                ->UseManualTime()
                ->Iterations(1)
                ->Repetitions(9)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond);
            if (defaultThreads == 1) break;
        }
        benchmark::RegisterBenchmark(("Assembly/" + cat.label).c_str(), BM_Assembly, &cat)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(15)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ByteCopy/" + cat.label).c_str(), BM_ByteCopy, &cat)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(15)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The peaks are those of fresh processes, each making one reset or none, so that the
    // memory this process gathered over the runs is in none of them.
    std::map<int, double> emptyPeak;
    for (const int threads : {1, defaultThreads}) {
        emptyPeak[threads] = peakMegabytesInFreshProcess(threads, "");
    }
    // One line per catalogue and thread count, in the form "reset file part, <catalogue>
    // (<n> entries), <t> threads: <ms> ms median, ..."; the assembly of the work file is one
    // thread's work in both.
    for (const auto& cat : catalogues) {
        // "reset of the loaded scene, <catalogue> (<n> entries), <t> threads: <ms> ms median;
        // peak ...": the peak of a process that loads the scene and resets it once, turned, beside
        // that of one that only loads it.
        if (const double loaded = median(seconds[loadedKey(cat, defaultThreads)]); loaded > 0) {
            std::printf(
                "reset of the loaded scene, %s (%ld entries), %d threads: %.1f ms median; peak "
                "%.1f MB with the reset, %.1f MB with the load alone\n",
                cat.label.c_str(), cat.lines, defaultThreads, loaded * 1e3,
                peakMegabytesInFreshProcess(defaultThreads, cat.file, 2),
                peakMegabytesInFreshProcess(defaultThreads, cat.file, 1));
        }
        if (cat.resetsOnly) continue;
        const double assembly = median(seconds["assembly " + cat.label]);
        const double copy = median(seconds["copy " + cat.label]);
        const double single = median(seconds[resetKey(cat, 1)]);
        for (const int threads : {1, defaultThreads}) {
            const double reset = median(seconds[resetKey(cat, threads)]);
            if (reset == 0) continue;
            std::string line = "reset file part, " + cat.label + " (" + std::to_string(cat.lines) +
                               " entries), " + std::to_string(threads) +
                               (threads == 1 ? " thread: " : " threads: ");
            char figures[320];
            std::snprintf(figures, sizeof figures,
                          "%.1f ms median, %.0f ns/line, peak %.1f MB (empty process %.1f MB); "
                          "assembly %.2f ms = %.2fx a plain byte copy (%.2f ms)",
                          reset * 1e3, reset * 1e9 / double(cat.lines + 1),
                          peakMegabytesInFreshProcess(threads, cat.file), emptyPeak[threads],
                          assembly * 1e3, assembly / copy, copy * 1e3);
            line += figures;
            if (threads > 1 && single > 0) {
                std::snprintf(figures, sizeof figures, "; %.1fx faster than 1 thread",
                              single / reset);
                line += figures;
            }
            std::printf("%s\n", line.c_str());
            if (defaultThreads == 1) break;
        }
    }
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(workFolder, ec);
    return 0;
}
