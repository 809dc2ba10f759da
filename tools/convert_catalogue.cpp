// starview_convert: turns a star list into the viewer's 14-field catalogue line format,
// TAB-separated, CR LF line ends. It reads three kinds of list, chosen with --from or
// recognised from the first line:
//   hipparcos  the Hipparcos-derived list (fixed columns, as in hipparcos-stars.dat)
//   hyg        the HYG database CSV, with its header line
//   gaia       a Gaia archive query result CSV, with its header line
// and a HYG or Gaia table as VOTable, FITS binary table or ECSV (--from votable|fits|ecsv, or
// recognised from the first bytes), any of them also gzip'd (see tools/table_reader.h).
//
//   starview_convert [options] LIST     (LIST "-" is standard input)
//     --from FORMAT        hipparcos, hyg, gaia, votable, fits or ecsv instead of recognising it
//     --max-mag M          keep stars brighter than magnitude M (mag < M)
//     --require-parallax   drop stars without a usable parallax (no distance)
//     --max-distance LY    keep stars at most LY light years away (implies a known distance)
//     --brightest N        keep the N brightest of the remaining stars (ties: file order);
//                          the output stays in file order
//     --header             first line names the columns and holds a "$" so the viewer drops it
//     -o FILE              write to FILE instead of standard output
//     --help, --version    the options explained, or the version; nothing else is done
//
// The input is read in blocks and the output written as it goes, so memory does not grow with
// the list (with --brightest N it holds the N stars kept). A named output is written beside
// its target under a temporary name and renamed at the end (a link is followed, a device or
// FIFO written directly, the input itself refused). Standard error gets a progress line when
// the run takes longer than a second, and a summary at the end.
//
// Rows that cannot be read (a CSV row with too few columns or a broken quote, a line of the
// Hipparcos-derived list that does not fit its fixed columns, a non-number where a number
// belongs) are skipped, counted and the first few named with their line numbers; a list of
// which no row can be read gives no output. Rows the viewer could not show (a position outside
// the sky, values its derivation refuses) are left out and named the same way.
//
// Numbers are written with std::to_chars, so the output does not depend on the locale.

#include <iostream>
#include <string>
#include <string_view>

#include "tools/conversion.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << ConverterUsage << ConverterHelp << std::flush;
            return std::cout ? 0 : 1;
        }
        if (arg == "--version" || arg == "-v") {
            std::cout << "starview_convert " << STARVIEW_VERSION << '\n' << std::flush;
            return std::cout ? 0 : 1;
        }
        // The value of an option that takes one is not an option itself.
        if (arg == "--from" || arg == "--max-mag" || arg == "--max-distance" ||
            arg == "--brightest" || arg == "-o")
            ++i;
    }
    ConverterOptions options;
    if (std::string error = parseConverterOptions(argc, argv, options); !error.empty()) {
        std::cerr << "starview_convert: " << error << '\n' << ConverterUsage;
        return 2;
    }
    return runConversion(options, std::cerr);
}
