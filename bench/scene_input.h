#pragma once

// The scene the drawing and transformation benchmarks run on, built by the real pipeline: the
// converter turns the shared Hipparcos file into a catalogue, then the guide files, the work
// file and the load make the entries, exactly as a reset does.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "core/scene_state.h"

namespace bench_scene {

// A number in fixed notation with `digits` decimals, independent of the locale.
inline std::string fixed(double value, int digits) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    return std::string(text, result.ptr);
}

// The values after startup, with every display flag on.
inline void everyGuideOn(SceneState& state) {
    state.Stepper_Angle = 5;
    state.Stepper_Slide = 0.1;
    state.StarGuideBool = true;
    state.CenterDirectionGuideBool = true;
    state.StellaExpressBool = true;
    state.EqGuideExpressBool = true;
    state.GxGuideExpressBool = true;
    state.StarExpressBigthBool = true;
}

// Loads the 192 guide entries and the `brightest` brightest stars of the shared file (every
// star when brightest is 0), with no marker file, and switches every display flag on.
// The work happens in a temporary folder that is removed again; the current folder is kept.
inline bool loadScene(SceneState& state, long long brightest, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path source = fs::path(STARVIEW_SHARED_DATA) / "hipparcos-stars.dat";
    if (!fs::exists(source)) {
        error = "missing " + source.string();
        return false;
    }
    const fs::path previous = fs::current_path();
    const fs::path folder =
        fs::temp_directory_path() /
        ("starview-bench-scene-" + std::to_string(getpid()) + "-" + std::to_string(brightest));
    fs::create_directories(folder);
    fs::current_path(folder);

    bool ok = false;
    const std::string command = std::string(STARVIEW_CONVERTER) +
                                (brightest > 0 ? " --brightest " + std::to_string(brightest) : "") +
                                " -o StarData.txt " + source.string() + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        error = "conversion failed: " + command;
    } else {
        setFixedNames(state);
        resetCoreParameters(state);
        state.FileName = "StarData.txt";
        QuietMessages messages;  // "stella file is no exists" is expected here
        QuietEnd end;
        if (!MakeGuideDataFileandJoin(state, messages)) {
            error = messages.last;
        } else if (Read_DataTXT(state, messages, end) != LoadOutcome::Loaded) {
            error = messages.last;
        } else {
            ok = true;
        }
    }
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(folder, ec);
    everyGuideOn(state);
    return ok;
}

}  // namespace bench_scene
