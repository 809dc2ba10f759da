#include "session/catalogue_reload.h"

#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "scene/projection.h"
#include "scene/transformations.h"

bool reloadCatalogue(SceneState& state, MessageSink& messages, ProgramEnd& end,
                     DrawingSurface* surface) {
    if (!MakeGuideDataFileandJoin(state, messages)) return false;
    if (Read_DataTXT(state, messages, end) != LoadOutcome::Loaded) return false;
    if (state.OnGalaxyBool) OnGalaxiesIze(state);
    if (surface) plotsDraw(state, *surface);
    return true;
}
