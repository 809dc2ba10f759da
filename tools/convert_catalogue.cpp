// starview_convert: turns the Hipparcos-derived star list (hipparcos-stars.dat, fixed-width
// columns) into the viewer's 14-field catalogue line format, TAB-separated, CR LF line ends.
//
//   starview_convert [options] hipparcos-stars.dat
//     --max-mag M          keep stars brighter than magnitude M (mag < M)
//     --require-parallax   drop stars without a usable parallax (plx <= 0)
//     --brightest N        keep the N brightest of the remaining stars (ties: file order);
//                          the output stays in file order
//     --header             first line names the columns and holds a "$" so the viewer drops it
//     -o FILE              write to FILE instead of standard output
//
// Output fields: index, Greek letter, constellation, proper name, designation, RA hours,
// RA minutes, Dec degrees, Dec minutes of arc (both Dec parts carry the sign), magnitude,
// spectral letter, spectral subclass digit, distance in light years, comment ("B-V" colour).
//
// Numbers are written with std::to_chars, so the output does not depend on the locale.

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Light years per parsec times 1000, for a parallax in milliarcseconds.
constexpr double LightYearsTimesMas = 3261.56;

struct Abbreviation {
    std::string_view shortName;
    std::string_view fullName;
};

// Bayer letters as the source spells them, and the Greek letter in UTF-8.
constexpr std::array<Abbreviation, 24> GreekLetters{{
    {"alp", "α"}, {"bet", "β"}, {"gam", "γ"}, {"del", "δ"}, {"eps", "ε"}, {"zet", "ζ"},
    {"eta", "η"}, {"the", "θ"}, {"iot", "ι"}, {"kap", "κ"}, {"lam", "λ"}, {"mu", "μ"},
    {"nu", "ν"},  {"xi", "ξ"},  {"omi", "ο"}, {"pi", "π"},  {"rho", "ρ"}, {"sig", "σ"},
    {"tau", "τ"}, {"ups", "υ"}, {"phi", "φ"}, {"chi", "χ"}, {"psi", "ψ"}, {"ome", "ω"},
}};

// The 88 IAU constellation abbreviations and their Latin names.
constexpr std::array<Abbreviation, 88> Constellations{{
    {"And", "Andromeda"},
    {"Ant", "Antlia"},
    {"Aps", "Apus"},
    {"Aqr", "Aquarius"},
    {"Aql", "Aquila"},
    {"Ara", "Ara"},
    {"Ari", "Aries"},
    {"Aur", "Auriga"},
    {"Boo", "Boötes"},
    {"Cae", "Caelum"},
    {"Cam", "Camelopardalis"},
    {"Cnc", "Cancer"},
    {"CVn", "Canes Venatici"},
    {"CMa", "Canis Major"},
    {"CMi", "Canis Minor"},
    {"Cap", "Capricornus"},
    {"Car", "Carina"},
    {"Cas", "Cassiopeia"},
    {"Cen", "Centaurus"},
    {"Cep", "Cepheus"},
    {"Cet", "Cetus"},
    {"Cha", "Chamaeleon"},
    {"Cir", "Circinus"},
    {"Col", "Columba"},
    {"Com", "Coma Berenices"},
    {"CrA", "Corona Australis"},
    {"CrB", "Corona Borealis"},
    {"Crv", "Corvus"},
    {"Crt", "Crater"},
    {"Cru", "Crux"},
    {"Cyg", "Cygnus"},
    {"Del", "Delphinus"},
    {"Dor", "Dorado"},
    {"Dra", "Draco"},
    {"Equ", "Equuleus"},
    {"Eri", "Eridanus"},
    {"For", "Fornax"},
    {"Gem", "Gemini"},
    {"Gru", "Grus"},
    {"Her", "Hercules"},
    {"Hor", "Horologium"},
    {"Hya", "Hydra"},
    {"Hyi", "Hydrus"},
    {"Ind", "Indus"},
    {"Lac", "Lacerta"},
    {"Leo", "Leo"},
    {"LMi", "Leo Minor"},
    {"Lep", "Lepus"},
    {"Lib", "Libra"},
    {"Lup", "Lupus"},
    {"Lyn", "Lynx"},
    {"Lyr", "Lyra"},
    {"Men", "Mensa"},
    {"Mic", "Microscopium"},
    {"Mon", "Monoceros"},
    {"Mus", "Musca"},
    {"Nor", "Norma"},
    {"Oct", "Octans"},
    {"Oph", "Ophiuchus"},
    {"Ori", "Orion"},
    {"Pav", "Pavo"},
    {"Peg", "Pegasus"},
    {"Per", "Perseus"},
    {"Phe", "Phoenix"},
    {"Pic", "Pictor"},
    {"Psc", "Pisces"},
    {"PsA", "Piscis Austrinus"},
    {"Pup", "Puppis"},
    {"Pyx", "Pyxis"},
    {"Ret", "Reticulum"},
    {"Sge", "Sagitta"},
    {"Sgr", "Sagittarius"},
    {"Sco", "Scorpius"},
    {"Scl", "Sculptor"},
    {"Sct", "Scutum"},
    {"Ser", "Serpens"},
    {"Sex", "Sextans"},
    {"Tau", "Taurus"},
    {"Tel", "Telescopium"},
    {"Tri", "Triangulum"},
    {"TrA", "Triangulum Australe"},
    {"Tuc", "Tucana"},
    {"UMa", "Ursa Major"},
    {"UMi", "Ursa Minor"},
    {"Vel", "Vela"},
    {"Vir", "Virgo"},
    {"Vol", "Volans"},
    {"Vul", "Vulpecula"},
}};

std::optional<std::string_view> lookUp(std::string_view key, const auto& table) {
    for (const auto& row : table)
        if (row.shortName == key) return row.fullName;
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int digitsValue(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

std::optional<double> parseNumber(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Fixed notation with at most `decimals` digits after the point, trailing zeros and a trailing
// point removed; a negative zero is written "0" (callers that need the sign write it).
void appendFixed(std::string& out, double value, int decimals) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    (void)ec;
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0') text.remove_suffix(1);
        if (text.back() == '.') text.remove_suffix(1);
    }
    if (text == "-0") text = "0";
    out += text;
}

// A name field may hold neither the field separator of either catalogue kind (tab, comma)
// nor the "$" that makes the viewer drop the whole line.
void appendName(std::string& out, std::string_view name) {
    for (char c : name)
        out += (c == '\t' || c == ',' || c == '$' || c == '\r' || c == '\n') ? ' ' : c;
}

struct Star {
    std::string line;  // the 13 fields after the index, tab-separated, without line end
    double magnitude = 0;
};

struct Options {
    std::string inputPath;
    std::string outputPath;  // empty: standard output
    std::optional<double> maxMagnitude;
    bool requireParallax = false;
    std::optional<long long> brightest;
    bool header = false;
};

constexpr std::string_view Usage =
    "usage: starview_convert [--max-mag M] [--require-parallax] [--brightest N] [--header]\n"
    "                        [-o FILE] hipparcos-stars.dat\n";

int fail(const std::string& message) {
    std::cerr << "starview_convert: " << message << '\n';
    return 2;
}

// Parses the command line; returns an error text, or an empty text on success.
std::string parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (arg == "--max-mag") {
            auto text = value();
            if (!text) return "--max-mag needs a magnitude";
            auto number = parseNumber(*text);
            if (!number) return "--max-mag: not a number: " + std::string(*text);
            options.maxMagnitude = *number;
        } else if (arg == "--brightest") {
            auto text = value();
            if (!text) return "--brightest needs a count";
            long long count = 0;
            auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), count);
            if (ec != std::errc() || end != text->data() + text->size() || count < 0)
                return "--brightest: not a count of stars: " + std::string(*text);
            options.brightest = count;
        } else if (arg == "--require-parallax") {
            options.requireParallax = true;
        } else if (arg == "--header") {
            options.header = true;
        } else if (arg == "-o") {
            auto text = value();
            if (!text || text->empty()) return "-o needs a file name";
            options.outputPath = std::string(*text);
        } else if (arg.size() > 1 && arg.front() == '-') {
            return "unknown option: " + std::string(arg);
        } else {
            if (!options.inputPath.empty()) return "more than one input file given";
            options.inputPath = std::string(arg);
        }
    }
    if (options.inputPath.empty()) return "no input file given";
    return {};
}

// Converts one source line into the fields after the index. Returns an error text when a
// column does not hold what it should.
std::string convertLine(std::string_view src, const Options& options, std::optional<Star>& star) {
    star.reset();
    if (src.size() < 60) return "line too short";

    // Right ascension hhmmss.ss: minutes with the seconds folded in.
    std::string_view ra = src.substr(0, 9);
    if (!allDigits(ra.substr(0, 6)) || ra[6] != '.' || !allDigits(ra.substr(7, 2)))
        return "bad right ascension";
    int raHours = digitsValue(ra.substr(0, 2));
    int raHundredthsOfSecond = digitsValue(ra.substr(2, 2)) * 6000 +
                               digitsValue(ra.substr(4, 2)) * 100 + digitsValue(ra.substr(7, 2));
    // Declination sddmmss.s: both parts carry the sign.
    std::string_view dec = src.substr(10, 9);
    if ((dec[0] != '+' && dec[0] != '-') || !allDigits(dec.substr(1, 6)) || dec[7] != '.' ||
        !allDigits(dec.substr(8, 1)))
        return "bad declination";
    bool south = dec[0] == '-';
    int decDegrees = digitsValue(dec.substr(1, 2));
    int decTenthsOfArcsec = digitsValue(dec.substr(3, 2)) * 600 +
                            digitsValue(dec.substr(5, 2)) * 10 + digitsValue(dec.substr(8, 1));

    auto parallax = parseNumber(src.substr(38, 7));
    if (!parallax) return "bad parallax";
    auto magnitude = parseNumber(src.substr(45, 6));
    if (!magnitude) return "bad magnitude";
    std::optional<double> colourIndex = parseNumber(src.substr(51, 5));
    std::string_view spectral = src.substr(56, 2);

    if (options.maxMagnitude && !(*magnitude < *options.maxMagnitude)) return {};
    if (options.requireParallax && !(*parallax > 0)) return {};

    // Optional tail after the variability columns: ", designation" or ", designation, name".
    std::string_view designation, longName;
    if (src.size() > 72) {
        std::string_view tail = src.substr(72);
        if (tail.front() != ',') return "bad name columns";
        tail.remove_prefix(1);
        size_t comma = tail.find(',');
        designation = trim(tail.substr(0, comma));
        if (comma != std::string_view::npos) longName = trim(tail.substr(comma + 1));
    }

    // Designation: Bayer letter (alp, mu, ...) or Flamsteed number or another letter, an
    // optional component digit, then the constellation abbreviation in its last 3 columns.
    std::string greek, constellation;
    if (designation.size() >= 4) {
        std::string_view abbreviation = designation.substr(designation.size() - 3);
        std::string_view prefix = trim(designation.substr(0, designation.size() - 3));
        if (auto name = lookUp(abbreviation, Constellations))
            constellation = *name;
        else
            constellation = abbreviation;
        size_t letters = 0;
        while (letters < prefix.size() && prefix[letters] >= 'a' && prefix[letters] <= 'z')
            ++letters;
        std::string_view component = trim(prefix.substr(letters));
        if (auto letter = lookUp(prefix.substr(0, letters), GreekLetters);
            letter && (component.empty() || allDigits(component))) {
            greek = *letter;
            greek += component;  // alp1Cen -> α1
        }
    }

    Star result;
    result.magnitude = *magnitude;
    std::string& out = result.line;
    out.reserve(96);
    appendName(out, greek);
    out += '\t';
    appendName(out, constellation);
    out += '\t';
    appendName(out, longName);
    out += '\t';
    appendName(out, designation);
    out += '\t';
    appendFixed(out, raHours, 0);
    out += '\t';
    appendFixed(out, raHundredthsOfSecond / 6000.0, 4);
    out += '\t';
    if (south) out += '-';
    appendFixed(out, decDegrees, 0);
    out += '\t';
    if (south && decTenthsOfArcsec != 0) out += '-';
    appendFixed(out, decTenthsOfArcsec / 600.0, 4);
    out += '\t';
    appendFixed(out, *magnitude, 2);
    out += '\t';
    char letter = spectral[0];
    bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (isLetter) out += letter;
    out += '\t';
    if (isLetter && spectral[1] >= '0' && spectral[1] <= '9') out += spectral[1];
    out += '\t';
    if (*parallax > 0) appendFixed(out, LightYearsTimesMas / *parallax, 2);
    out += '\t';
    // The comment holds only the colour index: digits can never form one of the words that
    // make the viewer draw an entry as a guide or marker cross.
    if (colourIndex) {
        out += "B-V ";
        appendFixed(out, *colourIndex, 2);
    }
    star = std::move(result);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << Usage;
        return 0;
    }
    if (std::string error = parseOptions(argc, argv, options); !error.empty()) {
        std::cerr << "starview_convert: " << error << '\n' << Usage;
        return 2;
    }

    std::ifstream in(options.inputPath, std::ios::binary);
    if (!in) return fail("cannot open input file: " + options.inputPath);
    std::string source;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) return fail("cannot read input file: " + options.inputPath);
    source.resize(static_cast<size_t>(size));
    in.read(source.data(), size);
    if (in.gcount() != size) return fail("cannot read input file: " + options.inputPath);

    std::vector<Star> stars;
    stars.reserve(130000);
    size_t position = 0;
    long lineNumber = 0;
    while (position < source.size()) {
        size_t end = source.find('\n', position);
        if (end == std::string::npos) end = source.size();
        std::string_view line(source.data() + position, end - position);
        position = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::optional<Star> star;
        if (std::string error = convertLine(line, options, star); !error.empty())
            return fail(options.inputPath + ":" + std::to_string(lineNumber) + ": " + error);
        if (star) stars.push_back(std::move(*star));
    }

    // The N brightest, ties in file order; the survivors keep their file order.
    if (options.brightest && *options.brightest < static_cast<long long>(stars.size())) {
        std::vector<size_t> order(stars.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return stars[a].magnitude < stars[b].magnitude;
        });
        std::vector<bool> keep(stars.size(), false);
        for (long long i = 0; i < *options.brightest; ++i)
            keep[order[static_cast<size_t>(i)]] = true;
        std::vector<Star> kept;
        kept.reserve(static_cast<size_t>(*options.brightest));
        for (size_t i = 0; i < stars.size(); ++i)
            if (keep[i]) kept.push_back(std::move(stars[i]));
        stars = std::move(kept);
    }

    std::string output;
    output.reserve(stars.size() * 100 + 256);
    if (options.header)
        output +=
            "$Index\tGreek\tConstellation\tName\tDesignation\tRA_h\tRA_min\tDec_deg\t"
            "Dec_arcmin\tMag\tSpectral\tSubclass\tDistance_ly\tComment\r\n";
    char index[24];
    for (size_t i = 0; i < stars.size(); ++i) {
        auto [end, ec] = std::to_chars(index, index + sizeof index, i + 1);
        (void)ec;
        output.append(index, end);
        output += '\t';
        output += stars[i].line;
        output += "\r\n";
    }

    if (options.outputPath.empty()) {
        std::cout.write(output.data(), static_cast<std::streamsize>(output.size()));
        std::cout.flush();
        if (!std::cout) return fail("cannot write to standard output");
    } else {
        std::ofstream out(options.outputPath, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot create output file: " + options.outputPath);
        out.write(output.data(), static_cast<std::streamsize>(output.size()));
        out.close();
        if (!out) return fail("cannot write output file: " + options.outputPath);
    }
    return 0;
}
