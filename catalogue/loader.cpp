#include "catalogue/loader.h"

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/entry_derivation.h"
#include "catalogue/number_text.h"
#include "catalogue/parallel_load.h"
#include "core/thread_pool.h"

namespace {

constexpr std::size_t kFieldCount = 14;

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Val of a number field. The plain decimals that catalogues nearly always hold (an optional
// sign, digits, at most one point, at most 15 significant digits, nothing else) are read as
// their digits divided by a power of ten: both exact doubles, so the one division rounds
// correctly, to the double that Val gives. Every other text goes to Val.
double fieldValue(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint64_t digits = 0;
    int significant = 0, fraction = 0;
    bool anyDigit = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (point) ++fraction;
            if (digits == 0 && c == '0') continue;
            if (++significant > 15) return Val(text);
            digits = digits * 10 + std::uint64_t(c - '0');
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return Val(text);
        }
    }
    if (!anyDigit || fraction >= int(std::size(kExactPowersOfTen))) return Val(text);
    if (digits == 0) return 0.0;
    const double value = double(digits) / kExactPowersOfTen[fraction];
    return negative ? -value : value;
}

}  // namespace

void InitARRWidth(SceneState& state, std::int32_t ActivateIndex) {
    sizeEntryTables(state, ActivateIndex < 0 ? 0 : std::size_t(ActivateIndex) + 1);
}

std::size_t cutAtTabs(std::string_view line, std::span<std::string_view> fields) {
    if (fields.empty()) return 0;
    const char* const s = line.data();
    const std::size_t n = line.size();
    std::size_t used = 0, start = 0;
    // Sixteen bytes at a time while they lie inside the line, the tabs found from a bit mask; a
    // catalogue line of some 150 bytes has its thirteen tabs in nine or ten such groups.
    const __m128i tab = _mm_set1_epi8('\t');
    std::size_t at = 0;
    for (; at + 16 <= n; at += 16) {
        unsigned tabs = unsigned(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)), tab)));
        for (; tabs != 0; tabs &= tabs - 1) {
            const std::size_t t = at + std::size_t(std::countr_zero(tabs));
            fields[used++] = line.substr(start, t - start);
            start = t + 1;
            if (used == fields.size()) return used;
        }
    }
    for (; at < n; ++at) {
        if (s[at] != '\t') continue;
        fields[used++] = line.substr(start, at - start);
        start = at + 1;
        if (used == fields.size()) return used;
    }
    fields[used++] = line.substr(start);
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
    rec.ReadLineIndex = fieldValue(slot[0]);
    rec.Name_GreekCHR.assign(slot[1]);
    rec.Name_Stella.assign(slot[2]);
    rec.Name_starJPN.assign(slot[3]);
    rec.Name_starAlabee.assign(slot[4]);
    rec.Longi_Hour = fieldValue(slot[5]);
    rec.Longi_Minite = fieldValue(slot[6]);
    rec.lAti_Degree = fieldValue(slot[7]);
    rec.lAti_Second = fieldValue(slot[8]);
    rec.tmpBrightGrade = fieldValue(slot[9]);
    rec.tmpColor_CHR.assign(slot[10]);
    rec.tmpColor_NUM.assign(slot[11]);
    rec.tmpDistance = fieldValue(slot[12]);
    rec.tmpComment.assign(slot[13]);
}

LoadOutcome Read_DataTXT(SceneState& state, MessageSink& messages, ProgramEnd& end) {
    if (!state.FSO) state.FSO = std::make_unique<FileService>();
    LineStream input;
    auto refuse = [&](const FileError& error) {
        messages.showMessage(error.describe("read"));
        return LoadOutcome::Refused;
    };
    if (auto error = state.FSO->openStream(state.WorkFileName, input)) return refuse(*error);

    // The file is read twice, a block at a time, rather than held whole: first to count the
    // lines without "$", so that nothing is replaced when there are too many (blocks counted on
    // the pool's threads at once), then to load them.
    ThreadPool& pool = corePool();
    const bool atOnce = pool.threads() > 1;
    long long count = 0;
    if (auto error = input.countLinesWithout('$', count, pool)) return refuse(*error);
    if (count > kMaxAcceptedLines) {
        messages.showMessage("The file \"" + state.WorkFileName + "\" holds " + countText(count) +
                             " lines to load, more than the " + countText(kMaxAcceptedLines) +
                             " that can be loaded. Nothing was loaded.");
        return LoadOutcome::Refused;
    }

    const auto N = static_cast<std::int32_t>(count);
    state.ActivateLines_SumNumber = N;
    // On several threads the tables are sized and each block's lines derived at once, up to the
    // first line that fails; from there (that line, which reports the failure) the load goes on
    // line by line.
    if (atOnce) {
        sizeEntryTables(state, std::size_t(N) + 2, pool);
    } else {
        InitARRWidth(state, N + 1);
    }
    std::array<std::string_view, kFieldCount> fields;
    // Two batches in turn: on several threads the next one is read while the pool derives the
    // last one.
    std::vector<std::string_view> batch[2], kept[2];
    std::optional<FileError> readError;
    auto read = [&](int b) {
        readError = input.nextLines(batch[b]);
        kept[b].clear();
        for (const std::string_view line : batch[b]) {
            if (!std::memchr(line.data(), '$', line.size())) kept[b].push_back(line);
        }
    };
    std::int32_t k = 0;
    read(0);
    // Lines beyond the count of the first reading (a file changed in between) are not loaded.
    for (int b = 0; k < N; b = 1 - b) {
        if (readError) return refuse(*readError);
        std::vector<std::string_view>& lines = kept[b];
        if (lines.empty() && input.atEnd()) break;
        if (lines.size() > std::size_t(N - k)) lines.resize(std::size_t(N - k));
        std::size_t from = 0;
        if (atOnce) {
            std::thread reader([&read, b] { read(1 - b); });
            const std::int32_t failed = deriveLinesAtOnce(state, lines, pool, k);
            reader.join();
            from = std::size_t(failed - k);
        } else {
            read(1 - b);
        }
        for (std::size_t j = from; j < lines.size(); ++j) {
            // Fields after the fourteenth are not needed.
            const std::size_t used = cutAtTabs(lines[j], fields);
            ARRtoTmpPARA(state, std::span(fields.data(), used));
            if (!ARRCopy(state, k + std::int32_t(j), messages, end)) return LoadOutcome::Ended;
        }
        k += std::int32_t(lines.size());
    }
    input.close();
    ARRtoTmpPARA(state, {});
    state.record.Name_starJPN = "EarthPoint";
    if (!ARRCopy(state, N, messages, end)) return LoadOutcome::Ended;
    return LoadOutcome::Loaded;
}
