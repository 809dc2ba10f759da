#include "session/catalogue_reload.h"

#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "scene/projection.h"
#include "scene/transformations.h"

bool reloadCatalogue(SceneState& state, MessageSink& messages, ProgramEnd& end,
                     DrawingSurface* surface) {
    if (!MakeGuideDataFileandJoin(state, messages)) return false;
    if (Read_DataTXT(state, messages, end) != LoadOutcome::Loaded) return false;
    // The catalogue's lines are known for this load when they add up to its entries (a work
    // file changed on the way would not).
    state.loadedLines = std::move(state.assembledLines);
    state.assembledLines = {};
    const std::int64_t accepted =
        state.loadedLines.lines - std::int64_t(state.loadedLines.skipped.size());
    if (state.loadedLines.firstEntry < 0 ||
        state.loadedLines.firstEntry + accepted != state.ActivateLines_SumNumber)
        state.loadedLines = {};
    if (state.OnGalaxyBool) OnGalaxiesIze(state);
    if (surface) plotsDraw(state, *surface);
    return true;
}
