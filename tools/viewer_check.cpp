#include "tools/viewer_check.h"

#include <algorithm>
#include <array>
#include <future>
#include <string_view>

#include "catalogue/entry_derivation.h"
#include "catalogue/loader.h"
#include "core/scene_state.h"
#include "core/thread_pool.h"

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

ViewerCheck::ViewerCheck() = default;
ViewerCheck::~ViewerCheck() = default;

void ViewerCheck::check(std::span<const std::string> lines, std::span<const char*> refusals) {
    // A few threads of their own, not the core's pool: its threads watch for the next job for
    // a while after each one, which slows the reading thread beside them. Few lines are not
    // worth a thread.
    const int tasks = lines.size() < 1024 ? 1 : std::clamp(configuredThreadCount() - 1, 1, 3);
    while (entries_.size() < std::size_t(tasks)) entries_.push_back(std::make_unique<Entry>());
    // A run of consecutive lines for each task, so no two threads write the same cache line.
    const auto checkShare = [&](int task) {
        Entry& entry = *entries_[std::size_t(task)];
        const std::size_t begin = lines.size() * std::size_t(task) / std::size_t(tasks);
        const std::size_t end = lines.size() * std::size_t(task + 1) / std::size_t(tasks);
        for (std::size_t k = begin; k < end; ++k) refusals[k] = entry.refusal(lines[k]);
    };
    std::vector<std::future<void>> others;
    for (int task = 1; task < tasks; ++task)
        others.push_back(std::async(std::launch::async, checkShare, task));
    checkShare(0);
    for (std::future<void>& other : others) other.get();
}
