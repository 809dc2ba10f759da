// The converter's own help and version, which an installed copy is checked by.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/converter_run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace converter_run;

TEST(ConverterCommand, HelpExplainsEveryOptionAndEndsWithZero) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    // --help wins wherever it stands, even beside an input that does not exist.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"--max-mag", "4", "--help", "missing.dat"}}) {
        SCOPED_TRACE(args.front());
        const RunResult run = runConverter(args, "help.txt");
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        const std::string help = readFileBytes("help.txt");
        EXPECT_EQ(help.rfind("usage: starview_convert", 0), 0u) << help;
        for (const char* option :
             {"--from FORMAT", "--max-mag M", "--require-parallax", "--max-distance LY",
              "--brightest N", "--header", "-o FILE", "-h, --help", "-v, --version"})
            EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
        EXPECT_TRUE(run.errors.empty()) << run.errors;
    }
}

TEST(ConverterCommand, VersionNamesTheProgramAndTheProjectVersion) {
    REQUIRE_CONVERTER();
    TempFolder folder;
    for (const char* option : {"--version", "-v"}) {
        SCOPED_TRACE(option);
        const RunResult run = runConverter({option}, "version.txt");
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(readFileBytes("version.txt"),
                  std::string("starview_convert ") + STARVIEW_VERSION + "\n");
    }
    // A value that looks like the option is still a value: here the output file's name.
    writeFileBytes("empty.dat", "");
    const RunResult asValue = runConverter({"-o", "--version", "empty.dat"});
    EXPECT_NE(asValue.exitCode, 0);
    EXPECT_NE(asValue.errors.find("empty"), std::string::npos) << asValue.errors;
}

}  // namespace
