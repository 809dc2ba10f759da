#pragma once

// The three star lists the converter reads, each turned row by row into the 13 fields after
// the index of the viewer's catalogue line:
//   hipparcos  the Hipparcos-derived list (fixed columns, "#" comment lines)
//   hyg        the HYG database CSV (ra in hours, dec in degrees, dist in parsecs)
//   gaia       a Gaia archive query result CSV (ra, dec in degrees, parallax in mas)

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SourceFormat { Hipparcos, Hyg, Gaia };

std::string_view formatName(SourceFormat format);  // "Hipparcos-derived list", "HYG CSV", ...
std::optional<SourceFormat> formatFromOption(std::string_view text);  // hipparcos|hyg|gaia

// The selection a user asks for; every one is optional and they combine.
struct Filters {
    std::optional<double> maxMagnitude;  // keep mag < maxMagnitude
    bool requireParallax = false;        // keep only stars with a distance
    std::optional<double> maxDistance;   // keep only stars with a distance <= maxDistance (ly)
};

// What became of one source row. Left-out rows count under the first reason that applies,
// in this order: the Sun, fainter, without parallax, farther. Unshowable: a star the viewer
// cannot place (right ascension outside [0, 24) h, declination outside [-90, 90], a distance
// beyond the range of a double).
enum class RowOutcome { Star, Unreadable, Sun, Fainter, WithoutParallax, Farther, Unshowable };

struct ConvertedStar {
    std::string line;  // the 13 fields after the index, tab-separated, without a line end
    double magnitude = 0;
};

// True when the first line of a file looks like the Hipparcos-derived list.
bool looksLikeHipparcos(std::string_view firstLine);

// One line of the Hipparcos-derived list. On RowOutcome::Unreadable and Unshowable `reason`
// says why. A star without designation gets its position name as Name2 (see positionName).
RowOutcome convertHipparcosLine(std::string_view line, const Filters& filters, ConvertedStar& star,
                                std::string& reason);

// A CSV source: columns are found by their header names, in any order, case ignored; other
// columns are ignored.
class CsvSource {
public:
    // The format whose required columns the header holds, HYG before Gaia.
    static std::optional<SourceFormat> recognise(const std::vector<std::string_view>& header);
    // Takes the header of the given format; returns the required columns it lacks.
    std::vector<std::string> useHeader(SourceFormat format,
                                       const std::vector<std::string_view>& header);
    // One warning for each column of the format the header names more than once (the first
    // is used), after useHeader.
    std::vector<std::string> repeatedColumns(const std::vector<std::string_view>& header) const;
    std::size_t columnCount() const { return columns_; }

    // One data row, already cut into fields.
    RowOutcome convert(const std::vector<std::string_view>& fields, const Filters& filters,
                       ConvertedStar& star, std::string& reason) const;
    // The same with the values of number columns given as numbers (NaN: read the field's text
    // instead), as a binary table holds them.
    RowOutcome convert(const std::vector<std::string_view>& fields, const double* numbers,
                       const Filters& filters, ConvertedStar& star, std::string& reason) const;
    // The columns read as numbers, after useHeader.
    std::vector<bool> numberColumns() const;

    // True for a column name that either format reads (case ignored).
    static bool readsColumn(std::string_view name);

    // What each format needs, for the message about an unknown file.
    static std::string requiredColumnsText();

private:
    // The numbers both formats have: position, magnitude, and the distance column (dist or
    // parallax) and colour (ci or bp_rp), which may be blank.
    struct RowNumbers {
        double ra = 0, dec = 0, magnitude = 0;
        std::optional<double> distance, colour;
    };
    bool readNumbers(const std::vector<std::string_view>& fields, const double* given,
                     RowNumbers& numbers, std::string& reason) const;
    RowOutcome convertHyg(const std::vector<std::string_view>& fields, const double* given,
                          const Filters& filters, ConvertedStar& star, std::string& reason) const;
    RowOutcome convertGaia(const std::vector<std::string_view>& fields, const double* given,
                           const Filters& filters, ConvertedStar& star, std::string& reason) const;

    SourceFormat format_ = SourceFormat::Hyg;
    std::size_t columns_ = 0;
    // Column positions; -1 when the header lacks an optional column.
    int ra_ = -1, dec_ = -1, magnitude_ = -1, distance_ = -1, parallax_ = -1;
    int id_ = -1, hip_ = -1, hd_ = -1, hr_ = -1, gl_ = -1, proper_ = -1, spectral_ = -1;
    int colourIndex_ = -1, bayer_ = -1, constellation_ = -1;
    int bpRp_ = -1, sourceId_ = -1, designation_ = -1;
    std::vector<std::string> used_;  // the names of the columns found
};

// The position name of a Hipparcos-derived row from its own right ascension (hhmmss.ss) and
// declination (sddmmss.s) columns: "J" then hhmmss.s and sddmmss, digits cut, not rounded, as
// the IAU convention for designations from J2000 positions has it ("J064508.9-164258").
std::string positionName(std::string_view rightAscension, std::string_view declination);

// Gaia's BP-RP colour to an estimated spectral letter and subclass (see the table in the
// source): dwarf stars without reddening; giants and reddened stars come out too late.
struct EstimatedClass {
    char letter;
    int subclass;
};
EstimatedClass classFromBpRp(double bpRp);
