// Roll and Slide over the 32,765 entries of the benchmark load (the 192 guide entries and the
// brightest 32,573 stars), as ns per entry. The drawing, reset and window benchmarks and the
// soak run use the same load, so their figures can be set side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/scene_input.h"
#include "scene/transformations.h"

namespace {

constexpr int kCallsPerSample = 1;  // one call per iteration: the clock costs < 0.2 % of it

SceneState scene;
int sign = 1;  // alternates, so the scene turns and slides back and forth
std::map<std::string, std::vector<double>> seconds;  // per benchmark, seconds per call

using bench_scene::median;
using bench_scene::now;

void BM_Roll(benchmark::State& st) {
    scene.Stepper_Angle = 5;
    for (auto _ : st) {
        const double t0 = now();
        for (int k = 0; k < kCallsPerSample; ++k) {
            Roll(scene, scene.ZtoOperate, scene.YtoOperate, (sign = -sign));
        }
        const double t = (now() - t0) / kCallsPerSample;
        st.SetIterationTime(t);
        seconds["Roll"].push_back(t);
        benchmark::DoNotOptimize(scene.ZtoOperate.data());
    }
    st.counters["entries"] = double(scene.ActivateLines_SumNumber + 1);
}

void BM_Slide(benchmark::State& st) {
    scene.Stepper_Slide = 0.1;
    for (auto _ : st) {
        const double t0 = now();
        for (int k = 0; k < kCallsPerSample; ++k) Slide(scene, scene.XtoOperate, (sign = -sign));
        const double t = (now() - t0) / kCallsPerSample;
        st.SetIterationTime(t);
        seconds["Slide"].push_back(t);
        benchmark::DoNotOptimize(scene.XtoOperate.data());
    }
    st.counters["entries"] = double(scene.ActivateLines_SumNumber + 1);
}

// A whole step without its redraw: both tables (or both pairs) of one axis.
void BM_RollStep(benchmark::State& st) {
    for (auto _ : st) {
        const double t0 = now();
        for (int k = 0; k < kCallsPerSample; ++k) Pre_Roll(scene, nullptr, (sign = -sign), 1);
        const double t = (now() - t0) / kCallsPerSample;
        st.SetIterationTime(t);
        seconds["Pre_Roll"].push_back(t);
    }
}

void BM_SlideStep(benchmark::State& st) {
    for (auto _ : st) {
        const double t0 = now();
        for (int k = 0; k < kCallsPerSample; ++k) Pre_Slide(scene, nullptr, (sign = -sign), 4);
        const double t = (now() - t0) / kCallsPerSample;
        st.SetIterationTime(t);
        seconds["Pre_Slide"].push_back(t);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!bench_scene::loadScene(scene, 32573, error)) {
        std::fprintf(stderr, "cannot build the scene: %s\n", error.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("Roll", BM_Roll)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Slide", BM_Slide)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Pre_Roll without redraw", BM_RollStep)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Pre_Slide without redraw", BM_SlideStep)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    using bench_scene::fixed;
    const double entries = double(scene.ActivateLines_SumNumber) + 1;  // the Earth included
    std::printf("\n");
    for (const char* name : {"Roll", "Slide", "Pre_Roll", "Pre_Slide"}) {
        const auto found = seconds.find(name);
        if (found == seconds.end()) continue;
        const double t = median(found->second);
        const std::string line = std::string(name) + " " +
                                 std::to_string(scene.ActivateLines_SumNumber) +
                                 " entries: " + fixed(t * 1e3, 3) + " ms median, " +
                                 fixed(t * 1e9 / entries, 2) + " ns/entry";
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
