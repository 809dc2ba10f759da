#include "catalogue/loader.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/entry_derivation.h"
#include "catalogue/number_text.h"
#include "catalogue/parallel_load.h"
#include "core/thread_pool.h"

namespace {

constexpr std::size_t kFieldCount = 14;

}  // namespace

void InitARRWidth(SceneState& state, std::int32_t ActivateIndex) {
    sizeEntryTables(state, ActivateIndex < 0 ? 0 : std::size_t(ActivateIndex) + 1);
}

std::size_t cutAtTabs(std::string_view line, std::span<std::string_view> fields) {
    std::size_t used = 0;
    std::size_t start = 0;
    while (used < fields.size()) {
        const std::size_t tab = line.find('\t', start);
        fields[used++] = line.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return used;
}

void ARRtoTmpPARA(SceneState& state, std::span<const std::string_view> InputARR) {
    parseRecord(state.record, InputARR);
}

void parseRecord(CatalogueRecord& rec, std::span<const std::string_view> InputARR) {
    std::array<std::string_view, kFieldCount> slot;
    for (std::size_t k = 0; k < kFieldCount; ++k) {
        slot[k] = k < InputARR.size() && !InputARR[k].empty() ? InputARR[k] : " ";
    }
    rec.ReadLineIndex = Val(slot[0]);
    rec.Name_GreekCHR.assign(slot[1]);
    rec.Name_Stella.assign(slot[2]);
    rec.Name_starJPN.assign(slot[3]);
    rec.Name_starAlabee.assign(slot[4]);
    rec.Longi_Hour = Val(slot[5]);
    rec.Longi_Minite = Val(slot[6]);
    rec.lAti_Degree = Val(slot[7]);
    rec.lAti_Second = Val(slot[8]);
    rec.tmpBrightGrade = Val(slot[9]);
    rec.tmpColor_CHR.assign(slot[10]);
    rec.tmpColor_NUM.assign(slot[11]);
    rec.tmpDistance = Val(slot[12]);
    rec.tmpComment.assign(slot[13]);
}

LoadOutcome Read_DataTXT(SceneState& state, MessageSink& messages, ProgramEnd& end) {
    if (!state.FSO) state.FSO = std::make_unique<FileService>();
    TextInput input;
    if (auto error = state.FSO->openRead(state.WorkFileName, input)) {
        messages.showMessage(error->describe("read"));
        return LoadOutcome::Refused;
    }

    // Keep every line without "$"; past the limit only count, so a huge file costs no memory.
    std::vector<std::string_view> kept;
    long long count = 0;
    while (!input.atEnd()) {
        const std::string_view line = input.readLine();
        if (std::memchr(line.data(), '$', line.size())) continue;
        ++count;
        if (count <= kMaxAcceptedLines) kept.push_back(line);
    }
    if (count > kMaxAcceptedLines) {
        messages.showMessage("The file \"" + state.WorkFileName + "\" holds " + countText(count) +
                             " lines to load, more than the " + countText(kMaxAcceptedLines) +
                             " that can be loaded. Nothing was loaded.");
        return LoadOutcome::Refused;
    }

    const auto N = static_cast<std::int32_t>(count);
    state.ActivateLines_SumNumber = N;
    // On several threads the tables are sized and the lines derived at once, up to the first
    // line that fails; from there (that line, which reports the failure, or the Earth entry)
    // the load goes on line by line.
    std::int32_t k = 0;
    if (ThreadPool& pool = corePool(); pool.threads() > 1) {
        sizeEntryTables(state, std::size_t(N) + 2, pool);
        k = deriveLinesAtOnce(state, std::span(kept.data(), std::size_t(N)), pool);
    } else {
        InitARRWidth(state, N + 1);
    }
    std::array<std::string_view, kFieldCount> fields;
    for (; k <= N; ++k) {
        if (k < N) {
            // Fields after the fourteenth are not needed.
            const std::size_t used = cutAtTabs(kept[std::size_t(k)], fields);
            ARRtoTmpPARA(state, std::span(fields.data(), used));
        } else {
            ARRtoTmpPARA(state, {});
            state.record.Name_starJPN = "EarthPoint";
        }
        if (!ARRCopy(state, k, messages, end)) return LoadOutcome::Ended;
    }
    return LoadOutcome::Loaded;
}
