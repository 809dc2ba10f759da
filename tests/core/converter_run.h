#pragma once

// Runs the built catalogue converter (starview_convert) as a separate process, for the tests
// of the converter and of the star lists it reads.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace converter_run {

struct RunResult {
    int exitCode = -1;
    std::string errors;
};

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs the converter in the current folder; its standard error goes to a file, its standard
// output where the caller says (the test's own output when empty).
inline RunResult runConverter(const std::vector<std::string>& args,
                              const std::string& standardOutput = "") {
    RunResult result;
#ifdef STARVIEW_CONVERTER
    std::string command = quoted(STARVIEW_CONVERTER);
    for (const std::string& arg : args) {
        command += ' ';
        command += quoted(arg);
    }
    command += " 2> converter-errors.txt";
    if (!standardOutput.empty()) command += " > " + quoted(standardOutput);
    const int status = std::system(command.c_str());
    result.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    result.errors = readFileBytes("converter-errors.txt");
#else
    (void)args;
    (void)standardOutput;
#endif
    return result;
}

#ifdef STARVIEW_CONVERTER
#define REQUIRE_CONVERTER() (void)0
#else
#define REQUIRE_CONVERTER() GTEST_SKIP() << "the converter is not built"
#endif

#define REQUIRE_SHARED_DATA()                                                                      \
    do {                                                                                           \
        REQUIRE_CONVERTER();                                                                       \
        if (!fs::exists(sharedDataPath("hipparcos-stars.dat")))                                    \
            GTEST_SKIP() << "shared catalogue missing: " << sharedDataPath("hipparcos-stars.dat"); \
    } while (false)

// Splits a file at CR LF; reports through the flag whether any line end was something else.
inline std::vector<std::string> splitCrLf(const std::string& bytes, bool& onlyCrLf) {
    std::vector<std::string> lines;
    onlyCrLf = true;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            onlyCrLf = false;  // last line without its line end
            lines.push_back(bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    for (const std::string& line : lines)
        if (line.find_first_of("\r\n") != std::string::npos) onlyCrLf = false;
    return lines;
}

}  // namespace converter_run
