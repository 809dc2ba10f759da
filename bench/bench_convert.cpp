// The catalogue converter on a Gaia-style query result of 1,000,000 rows, generated here in a
// temporary folder (never kept): input megabytes per second, and the converter's peak memory
// against a list of a tenth the size, which shows that memory does not grow with the input.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

extern char** environ;

namespace fs = std::filesystem;
using bench_scene::median;
using bench_scene::now;

namespace {

fs::path workFolder;
std::vector<double> seconds;

// A Gaia archive result with the columns people ask for, a few of them blank or negative as
// in real results: about 1 in 12 rows without parallax, 1 in 6 with a negative one.
void writeGaiaStyleList(const std::string& name, int rows) {
    std::FILE* out = std::fopen(name.c_str(), "wb");
    std::fputs(
        "solution_id,designation,source_id,ra,dec,parallax,parallax_error,pmra,pmdec,"
        "phot_g_mean_mag,bp_rp\n",
        out);
    std::mt19937_64 random(20260101);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < rows; ++k) {
        const unsigned long long id = 4000000000000000000ull + random() % 1000000000000000000ull;
        const double ra = unit(random) * 360;
        const double dec = std::asin(unit(random) * 2 - 1) * 57.29577951308232;
        const double g = 6 + 15 * std::sqrt(unit(random));
        const double bpRp = -0.3 + 3.5 * unit(random);
        char parallax[32] = "";
        const double draw = unit(random);
        if (draw > 1.0 / 12)
            std::snprintf(parallax, sizeof parallax, "%.4f", 4 * unit(random) - 0.7);
        std::fprintf(out,
                     "1636148068921376768,Gaia DR3 %llu,%llu,%.11f,%.11f,%s,%.4f,%.3f,%.3f,%.6f,"
                     "%.6f\n",
                     id, id, ra, dec, parallax, 0.02 + 0.3 * unit(random), 20 * unit(random) - 10,
                     20 * unit(random) - 10, g, bpRp);
    }
    std::fclose(out);
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMegabytes = 0;
};

Run convert(const std::string& input, const std::string& output) {
    std::string converter = STARVIEW_CONVERTER;
    std::string o = "-o", in = input, out = output;
    char* argv[] = {converter.data(), o.data(), out.data(), in.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "converter-errors.txt",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run run;
    const double t0 = now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.seconds = now() - t0;
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

constexpr int Rows = 1000000;
double inputBytes = 0;
double peakLarge = 0, peakSmall = 0;

void BM_ConvertGaia(benchmark::State& st) {
    for (auto _ : st) {
        const Run run = convert("gaia.csv", "StarData.txt");
        if (!run.ok) st.SkipWithError("the conversion failed, see converter-errors.txt");
        st.SetIterationTime(run.seconds);
        seconds.push_back(run.seconds);
        peakLarge = std::max(peakLarge, run.peakMegabytes);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(inputBytes));
    st.counters["rows"] = Rows;
}

}  // namespace

int main(int argc, char** argv) {
    workFolder = fs::temp_directory_path() / ("starview-bench-convert-" + std::to_string(getpid()));
    fs::create_directories(workFolder);
    fs::current_path(workFolder);
    writeGaiaStyleList("gaia.csv", Rows);
    writeGaiaStyleList("gaia-small.csv", Rows / 10);
    inputBytes = double(fs::file_size("gaia.csv"));

    benchmark::RegisterBenchmark("ConvertGaia/1000000 rows", BM_ConvertGaia)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (int k = 0; k < 3; ++k)
        peakSmall = std::max(peakSmall, convert("gaia-small.csv", "Small.txt").peakMegabytes);
    const double time = median(seconds);
    if (time > 0) {
        std::printf(
            "convert Gaia-style CSV, %d rows (%.1f MB): %.1f ms median, %.0f MB/s of input; "
            "converter peak memory %.1f MB (%.1f MB on %d rows)\n",
            Rows, inputBytes / 1e6, time * 1e3, inputBytes / 1e6 / time, peakLarge, peakSmall,
            Rows / 10);
    }
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(workFolder, ec);
    return 0;
}
