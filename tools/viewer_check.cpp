#include "tools/viewer_check.h"

#include <array>
#include <string_view>

#include "catalogue/entry_derivation.h"
#include "catalogue/loader.h"
#include "core/scene_state.h"

struct ViewerCheck::Entry {
    SceneState state;
    CatalogueRecord record;

    Entry() {
        setFixedNames(state);
        resetCoreParameters(state);
        // The line is entry 0 of a load of one line; entry 1 is the Earth.
        state.ActivateLines_SumNumber = 1;
        InitARRWidth(state, 1);
    }

    const char* refusal(std::string_view line) {
        std::array<std::string_view, 14> fields;  // a catalogue line's fields, the index first
        fields[0] = "1";
        const std::size_t used = cutAtTabs(line, std::span(fields).subspan(1));
        parseRecord(record, std::span(fields.data(), used + 1));
        return deriveEntry(state, record, 0);
    }
};

ViewerCheck::ViewerCheck() : entry_(std::make_unique<Entry>()) {}
ViewerCheck::~ViewerCheck() = default;

std::size_t ViewerCheck::textBytesHeld() const {
    return entry_->state.loadTexts ? entry_->state.loadTexts->bytesHeld() : 0;
}

void ViewerCheck::check(std::span<const std::string_view> lines, std::span<const char*> refusals) {
    // Each derivation stores its texts anew in the scene state's text store; a fresh state for
    // every batch lets the store go, so memory stays the same over a list of any length.
    entry_ = std::make_unique<Entry>();
    for (std::size_t k = 0; k < lines.size(); ++k) refusals[k] = entry_->refusal(lines[k]);
}
