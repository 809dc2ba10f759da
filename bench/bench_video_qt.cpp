// The cost of recording a video (Ctrl+R) on the 32,765 entries of the benchmark load at the
// display window's size (533 x 533 device pixels, encoded as 534 x 534): converting and encoding
// one frame of a turning scene, a frame repeated (a still, converted once), and the pass with and
// without a recording running, whose share is the copy of the picture into the encoder's queue.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/scene_input.h"
#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "scene/transformations.h"
#include "ui/video_encoder.h"
#include "ui/video_file.h"

namespace {

constexpr int kSurfacePixels = 533;  // logical pixels of the square drawing area
constexpr int kBorderPixels = 2;
constexpr int kVideoPixels = kSurfacePixels + 1;  // 4:2:0 needs an even size

using bench_scene::median;
using bench_scene::now;

SceneState scene;
std::map<std::string, std::vector<double>> seconds;
long long offered = 0, dropped = 0;

// Turning pictures of the scene, as 534 x 534 frames with the added column and row black.
std::vector<std::vector<std::uint32_t>> turningFrames(int count) {
    RasterSurface surface;
    surface.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    std::vector<std::vector<std::uint32_t>> frames;
    for (int k = 0; k < count; ++k) {
        Pre_Roll(scene, nullptr, 1, 1);
        plotsDraw(scene, surface);
        std::vector<std::uint32_t> frame(std::size_t(kVideoPixels) * kVideoPixels,
                                         RasterSurface::kBackground);
        for (int y = 0; y < kSurfacePixels; ++y)
            std::memcpy(frame.data() + y * kVideoPixels, surface.pixels() + y * kSurfacePixels,
                        kSurfacePixels * 4);
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_EncodeFrame(benchmark::State& st, bool repeated) {
    const std::vector<std::vector<std::uint32_t>> frames = turningFrames(30);
    VideoFile file;
    const std::string name = "bench-" + std::to_string(getpid()) + ".mp4";
    if (std::optional<std::string> failure = file.open(name, kVideoPixels, kVideoPixels)) {
        st.SkipWithError(failure->c_str());
        return;
    }
    const std::string key = repeated ? "repeated frame" : "frame";
    std::size_t k = 0;
    for (auto _ : st) {
        const std::vector<std::uint32_t>& frame = frames[repeated ? 0 : k++ % frames.size()];
        // A still is converted once and encoded as often as it lasts.
        const int repeats = repeated ? 10 : 1;
        const double t0 = now();
        if (std::optional<std::string> failure =
                file.addFrame(frame.data(), kVideoPixels, repeats)) {
            st.SkipWithError(failure->c_str());
            return;
        }
        const double t = (now() - t0) / repeats;
        st.SetIterationTime(t);
        seconds[key].push_back(t);
    }
    const std::optional<std::string> failure = file.finish();
    if (failure) st.SkipWithError(failure->c_str());
    std::filesystem::remove(name);
}

// Blocks of passes without and with a recording, in turn, so a change of the machine's load
// falls on both alike: each pass follows a roll step (not timed); with a recording the pass hands
// its picture to the encoder. A recording starts before its block and is finished after it, so
// no encoding is left over into the next block without one.
void BM_PassBlocks(benchmark::State& st) {
    constexpr int kPassesPerBlock = 10;
    RasterSurface surface;
    surface.resize(kSurfacePixels, kSurfacePixels, 1.0, kBorderPixels);
    plotsDraw(scene, surface);
    const std::string name = "bench-pass-" + std::to_string(getpid()) + ".mp4";
    for (auto _ : st) {
        double timed = 0;
        for (const bool recording : {false, true}) {
            VideoEncoder encoder;
            if (recording) {
                if (std::optional<std::string> failure =
                        encoder.start(name, surface.pixelWidth(), surface.pixelHeight(),
                                      RasterSurface::kBackground)) {
                    st.SkipWithError(failure->c_str());
                    return;
                }
            }
            for (int k = 0; k < kPassesPerBlock; ++k) {
                Pre_Roll(scene, nullptr, 1, 4);
                const double t0 = now();
                plotsDraw(scene, surface);
                if (recording) {
                    encoder.addPicture(surface.pixels(), surface.pixelWidth(),
                                       surface.pixelHeight(), surface.pixelWidth(), now());
                }
                const double t = now() - t0;
                timed += t;
                seconds[recording ? "pass recording" : "pass"].push_back(t);
            }
            if (recording) {
                const VideoEncoder::Result result = encoder.finish(now());
                if (result.failure) st.SkipWithError(result.failure->c_str());
                offered += kPassesPerBlock;
                dropped += result.dropped;
            }
        }
        st.SetIterationTime(timed);
    }
    std::filesystem::remove(name);
    st.counters["dropped"] = double(dropped);
    st.counters["entries"] = double(scene.ActivateLines_SumNumber);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!bench_scene::loadScene(scene, 32573, error)) {
        std::fprintf(stderr, "cannot build the scene: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::temp_directory_path());

    benchmark::RegisterBenchmark("video/encode frame/534x534", BM_EncodeFrame, false)
        ->UseManualTime()
        ->Iterations(300)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("video/encode repeated frame/534x534", BM_EncodeFrame, true)
        ->UseManualTime()
        ->Iterations(300)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("video/pass without and with recording/32765", BM_PassBlocks)
        ->UseManualTime()
        ->Iterations(30)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::current_path(previous);

    using bench_scene::fixed;
    std::printf("\n");
    if (!seconds["frame"].empty()) {
        std::printf(
            "video encoding per frame (534 x 534, %s): %s ms median, %s ms for a repeated "
            "frame\n",
            VideoFile::encoderDescription().c_str(),
            fixed(median(seconds["frame"]) * 1e3, 2).c_str(),
            fixed(median(seconds["repeated frame"]) * 1e3, 2).c_str());
    }
    if (!seconds["pass"].empty() && !seconds["pass recording"].empty()) {
        const double without = median(seconds["pass"]);
        const double with = median(seconds["pass recording"]);
        const double extra = (with / without - 1) * 100;
        std::printf(
            "redraw pass while recording (32765 entries): %s ms median, %s%s%% over the "
            "pass without (%s ms median); %lld of %lld pictures dropped\n",
            fixed(with * 1e3, 2).c_str(), extra >= 0 ? "+" : "", fixed(extra, 1).c_str(),
            fixed(without * 1e3, 2).c_str(), dropped, offered);
    }
    return 0;
}
