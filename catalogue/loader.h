#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/platform.h"
#include "core/scene_state.h"

enum class LoadOutcome {
    Loaded,   // N and every table were replaced
    Refused,  // a message was shown; the scene keeps what it had
    Ended,    // an entry failed to derive; the program was told to end
};

// Loads the work file into N and the entry tables: every line without "$" becomes an entry,
// and the Earth entry is made last. Its lines are counted to the end before anything is replaced.
LoadOutcome Read_DataTXT(SceneState& state, MessageSink& messages, ProgramEnd& end);

// Cuts a catalogue line at every tab and keeps the first fields.size() fields (views into the
// line); returns how many it kept. A line without tabs is one field.
std::size_t cutAtTabs(std::string_view line, std::span<std::string_view> fields);

// Overwrites the current record from the field texts of one line (index 0 first).
void ARRtoTmpPARA(SceneState& state, std::span<const std::string_view> InputARR);
// The same into any record.
void parseRecord(CatalogueRecord& rec, std::span<const std::string_view> InputARR);

// Re-creates every entry table with indices 0 to ActivateIndex, every element "0".
void InitARRWidth(SceneState& state, std::int32_t ActivateIndex);
