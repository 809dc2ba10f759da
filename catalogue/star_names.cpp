/*
 * Turns star names and designations into compact search keys, and typed queries into the
 * beginnings of such keys. Most text first passes through fold, which reduces it to small letters,
 * digits and a few signs, so that spellings differing in case, blanks or accents meet in one form.
 * Stored names then become keys in nameKey, or in bayerFieldsKey when letter and constellation
 * come as separate fields, while queryRanges builds its ranges with the same bayerKey and
 * flamsteedKey. Both sides must therefore keep one key layout: a change to it has to reach stored
 * keys and queries together. The folded Greek and constellation spellings are shared by all of
 * them and are built on first use.
 */
#include "catalogue/star_names.h"

#include <array>
#include <cstring>

namespace starnames {

namespace {

// ---- UTF-8 -------------------------------------------------------------------------------

// The code point at `at` and its length in bytes; 0 bytes for a byte that begins no valid
// sequence (overlong forms and surrogates included).
struct Decoded {
    // Test bytes, not code, for failure: a zero byte in the text decodes properly to code 0 with a
    // length of 1.
    char32_t code = 0;
    std::size_t bytes = 0;
};

// The position must lie inside the text, because the first byte is read without a check. The lead
// byte sets the length, its own payload bits and the least code point that needs that length; each
// following byte then adds six bits.
Decoded decodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t code = 0, least = 0;
    if ((b0 & 0xe0) == 0xc0) {
        // For the bytes C3 B6 the lead gives 3, and 3 * 64 + 0x36 is 0xF6, the letter ö.
        n = 2, code = b0 & 0x1f, least = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        n = 3, code = b0 & 0x0f, least = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        n = 4, code = b0 & 0x07, least = 0x10000;
    } else {
        // A continuation byte standing alone (80 to BF) or a byte from F8 up cannot begin a
        // sequence.
        return {};
    }
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (text.size() - at < n) return {};
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xc0) != 0x80) return {};
        code = (code << 6) | (byte(k) & 0x3f);
    }
    // The bytes C0 AF would give 0x2F, which fits in one byte; being below the least value of 0x80
    // it is refused, so a character has just one accepted encoding.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {};
    return {code, n};
}

// The reverse of decodeAt, without its checks: surrogates and values above 0x10FFFF would be
// written as they come, so the caller must pass real code points.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xf0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3f));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

// ---- Folding -----------------------------------------------------------------------------

// The ASCII letters of a Latin letter with a diacritic, U+00C0 to U+017F; empty for a sign
// (multiplication, division) or a code point outside the range.
const char* latinBase(char32_t c) {
    // Indexed by the code point less 0xC0, so order and length matter. ö is 0xF6, entry 54, "o"; ß
    // is 0xDF, entry 31, "ss".
    static constexpr const char* kLatin1[64] = {
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
        "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
        "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};
    if (c >= 0xc0 && c <= 0xff) return kLatin1[c - 0xc0];
    struct Run {
        char32_t last;
        const char* base;
    };
    // Latin Extended-A in runs of one base letter, each run ending at `last`.
    static constexpr Run kExtendedA[] = {
        {0x0105, "a"}, {0x010d, "c"},  {0x0111, "d"}, {0x011b, "e"}, {0x0123, "g"}, {0x0127, "h"},
        {0x0131, "i"}, {0x0133, "ij"}, {0x0135, "j"}, {0x0138, "k"}, {0x0142, "l"}, {0x014b, "n"},
        {0x0151, "o"}, {0x0153, "oe"}, {0x0159, "r"}, {0x0161, "s"}, {0x0167, "t"}, {0x0173, "u"},
        {0x0175, "w"}, {0x0178, "y"},  {0x017e, "z"}, {0x017f, "s"}};
    // The first run whose end is not below the code point wins, so the runs must stay in ascending
    // order. For ł, 0x142, the run ending at 0x138 is passed over and the one ending at 0x142
    // gives "l". The last run ends at 0x17F, so a code point in this range finds a base.
    if (c >= 0x100 && c <= 0x17f) {
        for (const Run& run : kExtendedA)
            if (c <= run.last) return run.base;
    }
    return "";
}

// Greek capitals, accented letters and letter symbols as the plain small letter; 0 for a code
// point that is no Greek letter.
char32_t greekSmall(char32_t c) {
    // Capitals lie 0x20 below their small letters. 0x3A2 is left out because no letter is assigned
    // there; shifted, it would pass for the final sigma.
    if (c >= 0x391 && c <= 0x3a9 && c != 0x3a2) return c + 0x20;
    // The final sigma becomes the ordinary one, the only form the letter table knows.
    if (c >= 0x3b1 && c <= 0x3c9) return c == 0x3c2 ? 0x3c3 : c;
    // Accented vowels and the symbol variants of beta, theta, phi, pi, kappa, rho and epsilon lie
    // outside the two regular runs and are mapped singly.
    switch (c) {
        case 0x386:
        case 0x3ac:
            return 0x3b1;
        case 0x388:
        case 0x3ad:
        case 0x3f5:
            return 0x3b5;
        case 0x389:
        case 0x3ae:
            return 0x3b7;
        case 0x38a:
        case 0x390:
        case 0x3aa:
        case 0x3af:
        case 0x3ca:
            return 0x3b9;
        case 0x38c:
        case 0x3cc:
            return 0x3bf;
        case 0x38e:
        case 0x3ab:
        case 0x3b0:
        case 0x3cb:
        case 0x3cd:
            return 0x3c5;
        case 0x38f:
        case 0x3ce:
            return 0x3c9;
        case 0x3d0:
            return 0x3b2;
        case 0x3d1:
            return 0x3b8;
        case 0x3d5:
            return 0x3c6;
        case 0x3d6:
            return 0x3c0;
        case 0x3f0:
            return 0x3ba;
        case 0x3f1:
            return 0x3c1;
        default:
            return 0;
    }
}

// A superscript or subscript digit as its digit; 0 for anything else.
char superOrSubDigit(char32_t c) {
    // The superscripts 1, 2 and 3 lie in Latin-1, apart from the others, hence the single cases.
    // The result is a character, so a zero digit comes back as '0', which is not 0 and still
    // counts as found when the caller tests it.
    switch (c) {
        case 0xb9:
            return '1';
        case 0xb2:
            return '2';
        case 0xb3:
            return '3';
        case 0x2070:
            return '0';
        default:
            break;
    }
    if (c >= 0x2074 && c <= 0x2079) return char('4' + (c - 0x2074));
    if (c >= 0x2080 && c <= 0x2089) return char('0' + (c - 0x2080));
    return 0;
}

// The general punctuation range ends just before the superscript digits at 0x2070. It takes in the
// en dash, which is therefore dropped, whereas fold turns the minus sign U+2212 into a hyphen.
bool isBlankOrMark(char32_t c) {
    return (c >= 0x300 && c <= 0x36f)       // combining diacritics (a decomposed ö)
           || c == 0xa0 || c == 0xad        // no-break space, soft hyphen
           || (c >= 0x2000 && c <= 0x206f)  // general punctuation: spaces, dashes, quotes
           || c == 0x3000 || c == 0xfeff || c == 0xd7 || c == 0xf7;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Steps over whole sequences, so a continuation byte is only ever met as a lead when it is
// misplaced, and that fails. Empty text is valid.
bool isValidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Decoded d = decodeAt(bytes, at);
        if (d.bytes == 0) return false;
        at += d.bytes;
    }
    return true;
}

// Each Latin-1 byte is its own code point, so no input can fail. The cast matters where char is
// signed: without it 0xF6 would turn into a huge code point. No byte needs more than two in UTF-8,
// which the reserve covers.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char b : bytes) appendUtf8(out, static_cast<unsigned char>(b));
    return out;
}

// Gives the form in which names are compared: "Barnard's Star" becomes "barnardsstar" and
// "J0523-14" becomes "j0523-14". The ASCII path and the general path must apply the same rules, or
// a name would fold differently once it held a single accented letter.
std::string fold(std::string_view utf8) {
    // Most names are ASCII: one pass, each byte against the next.
    bool ascii = true;
    for (const char b : utf8) ascii = ascii && static_cast<unsigned char>(b) < 0x80;
    if (ascii) {
        std::string out;
        out.reserve(utf8.size());
        for (std::size_t k = 0; k < utf8.size(); ++k) {
            const char c = utf8[k];
            if (c >= 'A' && c <= 'Z') {
                out += char(c + 32);
            } else if ((c >= 'a' && c <= 'z') || isDigit(c)) {
                out += c;
            } else if ((c == '+' || c == '-' || c == '.') && k + 1 < utf8.size() &&
                       isDigit(utf8[k + 1])) {
                // A sign or point survives only directly before a digit, where it is part of a
                // number or position. The next byte of the input is what counts, so "- 14" loses
                // its minus.
                out += c;
            }
        }
        return out;
    }
    // First the code points mapped one by one (ASCII kept as it is), then the ASCII rules,
    // which look at the next code point.
    std::u32string mapped;
    mapped.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[at]);
        if (b < 0x80) {
            // Blanks and punctuation stay in for now, so that the second pass sees the same
            // neighbours as the ASCII path does.
            mapped += char32_t(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++at;
            continue;
        }
        const Decoded d = decodeAt(utf8, at);
        if (d.bytes == 0) {
            // A byte that begins no valid sequence is dropped alone, and decoding resumes at the
            // next byte.
            ++at;
            continue;
        }
        at += d.bytes;
        const char32_t c = d.code;
        if (const char digit = superOrSubDigit(c)) {
            // With this, "α² Cen" folds to the same text as "α2 Cen".
            mapped += char32_t(digit);
        } else if (c >= 0xff01 && c <= 0xff5e) {
            // Full-width forms lie at a fixed distance from ASCII. Capitals are lowered here
            // because the second pass keeps small letters only and would drop them.
            char32_t ascii = c - 0xff01 + 0x21;
            if (ascii >= 'A' && ascii <= 'Z') ascii += 32;
            mapped += ascii;
        } else if (c == 0x2212) {
            mapped += U'-';  // the minus sign
        } else if (isBlankOrMark(c)) {
            // dropped
        } else if (c >= 0xc0 && c <= 0x17f) {
            // One letter may give two: æ becomes "ae".
            for (const char* base = latinBase(c); *base; ++base) mapped += char32_t(*base);
        } else if (const char32_t greek = greekSmall(c)) {
            mapped += greek;
        } else {
            // Letters of other scripts stay as they are, so such names can still be found, but
            // their capitals are not lowered.
            mapped += c;
        }
    }
    std::string out;
    out.reserve(mapped.size());
    for (std::size_t k = 0; k < mapped.size(); ++k) {
        const char32_t c = mapped[k];
        // Code points beyond ASCII that got this far are wanted and pass through; only ASCII is
        // still to be filtered.
        if (c >= 0x80) {
            appendUtf8(out, c);
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else if ((c == '+' || c == '-' || c == '.') && k + 1 < mapped.size() &&
                   mapped[k + 1] >= '0' && mapped[k + 1] <= '9') {
            out += char(c);
        }
    }
    return out;
}

// ---- Letters and constellations -----------------------------------------------------------

namespace {

// Loops over the forms run until the null, so an entry holds at most three spellings. The
// spellings are used without folding and must already be in the form that fold produces.
struct GreekForms {
    const char* letter;    // lower case, UTF-8
    const char* forms[4];  // the spelt-out name first, then abbreviations; null ends
};

// The spelt-out names and the abbreviations in use (alp and alf, the and tet, xi and ksi).
constexpr GreekForms kGreek[kGreekLetters] = {{"\u03b1", {"alpha", "alp", "alf", nullptr}},
                                              {"\u03b2", {"beta", "bet", nullptr}},
                                              {"\u03b3", {"gamma", "gam", nullptr}},
                                              {"\u03b4", {"delta", "del", nullptr}},
                                              {"\u03b5", {"epsilon", "eps", nullptr}},
                                              {"\u03b6", {"zeta", "zet", nullptr}},
                                              {"\u03b7", {"eta", nullptr}},
                                              {"\u03b8", {"theta", "the", "tet", nullptr}},
                                              {"\u03b9", {"iota", "iot", nullptr}},
                                              {"\u03ba", {"kappa", "kap", nullptr}},
                                              {"\u03bb", {"lambda", "lamda", "lam", nullptr}},
                                              {"\u03bc", {"mu", nullptr}},
                                              {"\u03bd", {"nu", nullptr}},
                                              {"\u03be", {"xi", "ksi", nullptr}},
                                              {"\u03bf", {"omicron", "omi", nullptr}},
                                              {"\u03c0", {"pi", nullptr}},
                                              {"\u03c1", {"rho", nullptr}},
                                              {"\u03c3", {"sigma", "sig", nullptr}},
                                              {"\u03c4", {"tau", nullptr}},
                                              {"\u03c5", {"upsilon", "ups", nullptr}},
                                              {"\u03c6", {"phi", nullptr}},
                                              {"\u03c7", {"chi", nullptr}},
                                              {"\u03c8", {"psi", nullptr}},
                                              {"\u03c9", {"omega", "ome", nullptr}}};

// A constellation's number is its place here plus one (And is 1, CMa 14, Cen 19, Cyg 31). Keys
// contain that number, so moving or inserting a row changes the keys of every constellation after
// it.
constexpr Constellation kConstellationTable[kConstellations] = {
    {"And", "Andromeda", "Andromedae"},
    {"Ant", "Antlia", "Antliae"},
    {"Aps", "Apus", "Apodis"},
    {"Aqr", "Aquarius", "Aquarii"},
    {"Aql", "Aquila", "Aquilae"},
    {"Ara", "Ara", "Arae"},
    {"Ari", "Aries", "Arietis"},
    {"Aur", "Auriga", "Aurigae"},
    {"Boo", "Bo\u00f6tes", "Bo\u00f6tis"},
    {"Cae", "Caelum", "Caeli"},
    {"Cam", "Camelopardalis", "Camelopardalis"},
    {"Cnc", "Cancer", "Cancri"},
    {"CVn", "Canes Venatici", "Canum Venaticorum"},
    {"CMa", "Canis Major", "Canis Majoris"},
    {"CMi", "Canis Minor", "Canis Minoris"},
    {"Cap", "Capricornus", "Capricorni"},
    {"Car", "Carina", "Carinae"},
    {"Cas", "Cassiopeia", "Cassiopeiae"},
    {"Cen", "Centaurus", "Centauri"},
    {"Cep", "Cepheus", "Cephei"},
    {"Cet", "Cetus", "Ceti"},
    {"Cha", "Chamaeleon", "Chamaeleontis"},
    {"Cir", "Circinus", "Circini"},
    {"Col", "Columba", "Columbae"},
    {"Com", "Coma Berenices", "Comae Berenices"},
    {"CrA", "Corona Australis", "Coronae Australis"},
    {"CrB", "Corona Borealis", "Coronae Borealis"},
    {"Crv", "Corvus", "Corvi"},
    {"Crt", "Crater", "Crateris"},
    {"Cru", "Crux", "Crucis"},
    {"Cyg", "Cygnus", "Cygni"},
    {"Del", "Delphinus", "Delphini"},
    {"Dor", "Dorado", "Doradus"},
    {"Dra", "Draco", "Draconis"},
    {"Equ", "Equuleus", "Equulei"},
    {"Eri", "Eridanus", "Eridani"},
    {"For", "Fornax", "Fornacis"},
    {"Gem", "Gemini", "Geminorum"},
    {"Gru", "Grus", "Gruis"},
    {"Her", "Hercules", "Herculis"},
    {"Hor", "Horologium", "Horologii"},
    {"Hya", "Hydra", "Hydrae"},
    {"Hyi", "Hydrus", "Hydri"},
    {"Ind", "Indus", "Indi"},
    {"Lac", "Lacerta", "Lacertae"},
    {"Leo", "Leo", "Leonis"},
    {"LMi", "Leo Minor", "Leonis Minoris"},
    {"Lep", "Lepus", "Leporis"},
    {"Lib", "Libra", "Librae"},
    {"Lup", "Lupus", "Lupi"},
    {"Lyn", "Lynx", "Lyncis"},
    {"Lyr", "Lyra", "Lyrae"},
    {"Men", "Mensa", "Mensae"},
    {"Mic", "Microscopium", "Microscopii"},
    {"Mon", "Monoceros", "Monocerotis"},
    {"Mus", "Musca", "Muscae"},
    {"Nor", "Norma", "Normae"},
    {"Oct", "Octans", "Octantis"},
    {"Oph", "Ophiuchus", "Ophiuchi"},
    {"Ori", "Orion", "Orionis"},
    {"Pav", "Pavo", "Pavonis"},
    {"Peg", "Pegasus", "Pegasi"},
    {"Per", "Perseus", "Persei"},
    {"Phe", "Phoenix", "Phoenicis"},
    {"Pic", "Pictor", "Pictoris"},
    {"Psc", "Pisces", "Piscium"},
    {"PsA", "Piscis Austrinus", "Piscis Austrini"},
    {"Pup", "Puppis", "Puppis"},
    {"Pyx", "Pyxis", "Pyxidis"},
    {"Ret", "Reticulum", "Reticuli"},
    {"Sge", "Sagitta", "Sagittae"},
    {"Sgr", "Sagittarius", "Sagittarii"},
    {"Sco", "Scorpius", "Scorpii"},
    {"Scl", "Sculptor", "Sculptoris"},
    {"Sct", "Scutum", "Scuti"},
    {"Ser", "Serpens", "Serpentis"},
    {"Sex", "Sextans", "Sextantis"},
    {"Tau", "Taurus", "Tauri"},
    {"Tel", "Telescopium", "Telescopii"},
    {"Tri", "Triangulum", "Trianguli"},
    {"TrA", "Triangulum Australe", "Trianguli Australis"},
    {"Tuc", "Tucana", "Tucanae"},
    {"UMa", "Ursa Major", "Ursae Majoris"},
    {"UMi", "Ursa Minor", "Ursae Minoris"},
    {"Vel", "Vela", "Velorum"},
    {"Vir", "Virgo", "Virginis"},
    {"Vol", "Volans", "Volantis"},
    {"Vul", "Vulpecula", "Vulpeculae"}};

// The folded forms people type, made once.
struct FoldedForms {
    // Holds the Greek character itself as well as its spellings, since fold leaves Greek
    // characters in place. Letter numbers start at 1.
    std::vector<std::pair<std::string, int>> greek;  // form, letter number
    // Same order as the table; each entry holds abbreviation, name and genitive.
    std::array<std::array<std::string, 3>, kConstellations> constellations;

    FoldedForms() {
        for (int k = 0; k < kGreekLetters; ++k) {
            greek.emplace_back(kGreek[k].letter, k + 1);
            for (const char* const* form = kGreek[k].forms; *form; ++form)
                greek.emplace_back(*form, k + 1);
        }
        for (int k = 0; k < kConstellations; ++k) {
            const Constellation& c = kConstellationTable[k];
            // Folded with the same function as the names, so "Boötes" is held as "bootes" and
            // "Canis Major" as "canismajor".
            constellations[std::size_t(k)] = {fold(c.abbreviation), fold(c.name), fold(c.genitive)};
        }
    }
};

// Made once and never taken down: threads still at work when the program ends may read it.
const FoldedForms& folded() {
    // The language runs this initialisation once even when several threads arrive together.
    static const FoldedForms* const forms = new FoldedForms;
    return *forms;
}

// An empty start matches every text, so callers must deal with an empty remainder themselves where
// that is not wanted.
bool startsWith(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

// The constellation whose abbreviation, name or genitive is the folded text; 0 for none.
int wholeConstellation(std::string_view text) {
    // Only an exact match counts: "cma", "canismajor" and "canismajoris" all give 14, while
    // "canis" gives 0, as does empty text.
    const FoldedForms& forms = folded();
    for (int k = 0; k < kConstellations; ++k) {
        for (const std::string& form : forms.constellations[std::size_t(k)])
            if (form == text) return k + 1;
    }
    return 0;
}

// Up to two digits at `at` (the number of a letter shared by several stars, alp1 and alp2).
std::string_view letterDigits(std::string_view text, std::size_t at) {
    // A third digit is left in the remainder, where it keeps any constellation from matching. The
    // position may not exceed the length of the text, or substr throws.
    std::size_t n = 0;
    while (n < 2 && at + n < text.size() && isDigit(text[at + n])) ++n;
    return text.substr(at, n);
}

// Mark, letter and constellation come first, one byte each, then the digits as text: "alp1 Cen"
// gives the mark, 1, 19 and "1". In this order a key cut after the letter begins all stars of that
// letter, and one cut after the constellation begins those with and without digits, which
// queryRanges relies on.
std::string bayerKey(int letter, int constellationNumber, std::string_view digits) {
    std::string key;
    key += kBayerMark;
    key += char(letter);
    key += char(constellationNumber);
    key += digits;
    return key;
}

// The constellation goes before the number, the reverse of how it is written: "61 Cyg" gives the
// mark, 31 and "61". The digits are kept as written.
std::string flamsteedKey(int constellationNumber, std::string_view number) {
    std::string key;
    key += kFlamsteedMark;
    key += char(constellationNumber);
    key += number;
    return key;
}

// Takes the raw name, because folding has already removed the blanks.
bool hasBlank(std::string_view raw) { return raw.find(' ') != std::string_view::npos; }

// A stored designation by Bayer letter (alp CMa, alp1Cen, Alpha Centauri): the letter must be
// followed by a digit or the name hold a blank, so that a proper name that happens to begin
// with a letter's spelling and end in a constellation's (Chiara) stays a name.
std::string storedBayer(std::string_view raw, std::string_view f) {
    std::string best;
    // Every form is tried, because one that fits the beginning may leave a remainder that is no
    // constellation. "Alpha Centauri" fits "alp" too, but that leaves "hacentauri"; "alpha" leaves
    // "centauri", number 19.
    for (const auto& [form, letter] : folded().greek) {
        if (!startsWith(f, form)) continue;
        const std::string_view digits = letterDigits(f, form.size());
        if (digits.empty() && !hasBlank(raw)) continue;
        const int c = wholeConstellation(f.substr(form.size() + digits.size()));
        if (c) best = bayerKey(letter, c, digits);
    }
    return best;
}

// A stored Flamsteed designation (109 Vir, 61 Cygni).
std::string storedFlamsteed(std::string_view raw, std::string_view f) {
    // At most four digits are taken; a fifth stays in the remainder and no constellation matches.
    std::size_t n = 0;
    while (n < f.size() && n < 4 && isDigit(f[n])) ++n;
    // A bare number has no constellation, and without a blank the text is not taken for a
    // Flamsteed designation.
    if (n == 0 || n == f.size() || !hasBlank(raw)) return {};
    const int c = wholeConstellation(f.substr(n));
    return c ? flamsteedKey(c, f.substr(0, n)) : std::string();
}

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Empty text is not a number; this is what makes a release without its digit ("Gaia DR") fail
// below.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!isDigit(c)) return false;
    return true;
}

// "Gaia DR3 2947050466531873024", "Gaia EDR3 ...", "Gaia 4000000001": the source number.
std::string_view storedGaiaNumber(std::string_view raw) {
    // A cheap test that turns away most other names before they are split into words. The result
    // is a view into the raw name and lives no longer than that does.
    if (raw.size() < 6 || !asciiEqualNoCase(raw.substr(0, 5), "gaia ")) return {};
    std::string_view words[4];
    std::size_t count = 0;
    for (std::size_t at = 0; at < raw.size();) {
        while (at < raw.size() && raw[at] == ' ') ++at;
        std::size_t end = at;
        while (end < raw.size() && raw[end] != ' ') ++end;
        if (end > at) {
            // Stops before a fifth word would be written past the array.
            if (count == 4) return {};
            words[count++] = raw.substr(at, end - at);
        }
        at = end;
    }
    if (count < 2 || count > 3 || !asciiEqualNoCase(words[0], "gaia")) return {};
    if (count == 3) {
        const std::string_view release = words[1];
        std::size_t letters = 0;
        while (letters < release.size() && !isDigit(release[letters])) ++letters;
        // Splits "EDR3" into "EDR" and "3". The release is checked but not returned, so the same
        // number under DR2 and DR3 gives one key.
        const std::string_view tag = release.substr(0, letters);
        if (!(asciiEqualNoCase(tag, "dr") || asciiEqualNoCase(tag, "edr")) ||
            !allDigits(release.substr(letters)))
            return {};
    }
    return allDigits(words[count - 1]) ? words[count - 1] : std::string_view();
}

// Whether a folded text can begin with a Greek letter's spelling (a quick test before trying
// them all).
bool mayBeginWithLetter(std::string_view f) {
    // Marks the first byte of every form, counting Greek characters by their first UTF-8 byte. A
    // hit proves nothing (Sirius shares its s with sigma), but a miss rules out every form.
    static const std::array<bool, 256> first = [] {
        std::array<bool, 256> table{};
        for (const auto& [form, letter] : folded().greek)
            table[static_cast<unsigned char>(form[0])] = true;
        return table;
    }();
    return !f.empty() && first[static_cast<unsigned char>(f[0])];
}

// A position name after the IAU convention: J, digits, an optional fraction, a sign, digits.
bool isPositionName(std::string_view raw) {
    // Works on the raw name, so a blank anywhere refuses it. The sign may occur once and not
    // directly after the J: J0523-1403 passes, J-1403 does not.
    if (raw.size() < 6 || (raw[0] != 'J' && raw[0] != 'j')) return false;
    bool sign = false;
    for (std::size_t k = 1; k < raw.size(); ++k) {
        const char c = raw[k];
        if (c == '+' || c == '-') {
            if (sign || k == 1) return false;
            sign = true;
        } else if (!isDigit(c) && c != '.') {
            return false;
        }
    }
    return sign && isDigit(raw[1]);
}

// A catalogue's letters and a number: HIP 32349, HD 1234, GJ 699, HR 2491.
bool isCatalogueNumber(std::string_view raw) {
    // Counts up to seven letters so that a seventh can be noticed and refused. One blank may
    // follow, then a digit; what comes after that digit is not looked at, so "HD 1234B" passes.
    std::size_t k = 0;
    while (k < raw.size() && k < 7 &&
           ((raw[k] >= 'A' && raw[k] <= 'Z') || (raw[k] >= 'a' && raw[k] <= 'z')))
        ++k;
    if (k == 0 || k > 6) return false;
    if (k < raw.size() && raw[k] == ' ') ++k;
    return k < raw.size() && isDigit(raw[k]);
}

}  // namespace

// Numbers count from 1 and are not checked here: the 0 that stands for no constellation must not
// be passed in. The same holds for the two letter functions below.
const Constellation& constellation(int number) { return kConstellationTable[number - 1]; }
const char* greekLetter(int number) { return kGreek[number - 1].letter; }
// Relies on the spelt-out name being the first form of each entry.
const char* greekName(int number) { return kGreek[number - 1].forms[0]; }

// Tries the most specific reading first: Gaia number, Bayer letter, Flamsteed number, then the
// plain folded text. Thus "61 Cygni" gets the same key as "61 Cyg", while "Sirius" keeps "sirius"
// and counts as a proper name.
Key nameKey(std::string_view utf8) {
    // Blanks around a name are no part of it.
    while (!utf8.empty() && utf8.front() == ' ') utf8.remove_prefix(1);
    while (!utf8.empty() && utf8.back() == ' ') utf8.remove_suffix(1);
    Key key;
    // Gaia designations first: the largest lists hold nothing else.
    if (const std::string_view gaia = storedGaiaNumber(utf8); !gaia.empty()) {
        key.kind = NameKind::Designation;
        key.text = kGaiaMark;
        key.text += gaia;
        return key;
    }
    const std::string f = fold(utf8);
    // A name of blanks or punctuation alone folds to nothing and gives a key as it was
    // constructed.
    if (f.empty()) return key;
    key.kind = NameKind::Designation;
    if (std::string bayer = mayBeginWithLetter(f) ? storedBayer(utf8, f) : std::string();
        !bayer.empty()) {
        key.text = std::move(bayer);
    } else if (std::string flamsteed = storedFlamsteed(utf8, f); !flamsteed.empty()) {
        key.text = std::move(flamsteed);
    } else {
        key.text = f;
        // The position test must come first: J0523-1403 is also a letter followed by a digit and
        // would otherwise pass as a catalogue number. Both tests read the raw name, where the
        // blanks still show.
        key.kind = isPositionName(utf8)      ? NameKind::Position
                   : isCatalogueNumber(utf8) ? NameKind::Designation
                                             : NameKind::Proper;
    }
    return key;
}

// Takes a letter field such as "alp1" and a constellation field such as "CMa", and gives the key
// nameKey makes of "alp1 CMa". No blank is asked for, since the fields already separate the parts.
// An empty letter field or an unknown constellation gives an empty key.
std::string bayerFieldsKey(std::string_view greekUtf8, std::string_view constellationUtf8) {
    const std::string g = fold(greekUtf8);
    if (g.empty()) return {};
    const int c = wholeConstellation(fold(constellationUtf8));
    if (!c) return {};
    for (const auto& [form, letter] : folded().greek) {
        if (!startsWith(g, form)) continue;
        const std::string_view digits = letterDigits(g, form.size());
        // The form and its digits must use up the whole field: for "theta" the form "the" covers
        // three of five characters and is passed over in favour of the full name.
        if (form.size() + digits.size() == g.size()) return bayerKey(letter, c, digits);
    }
    return {};
}

// Collects every reading of an unfinished query, so one text can give several ranges. They are
// unsorted and may repeat: "alp" is a spelling of its own and also the beginning of "alpha", and
// both add the same range. Unlike stored names, a query needs no blank between letter or number
// and constellation.
std::vector<QueryRange> queryRanges(std::string_view utf8) {
    std::vector<QueryRange> ranges;
    const std::string f = fold(utf8);
    if (f.empty()) return ranges;
    ranges.push_back({f, Whole::IfEqual});
    const FoldedForms& forms = folded();

    // Constellations that the rest of the query names whole (all its stars of the letter are
    // whole matches) or begins to name.
    auto constellationsOf = [&forms](std::string_view rest, auto&& add) {
        // Reports each constellation at most once, as whole if any of its forms equals the text.
        // "leo" gives Leo as whole and Leo Minor as begun. The text must not be empty, or every
        // constellation would count as begun.
        for (int k = 0; k < kConstellations; ++k) {
            bool whole = false, begun = false;
            for (const std::string& form : forms.constellations[std::size_t(k)]) {
                if (form == rest) whole = true;
                if (startsWith(form, rest)) begun = true;
            }
            if (whole || begun) add(k + 1, whole);
        }
    };

    // A letter in any spelling, its digits, a constellation or the beginning of one.
    for (const auto& greekForm : forms.greek) {
        // Named, not bound: a lambda below takes the letter.
        const std::string& form = greekForm.first;
        const int letter = greekForm.second;
        if (!startsWith(f, form)) {
            // The letter's word still being typed (alph).
            if (startsWith(form, f) && form.size() > f.size())
                ranges.push_back({std::string{kBayerMark, char(letter)}, Whole::None});
            continue;
        }
        const std::string_view digits = letterDigits(f, form.size());
        const std::string_view rest = std::string_view(f).substr(form.size() + digits.size());
        if (rest.empty()) {
            if (digits.empty()) {
                // Letter alone: the key cut after the letter covers its stars in all
                // constellations.
                ranges.push_back({std::string{kBayerMark, char(letter)}, Whole::None});
            } else {
                // The digits stand behind the constellation in the key, so "alp1" has no single
                // beginning to search for and needs one range for each constellation.
                for (int c = 1; c <= kConstellations; ++c)
                    ranges.push_back({bayerKey(letter, c, digits), Whole::None});
            }
            continue;
        }
        // With its digit given, only the key of that digit is a whole match.
        constellationsOf(rest, [&](int c, bool whole) {
            // "alp Cen" has no digit and means alp1 and alp2 alike, so everything in the range is
            // a whole match; "alp1 Cen" means only the key equal to it.
            ranges.push_back({bayerKey(letter, c, digits), !whole           ? Whole::None
                                                           : digits.empty() ? Whole::All
                                                                            : Whole::IfEqual});
        });
    }

    // A Flamsteed number and a constellation (61 Cyg).
    std::size_t n = 0;
    while (n < f.size() && n < 4 && isDigit(f[n])) ++n;
    // A number alone is left to the Gaia reading below.
    if (n > 0 && n < f.size()) {
        constellationsOf(std::string_view(f).substr(n), [&](int c, bool whole) {
            ranges.push_back({flamsteedKey(c, std::string_view(f).substr(0, n)),
                              whole ? Whole::IfEqual : Whole::None});
        });
    }

    // A Gaia number, bare or with "Gaia" and its release (Gaia DR3 2947...).
    std::string_view number;
    bool gaia = false;
    // Bare digits may be the beginning of a source number typed without "Gaia".
    if (allDigits(f)) {
        number = f, gaia = true;
    } else if (startsWith(f, "gaia")) {
        std::string_view rest = std::string_view(f).substr(4);
        for (const std::string_view tag : {"edr", "dr"}) {
            if (startsWith(rest, tag)) {
                rest.remove_prefix(tag.size());
                // Folding has joined release and number, so exactly one character is taken for the
                // release: "Gaia DR3 2947" arrives as "gaiadr32947" and leaves "2947", matching
                // stored keys, which carry no release either.
                if (!rest.empty()) rest.remove_prefix(1);  // the release's digit
                break;
            }
            if (startsWith(tag, rest)) rest = {};  // the tag still being typed
        }
        // Anything else after "gaia", as in "gaiax", is no designation, and only the plain text
        // range from above remains.
        if (rest.empty() || allDigits(rest)) number = rest, gaia = true;
    } else if (f.size() >= 2 && startsWith("gaia", f)) {
        // "ga" and "gai" already offer the Gaia stars; a single "g" does not.
        gaia = true;
    }
    if (gaia) {
        std::string prefix{kGaiaMark};
        prefix += number;
        // Without a number the mark alone covers every Gaia key, and none of them is a whole
        // match.
        ranges.push_back({prefix, number.empty() ? Whole::None : Whole::IfEqual});
    }
    return ranges;
}

}  // namespace starnames
