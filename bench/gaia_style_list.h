#pragma once

// The generated Gaia-style query result of the two-million-line scene, shared by the benchmark
// and the soak run: designation, source_id, ra, dec (degrees, uniform over the sphere), parallax
// (1 to 100 mas), G magnitude and BP-RP, from a fixed seed.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace bench_scene {

// With the 192 guide entries, the most lines a load takes.
constexpr int kTwoMillionSceneStars = 1'999'808;

inline bool writeGaiaStyleList(const std::string& name, int rows) {
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (!out) return false;
    std::fputs("designation,source_id,ra,dec,parallax,phot_g_mean_mag,bp_rp\n", out);
    std::mt19937_64 random(20261224);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < rows; ++k) {
        const unsigned long long id = 1000000000000000000ull + random() % 5000000000000000000ull;
        const double ra = unit(random) * 360;
        const double dec = std::asin(unit(random) * 2 - 1) * 57.29577951308232;
        const double parallax = 1 + 99 * unit(random);
        const double g = 3 + 18 * std::sqrt(unit(random));
        const double bpRp = -0.3 + 3.5 * unit(random);
        std::fprintf(out, "Gaia DR3 %llu,%llu,%.11f,%.11f,%.4f,%.6f,%.6f\n", id, id, ra, dec,
                     parallax, g, bpRp);
    }
    return std::fclose(out) == 0;
}

}  // namespace bench_scene
