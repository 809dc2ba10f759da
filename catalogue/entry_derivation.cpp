#include "catalogue/entry_derivation.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "catalogue/number_text.h"

namespace {

// Absolute magnitude of the Sun, ten parsecs in light years, brightness ratio of one magnitude.
constexpr double kSunAbsoluteMagnitude = 4.83;
constexpr double kTenParsecsLy = 32.616;
constexpr double kMagnitudeRatio = 2.51188643150958;  // 100^(1/5)

constexpr const char* kOverflowText =
    "Overflow: a value of this line is beyond the range of a real number.";
constexpr const char* kRoundingText =
    "Invalid argument: the luminosity of this line is too small to be rounded.";

constexpr const char* kLineEnd = "\r\n";

}  // namespace

std::optional<double> RoundNum(double InputDouble, int N) {
    if (!(InputDouble > 0) || !std::isfinite(InputDouble)) return std::nullopt;
    const double d = std::floor(std::log(InputDouble) / std::log(10.0)) + 1;
    const double e = N - d;
    const double scale = std::pow(10.0, e);
    const double scaled = InputDouble * scale;
    if (!std::isfinite(scale) || !std::isfinite(scaled) || scale == 0) return std::nullopt;
    return std::floor(scaled + 0.5) / scale;
}

bool GuideStrExistsCHK(const SceneState& state, std::string_view CommentSTR) {
    for (const std::string* keyword : {&state.CommentGuideSTR, &state.CommentEquSTR,
                                       &state.CommentGlxSTR, &state.CommentStellaSTR}) {
        if (CommentSTR.find(*keyword) != std::string_view::npos) return true;
    }
    return false;
}

PackedColor spectralColor(std::string_view colorText) {
    const char first = colorText.empty() ? ' ' : colorText.front();
    switch (first) {
        case 'O':
        case 'o':
            return packRgb(255, 128, 255);
        case 'B':
        case 'b':
            return packRgb(128, 128, 255);
        case 'A':
        case 'a':
            return packRgb(255, 255, 255);
        case 'F':
        case 'f':
            return packRgb(255, 255, 192);
        case 'G':
        case 'g':
            return packRgb(255, 255, 0);
        case 'K':
        case 'k':
            return packRgb(255, 128, 0);
        case 'M':
        case 'm':
            return packRgb(255, 0, 0);
        case 'N':
        case 'n':
            return packRgb(180, 180, 255);
        default:
            return packRgb(80, 80, 80);
    }
}

const char* deriveEntry(SceneState& state, const CatalogueRecord& rec, std::int32_t LI) {
    return deriveEntry(state, rec, LI, loadTextArena(state).writer());
}

const char* deriveEntry(SceneState& state, const CatalogueRecord& rec, std::int32_t LI,
                        TextArena::Writer& texts) {
    const std::size_t i = std::size_t(LI);
    const char* failure = nullptr;
    // A step whose value is not finite stores nothing (the table keeps its 0) and counts as 0.
    auto finiteOr0 = [&failure](double value) {
        if (std::isfinite(value)) return value;
        failure = kOverflowText;
        return 0.0;
    };

    // Degrees, spectral text, distance and comment. The spectral text is made in a buffer of
    // the stack when it fits, as it nearly always does.
    state.LongiTude[i] = finiteOr0((rec.Longi_Hour + rec.Longi_Minite / 60) * 360 / 24);
    state.lAtiTude[i] = finiteOr0(rec.lAti_Degree + rec.lAti_Second / 60);
    char shortColor[32];
    std::string longColor;
    std::string_view color;
    if (const std::size_t n = rec.tmpColor_CHR.size() + rec.tmpColor_NUM.size();
        n <= sizeof shortColor) {
        std::memcpy(shortColor, rec.tmpColor_CHR.data(), rec.tmpColor_CHR.size());
        std::memcpy(shortColor + rec.tmpColor_CHR.size(), rec.tmpColor_NUM.data(),
                    rec.tmpColor_NUM.size());
        color = std::string_view(shortColor, n);
    } else {
        longColor = rec.tmpColor_CHR + rec.tmpColor_NUM;
        color = longColor;
    }
    state.Distance[i] = finiteOr0(rec.tmpDistance);
    if (i < state.ApparentMagnitude.size()) {
        // A magnitude past the range of a float is kept as an infinity of its sign.
        const double m = rec.tmpBrightGrade;
        constexpr double kFloatMost = std::numeric_limits<float>::max();
        state.ApparentMagnitude[i] = m > kFloatMost    ? std::numeric_limits<float>::infinity()
                                     : m < -kFloatMost ? -std::numeric_limits<float>::infinity()
                                                       : float(m);
    }

    // Luminosity; a blank distance counts as ten parsecs here only.
    {
        const double m = rec.tmpBrightGrade;
        double d = rec.tmpDistance;
        if (d == 0) d = kTenParsecsLy;
        const double ratio = d / kTenParsecsLy;
        const double L = std::pow(kMagnitudeRatio, kSunAbsoluteMagnitude - m) * (ratio * ratio);
        if (!std::isfinite(L)) {
            failure = kOverflowText;
        } else if (const auto rounded = RoundNum(L, 3)) {
            state.ABS_Bright[i] = *rounded;
        } else {
            failure = kRoundingText;
        }
    }

    // Detail text: names only for guides, markers and the Earth. Its parts, the spectral text
    // and the comment are stored once, one after the other; the three text tables point at them.
    DetailTextTable::Parts parts;
    parts.stella = rec.Name_Stella;
    parts.greek = rec.Name_GreekCHR;
    parts.name1 = rec.Name_starJPN;
    parts.name2 = rec.Name_starAlabee;
    parts.color = color;
    parts.comment = rec.tmpComment;
    parts.fullForm =
        !GuideStrExistsCHK(state, rec.tmpComment) && LI != state.ActivateLines_SumNumber;
    std::string luminosity, distance;
    if (parts.fullForm) {
        luminosity = displayForm(state.ABS_Bright[i]);
        distance = displayForm(state.Distance[i]);
        parts.luminosity = luminosity;
        parts.distance = distance;
    }
    const DetailTextTable::Stored stored = DetailTextTable::storeParts(texts, parts);
    state.TotalName.setStored(i, stored.record);
    state.Color.setStored(i, stored.color);
    state.Comment.setStored(i, stored.comment);

    // Position in scene units (100 ly) and its foot on the reference plane.
    const double lon = finiteOr0(state.LongiTude[i] * state.ThetaToRadian);
    const double lat = finiteOr0(state.lAtiTude[i] * state.ThetaToRadian);
    const double r = finiteOr0(state.Distance[i] / 100);
    state.XtoOperate[i] = finiteOr0(r * std::cos(lat) * std::cos(lon));
    state.YtoOperate[i] = finiteOr0(r * std::cos(lat) * std::sin(lon));
    state.ZtoOperate[i] = finiteOr0(r * std::sin(lat));
    state.XopeBase[i] = state.XtoOperate[i];
    state.YopeBase[i] = state.YtoOperate[i];
    state.ZopeBase[i] = 0;

    if (failure) return failure;

    // Colour from the first character of the spectral text.
    state.RGB_COLOR[i] = spectralColor(color);
    return nullptr;
}

bool ARRCopy(SceneState& state, std::int32_t LI, MessageSink& messages, ProgramEnd& end,
             const std::function<std::string(std::int32_t)>* where) {
    const char* const failure = deriveEntry(state, state.record, LI);
    // Report the latest failure and end.
    if (failure) {
        std::string description = failure;
        if (where) {
            constexpr std::string_view line = "this line";
            const std::size_t at = description.find(line);
            if (at != std::string::npos) description.replace(at, line.size(), (*where)(LI));
        }
        messages.showMessage(state.TotalName[std::size_t(LI)] + kLineEnd + description);
        end.endProgram(1);
        return false;
    }
    return true;
}
