#pragma once

#include <QString>
#include <cstdio>

// starview3d --list-matches TEXT: the current folder's catalogue loaded as a start loads it
// (the same files written, the same messages, on standard error), and the stars that TEXT names
// printed best first, at most kListedMatches, one a line: the catalogue's line number, a tab,
// the names, a tab, the magnitude, a tab, the distance. Returns the exit status: 0 when stars
// match, 1 when none does, 2 when the catalogue cannot be loaded.
namespace matchlisting {

constexpr int kListedMatches = 20;

int listMatches(const QString& text, std::FILE* out, std::FILE* err);

}  // namespace matchlisting
