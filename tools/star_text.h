#pragma once

// Text pieces every source format shares: the Greek letters and constellations of the star
// names, number reading and writing independent of the locale, and the cleaning of names.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace star_text {

struct Abbreviation {
    std::string_view shortName;
    std::string_view fullName;
};

// Bayer letters as the source spells them, and the Greek letter in UTF-8.
inline constexpr std::array<Abbreviation, 24> GreekLetters{{
    {"alp", "α"}, {"bet", "β"}, {"gam", "γ"}, {"del", "δ"}, {"eps", "ε"}, {"zet", "ζ"},
    {"eta", "η"}, {"the", "θ"}, {"iot", "ι"}, {"kap", "κ"}, {"lam", "λ"}, {"mu", "μ"},
    {"nu", "ν"},  {"xi", "ξ"},  {"omi", "ο"}, {"pi", "π"},  {"rho", "ρ"}, {"sig", "σ"},
    {"tau", "τ"}, {"ups", "υ"}, {"phi", "φ"}, {"chi", "χ"}, {"psi", "ψ"}, {"ome", "ω"},
}};

// The 88 IAU constellation abbreviations and their Latin names.
inline constexpr std::array<Abbreviation, 88> Constellations{{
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

// The full name for an abbreviation of the table, exactly as spelled.
std::optional<std::string_view> lookUp(std::string_view key, const auto& table) {
    for (const auto& row : table)
        if (row.shortName == key) return row.fullName;
    return std::nullopt;
}

// The Greek letter in UTF-8 for a Bayer abbreviation in any case ("alp", "Alp", "ALP").
std::optional<std::string_view> greekLetter(std::string_view abbreviation);

std::string_view trim(std::string_view text);
bool allDigits(std::string_view text);
int digitsValue(std::string_view text);

// A finite number filling the whole text (blanks and tabs around it, a leading '+' allowed).
std::optional<double> parseNumber(std::string_view text);
// The same, telling a number beyond the range of a double (1e400, 1e-400) from text that is no
// number at all.
enum class NumberError { None, NotANumber, OutOfRange };
NumberError readNumber(std::string_view text, double& value);

// Fixed notation with at most `decimals` digits after the point, trailing zeros and a trailing
// point removed; a negative zero is written "0" (callers that need the sign write it).
void appendFixed(std::string& out, double value, int decimals);
// Fixed notation with the fewest digits that read back as the same double.
void appendExact(std::string& out, double value);
// Fixed notation rounded to 12 digits counted from the first whole digit (so at most 11
// decimals), trailing zeros removed: far finer than any star list measures, without the noise
// digits of a computed value (45.14886, not 45.14886000000003).
void appendSignificant(std::string& out, double value);

// A name field may hold neither the field separator of either catalogue kind (tab, comma)
// nor the "$" that makes the viewer drop the whole line, nor a line end.
void appendName(std::string& out, std::string_view name);

// A text from the input as a message shows it: in double quotes, control bytes and bytes that
// are not UTF-8 escaped (\x1b, \r), and past 80 characters cut, with "..." and its length, so
// neither a huge field nor a terminal escape reaches the user's terminal.
std::string quotedForMessage(std::string_view text);

}  // namespace star_text
