#pragma once

// One whole run of the converter: the command line, the input list, the output catalogue and
// the messages, apart from the process, so that tests and the fuzz target run it in place.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "tools/star_sources.h"
#include "tools/table_reader.h"

struct ConverterOptions {
    std::string inputPath;
    std::string outputPath;  // empty: standard output
    std::optional<SourceFormat> from;
    std::optional<TableForm> fromTable;  // --from votable|fits|ecsv
    Filters filters;
    std::optional<long long> brightest;
    bool header = false;
};

// The usage lines, and the --help text after them.
extern const std::string_view ConverterUsage;
extern const std::string_view ConverterHelp;

// Parses the command line (argv[0] is the program); returns an error text, or an empty text on
// success.
std::string parseConverterOptions(int argc, const char* const* argv, ConverterOptions& options);

// Converts options.inputPath into options.outputPath; messages, the progress line and the
// summary go to `messages`. Returns the exit status: 0, or 2 after a message saying why.
int runConversion(const ConverterOptions& options, std::ostream& messages);
