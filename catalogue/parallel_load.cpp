#include "catalogue/parallel_load.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "catalogue/entry_derivation.h"
#include "catalogue/loader.h"

namespace {

// Lines per task: enough to outweigh taking a task, few enough to share the lines evenly.
constexpr std::size_t kLinesPerChunk = 512;
constexpr std::size_t kFieldCount = 14;

}  // namespace

void keepFirstFailure(std::atomic<std::int32_t>& first, std::int32_t line) {
    std::int32_t seen = first.load(std::memory_order_relaxed);
    while (line < seen && !first.compare_exchange_weak(seen, line)) {
    }
}

std::int32_t deriveLinesAtOnce(SceneState& state, std::span<const std::string_view> lines,
                               ThreadPool& pool, std::int32_t firstEntry, ChunkOrder order) {
    const auto count = static_cast<std::int32_t>(lines.size());
    const std::size_t chunks = (lines.size() + kLinesPerChunk - 1) / kLinesPerChunk;
    // The lowest failing line found so far: no task derives lines after it.
    std::atomic<std::int32_t> firstFailure{count};
    // The end of what each chunk derived, to put back what sizing left after a failure.
    std::vector<std::int32_t> derivedTo(chunks, 0);
    TextArena& texts = loadTextArena(state);
    pool.run(int(chunks), [&](int task) {
        const int chunk = order == ChunkOrder::LastFirst ? int(chunks) - 1 - task : task;
        CatalogueRecord record;
        TextArena::Writer writer(texts);
        std::array<std::string_view, kFieldCount> fields;
        const auto from = static_cast<std::int32_t>(std::size_t(chunk) * kLinesPerChunk);
        const auto to = std::min(count, static_cast<std::int32_t>(from + kLinesPerChunk));
        std::int32_t k = from;
        for (; k < to && k < firstFailure.load(std::memory_order_relaxed); ++k) {
            const std::size_t used = cutAtTabs(lines[std::size_t(k)], fields);
            parseRecord(record, std::span(fields.data(), used));
            if (deriveEntry(state, record, firstEntry + k, writer)) {
                keepFirstFailure(firstFailure, k);
                ++k;
                break;
            }
        }
        derivedTo[std::size_t(chunk)] = k;
    });
    const std::int32_t failed = firstFailure.load();
    if (failed < count) {
        // Lines from the failing one on are derived again, or never, line by line.
        for (std::size_t c = 0; c < chunks; ++c) {
            const auto from = std::max(failed, std::int32_t(c * kLinesPerChunk));
            if (derivedTo[c] > from) {
                resetEntries(state, std::size_t(firstEntry + from),
                             std::size_t(firstEntry + derivedTo[c]));
            }
        }
    }
    return firstEntry + failed;
}
