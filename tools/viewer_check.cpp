#include "tools/viewer_check.h"

#include <array>
#include <span>

#include "catalogue/entry_derivation.h"
#include "catalogue/loader.h"
#include "core/scene_state.h"

ViewerCheck::ViewerCheck() : state_(std::make_unique<SceneState>()) {
    setFixedNames(*state_);
    resetCoreParameters(*state_);
    // The line is entry 0 of a load of one line; entry 1 is the Earth.
    state_->ActivateLines_SumNumber = 1;
    InitARRWidth(*state_, 1);
}

ViewerCheck::~ViewerCheck() = default;

const char* ViewerCheck::refusal(std::string_view line) {
    std::array<std::string_view, 14> fields;  // a catalogue line's fields, the index first
    fields[0] = "1";
    const std::size_t used = cutAtTabs(line, std::span(fields).subspan(1));
    parseRecord(record_, std::span(fields.data(), used + 1));
    return deriveEntry(*state_, record_, 0);
}
