// Timings of the two windows on 32,765 entries: one mouse move over the drawing (hover pick,
// layout pass of the control window, text and colour) and one tune-button step (a roll and its
// redraw pass); and the start of the program on the full catalogue until both windows are shown
// with the first drawing, on one thread and on the default count. The program starts for real,
// in temporary folders holding catalogues made by the converter from the shared Hipparcos file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "scene_input.h"
#include "ui/control_window.h"
#include "ui/display_window.h"
#include "ui/picture_widget.h"
#include "ui/program_lifetime.h"

namespace {

struct Program {
    bench_scene::QuietMessages messages;
    ProgramLifetime lifetime{[](int) {}};
    std::unique_ptr<Velquist_FRM> control;
};

std::map<std::string, std::vector<double>> seconds;
int defaultThreads = 1;  // the thread count of the process, before any benchmark changes it
std::filesystem::path fullCatalogueFolder;
long long fullCatalogueEntries = 0;

std::string startKey(int threads) { return "start " + std::to_string(threads) + "t"; }

using bench_scene::median;
using bench_scene::now;

// Pointer positions spread over the drawing, so the picked entry (and its text) keeps changing.
std::vector<QPointF> pointerPath(const PictureWidget& picture) {
    std::vector<QPointF> path;
    const double side = picture.width();
    for (int i = 0; i < 97; ++i) {
        const double t = i / 97.0;
        path.emplace_back(side * (0.1 + 0.8 * t), side * (0.5 + 0.4 * std::sin(t * 12.0)));
    }
    return path;
}

void moveOnce(PictureWidget& picture, QPointF p) {
    QMouseEvent move(QEvent::MouseMove, p, picture.mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&picture, &move);
}

void BM_MouseMove(benchmark::State& st, Program* program, bool repaint) {
    PictureWidget& picture = program->control->display().picture();
    const std::vector<QPointF> path = pointerPath(picture);
    std::size_t i = 0;
    const std::string key = repaint ? "move+paint" : "move";
    for (auto _ : st) {
        const double t0 = now();
        moveOnce(picture, path[i++ % path.size()]);
        if (repaint) QCoreApplication::processEvents();
        const double t = now() - t0;
        st.SetIterationTime(t);
        seconds[key].push_back(t);
    }
    st.counters["entries"] = double(program->control->state().ActivateLines_SumNumber);
}

void BM_TuneStep(benchmark::State& st, Program* program, bool repaint) {
    QPushButton* xRollPlus = program->control->tune_btn[14];
    const std::string key = repaint ? "step+paint" : "step";
    for (auto _ : st) {
        const double t0 = now();
        xRollPlus->click();
        if (repaint) QCoreApplication::processEvents();
        const double t = now() - t0;
        st.SetIterationTime(t);
        seconds[key].push_back(t);
    }
    st.counters["entries"] = double(program->control->state().ActivateLines_SumNumber);
}

// The start in the folder of the full catalogue: the control window made and started (the reset
// loads the catalogue and draws it) and the events handled until both windows are shown.
void BM_StartToBothWindows(benchmark::State& st, int threads) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(fullCatalogueFolder);
    setCoreThreadCount(threads);
    for (auto _ : st) {
        Program program;
        const double t0 = now();
        program.control = std::make_unique<Velquist_FRM>(program.messages, program.lifetime);
        program.control->startUp();
        QCoreApplication::processEvents();
        const double t = now() - t0;
        const bool shown = program.control->isVisible() && program.control->display().isVisible() &&
                           !program.lifetime.ended();
        if (!shown) st.SkipWithError("the windows are not shown");
        fullCatalogueEntries = program.control->state().ActivateLines_SumNumber;
        st.SetIterationTime(t);
        seconds[startKey(threads)].push_back(t);
        st.PauseTiming();
        program.control.reset();  // closing is not part of the start
        QCoreApplication::processEvents();
        st.ResumeTiming();
    }
    st.counters["entries"] = double(fullCatalogueEntries);
    st.counters["threads"] = threads;
    std::filesystem::current_path(previous);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    namespace fs = std::filesystem;
    const fs::path source = fs::path(STARVIEW_SHARED_DATA) / "hipparcos-stars.dat";
    const fs::path previous = fs::current_path();
    const fs::path folder =
        fs::temp_directory_path() / ("starview-bench-ui-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    // 32,573 stars and the 192 guide entries: N = 32765, the benchmark load that the drawing
    // and transformation benchmarks and the soak run also measure.
    const std::string command = std::string(STARVIEW_CONVERTER) + " --brightest 32573" +
                                " -o StarData.txt " + source.string() + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "conversion failed: %s\n", command.c_str());
        return 1;
    }

    // The full catalogue for the start, in a folder of its own.
    fullCatalogueFolder = folder / "full";
    fs::create_directories(fullCatalogueFolder);
    const std::string full = std::string(STARVIEW_CONVERTER) + " -o " +
                             (fullCatalogueFolder / "StarData.txt").string() + " " +
                             source.string() + " >/dev/null";
    if (std::system(full.c_str()) != 0) {
        std::fprintf(stderr, "conversion failed: %s\n", full.c_str());
        return 1;
    }
    defaultThreads = corePool().threads();

    static Program program;
    program.control = std::make_unique<Velquist_FRM>(program.messages, program.lifetime);
    program.control->startUp();
    if (program.lifetime.ended() || program.control->state().ActivateLines_SumNumber != 32765) {
        std::fprintf(stderr, "the program did not start on 32765 entries (%d): %s\n",
                     int(program.control->state().ActivateLines_SumNumber),
                     program.messages.last.c_str());
        return 1;
    }
    QCoreApplication::processEvents();

    benchmark::RegisterBenchmark("mouse move/32765", BM_MouseMove, &program, false)
        ->UseManualTime()
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("mouse move with repaint/32765", BM_MouseMove, &program, true)
        ->UseManualTime()
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("tune step/32765", BM_TuneStep, &program, false)
        ->UseManualTime()
        ->Iterations(100)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tune step with repaint/32765", BM_TuneStep, &program, true)
        ->UseManualTime()
        ->Iterations(50)
        ->Unit(benchmark::kMillisecond);
    for (const int threads : {1, defaultThreads}) {
        benchmark::RegisterBenchmark(
            ("start to both windows/full catalogue/threads:" + std::to_string(threads)).c_str(),
            BM_StartToBothWindows, threads)
            ->UseManualTime()
            ->Iterations(7)
            ->Unit(benchmark::kMillisecond);
        if (defaultThreads == 1) break;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    program.control.reset();
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(folder, ec);

    using bench_scene::fixed;
    std::printf("\n");
    const std::pair<const char*, const char*> lines[] = {
        {"move", "mouse move over 32765 entries (pick, layout, text, colour)"},
        {"move+paint", "mouse move over 32765 entries with the repaint"},
        {"step", "tune step over 32765 entries (roll and redraw pass)"},
        {"step+paint", "tune step over 32765 entries with the repaint"},
    };
    for (const auto& [key, label] : lines) {
        const auto found = seconds.find(key);
        if (found == seconds.end()) continue;
        std::printf("%s: %s ms median\n", label, fixed(median(found->second) * 1e3, 3).c_str());
    }
    const double single = median(seconds[startKey(1)]);
    for (const int threads : {1, defaultThreads}) {
        const auto found = seconds.find(startKey(threads));
        if (found == seconds.end()) continue;
        const double start = median(found->second);
        std::string line = "start to both windows, full catalogue (" +
                           std::to_string(fullCatalogueEntries) + " entries), " +
                           std::to_string(threads) + (threads == 1 ? " thread: " : " threads: ") +
                           fixed(start * 1e3, 1) + " ms median";
        if (threads > 1 && single > 0) {
            line += ", " + fixed(single / start, 1) + "x sooner than 1 thread";
        } else {
            line += ", load and redraw pass on the calling thread";
        }
        std::printf("%s\n", line.c_str());
        if (defaultThreads == 1) break;
    }
    return 0;
}
