#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The names people use for a star and the forms they type them in: Greek letters as letters,
// words or three-letter abbreviations, the 88 constellations by abbreviation, name or genitive,
// case, blanks and diacritics folded away. All texts are UTF-8.
namespace starnames {

// Lower case, Latin letters without their diacritics (ö -> o, ß -> ss), superscript and
// subscript digits as digits, full-width forms as ASCII, Greek letters as lower-case Greek
// (final sigma as sigma), every blank and punctuation mark dropped except a sign or a decimal
// point that stands before a digit (J064508.9-164258 keeps both). Other scripts are kept as
// they are. Bytes that are not UTF-8 are dropped.
std::string fold(std::string_view utf8);

bool isValidUtf8(std::string_view bytes);
// Latin-1 bytes as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

// What kind of name a key is, best first in the ranking.
enum class NameKind : std::uint8_t { Proper = 0, Designation = 1, Position = 2 };

// The 24 letters, numbered 1 to 24 (alpha to omega), and the 88 constellations, numbered 1 to
// 88 in the order of their abbreviations.
constexpr int kGreekLetters = 24;
constexpr int kConstellations = 88;
struct Constellation {
    const char* abbreviation;  // IAU, as written (CMa)
    const char* name;          // Canis Major
    const char* genitive;      // Canis Majoris
};
const Constellation& constellation(int number);
// The lower-case Greek letter (UTF-8) and the spelt-out name of letter number 1 to 24.
const char* greekLetter(int number);
const char* greekName(int number);

// Keys: the text an index sorts and a query's prefix is compared with. Designations by Bayer
// letter, by Flamsteed number and Gaia numbers get keys of their own form, so that every
// spelling of one finds the same key; the rest is the folded name.
//   Bayer:     kBayerMark, letter, constellation, the letter's digits (alp1Cen)
//   Flamsteed: kFlamsteedMark, constellation, number (109 Vir)
//   Gaia:      kGaiaMark, the source number (Gaia DR3 2947050466531873024)
constexpr char kBayerMark = '\x01';
constexpr char kFlamsteedMark = '\x02';
constexpr char kGaiaMark = '\x03';

struct Key {
    std::string text;
    NameKind kind = NameKind::Proper;
};

// The key of a stored name (Name1 or Name2, UTF-8), empty for a blank name.
Key nameKey(std::string_view utf8);
// The key of a Greek letter and constellation field pair (α1, Centaurus), empty when the two
// are not a letter and one of the 88 constellations.
std::string bayerFieldsKey(std::string_view greekUtf8, std::string_view constellationUtf8);

// One range of keys that a query matches: the keys that begin with `prefix`. Which of them
// match the whole name: the key equal to the prefix (a name typed out), every key (a letter and
// a whole constellation match every star of that letter, whatever its digit), or none (the
// constellation is only begun).
enum class Whole : std::uint8_t { IfEqual, All, None };
struct QueryRange {
    std::string prefix;
    Whole whole = Whole::IfEqual;
};
// Every reading of what was typed (a name, a designation with its letter spelt in any way, a
// Gaia number, ...). Empty for a query that folds to nothing.
std::vector<QueryRange> queryRanges(std::string_view utf8);

}  // namespace starnames
