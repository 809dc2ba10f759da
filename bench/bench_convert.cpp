// The catalogue converter on a Gaia-style query result of 1,000,000 rows, generated here in a
// temporary folder (never kept) as CSV, VOTable BINARY2 and FITS binary table: input megabytes
// per second, the time against the CSV's, and the converter's peak memory against a list of a
// tenth the size, which shows that memory does not grow with the input.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

// Passed to posix_spawn below, which takes the environment as an argument, so the converter runs
// with the benchmark's own. POSIX leaves the declaration to the program.
extern char** environ;

namespace fs = std::filesystem;
using bench_scene::median;
using bench_scene::now;

namespace {

// Set once at the start of main, which also makes it the current folder. The bare file names used
// everywhere else therefore resolve inside it.
fs::path workFolder;

// One row of the generated query: the values a CSV export and the binary forms both hold.
struct GaiaRow {
    // Drawn from 4e18 up to just under 5e18: 19 digits in every row, and below the signed 64-bit
    // limit of about 9.2e18, so the cast in appendBinaryRow keeps the value.
    unsigned long long id;
    double ra, dec, parallax;  // parallax NaN: unknown
    // The float type matters to both kinds of writer: shortest picks the 32-bit text for it, and
    // putBig writes four bytes instead of eight.
    float parallaxError, pmra, pmdec, g, bpRp;
};

// A Gaia archive result with the columns people ask for, a few of them blank or negative as
// in real results: about 1 in 12 rows without parallax, 1 in 6 with a negative one. The
// 32-bit columns are rounded to the float they are in the archive.
std::vector<GaiaRow> gaiaStyleRows(int rows) {
    std::vector<GaiaRow> out;
    out.reserve(std::size_t(rows));
    // A fixed seed gives the same list at each run on one standard library. Adding, dropping or
    // reordering a draw below changes all the values that follow it.
    std::mt19937_64 random(20260101);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < rows; ++k) {
        GaiaRow row;
        row.id = 4000000000000000000ull + random() % 1000000000000000000ull;
        row.ra = unit(random) * 360;
        // The arcsine of an even draw over -1 to 1 spreads the stars evenly over the sphere
        // instead of crowding the poles; the factor turns radians into degrees. A draw of 0.75
        // gives asin(0.5), a declination of 30.
        row.dec = std::asin(unit(random) * 2 - 1) * 57.29577951308232;
        // The square root favours the faint end of the range 6 to 21, as real counts do: a draw of
        // 0.25 already gives 13.5, so three quarters of the stars are fainter than that.
        row.g = float(6 + 15 * std::sqrt(unit(random)));
        row.bpRp = float(-0.3 + 3.5 * unit(random));
        const double draw = unit(random);
        // Known values run from -0.7 to 3.3 in steps of 0.0001 and are negative when their own
        // draw is below 0.175, which over 11 of 12 rows is about 0.16 of the list. A row without
        // parallax skips that second draw, so rows use differing numbers of draws.
        row.parallax = draw > 1.0 / 12 ? std::round((4 * unit(random) - 0.7) * 1e4) / 1e4 : NAN;
        row.parallaxError = float(0.02 + 0.3 * unit(random));
        row.pmra = float(20 * unit(random) - 10);
        row.pmdec = float(20 * unit(random) - 10);
        out.push_back(row);
    }
    return out;
}

// Keep this a template: a float widened to double would print its rounding error, 0.1f as
// 0.10000000149011612 instead of 0.1. The longest double takes 24 characters, so the 32-byte
// buffer suffices and the error code needs no look.
template <typename T>
std::string shortest(T value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void writeCsv(const std::string& name, const std::vector<GaiaRow>& rows) {
    std::FILE* out = std::fopen(name.c_str(), "wb");
    std::fputs(
        "solution_id,designation,source_id,ra,dec,parallax,parallax_error,pmra,pmdec,"
        "phot_g_mean_mag,bp_rp\n",
        out);
    for (const GaiaRow& row : rows) {
        // As an export writes them: each number the shortest text that reads back as it.
        const std::string parallax = std::isnan(row.parallax) ? "" : shortest(row.parallax);
        // These arguments follow the header line above, which lists the same eleven columns as
        // ColumnNames. An unknown parallax leaves its field empty between two commas.
        std::fprintf(out, "1636148068921376768,Gaia DR3 %llu,%llu,%s,%s,%s,%s,%s,%s,%s,%s\n",
                     row.id, row.id, shortest(row.ra).c_str(), shortest(row.dec).c_str(),
                     parallax.c_str(), shortest(row.parallaxError).c_str(),
                     shortest(row.pmra).c_str(), shortest(row.pmdec).c_str(),
                     shortest(row.g).c_str(), shortest(row.bpRp).c_str());
    }
    std::fclose(out);
}

// Appends the value with its highest byte first, the order VOTable and FITS both prescribe. It
// reverses the bytes in memory and so relies on a little-endian host: the 32-bit number 28 becomes
// 00 00 00 1C.
template <typename T>
void putBig(std::string& out, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (std::size_t k = sizeof(T); k-- > 0;) out += char(bytes[k]);
}

// The binary row both forms share: solution_id, designation (28 bytes), source_id, ra, dec,
// parallax, then the five 32-bit columns.
void appendBinaryRow(std::string& out, const GaiaRow& row, bool lengthPrefix) {
    putBig(out, 1636148068921376768ll);
    char designation[40];
    std::snprintf(designation, sizeof designation, "Gaia DR3 %llu", row.id);
    std::string text = designation;
    // "Gaia DR3 " and a 19-digit id make exactly 28 characters, the width that the FITS form "28A"
    // declares. A shorter text would be filled with blanks there, since each FITS row must have
    // the same size.
    text.resize(28, lengthPrefix ? '\0' : ' ');
    if (lengthPrefix) {
        // A variable-length VOTable field holds its element count in four bytes and then just that
        // many characters, so any filling is cut off before the count is written.
        text.resize(std::strlen(designation));
        putBig(out, std::uint32_t(text.size()));
    }
    out += text;
    putBig(out, (long long)row.id);
    // An unknown parallax goes out as the bytes of a NaN, so the field keeps its eight bytes and
    // the columns after it stay in place.
    for (double value : {row.ra, row.dec, row.parallax}) putBig(out, value);
    for (float value : {row.parallaxError, row.pmra, row.pmdec, row.g, row.bpRp})
        putBig(out, value);
}

// The order is shared by position: the type tables in the writers, the FITS forms and the bytes of
// appendBinaryRow all follow it, and the loops over it count to 11. A new column has to be added
// in all of them.
const char* const ColumnNames[] = {"solution_id", "designation",     "source_id",      "ra",
                                   "dec",         "parallax",        "parallax_error", "pmra",
                                   "pmdec",       "phot_g_mean_mag", "bp_rp"};

void writeBinary2(const std::string& name, const std::vector<GaiaRow>& rows) {
    std::FILE* out = std::fopen(name.c_str(), "wb");
    std::fputs(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VOTABLE version=\"1.4\">\n"
        "<RESOURCE type=\"results\"><TABLE>\n",
        out);
    const char* types[] = {"long",  "char",  "long",  "double", "double", "double",
                           "float", "float", "float", "float",  "float"};
    // The designation alone is declared with a variable size, which matches the count that
    // appendBinaryRow puts before it when lengthPrefix is true.
    for (int k = 0; k < 11; ++k)
        std::fprintf(out, "<FIELD name=\"%s\" datatype=\"%s\"%s/>\n", ColumnNames[k], types[k],
                     k == 1 ? " arraysize=\"*\"" : "");
    std::fputs("<DATA><BINARY2><STREAM encoding=\"base64\">\n", out);
    static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data, text;
    // Turns the collected bytes into base64 lines of 76 characters, 57 bytes each. Until the last
    // call only whole lines are taken, and as 57 divides by 3 no padding can land in mid-stream:
    // of 100 bytes 57 are written and 43 wait for the next call.
    auto encode = [&](bool last) {
        const std::size_t whole = last ? data.size() : data.size() / 57 * 57;
        for (std::size_t i = 0; i < whole; i += 3) {
            // The step through uint8_t keeps a byte of 0x80 or more from being sign-extended over
            // the other bits of the group.
            std::uint32_t group = std::uint32_t(std::uint8_t(data[i])) << 16;
            if (i + 1 < whole) group |= std::uint32_t(std::uint8_t(data[i + 1])) << 8;
            if (i + 2 < whole) group |= std::uint8_t(data[i + 2]);
            text += letters[(group >> 18) & 63];
            text += letters[(group >> 12) & 63];
            // Padding arises only in the last call, when its length does not divide by 3: one
            // leftover byte gives two letters and "==", two give three letters and "=".
            text += i + 1 < whole ? letters[(group >> 6) & 63] : '=';
            text += i + 2 < whole ? letters[group & 63] : '=';
            // The group starting at offset 54 is the 19th and last of its line.
            if (i % 57 == 54) text += '\n';
        }
        data.erase(0, whole);
        std::fwrite(text.data(), 1, text.size(), out);
        text.clear();
    };
    for (const GaiaRow& row : rows) {
        // The null flags: parallax is the sixth column.
        data += char(0);
        data += char(std::isnan(row.parallax) ? 0x04 : 0);
        appendBinaryRow(data, row, true);
        // Writing out past 64 KiB keeps the buffer small whatever the number of rows. What encode
        // leaves is less than one line.
        if (data.size() > 1 << 16) encode(false);
    }
    // Needed even after a flush in the loop, for the bytes that did not fill a line.
    encode(true);
    std::fputs("\n</STREAM></BINARY2></DATA></TABLE></RESOURCE></VOTABLE>\n", out);
    std::fclose(out);
}

// The text forms: VOTable TABLEDATA and ECSV, their numbers written as in the CSV.
void writeText(const std::string& name, const std::vector<GaiaRow>& rows, bool votable) {
    std::FILE* out = std::fopen(name.c_str(), "wb");
    const char* types[] = {"long",  "char",  "long",  "double", "double", "double",
                           "float", "float", "float", "float",  "float"};
    // The same columns as in types, under ECSV's own type names.
    const char* ecsvTypes[] = {"int64",   "string",  "int64",   "float64", "float64", "float64",
                               "float32", "float32", "float32", "float32", "float32"};
    if (votable) {
        std::fputs(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VOTABLE version=\"1.4\">\n"
            "<RESOURCE type=\"results\"><TABLE>\n",
            out);
        for (int k = 0; k < 11; ++k)
            std::fprintf(out, "<FIELD name=\"%s\" datatype=\"%s\"%s/>\n", ColumnNames[k], types[k],
                         k == 1 ? " arraysize=\"*\"" : "");
        std::fputs("<DATA><TABLEDATA>\n", out);
    } else {
        std::fputs("# %ECSV 1.0\n# ---\n# datatype:\n", out);
        for (int k = 0; k < 11; ++k)
            std::fprintf(out, "# - {name: %s, datatype: %s}\n", ColumnNames[k], ecsvTypes[k]);
        std::fputs("# schema: astropy-2.0\n", out);
        for (int k = 0; k < 11; ++k) std::fprintf(out, k ? " %s" : "%s", ColumnNames[k]);
        std::fputs("\n", out);
    }
    for (const GaiaRow& row : rows) {
        const std::string parallax = std::isnan(row.parallax) ? "" : shortest(row.parallax);
        const std::string values[] = {
            "1636148068921376768",       "Gaia DR3 " + std::to_string(row.id),
            std::to_string(row.id),      shortest(row.ra),
            shortest(row.dec),           parallax,
            shortest(row.parallaxError), shortest(row.pmra),
            shortest(row.pmdec),         shortest(row.g),
            shortest(row.bpRp)};
        std::string line = votable ? "<TR>" : "";
        for (int k = 0; k < 11; ++k) {
            if (votable) {
                line += "<TD>" + values[k] + "</TD>";
            } else {
                if (k) line += ' ';
                // Blanks separate ECSV fields, so the designation, which contains blanks, needs
                // quotes. An empty parallax is written as "" because otherwise the field would
                // vanish and the later ones would move one column left.
                line += k == 1 || values[k].empty() ? "\"" + values[k] + "\"" : values[k];
            }
        }
        line += votable ? "</TR>\n" : "\n";
        std::fwrite(line.data(), 1, line.size(), out);
    }
    if (votable) std::fputs("</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n", out);
    std::fclose(out);
}

void writeFits(const std::string& name, const std::vector<GaiaRow>& rows) {
    std::string header;
    // A FITS header is a run of 80-character records without line ends, so each text is filled
    // with blanks to that width. A longer text would be cut.
    auto card = [&header](const std::string& text) {
        std::string line = text;
        line.resize(80, ' ');
        header += line;
    };
    // FITS files are built of 2880-byte blocks. The five cards of the first header, 400 bytes,
    // grow to 2880; a text that already ends on a block boundary stays as it is.
    auto pad = [](std::string& text, char with) {
        text.resize((text.size() + 2879) / 2880 * 2880, with);
    };
    // The primary header announces no data of its own; the table follows as an extension, which is
    // where FITS keeps binary tables.
    card("SIMPLE  =                    T");
    card("BITPIX  =                    8");
    card("NAXIS   =                    0");
    card("EXTEND  =                    T");
    card("END");
    pad(header, ' ');
    const char* forms[] = {"K", "28A", "K", "D", "D", "D", "E", "E", "E", "E", "E"};
    char text[81];
    card("XTENSION= 'BINTABLE'");
    card("BITPIX  =                    8");
    card("NAXIS   =                    2");
    // The bytes of one row from appendBinaryRow without the length prefix: 8 + 28 + 8 for the ids
    // and designation, 3 * 8 for the doubles and 5 * 4 for the floats.
    card("NAXIS1  =                   88");
    std::snprintf(text, sizeof text, "NAXIS2  = %20zu", rows.size());
    card(text);
    card("PCOUNT  =                    0");
    card("GCOUNT  =                    1");
    card("TFIELDS =                   11");
    for (int k = 0; k < 11; ++k) {
        std::snprintf(text, sizeof text, "TTYPE%-3d= '%s'", k + 1, ColumnNames[k]);
        card(text);
        std::snprintf(text, sizeof text, "TFORM%-3d= '%s'", k + 1, forms[k]);
        card(text);
    }
    card("END");
    pad(header, ' ');
    std::FILE* out = std::fopen(name.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), out);
    std::string data;
    std::size_t written = 0;
    for (const GaiaRow& row : rows) {
        appendBinaryRow(data, row, false);
        if (data.size() > 1 << 16) {
            written += data.size();
            std::fwrite(data.data(), 1, data.size(), out);
            data.clear();
        }
    }
    written += data.size();
    // The total written decides the filling, not this last piece. For 1,000,000 rows it is
    // 88,000,000 bytes, 1600 past a block boundary, so 1280 zeros follow; the outer remainder
    // gives none when the data ends on a boundary.
    data.resize(data.size() + (2880 - written % 2880) % 2880, '\0');
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
}

// Compared block by block: holding the files would count in the peak memory of the converters
// started after.
bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> one(1 << 16), two(1 << 16);
    while (first && second) {
        first.read(one.data(), std::streamsize(one.size()));
        second.read(two.data(), std::streamsize(two.size()));
        // The last block is usually short, so the counts are compared first, and then only the
        // bytes just read: the rest of each buffer is left from the block before.
        if (first.gcount() != second.gcount() ||
            !std::equal(one.begin(), one.begin() + first.gcount(), two.begin()))
            return false;
    }
    // A file that could not be opened has not reached its end, so the answer is false and not a
    // match of two empty files.
    return first.eof() && second.eof();
}

// The defaults are the result of a converter that could not be started.
struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMegabytes = 0;
};

// Runs the converter once and waits for it. The time covers the whole process, its start included,
// and a nonzero exit or a signal leaves ok false.
Run convert(const std::string& input, const std::string& output) {
    std::string converter = STARVIEW_CONVERTER;
    std::string o = "-o", in = input, out = output;
    // posix_spawn wants writable character pointers, hence the local strings, which must outlive
    // the call.
    char* argv[] = {converter.data(), o.data(), out.data(), in.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error goes to a file in the current folder that is emptied at each run, so it holds
    // the messages of the latest conversion only.
    posix_spawn_file_actions_addopen(&actions, 2, "converter-errors.txt",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run run;
    const double t0 = now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child; getrusage for all children would give the
        // largest peak so far. Linux counts ru_maxrss in kilobytes.
        wait4(pid, &status, 0, &usage);
        run.seconds = now() - t0;
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

constexpr int Rows = 1000000;

// The same query in each form the converter reads, its file, and what the runs gave.
struct Form {
    const char* name;
    const char* file;
    const char* small;
    std::vector<double> seconds;
    // The file size is set in main before the benchmarks run; the peaks are the highest seen over
    // the runs, not medians.
    double bytes = 0, peakLarge = 0, peakSmall = 0;
};
Form forms[] = {
    {"Gaia-style CSV", "gaia.csv", "gaia-small.csv", {}},
    {"VOTable BINARY2", "gaia.vot", "gaia-small.vot", {}},
    {"FITS binary table", "gaia.fits", "gaia-small.fits", {}},
    {"gzip'd VOTable BINARY2", "gaia.vot.gz", "gaia-small.vot.gz", {}},
    {"VOTable TABLEDATA", "gaia-tabledata.vot", "gaia-small-tabledata.vot", {}},
    {"ECSV", "gaia.ecsv", "gaia-small.ecsv", {}},
};

void BM_Convert(benchmark::State& st, Form* form) {
    for (auto _ : st) {
        const Run run = convert(form->file, "StarData.txt");
        if (!run.ok) st.SkipWithError("the conversion failed, see converter-errors.txt");
        st.SetIterationTime(run.seconds);
        form->seconds.push_back(run.seconds);
        form->peakLarge = std::max(form->peakLarge, run.peakMegabytes);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(form->bytes));
    st.counters["rows"] = Rows;
}

}  // namespace

int main(int argc, char** argv) {
    // STARVIEW_BENCH_FOLDER=path keeps the generated lists there, for runs by hand.
    const char* keep = std::getenv("STARVIEW_BENCH_FOLDER");
    workFolder =
        keep ? fs::path(keep)
             : fs::temp_directory_path() / ("starview-bench-convert-" + std::to_string(getpid()));
    fs::create_directories(workFolder);
    fs::current_path(workFolder);
    // Written by a child process: the rows held meanwhile would otherwise count in the peak
    // memory of the converters started from this one.
    if (const pid_t writer = fork(); writer == 0) {
        const std::vector<GaiaRow> rows = gaiaStyleRows(Rows);
        writeCsv("gaia.csv", rows);
        writeBinary2("gaia.vot", rows);
        writeFits("gaia.fits", rows);
        // The first tenth of the same rows, so the two lists differ in length and not in kind.
        const std::vector<GaiaRow> small(rows.begin(), rows.begin() + Rows / 10);
        writeCsv("gaia-small.csv", small);
        writeBinary2("gaia-small.vot", small);
        writeFits("gaia-small.fits", small);
        writeText("gaia-tabledata.vot", rows, true);
        writeText("gaia-small-tabledata.vot", small, true);
        writeText("gaia.ecsv", rows, false);
        writeText("gaia-small.ecsv", small, false);
        // gzip itself, as a download comes.
        const int packed = std::system("gzip -k -f gaia.vot gaia-small.vot");
        // Leaves without the exit handlers and stream buffers copied from the parent. The lists
        // are complete by then, as each writer closes its file.
        std::_Exit(packed == 0 ? 0 : 1);
    } else {
        int status = 0;
        waitpid(writer, &status, 0);
    }
    // The forms run in turn, so a busy spell of the machine falls on all of them alike.
    for (Form& form : forms) {
        // Must come after the wait for the writer: file_size throws when the file is not there.
        form.bytes = double(fs::file_size(form.file));
        benchmark::RegisterBenchmark(
            (std::string("Convert/") + form.name + "/1000000 rows").c_str(), BM_Convert, &form)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(&form - forms < 3 ? 5 : 3)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double csvTime = median(forms[0].seconds);
    // One table, one result: each form's lines are the CSV's.
    convert(forms[0].file, "FromCsv.txt");
    for (Form& form : forms) {
        for (int k = 0; k < 3; ++k)
            form.peakSmall =
                std::max(form.peakSmall, convert(form.small, "Small.txt").peakMegabytes);
        const double time = median(form.seconds);
        // A form left out by a benchmark filter has no time to report.
        if (time <= 0) continue;
        std::printf(
            "convert %s, %d rows (%.1f MB): %.1f ms median, %.0f MB/s of input, %.2fx the CSV's "
            "time; converter peak memory %.1f MB (%.1f MB on %d rows)\n",
            form.name, Rows, form.bytes / 1e6, time * 1e3, form.bytes / 1e6 / time,
            csvTime > 0 ? time / csvTime : 0, form.peakLarge, form.peakSmall, Rows / 10);
        if (&form != &forms[0]) {
            convert(form.file, "FromForm.txt");
            std::printf("convert %s: %s lines as the CSV's\n", form.name,
                        sameFiles("FromForm.txt", "FromCsv.txt") ? "the same" : "NOT THE SAME");
        }
    }
    std::error_code ec;
    // Steps out of the folder before it is removed. With the error code given, a failure here does
    // not throw and the exit code stays 0.
    fs::current_path(fs::temp_directory_path(), ec);
    if (!keep) fs::remove_all(workFolder, ec);
    return 0;
}
