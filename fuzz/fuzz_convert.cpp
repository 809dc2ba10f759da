// The whole converter on any bytes: the bytes after a 4-byte head are the star list, read as
// the Hipparcos-derived list, a HYG CSV, a Gaia CSV or with its kind recognised; the head
// chooses the kind and the options. STARVIEW_FUZZ_KIND=hipparcos|hyg|gaia|guessed fixes the
// kind for a run. Every written line must be one the viewer loads as a plain star:
//   CR LF after every line; 14 tab-separated fields; the index counting from 1; no "$" (only in
//   the --header line); no comma in any field; the number fields plain decimals (the distance
//   and subclass may be blank); no guide or marker keyword in the comment; and the viewer's
//   own cut, field reading and derivation accept it.
// A run that fails leaves no output and no temporary file; messages hold no control byte.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/entry_derivation.h"
#include "catalogue/loader.h"
#include "core/scene_state.h"
#include "fuzz_check.h"
#include "tools/conversion.h"

namespace {

namespace fs = std::filesystem;

fs::path folder;
int fixedKind = -1;  // -1: from the input's first byte

bool plainDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    if (whole.empty()) return false;
    for (char c : whole)
        if (c < '0' || c > '9') return false;
    if (point == std::string_view::npos) return true;
    const std::string_view decimals = text.substr(point + 1);
    if (decimals.empty()) return false;
    for (char c : decimals)
        if (c < '0' || c > '9') return false;
    return true;
}

std::vector<std::string_view> tabFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The viewer's load of one line: its cut at tabs, its field reading, its derivation.
bool viewerAccepts(std::string_view line) {
    static SceneState state = [] {
        SceneState made;
        setFixedNames(made);
        resetCoreParameters(made);
        made.ActivateLines_SumNumber = 1;
        InitARRWidth(made, 1);
        return made;
    }();
    std::array<std::string_view, 14> fields;
    const std::size_t used = cutAtTabs(line, fields);
    ARRtoTmpPARA(state, std::span(fields.data(), used));
    FUZZ_CHECK(!GuideStrExistsCHK(state, state.record.tmpComment), "a guide keyword: %.*s",
               int(line.size()), line.data());
    return deriveEntry(state, state.record, 0) == nullptr;
}

void checkOutput(const std::string& bytes, const ConverterOptions& options) {
    std::size_t start = 0;
    long long index = 0;
    bool first = true;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos, "the last line has no CR LF");
        const std::string_view line(bytes.data() + start, end - start);
        start = end + 2;
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos, "a line end inside");
        if (first && options.header) {
            first = false;
            FUZZ_CHECK(line.front() == '$', "the header line has no $");
            continue;
        }
        first = false;
        FUZZ_CHECK(line.find('$') == std::string_view::npos, "a $ in: %.*s", int(line.size()),
                   line.data());
        const std::vector<std::string_view> fields = tabFields(line);
        FUZZ_CHECK(fields.size() == 14, "%zu fields in: %.*s", fields.size(), int(line.size()),
                   line.data());
        FUZZ_CHECK(fields[0] == std::to_string(++index), "index %.*s where %lld belongs",
                   int(fields[0].size()), fields[0].data(), index);
        // The viewer turns every comma of the work file into a tab: a comma would cut a field.
        for (int k = 1; k <= 13; ++k)
            FUZZ_CHECK(fields[std::size_t(k)].find(',') == std::string_view::npos,
                       "a comma in field %d: %.*s", k, int(line.size()), line.data());
        for (int k : {5, 6, 7, 8, 9})
            FUZZ_CHECK(plainDecimal(fields[std::size_t(k)]), "field %d is no plain decimal: %.*s",
                       k, int(line.size()), line.data());
        for (int k : {11, 12})
            FUZZ_CHECK(fields[std::size_t(k)].empty() || plainDecimal(fields[std::size_t(k)]),
                       "field %d is no plain decimal: %.*s", k, int(line.size()), line.data());
        FUZZ_CHECK(viewerAccepts(line), "the viewer refuses: %.*s", int(line.size()), line.data());
    }
    if (options.brightest) FUZZ_CHECK(index <= *options.brightest, "more than --brightest");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One thread: the helper threads of a long list never start on inputs of this size.
    setenv("STARVIEW_THREADS", "1", 0);
    if (const char* kind = std::getenv("STARVIEW_FUZZ_KIND")) {
        const std::string_view name = kind;
        fixedKind = name == "hipparcos" ? 0 : name == "hyg" ? 1 : name == "gaia" ? 2 : 3;
    }
    std::string pattern =
        (fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string()) +
        "/fuzz-convert-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    folder = pattern;
    std::atexit([] { fs::remove_all(folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int kind = fixedKind >= 0 ? fixedKind : data[0] % 4;
    const std::uint8_t flags = data[1], count = data[2], value = data[3];
    const std::string list(reinterpret_cast<const char*>(data) + 4, size - 4);

    const fs::path input = folder / "list.txt", output = folder / "StarData.txt";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out << list;
    }
    std::error_code ignored;
    fs::remove(output, ignored);
    if (flags & 0x40) {
        // An earlier catalogue to be replaced.
        std::ofstream out(output, std::ios::binary);
        out << "1\tEarlier\r\n";
    }

    std::vector<std::string> args = {"starview_convert", "-o", output.string()};
    if (kind < 3)
        args.insert(args.end(), {"--from", kind == 0 ? "hipparcos" : kind == 1 ? "hyg" : "gaia"});
    if (flags & 0x01) args.push_back("--header");
    if (flags & 0x02) args.push_back("--require-parallax");
    if (flags & 0x04) args.insert(args.end(), {"--brightest", std::to_string(count % 8)});
    if (flags & 0x08) args.insert(args.end(), {"--max-mag", std::to_string(value / 16.0 - 2)});
    if (flags & 0x10) args.insert(args.end(), {"--max-distance", std::to_string(value * 10)});
    args.push_back(input.string());
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());

    ConverterOptions options;
    FUZZ_CHECK(parseConverterOptions(int(argv.size()), argv.data(), options).empty(),
               "the options were refused");
    std::ostringstream messages;
    const int status = runConversion(options, messages);
    FUZZ_CHECK(status == 0 || status == 2, "exit status %d", status);

    const std::string text = messages.str();
    for (unsigned char c : text)
        FUZZ_CHECK(c >= 0x20 || c == '\n', "control byte 0x%02x in the messages", c);
    FUZZ_CHECK(text.size() < 16384, "%zu bytes of messages", text.size());

    if (status == 0) {
        checkOutput(readAll(output), options);
    } else if (flags & 0x40) {
        FUZZ_CHECK(readAll(output) == "1\tEarlier\r\n", "a failed run changed the catalogue");
    } else {
        FUZZ_CHECK(!fs::exists(output), "a failed run left an output");
    }
    // Nothing but the list and the catalogue: no temporary file left behind.
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    FUZZ_CHECK(files <= 2, "%d files in the folder", files);
    return 0;
}
