#pragma once

// The shared body of the table reader targets (fuzz_votable, fuzz_fits, fuzz_ecsv): the input
// is a whole file of that form (gzip'd too, when it starts so). The reader goes through every
// table and row: the tables count up, each row has one field for each column name, the rows count
// up from 1, and a damaged file ends the reading with a message; then the whole converter reads it
// with --from, ends with status 0 or 2, writes messages without control bytes, and leaves no output
// after a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tools/byte_stream.h"
#include "tools/conversion.h"
#include "tools/table_reader.h"

namespace fuzz_table {

// A folder of its own for the run, removed at the end (its path is never destroyed, so the
// removal at exit still has it).
inline const std::filesystem::path& folder() {
    static const std::filesystem::path* made = [] {
        std::string pattern = (std::filesystem::exists("/dev/shm")
                                   ? std::string("/dev/shm")
                                   : std::filesystem::temp_directory_path().string()) +
                              "/fuzz-table-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "no temporary folder");
        return new std::filesystem::path(pattern);
    }();
    static const bool removal = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*made, ignored);
        });
        return true;
    }();
    (void)removal;
    return *made;
}

inline void checkMessages(const std::string& text) {
    for (unsigned char c : text)
        FUZZ_CHECK(c >= 0x20 || c == '\n', "control byte 0x%02x in the messages: %s", c,
                   text.c_str());
    FUZZ_CHECK(text.size() < 16384, "%zu bytes of messages", text.size());
}

inline int run(TableForm form, const char* option, const std::uint8_t* data, std::size_t size) {
    setenv("STARVIEW_THREADS", "1", 0);
    const std::filesystem::path input = folder() / "list", output = folder() / "StarData.txt";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    {
        ByteStream stream;
        FUZZ_CHECK(!stream.open(input.string()), "the input does not open");
        const std::unique_ptr<TableReader> reader = makeTableReader(form, stream);
        std::vector<std::string_view> fields;
        std::string reason;
        int table = 0;
        while (reader->nextTable()) {
            // Tables count up; a FITS file's other extensions count among them.
            FUZZ_CHECK(reader->table() > table, "table %d after table %d", reader->table(), table);
            table = reader->table();
            const std::size_t columns = reader->names().size();
            std::uint64_t rows = 0;
            for (;;) {
                reason.clear();
                const TableReader::Row row = reader->next(fields, reason);
                if (row == TableReader::Row::End) break;
                FUZZ_CHECK(reader->row() == ++rows, "row %llu numbered %llu",
                           (unsigned long long)rows, (unsigned long long)reader->row());
                if (row == TableReader::Row::Unreadable) {
                    FUZZ_CHECK(!reason.empty(), "an unreadable row without a reason");
                    continue;
                }
                FUZZ_CHECK(fields.size() == columns, "%zu fields where %zu columns are named",
                           fields.size(), columns);
            }
            if (!reader->error().empty()) break;
        }
    }

    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    const char* argv[] = {"starview_convert", "--from",     option, "-o",
                          output.c_str(),     input.c_str()};
    ConverterOptions options;
    FUZZ_CHECK(parseConverterOptions(6, argv, options).empty(), "the options were refused");
    std::ostringstream messages;
    const int status = runConversion(options, messages);
    FUZZ_CHECK(status == 0 || status == 2, "exit status %d", status);
    checkMessages(messages.str());
    if (status != 0) FUZZ_CHECK(!std::filesystem::exists(output), "a failed run left an output");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        (void)entry;
        ++files;
    }
    FUZZ_CHECK(files <= 2, "%d files in the folder", files);
    return 0;
}

}  // namespace fuzz_table
