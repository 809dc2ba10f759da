// A whole work file: its bytes become tmpData.tmp in a private temporary folder, then the load
// with the derivation of every entry, the galactic orientation, redraws on a raster surface at
// three zoom rates, a few steps and drags, and hover picks. A derivation failure is the
// program's normal fatal path (the loader ends after its message): it is counted, not a finding.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "core/scene_state.h"
#include "fuzz_check.h"
#include "scene/hover_pick.h"
#include "scene/projection.h"
#include "scene/raster_surface.h"
#include "scene/transformations.h"

namespace {

// A private folder for the work file; named by its full path so that the current folder (where
// libFuzzer writes its logs and findings) stays as it is.
std::filesystem::path folder;
std::string workFile;
long long loaded = 0, refused = 0, ended = 0;

void finish() {
    std::fprintf(stderr, "fuzz_work_file: %lld loaded, %lld refused, %lld derivation failures\n",
                 loaded, refused, ended);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void checkTables(const SceneState& st, const char* when) {
    FUZZ_CHECK(tablesHoldEntries(st), "a table is shorter than the entries (%s)", when);
    const auto n = std::size_t(st.ActivateLines_SumNumber) + 1;
    forEachCoordinateTable(st, [&](const std::vector<double>& table) {
        for (std::size_t i = 0; i < n; ++i) {
            FUZZ_CHECK(std::isfinite(table[i]), "entry %zu not finite %s", i, when);
        }
    });
}

void checkScreenPoints(const SceneState& st, const char* when) {
    const auto n = std::size_t(st.ActivateLines_SumNumber) + 1;
    for (std::size_t i = 0; i < n; ++i) {
        FUZZ_CHECK(!std::isnan(st.PsetX[i]) && !std::isnan(st.PsetY[i]),
                   "screen point of entry %zu is NaN %s", i, when);
    }
}

void pickAround(const SceneState& st, const RasterSurface& surface) {
    const double S = surface.innerWidth();
    const double points[][2] = {{S / 2, S / 2},     {0, 0},      {S, S},
                                {S / 4, 3 * S / 4}, {-1e7, 1e7}, {1e300, -1e300}};
    for (const auto& p : points) {
        const std::int32_t k = pickNearestEntry(st, p[0], p[1]);
        FUZZ_CHECK(k >= 0 && k <= st.ActivateLines_SumNumber, "pick gave %d of %d", k,
                   st.ActivateLines_SumNumber);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/starview-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    folder = name;
    workFile = (folder / "tmpData.tmp").string();
    std::atexit(finish);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::FILE* f = std::fopen(workFile.c_str(), "wb");
        if (!f) std::abort();
        if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }

    SceneState state;
    setFixedNames(state);
    resetCoreParameters(state);
    state.WorkFileName = workFile;
    state.Stepper_Angle = 5;    // degrees, the roll bar's start
    state.Stepper_Slide = 0.1;  // scene units, the slide bar's start
    state.StarGuideBool = true;
    state.CenterDirectionGuideBool = true;
    state.StellaExpressBool = true;
    state.EqGuideExpressBool = true;
    state.GxGuideExpressBool = true;

    CountingMessages messages;
    CountingEnd end;
    const LoadOutcome outcome = Read_DataTXT(state, messages, end);
    if (outcome == LoadOutcome::Ended) {
        ++ended;
        FUZZ_CHECK(messages.count == 1 && end.count == 1, "fatal path with %d messages, %d ends",
                   messages.count, end.count);
        return 0;
    }
    if (outcome == LoadOutcome::Refused) {
        ++refused;
        FUZZ_CHECK(messages.count == 1 && end.count == 0, "refusal with %d messages, %d ends",
                   messages.count, end.count);
        return 0;
    }
    ++loaded;
    FUZZ_CHECK(messages.count == 0 && end.count == 0, "a load with a message or an end");
    const std::int32_t N = state.ActivateLines_SumNumber;
    FUZZ_CHECK(N >= 0 && N <= kMaxAcceptedLines, "entry count %d", N);
    FUZZ_CHECK(state.TotalName[std::size_t(N)].find("EarthPoint") != std::string::npos,
               "the last entry is not the Earth");
    checkTables(state, "after the load");

    RasterSurface surface;
    surface.resize(200, 200, 1.0, 2);
    plotsDraw(state, surface);
    checkScreenPoints(state, "in equatorial orientation");
    // The Earth is at the origin, which lands on the centre of the surface.
    FUZZ_CHECK(state.PsetX[std::size_t(N)] == surface.innerWidth() / 2 &&
                   state.PsetY[std::size_t(N)] == surface.innerWidth() / 2,
               "the Earth is not drawn at the centre");

    OnGalaxiesIze(state);
    checkTables(state, "after the galactic orientation");
    for (int zoom : {-100, 0, 100}) {
        ZoomChange(state, surface, zoom);
        checkScreenPoints(state, "after a zoom");
        pickAround(state, surface);
    }

    // A step of each kind and a drag of each mode, as the buttons and the mouse give them.
    ZoomChange(state, surface, 0);
    Pre_Slide(state, &surface, +1, 1);
    Pre_Roll(state, &surface, -1, 4);
    PictureMouseDown(state, 1, 0, 100, 2900);
    PictureMouseUp(state, surface, 1, 0, 2500, 300);
    PictureMouseSlideDown(state, 1, 0, 2900, 100);
    PictureMouseSlideUp(state, surface, 1, 0, 200, 2800);
    PictureMouseCenter(state, surface, 1, 0, 700, 2300);
    checkTables(state, "after the steps and drags");
    checkScreenPoints(state, "after the steps and drags");
    pickAround(state, surface);
    return 0;
}
