/*
 * Gives tests a scratch folder that is current while its object lives, whole-file reading and
 * writing, the loader's tab cut as strings, and paths below folders named by macros. TempFolder
 * notes the old current folder before it moves, and goes back there before it deletes its own.
 */
#include "test_support.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "catalogue/loader.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::random_device rd;
    previous_ = fs::current_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() /
            ("starview-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        // A folder that is already there gives false, and the next attempt draws a new random
        // number; other errors throw.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
    fs::current_path(path_);
}

TempFolder::~TempFolder() {
    // Every step of the clean-up reports to `ec`, since an exception leaving a destructor would
    // end the program.
    std::error_code ec;
    fs::current_path(previous_, ec);
    // Give back write permission that a test may have taken away, then remove everything.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator lists what is below path_, not path_ itself.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> splitTabs(const std::string& line) {
    // The loader's cut, with room for every field of the line.
    std::vector<std::string_view> cut(std::size_t(std::count(line.begin(), line.end(), '\t')) + 1);
    cut.resize(cutAtTabs(line, cut));
    // The views point into `line`; copying them into strings lets the result outlive it.
    return {cut.begin(), cut.end()};
}

fs::path testDataPath(const std::string& name) { return fs::path(STARVIEW_TEST_DATA) / name; }

fs::path sharedDataPath(const std::string& name) { return fs::path(STARVIEW_SHARED_DATA) / name; }

fs::path sourcePath(const std::string& name) { return fs::path(STARVIEW_SOURCE_DIR) / name; }
