#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/platform.h"
#include "core/scene_state.h"

// Writes both guide files and joins them, the marker file and the catalogue (commas turned
// into tabs) into the work file. False when a file could not be written or read: a message
// naming it has been shown and the reset must stop.
bool MakeGuideDataFileandJoin(SceneState& state, MessageSink& messages);

// Writes the equator and galactic guide files, 96 lines each. False after a failure message.
bool MakeEquAndGLXCrossGuide(SceneState& state, MessageSink& messages);

// The text with every ',' replaced by a tab.
std::string CummaToTab(std::string_view StrWithCM);
// The same in place; the form above goes through it (the work file converts a whole catalogue).
void CummaToTab(char* text, std::size_t length);
