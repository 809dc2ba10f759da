#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"
#include "core/scene_state.h"

// Derives entry LI from the current record. On a failed step the message (detail text so far,
// CR LF, description) is shown and the program is told to end; then the result is false.
// `where`, when given, tells where entry LI's line stands ("line 12 of "StarData.txt""), for
// the description.
bool ARRCopy(SceneState& state, std::int32_t LI, MessageSink& messages, ProgramEnd& end,
             const std::function<std::string(std::int32_t)>* where = nullptr);
// ARRCopy from the given record, without the message: the description of the latest failed
// step, or nullptr. Writes entry LI's elements only, so entries may be derived at once.
const char* deriveEntry(SceneState& state, const CatalogueRecord& rec, std::int32_t LI);
// The same, storing the texts with the writer (one of the state's load arena, one a thread).
const char* deriveEntry(SceneState& state, const CatalogueRecord& rec, std::int32_t LI,
                        TextArena::Writer& texts);

// Rounds a positive real to N significant digits, halves up. Empty for 0, negative or
// non-finite input, and when the scaled value is not finite.
std::optional<double> RoundNum(double InputDouble, int N);

// True when the comment holds "guide", "equ", "glx" or "stella" (case-sensitive, anywhere).
bool GuideStrExistsCHK(const SceneState& state, std::string_view CommentSTR);

// Drawing colour of a spectral text, from its first character.
PackedColor spectralColor(std::string_view colorText);
