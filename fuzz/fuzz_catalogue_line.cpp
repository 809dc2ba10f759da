// One catalogue line, cut into fields at tabs as the loader cuts it, through the record parse
// (ARRtoTmpPARA) and the entry derivation (ARRCopy). A derivation failure is the program's
// normal fatal path: it must come with exactly one message and one end request.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "catalogue/entry_derivation.h"
#include "catalogue/guide_files.h"
#include "catalogue/loader.h"
#include "catalogue/number_text.h"
#include "core/scene_state.h"
#include "fuzz_check.h"

namespace {

long long derived = 0, failed = 0;

void report() {
    std::fprintf(stderr, "fuzz_catalogue_line: %lld lines derived, %lld derivation failures\n",
                 derived, failed);
}

constexpr std::size_t kFields = 14;

bool isPackedColourOfALetter(PackedColor c) {
    static constexpr PackedColor colours[] = {
        packRgb(255, 128, 255), packRgb(128, 128, 255), packRgb(255, 255, 255),
        packRgb(255, 255, 192), packRgb(255, 255, 0),   packRgb(255, 128, 0),
        packRgb(255, 0, 0),     packRgb(180, 180, 255), packRgb(80, 80, 80)};
    return std::find(std::begin(colours), std::end(colours), c) != std::end(colours);
}

int significantDigits(const std::string& text) {
    int n = 0;
    bool started = false;
    for (char c : text) {
        if (c == 'E') break;
        if (c >= '1' && c <= '9') started = true;
        if (started && c >= '0' && c <= '9') ++n;
    }
    // Trailing zeros of an integer ("1230") are not significant.
    std::size_t end = text.find_first_of(".E");
    if (end == std::string::npos) {
        for (std::size_t k = text.size(); k-- > 0 && text[k] == '0' && n > 1;) --n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    // A line never holds its line end: the file service cuts at the first CR or LF.
    line = line.substr(0, line.find_first_of("\r\n"));

    // A catalogue line reaches the loader with its commas turned into tabs.
    const std::string converted = CummaToTab(line);
    FUZZ_CHECK(converted.size() == line.size(), "CummaToTab changed the length");

    SceneState state;
    setFixedNames(state);
    resetCoreParameters(state);
    state.ActivateLines_SumNumber = 1;  // the line is entry 0, the Earth entry 1
    InitARRWidth(state, 2);

    // The loader's cut: at every tab, at most 14 fields.
    std::array<std::string_view, kFields> fields;
    const std::size_t used = cutAtTabs(converted, fields);
    FUZZ_CHECK(used >= 1 && used <= kFields, "the cut gave %zu fields", used);
    ARRtoTmpPARA(state, std::span(fields.data(), used));
    const CatalogueRecord& rec = state.record;
    FUZZ_CHECK(!std::isnan(rec.Longi_Hour) && !std::isnan(rec.Longi_Minite) &&
                   !std::isnan(rec.lAti_Degree) && !std::isnan(rec.lAti_Second) &&
                   !std::isnan(rec.tmpBrightGrade) && !std::isnan(rec.tmpDistance),
               "a number field read as NaN");
    FUZZ_CHECK(!rec.tmpComment.empty() && !rec.Name_Stella.empty(), "a blank field is empty");

    CountingMessages messages;
    CountingEnd end;
    const bool ok = ARRCopy(state, 0, messages, end);
    if (!ok) {
        // The fatal path: one message (the detail text so far, CR LF, the reason), one end.
        ++failed;
        FUZZ_CHECK(messages.count == 1 && end.count == 1 && end.code != 0,
                   "failure with %d messages and %d end requests", messages.count, end.count);
        const std::size_t lastBreak = messages.last.rfind("\r\n");
        FUZZ_CHECK(messages.last.rfind("Stella: \t", 0) == 0 && lastBreak != std::string::npos &&
                       lastBreak + 2 < messages.last.size(),
                   "failure message without the detail text or the reason");
        return 0;
    }
    ++derived;
    FUZZ_CHECK(messages.count == 0 && end.count == 0, "success with a message or an end request");
    forEachEntryTable(state, [](const auto& table) {
        if constexpr (std::is_same_v<typename std::decay_t<decltype(table)>::value_type, double>) {
            FUZZ_CHECK(std::isfinite(table[0]), "a derived value is not finite");
        }
    });
    FUZZ_CHECK(state.ABS_Bright[0] > 0, "luminosity %.17g is not positive", state.ABS_Bright[0]);
    FUZZ_CHECK(significantDigits(displayForm(state.ABS_Bright[0])) <= 3,
               "luminosity %s has more than 3 significant digits",
               displayForm(state.ABS_Bright[0]).c_str());
    FUZZ_CHECK(state.ZopeBase[0] == 0 && state.XopeBase[0] == state.XtoOperate[0] &&
                   state.YopeBase[0] == state.YtoOperate[0],
               "the base point is not the foot of the position");
    FUZZ_CHECK(isPackedColourOfALetter(state.RGB_COLOR[0]), "colour %d", state.RGB_COLOR[0]);
    FUZZ_CHECK(state.TotalName[0].rfind("Stella: \t", 0) == 0, "detail text start");
    // Names only for guides and markers, the full form for everything else.
    const bool full = state.TotalName[0].find("\r\nAbsoluteBright:\r\n") != std::string::npos;
    const bool keyword = GuideStrExistsCHK(state, state.Comment[0]);
    FUZZ_CHECK(full != keyword, "detail text form does not follow the comment's keywords");

    // The Earth entry after it, from an all-blank record, as the loader makes it.
    ARRtoTmpPARA(state, {});
    state.record.Name_starJPN = "EarthPoint";
    FUZZ_CHECK(ARRCopy(state, 1, messages, end), "the Earth entry failed");
    FUZZ_CHECK(state.XtoOperate[1] == 0 && state.YtoOperate[1] == 0 && state.ZtoOperate[1] == 0,
               "the Earth is not at the origin");
    return 0;
}
