#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/scene_state.h"
#include "core/thread_pool.h"

// Which chunk each task takes. With the last chunk first on a pool of one thread a later line
// fails before an earlier one, an order the threads give only now and then.
enum class ChunkOrder { FileOrder, LastFirst };

// Parses and derives lines[k] into entry firstEntry + k of the freshly sized tables, in chunks
// on the pool's threads, each chunk with a record of its own. Returns the entry of the first line
// whose derivation fails, or firstEntry + lines.size() when none does. Entries before it hold
// what a load line by line leaves; the failing entry and every one after it hold what sizing
// left there, so a load that goes on line by line from the returned entry ends byte for byte as
// one that never used more than one thread.
std::int32_t deriveLinesAtOnce(SceneState& state, std::span<const std::string_view> lines,
                               ThreadPool& pool, std::int32_t firstEntry = 0,
                               ChunkOrder order = ChunkOrder::FileOrder);

// Lowers `first` to `line` unless it holds an earlier line already, whichever thread gets
// there first.
void keepFirstFailure(std::atomic<std::int32_t>& first, std::int32_t line);
