#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/scene_state.h"
#include "core/thread_pool.h"

// Parses and derives lines[k] into entry firstEntry + k of the freshly sized tables, in chunks
// on the pool's threads, each chunk with a record of its own. Returns the entry of the first line
// whose derivation fails, or firstEntry + lines.size() when none does. Entries before it hold
// what a load line by line leaves; the failing entry and every one after it hold what sizing
// left there, so a load that goes on line by line from the returned entry ends byte for byte as
// one that never used more than one thread.
std::int32_t deriveLinesAtOnce(SceneState& state, std::span<const std::string_view> lines,
                               ThreadPool& pool, std::int32_t firstEntry = 0);
