/*
 * Turns rows of a star list into the viewer's tab-separated star lines, from either a fixed-column
 * text list or a CSV with named columns. Fixed-column lines are cut by position in one function.
 * CSV rows go through CsvSource, whose useHeader must run first, because it stores the column
 * indexes that the convert calls read. The three converters share one order: read the numbers,
 * apply the filters, check that the viewer can place the star, and only then overwrite the
 * caller's ConvertedStar, so a row that is turned down leaves it untouched. They write the same 13
 * fields, and a blank field still gets its tab.
 */
#include "tools/star_sources.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tools/star_text.h"

using namespace star_text;

namespace {

// Light years per parsec, and times 1000 for a parallax in milliarcseconds.
constexpr double LightYearsPerParsec = 3.26156;
// A distance in parsecs is 1000 divided by the parallax in milliarcseconds, so 10 mas gives
// 326.156 light years.
constexpr double LightYearsTimesMas = 3261.56;

// HYG writes this distance for a star whose parallax is unknown.
constexpr double HygUnknownDistance = 100000;

// Returns Star when the filters keep the row, otherwise the first reason that applies. The
// magnitude limit is exclusive and the distance limit inclusive: with both set to 6, a star of
// magnitude 6 is left out and one at 6 light years stays.
RowOutcome leftOutBy(const Filters& filters, double magnitude, std::optional<double> distance) {
    // Written as a negated "less than" so that a NaN magnitude also counts as fainter.
    if (filters.maxMagnitude && !(magnitude < *filters.maxMagnitude)) return RowOutcome::Fainter;
    // A distance limit also drops stars of unknown distance. This test must stay ahead of the next
    // one, which dereferences the distance.
    if (!distance && (filters.requireParallax || filters.maxDistance))
        return RowOutcome::WithoutParallax;
    // The distance is known to be present here: a set limit with no distance has already returned
    // above.
    if (filters.maxDistance && !(*distance <= *filters.maxDistance)) return RowOutcome::Farther;
    return RowOutcome::Star;
}

// The viewer places right ascensions of [0, 24) h and declinations of [-90, 90] degrees, at a
// distance a double holds (a parallax of 1e-305 mas is farther).
bool placeable(double raHours, double decDegrees, std::optional<double> distance,
               std::string& reason) {
    // The ranges are tested in negated form so that NaN, for which every comparison is false, is
    // refused too. Exactly 24 h is refused, while exactly 90 degrees is accepted.
    if (!(raHours >= 0 && raHours < 24))
        reason = "right ascension outside 0 to 24 hours";
    else if (!(decDegrees >= -90 && decDegrees <= 90))
        reason = "declination outside -90 to 90 degrees";
    else if (distance && !std::isfinite(*distance))
        reason = "a distance beyond the range of a real number";
    else
        return true;
    return false;
}

// Right ascension in hours and declination in degrees as the four position fields: whole
// hours and minutes of time, whole degrees and minutes of arc, both declination parts with the
// declination's sign. Written exactly, so the viewer gets back the source's angles.
void appendPosition(std::string& out, double raHours, double decDegrees) {
    // Whole hours go in one field and the rest, times 60, in the next: 5.5 h becomes 5 and 30.
    const double hours = std::floor(raHours);
    appendExact(out, hours);
    out += '\t';
    appendSignificant(out, (raHours - hours) * 60);
    out += '\t';
    // Truncating towards zero leaves a remainder with the declination's own sign: -16.7 gives -16
    // and about -42 minutes. Rounding down would give -17 and +18 instead.
    const double degrees = std::trunc(decDegrees);
    // The minus is written by hand because the whole degrees may be zero: -0.5 degrees must come
    // out as -0 and -30.
    if (decDegrees < 0) out += '-';
    appendExact(out, std::fabs(degrees));
    out += '\t';
    appendSignificant(out, (decDegrees - degrees) * 60);
    out += '\t';
}

// "K3V" -> K, 3; "M1.5Ve" -> M, 1.5; "sdB5" -> B, 5; "" -> blank, blank.
void appendSpectral(std::string& out, std::string_view spectral) {
    spectral = trim(spectral);
    // Luminosity prefixes in lower case (sd, d, g) come before the class letter.
    std::size_t at = 0;
    while (at < 2 && at < spectral.size() && spectral[at] >= 'a' && spectral[at] <= 'z') ++at;
    // When no capital follows the skipped prefix, the search falls back to the first character, so
    // a text such as "sd" ends up with no class letter.
    if (at >= spectral.size() || spectral[at] < 'A' || spectral[at] > 'Z') at = 0;
    // The test for empty text must come first, since index 0 does not exist there.
    const bool hasLetter = !spectral.empty() && spectral[at] >= 'A' && spectral[at] <= 'Z';
    if (hasLetter) out += spectral[at];
    out += '\t';
    if (hasLetter) {
        std::size_t end = at + 1;
        while (end < spectral.size() && spectral[end] >= '0' && spectral[end] <= '9') ++end;
        // The point is taken only with digits on both sides of it: "M1.5Ve" gives 1.5, but "M1.V"
        // gives 1.
        if (end > at + 1 && end + 1 < spectral.size() && spectral[end] == '.' &&
            spectral[end + 1] >= '0' && spectral[end + 1] <= '9') {
            ++end;
            while (end < spectral.size() && spectral[end] >= '0' && spectral[end] <= '9') ++end;
        }
        // With no digit after the letter the length is 0 and the subclass stays blank.
        out += spectral.substr(at + 1, end - at - 1);
    }
    // Both tabs are written even for a blank class, otherwise the distance would slide into the
    // wrong field.
    out += '\t';
}

}  // namespace

std::string_view formatName(SourceFormat format) {
    switch (format) {
        case SourceFormat::Hipparcos:
            return "Hipparcos-derived list";
        case SourceFormat::Hyg:
            return "HYG CSV";
        case SourceFormat::Gaia:
            return "Gaia CSV";
    }
    return "";
}

// The match is exact and case-sensitive: "HYG" gives an empty result.
std::optional<SourceFormat> formatFromOption(std::string_view text) {
    if (text == "hipparcos") return SourceFormat::Hipparcos;
    if (text == "hyg") return SourceFormat::Hyg;
    if (text == "gaia") return SourceFormat::Gaia;
    return std::nullopt;
}

// Accepts a "#" comment line, or a line that opens with the shape hhmmss.ss, a space and a sign.
// The length test comes before the fixed indexes so that short lines are never read past their
// end. Only the shape is checked, not whether the hours or minutes are in range.
bool looksLikeHipparcos(std::string_view line) {
    if (!line.empty() && line.front() == '#') return true;
    return line.size() >= 20 && allDigits(line.substr(0, 6)) && line[6] == '.' &&
           allDigits(line.substr(7, 2)) && line[9] == ' ' && (line[10] == '+' || line[10] == '-');
}

// Cuts the line at fixed offsets, counted from 0: right ascension at 0, declination at 10,
// parallax at 38, magnitude at 45, colour index at 51, spectral type at 56 and an optional tail
// from 72. The reason is filled in for Unreadable and Unshowable; a row dropped by a filter leaves
// it as it was.
RowOutcome convertHipparcosLine(std::string_view src, const Filters& filters, ConvertedStar& star,
                                std::string& reason) {
    auto unreadable = [&reason](const char* why) {
        reason = why;
        return RowOutcome::Unreadable;
    };
    // The last required column ends at offset 57, so with 60 characters none of the cuts below
    // comes out short, and both spectral characters can be indexed.
    if (src.size() < 60) return unreadable("line too short");

    // Right ascension hhmmss.ss: minutes with the seconds folded in.
    std::string_view ra = src.substr(0, 9);
    if (!allDigits(ra.substr(0, 6)) || ra[6] != '.' || !allDigits(ra.substr(7, 2)))
        return unreadable("bad right ascension");
    // The digit checks must come before these conversions. Hours and seconds are held as integers
    // so that no rounding enters before output.
    int raHours = digitsValue(ra.substr(0, 2));
    // Hundredths of a second within the hour: for 064508.92 this is 45 * 6000 + 8 * 100 + 92 =
    // 270892, later written as 45.1487 minutes.
    int raHundredthsOfSecond = digitsValue(ra.substr(2, 2)) * 6000 +
                               digitsValue(ra.substr(4, 2)) * 100 + digitsValue(ra.substr(7, 2));
    // Declination sddmmss.s: both parts carry the sign.
    std::string_view dec = src.substr(10, 9);
    if ((dec[0] != '+' && dec[0] != '-') || !allDigits(dec.substr(1, 6)) || dec[7] != '.' ||
        !allDigits(dec.substr(8, 1)))
        return unreadable("bad declination");
    // The sign is held apart from the degrees, because an integer cannot tell -00 from +00.
    bool south = dec[0] == '-';
    int decDegrees = digitsValue(dec.substr(1, 2));
    // Tenths of an arc second within the degree: for -164258.0 this is 42 * 600 + 58 * 10 + 0 =
    // 25780, later written as -42.9667 minutes.
    int decTenthsOfArcsec = digitsValue(dec.substr(3, 2)) * 600 +
                            digitsValue(dec.substr(5, 2)) * 10 + digitsValue(dec.substr(8, 1));

    double parallax = 0, magnitude = 0;
    if (const NumberError error = readNumber(src.substr(38, 7), parallax);
        error != NumberError::None)
        return unreadable(error == NumberError::OutOfRange ? "parallax out of range"
                                                           : "bad parallax");
    if (const NumberError error = readNumber(src.substr(45, 6), magnitude);
        error != NumberError::None)
        return unreadable(error == NumberError::OutOfRange ? "magnitude out of range"
                                                           : "bad magnitude");
    // Unlike parallax and magnitude, a colour index that yields no number does not reject the row;
    // the comment field just stays blank.
    std::optional<double> colourIndex = parseNumber(src.substr(51, 5));
    std::string_view spectral = src.substr(56, 2);

    std::optional<double> distance;
    // A parallax of zero or below gives no distance and so counts as unknown. 379.21 mas gives
    // 8.60 light years.
    if (parallax > 0) distance = LightYearsTimesMas / parallax;
    if (RowOutcome left = leftOutBy(filters, magnitude, distance); left != RowOutcome::Star)
        return left;
    // An hour has 360000 hundredths of a second and a degree 36000 tenths of an arc second. The
    // declination goes in without its sign, which is enough because the allowed range is
    // symmetric.
    if (!placeable(raHours + raHundredthsOfSecond / 360000.0,
                   decDegrees + decTenthsOfArcsec / 36000.0, distance, reason))
        return RowOutcome::Unshowable;

    // Optional tail after the variability columns: ", designation" or ", designation, name".
    std::string_view designation, longName;
    // A line that ends before the tail is still valid; designation and name then stay empty.
    if (src.size() > 72) {
        std::string_view tail = src.substr(72);
        if (tail.front() != ',') return unreadable("bad name columns");
        tail.remove_prefix(1);
        // Only the first comma after the leading one splits the tail, so further commas remain
        // part of the long name.
        size_t comma = tail.find(',');
        designation = trim(tail.substr(0, comma));
        if (comma != std::string_view::npos) longName = trim(tail.substr(comma + 1));
    }

    // Designation: Bayer letter (alp, mu, ...) or Flamsteed number or another letter, an
    // optional component digit, then the constellation abbreviation in its last 3 columns.
    std::string greek, constellation;
    // Four characters are the least that leave something in front of the three-letter
    // constellation. "alp1Cen" splits into Cen and alp1, and alp1 into the letters alp and the
    // component 1.
    if (designation.size() >= 4) {
        std::string_view abbreviation = designation.substr(designation.size() - 3);
        std::string_view prefix = trim(designation.substr(0, designation.size() - 3));
        // An abbreviation that is not in the table is kept as it stands.
        if (auto name = lookUp(abbreviation, Constellations))
            constellation = *name;
        else
            constellation = abbreviation;
        size_t letters = 0;
        while (letters < prefix.size() && prefix[letters] >= 'a' && prefix[letters] <= 'z')
            ++letters;
        std::string_view component = trim(prefix.substr(letters));
        // The Greek field is filled only when the letters are in the table and what follows them
        // is nothing or digits alone. Otherwise it stays blank, and the star still carries its
        // full designation in the fourth field.
        if (auto letter = lookUp(prefix.substr(0, letters), GreekLetters);
            letter && (component.empty() || allDigits(component))) {
            greek = *letter;
            greek += component;  // alp1Cen -> α1
        }
    }

    // Nothing below rejects the row, so the caller's star may be overwritten from here on.
    star.magnitude = magnitude;
    std::string& out = star.line;
    out.clear();
    appendName(out, greek);
    out += '\t';
    appendName(out, constellation);
    out += '\t';
    appendName(out, longName);
    out += '\t';
    // A star without designation is still named, by its position.
    if (designation.empty())
        out += positionName(ra, dec);
    else
        appendName(out, designation);
    out += '\t';
    appendFixed(out, raHours, 0);
    out += '\t';
    appendFixed(out, raHundredthsOfSecond / 6000.0, 4);
    out += '\t';
    // Written separately so that a star between 0 and -1 degrees keeps its minus as "-0".
    if (south) out += '-';
    appendFixed(out, decDegrees, 0);
    out += '\t';
    // The minutes repeat the sign, but not when they are zero, so no "-0.0000" is written.
    if (south && decTenthsOfArcsec != 0) out += '-';
    appendFixed(out, decTenthsOfArcsec / 600.0, 4);
    out += '\t';
    appendFixed(out, magnitude, 2);
    out += '\t';
    char letter = spectral[0];
    bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (isLetter) out += letter;
    out += '\t';
    // The second character counts as a subclass only if it is a digit and follows a class letter.
    if (isLetter && spectral[1] >= '0' && spectral[1] <= '9') out += spectral[1];
    out += '\t';
    // An unknown distance is a blank field, not a zero.
    if (distance) appendFixed(out, *distance, 2);
    out += '\t';
    // The comment holds only the colour index: digits can never form one of the words that
    // make the viewer draw an entry as a guide or marker cross.
    if (colourIndex) {
        out += "B-V ";
        appendFixed(out, *colourIndex, 2);
    }
    return RowOutcome::Star;
}

namespace {

// Ties a header name to the CsvSource member that is to hold its column index, so useHeader can
// fill the members from a table.
struct Column {
    std::string_view name;
    int CsvSource::*slot;
    bool required;
};

// Header names are compared through this, so case and surrounding blanks do not matter: " RA "
// matches "ra". Only ASCII letters are folded.
std::string lowerTrimmed(std::string_view text) {
    text = trim(text);
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

// Returns the first match, or -1, which the readers below take to mean that the column is absent.
// The name must be passed in lower case, since only the header's side is folded.
int findColumn(const std::vector<std::string_view>& header, std::string_view name) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (lowerTrimmed(header[i]) == name) return int(i);
    return -1;
}

// These lists serve recognition and the help text, while useHeader marks required columns in
// tables of its own. A change to one has to be made in the other as well.
constexpr std::array<std::string_view, 4> HygRequired = {"ra", "dec", "dist", "mag"};
constexpr std::array<std::string_view, 4> GaiaRequired = {"ra", "dec", "parallax",
                                                          "phot_g_mean_mag"};

template <std::size_t N>
bool holdsAll(const std::vector<std::string_view>& header,
              const std::array<std::string_view, N>& names) {
    for (std::string_view name : names)
        if (findColumn(header, name) < 0) return false;
    return true;
}

// A number field's value, or the reason for the row's rejection.
std::optional<double> numberOf(std::string_view text, std::string_view name, std::string& reason) {
    double value = 0;
    const NumberError error = readNumber(text, value);
    if (error == NumberError::None) return value;
    reason = std::string(name) +
             (error == NumberError::OutOfRange ? " is out of range: " : " is not a number: ") +
             quotedForMessage(text);
    return std::nullopt;
}

// A field that must hold a number: the number, or the reason for the row's rejection.
std::optional<double> requiredNumber(const std::vector<std::string_view>& fields,
                                     const double* given, int column, std::string_view name,
                                     std::string& reason) {
    // The given array, if there is one, holds numbers already parsed, indexed by column. NaN there
    // means "not parsed", and the field's text is read instead.
    if (given && !std::isnan(given[column])) return given[column];
    const std::string_view text = trim(fields[std::size_t(column)]);
    if (text.empty()) {
        reason = std::string(name) + " is blank";
        return std::nullopt;
    }
    return numberOf(text, name, reason);
}

// A field that may be blank: empty for a blank field, false when it holds something else.
bool optionalNumber(const std::vector<std::string_view>& fields, const double* given, int column,
                    std::string_view name, std::optional<double>& value, std::string& reason) {
    // Cleared first, so that an absent or blank column cannot leave an earlier value behind.
    value.reset();
    if (column < 0) return true;
    if (given && !std::isnan(given[column])) {
        value = given[column];
        return true;
    }
    const std::string_view text = trim(fields[std::size_t(column)]);
    if (text.empty()) return true;
    // An empty result here means text that is no usable number, which rejects the row; a blank
    // field has already returned true.
    value = numberOf(text, name, reason);
    return value.has_value();
}

// An absent column reads as blank, so callers need not test the index.
std::string_view field(const std::vector<std::string_view>& fields, int column) {
    return column < 0 ? std::string_view() : trim(fields[std::size_t(column)]);
}

}  // namespace

// HYG is tried first, so a header holding the required columns of both formats is taken as HYG.
std::optional<SourceFormat> CsvSource::recognise(const std::vector<std::string_view>& header) {
    if (holdsAll(header, HygRequired)) return SourceFormat::Hyg;
    if (holdsAll(header, GaiaRequired)) return SourceFormat::Gaia;
    return std::nullopt;
}

// Covers the column names of both formats, whichever is in use. A column added to a table in
// useHeader has to be added here too.
bool CsvSource::readsColumn(std::string_view name) {
    static constexpr std::string_view names[] = {
        "ra",    "dec",       "dist",       "mag", "id",    "hip", "hd",       "hr",
        "gl",    "proper",    "spect",      "ci",  "bayer", "con", "parallax", "phot_g_mean_mag",
        "bp_rp", "source_id", "designation"};
    const std::string lower = lowerTrimmed(name);
    for (std::string_view known : names)
        if (known == lower) return true;
    return false;
}

std::string CsvSource::requiredColumnsText() {
    auto join = [](const auto& names) {
        std::string text;
        for (std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
        return text;
    };
    return "a HYG CSV needs the header columns " + join(HygRequired) + "; a Gaia CSV needs " +
           join(GaiaRequired) +
           "; a Hipparcos-derived list has fixed columns and starts with \"#\" comment lines";
}

// Looks up the chosen format's columns and returns the required names that the header lacks; an
// empty result means that rows can be converted. It must run before the other non-static methods,
// which rely on the indexes, the column count and the used names stored here.
std::vector<std::string> CsvSource::useHeader(SourceFormat format,
                                              const std::vector<std::string_view>& header) {
    format_ = format;
    columns_ = header.size();
    const std::vector<Column> hyg = {
        {"ra", &CsvSource::ra_, true},           {"dec", &CsvSource::dec_, true},
        {"dist", &CsvSource::distance_, true},   {"mag", &CsvSource::magnitude_, true},
        {"id", &CsvSource::id_, false},          {"hip", &CsvSource::hip_, false},
        {"hd", &CsvSource::hd_, false},          {"hr", &CsvSource::hr_, false},
        {"gl", &CsvSource::gl_, false},          {"proper", &CsvSource::proper_, false},
        {"spect", &CsvSource::spectral_, false}, {"ci", &CsvSource::colourIndex_, false},
        {"bayer", &CsvSource::bayer_, false},    {"con", &CsvSource::constellation_, false},
    };
    const std::vector<Column> gaia = {
        {"ra", &CsvSource::ra_, true},
        {"dec", &CsvSource::dec_, true},
        {"parallax", &CsvSource::parallax_, true},
        {"phot_g_mean_mag", &CsvSource::magnitude_, true},
        {"bp_rp", &CsvSource::bpRp_, false},
        {"source_id", &CsvSource::sourceId_, false},
        {"designation", &CsvSource::designation_, false},
    };
    std::vector<std::string> missing;
    used_.clear();
    for (const Column& column : format == SourceFormat::Gaia ? gaia : hyg) {
        // Stores the index through the member pointer, and -1 for an optional column that is not
        // there.
        this->*column.slot = findColumn(header, column.name);
        if (column.required && this->*column.slot < 0) missing.emplace_back(column.name);
        if (this->*column.slot >= 0) used_.emplace_back(column.name);
    }
    return missing;
}

// Looks only at columns that useHeader found, so repeats of unused columns go unreported. Places
// count from 1: "ra" in columns 2, 5 and 9 is listed as "2, 5 and 9".
std::vector<std::string> CsvSource::repeatedColumns(
    const std::vector<std::string_view>& header) const {
    std::vector<std::string> warnings;
    for (const std::string& name : used_) {
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < header.size(); ++i)
            if (lowerTrimmed(header[i]) == name) places.push_back(i + 1);
        const std::size_t count = places.size();
        std::string columns;
        for (std::size_t k = 0; k < count; ++k)
            columns += (k == 0 ? "" : k + 1 == count ? " and " : ", ") + std::to_string(places[k]);
        if (count > 1)
            warnings.push_back("the header names the column " + quotedForMessage(name) + " " +
                               std::to_string(count) + " times (columns " + columns +
                               "); the first is used");
    }
    return warnings;
}

RowOutcome CsvSource::convert(const std::vector<std::string_view>& fields, const Filters& filters,
                              ConvertedStar& star, std::string& reason) const {
    return convert(fields, nullptr, filters, star, reason);
}

// Flags, by column index, the fields that are read as numbers, which are the ones a given array
// can supply. Identifiers are not flagged because they are copied as text.
std::vector<bool> CsvSource::numberColumns() const {
    std::vector<bool> numbers(columns_, false);
    for (int column : {ra_, dec_, magnitude_, distance_, parallax_, colourIndex_, bpRp_})
        if (column >= 0) numbers[std::size_t(column)] = true;
    return numbers;
}

// The given pointer may be null; otherwise it must reach every column that is read as a number.
RowOutcome CsvSource::convert(const std::vector<std::string_view>& fields, const double* given,
                              const Filters& filters, ConvertedStar& star,
                              std::string& reason) const {
    // The stored indexes are below the header's column count, so this check is what keeps the
    // later field lookups within the row.
    if (fields.size() != columns_) {
        reason = std::to_string(fields.size()) + " columns where the header names " +
                 std::to_string(columns_);
        return RowOutcome::Unreadable;
    }
    return format_ == SourceFormat::Gaia ? convertGaia(fields, given, filters, star, reason)
                                         : convertHyg(fields, given, filters, star, reason);
}

// Reads what both formats share and stops at the first bad field, whose reason is reported. The
// distance member holds parsecs for HYG but a parallax in milliarcseconds for Gaia, so each
// converter must turn it into light years itself.
bool CsvSource::readNumbers(const std::vector<std::string_view>& fields, const double* given,
                            RowNumbers& numbers, std::string& reason) const {
    const bool gaia = format_ == SourceFormat::Gaia;
    const auto ra = requiredNumber(fields, given, ra_, "ra", reason);
    if (!ra) return false;
    const auto dec = requiredNumber(fields, given, dec_, "dec", reason);
    if (!dec) return false;
    const auto magnitude =
        requiredNumber(fields, given, magnitude_, gaia ? "phot_g_mean_mag" : "mag", reason);
    if (!magnitude) return false;
    numbers.ra = *ra;
    numbers.dec = *dec;
    numbers.magnitude = *magnitude;
    return optionalNumber(fields, given, gaia ? parallax_ : distance_, gaia ? "parallax" : "dist",
                          numbers.distance, reason) &&
           optionalNumber(fields, given, gaia ? bpRp_ : colourIndex_, gaia ? "bp_rp" : "ci",
                          numbers.colour, reason);
}

RowOutcome CsvSource::convertHyg(const std::vector<std::string_view>& fields, const double* given,
                                 const Filters& filters, ConvertedStar& star,
                                 std::string& reason) const {
    RowNumbers numbers;
    if (!readNumbers(fields, given, numbers, reason)) return RowOutcome::Unreadable;
    const std::optional<double>& parsecs = numbers.distance;
    const std::optional<double>& colourIndex = numbers.colour;
    // The Sun is the one row at distance 0; the viewer has its own Earth entry.
    if (parsecs && *parsecs == 0) return RowOutcome::Sun;
    // Stays empty for a negative distance and for the placeholder value or anything above it. 10
    // parsecs become 32.6156 light years.
    std::optional<double> distance;
    if (parsecs && *parsecs > 0 && *parsecs < HygUnknownDistance)
        distance = *parsecs * LightYearsPerParsec;
    if (RowOutcome left = leftOutBy(filters, numbers.magnitude, distance); left != RowOutcome::Star)
        return left;
    // Right ascension is already in hours here, unlike in the Gaia rows.
    if (!placeable(numbers.ra, numbers.dec, distance, reason)) return RowOutcome::Unshowable;

    std::string& out = star.line;
    out.clear();
    star.magnitude = numbers.magnitude;
    // Greek letter: "Alp", "Alp-1" or "Alp1" for alpha and alpha 1.
    const std::string_view bayer = field(fields, bayer_);
    std::size_t letters = 0;
    while (letters < bayer.size() && ((bayer[letters] >= 'a' && bayer[letters] <= 'z') ||
                                      (bayer[letters] >= 'A' && bayer[letters] <= 'Z')))
        ++letters;
    std::string_view component = bayer.substr(letters);
    // Dropping the hyphen makes "Alp-1" and "Alp1" give the same component, 1.
    if (!component.empty() && component.front() == '-') component.remove_prefix(1);
    if (auto letter = greekLetter(bayer.substr(0, letters));
        letter && (component.empty() || allDigits(component))) {
        out += *letter;
        out += component;
    }
    out += '\t';
    const std::string_view constellation = field(fields, constellation_);
    appendName(out, lookUp(constellation, Constellations).value_or(constellation));
    out += '\t';
    appendName(out, field(fields, proper_));
    out += '\t';
    // The catalogue identifier: Hipparcos, else HD, else HR, else Gliese, else HYG's own.
    const struct {
        int column;
        std::string_view prefix;
    } identifiers[] = {{hip_, "HIP "}, {hd_, "HD "}, {hr_, "HR "}, {gl_, ""}, {id_, "HYG "}};
    // The first usable identifier wins, so the order of the table is the order of preference. The
    // Gliese entry has no prefix, so its value is written as it stands.
    for (const auto& identifier : identifiers) {
        const std::string_view value = field(fields, identifier.column);
        // A "0" is treated like a blank, so the search moves on to the next catalogue.
        if (value.empty() || value == "0") continue;
        out += identifier.prefix;
        appendName(out, value);
        break;
    }
    out += '\t';
    appendPosition(out, numbers.ra, numbers.dec);
    appendExact(out, numbers.magnitude);
    out += '\t';
    appendSpectral(out, field(fields, spectral_));
    if (distance) appendSignificant(out, *distance);
    out += '\t';
    // Fixed words and a number: never one of the viewer's guide or marker keywords.
    if (colourIndex) {
        out += "B-V ";
        appendExact(out, *colourIndex);
    }
    return RowOutcome::Star;
}

RowOutcome CsvSource::convertGaia(const std::vector<std::string_view>& fields, const double* given,
                                  const Filters& filters, ConvertedStar& star,
                                  std::string& reason) const {
    RowNumbers numbers;
    if (!readNumbers(fields, given, numbers, reason)) return RowOutcome::Unreadable;
    const std::optional<double>& parallax = numbers.distance;
    const std::optional<double>& bpRp = numbers.colour;
    std::optional<double> distance;
    // A zero or negative parallax, which measurement noise can produce, gives no distance.
    if (parallax && *parallax > 0) distance = LightYearsTimesMas / *parallax;
    if (RowOutcome left = leftOutBy(filters, numbers.magnitude, distance); left != RowOutcome::Star)
        return left;
    // Right ascension comes in degrees, 15 to the hour: 101.25 becomes 6.75 h.
    if (!placeable(numbers.ra / 15, numbers.dec, distance, reason)) return RowOutcome::Unshowable;

    std::string& out = star.line;
    out.clear();
    star.magnitude = numbers.magnitude;
    out += "\t\t\t";  // no Greek letter, constellation or proper name
    // The designation is written unchanged if there is one; the bare source number needs the "Gaia
    // " prefix. With neither, the field stays blank.
    if (const std::string_view designation = field(fields, designation_); !designation.empty()) {
        appendName(out, designation);
    } else if (const std::string_view id = field(fields, sourceId_); !id.empty()) {
        out += "Gaia ";
        appendName(out, id);
    }
    out += '\t';
    appendPosition(out, numbers.ra / 15, numbers.dec);
    appendExact(out, numbers.magnitude);
    out += '\t';
    if (bpRp) {
        const EstimatedClass estimate = classFromBpRp(*bpRp);
        out += estimate.letter;
        out += '\t';
        // One character is enough because classFromBpRp returns subclasses from 0 to 9.
        out += char('0' + estimate.subclass);
    } else {
        // Together with the tab below, this leaves both class and subclass blank when there is no
        // colour.
        out += '\t';
    }
    out += '\t';
    if (distance) appendSignificant(out, *distance);
    out += '\t';
    // Fixed words and a number: never one of the viewer's guide or marker keywords, and no
    // comma, which the viewer's work file would turn into a field separator.
    if (bpRp) {
        out += "BP-RP ";
        appendExact(out, *bpRp);
        out += "; spectral class estimated from it";
    }
    return RowOutcome::Star;
}

// The last digits are cut off, not rounded: 064508.92 and -164258.0 give J064508.9-164258. Stars
// that differ only in the digits cut off get the same name.
std::string positionName(std::string_view ra, std::string_view dec) {
    std::string name = "J";
    name.append(ra.substr(0, 8));   // hhmmss.s of hhmmss.ss
    name.append(dec.substr(0, 7));  // sddmmss of sddmmss.s
    return name;
}

// BP-RP of main-sequence stars at the start of every half class (B0, B5, A0, ... M5), after
// published tables of dwarf colours, rounded. Between two rows the subclass grows evenly;
// bluer than B0 is O9, redder than the last row is M9.
EstimatedClass classFromBpRp(double bpRp) {
    struct Row {
        double bpRp;
        char letter;
        int subclass;
    };
    // The rows must stay sorted by rising colour, since the search below takes the first interval
    // that fits.
    static constexpr Row rows[] = {
        {-0.33, 'B', 0}, {-0.12, 'B', 5}, {0.00, 'A', 0}, {0.18, 'A', 5}, {0.38, 'F', 0},
        {0.56, 'F', 5},  {0.75, 'G', 0},  {0.86, 'G', 5}, {0.98, 'K', 0}, {1.39, 'K', 5},
        {1.84, 'M', 0},  {3.30, 'M', 5},  {4.80, 'M', 9},
    };
    if (bpRp < rows[0].bpRp) return {'O', 9};
    constexpr std::size_t last = std::size(rows) - 1;
    for (std::size_t i = 0; i < last; ++i) {
        // Earlier rows have been ruled out by now, so the colour lies at or above this row's start
        // and the share runs from 0 to 1.
        if (bpRp < rows[i + 1].bpRp) {
            // The last interval runs from M5 to M9 and has four steps; the others cover half a
            // class, which is five.
            const int span = i + 1 == last ? 4 : 5;
            const double share = (bpRp - rows[i].bpRp) / (rows[i + 1].bpRp - rows[i].bpRp);
            // A colour of 0.82 lies 0.07 / 0.11 = 0.64 of the way from G0 to G5, and 0.64 * 5 cuts
            // down to 3, so G3. The cap keeps a share rounded up to 1 from giving subclass 10,
            // which would not fit the single digit that convertGaia writes.
            return {rows[i].letter, rows[i].subclass + std::min(span - 1, int(share * span))};
        }
    }
    return {'M', 9};
}
