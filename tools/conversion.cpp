#include "tools/conversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue/number_text.h"
#include "core/output_file.h"
#include "core/scene_state.h"
#include "core/thread_pool.h"
#include "tools/byte_stream.h"
#include "tools/csv_line.h"
#include "tools/line_reader.h"
#include "tools/star_text.h"
#include "tools/viewer_check.h"

const std::string_view ConverterUsage =
    "usage: starview_convert [--from hipparcos|hyg|gaia|votable|fits|ecsv] [--max-mag M]\n"
    "                        [--require-parallax] [--max-distance LY] [--brightest N] [--header]\n"
    "                        [-o FILE] LIST\n";

const std::string_view ConverterHelp =
    "\n"
    "Converts a star list (the Hipparcos-derived list, a HYG database CSV or a Gaia archive CSV,\n"
    "or a HYG or Gaia table as VOTable, FITS binary table or ECSV, any of them also gzip'd) into\n"
    "the viewer's catalogue format. LIST \"-\" reads standard input.\n"
    "\n"
    "options:\n"
    "  --from FORMAT       read LIST as hipparcos, hyg, gaia, votable, fits or ecsv instead of\n"
    "                      recognising it from its first bytes\n"
    "  --max-mag M         keep stars brighter than magnitude M\n"
    "  --require-parallax  leave out stars without a distance\n"
    "  --max-distance LY   keep stars with a known distance of at most LY light years\n"
    "  --brightest N       keep the N brightest stars (ties in file order); the output stays in\n"
    "                      file order\n"
    "  --header            write a first line naming the columns (with a \"$\", so the viewer\n"
    "                      skips it)\n"
    "  -o FILE             write FILE instead of standard output; it is replaced only when the\n"
    "                      whole output is written\n"
    "  -h, --help          show this help and exit\n"
    "  -v, --version       show the version and exit\n";

namespace {

// The viewer's own guide points, loaded with every catalogue: 96 on each of two circles.
constexpr long long GuideLines = 2 * 96;
// Marker lines the size hint leaves room for (the bundled marker file has 3).
constexpr long long MarkerRoom = 1000;
// Rows named one by one for each reason; the rest are only counted.
constexpr int NamedRows = 5;
// Stars checked against the viewer's derivation together.
constexpr std::size_t CheckBatch = 4096;

std::string parseOption(int& i, int argc, const char* const* argv, ConverterOptions& options) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
        if (i + 1 >= argc) return std::nullopt;
        return std::string_view(argv[++i]);
    };
    if (arg == "--max-mag" || arg == "--max-distance") {
        auto text = value();
        if (!text) return std::string(arg) + " needs a number";
        double number = 0;
        if (const star_text::NumberError error = star_text::readNumber(*text, number);
            error != star_text::NumberError::None)
            return std::string(arg) +
                   (error == star_text::NumberError::OutOfRange ? ": out of range: "
                                                                : ": not a number: ") +
                   std::string(*text);
        (arg == "--max-mag" ? options.filters.maxMagnitude : options.filters.maxDistance) = number;
    } else if (arg == "--brightest") {
        auto text = value();
        if (!text) return "--brightest needs a count";
        long long count = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), count);
        if (ec != std::errc() || end != text->data() + text->size() || count < 0)
            return "--brightest: not a count of stars: " + std::string(*text);
        options.brightest = count;
    } else if (arg == "--from") {
        auto text = value();
        if (!text) return "--from needs a format: hipparcos, hyg, gaia, votable, fits or ecsv";
        options.from = formatFromOption(*text);
        options.fromTable.reset();
        if (*text == "votable") options.fromTable = TableForm::VOTable;
        if (*text == "fits") options.fromTable = TableForm::Fits;
        if (*text == "ecsv") options.fromTable = TableForm::Ecsv;
        if (!options.from && !options.fromTable)
            return "--from: not a format: " + std::string(*text) +
                   " (hipparcos, hyg, gaia, votable, fits, ecsv)";
    } else if (arg == "--require-parallax") {
        options.filters.requireParallax = true;
    } else if (arg == "--header") {
        options.header = true;
    } else if (arg == "-o") {
        auto text = value();
        if (!text || text->empty()) return "-o needs a file name";
        options.outputPath = std::string(*text);
    } else if (arg.size() > 1 && arg.front() == '-') {
        return "unknown option: " + std::string(arg);
    } else {
        if (!options.inputPath.empty()) return "more than one input file given";
        options.inputPath = std::string(arg);
    }
    return {};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A star kept for --brightest: the one that sorts last is the first to go.
struct Candidate {
    double magnitude;
    unsigned long long order;
    std::string line;
    bool operator<(const Candidate& other) const {
        if (magnitude != other.magnitude) return magnitude < other.magnitude;
        return order < other.order;
    }
};

// True when the open file and the named one (links followed) are one regular file.
bool sameRegularFile(int fd, const std::string& path) {
    struct stat open {
    }, named{};
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) return false;
    const int result = path.empty() ? ::fstat(1, &named) : ::stat(path.c_str(), &named);
    return result == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

class Conversion {
public:
    Conversion(const ConverterOptions& options, ByteStream& stream, LineReader& input,
               TableReader* table, OutputFile& output, std::ostream& messages)
        : options_(options),
          stream_(stream),
          input_(input),
          table_(table),
          output_(output),
          messages_(messages) {
        progressOnTerminal_ = &messages == &std::cerr && ::isatty(2) == 1;
        // STARVIEW_THREADS=1 keeps the whole run on this thread.
        checkThreads_ = std::clamp(configuredThreadCount() - 1, 0, int(batches_.size()) - 1);
    }

    int run();

private:
    int fatal(const std::string& message) {
        endProgressLine();
        output_.discard();
        messages_ << "starview_convert: " << message << '\n';
        return 2;
    }
    // A line of a text list, a row of a table.
    std::string where(std::uint64_t line) const {
        if (table_) return options_.inputPath + ": " + table_->place(line);
        return options_.inputPath + ":" + std::to_string(line);
    }
    std::string where() const {
        if (table_) return options_.inputPath + ": " + table_->here();
        return where(input_.lineNumber());
    }
    std::uint64_t placeNumber() const { return table_ ? table_->row() : input_.lineNumber(); }
    std::string lineLimitText() const {
        const std::size_t limit = input_.lineLimit();
        return limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MB"
                                      : countText(limit) + " bytes";
    }
    void take(RowOutcome outcome, const std::string& reason);
    struct Batch;
    void batchFilled();
    void finishBatches();
    void append(bool placed, std::string_view line, double magnitude);
    void settle(Batch& batch);
    void keep(std::string_view line, double magnitude, unsigned long long order);
    void writeStar(std::string_view line);
    void showProgress();
    void endProgressLine();
    void printSummary(double seconds);
    int checkedHeader(const CsvLine& csv, CsvSource& source);
    int runTable();
    int finish();

    const ConverterOptions& options_;
    ByteStream& stream_;
    LineReader& input_;
    TableReader* table_;  // a table's rows instead of lines
    OutputFile& output_;
    std::ostream& messages_;
    ViewerCheck viewer_;
    // Stars waiting for the viewer's check, in file order: one batch fills while the ones
    // before it are checked, each on a thread of its own, and they are settled in turn. The
    // batches are used round and round, their memory reused.
    struct PendingStar {
        double magnitude;
        unsigned long long order;
        std::uint64_t lineNumber;
        bool placed;         // false: its line holds the reason its position cannot be shown
        std::size_t offset;  // of its line in the batch's text
    };
    struct Batch {
        std::string text;  // the lines one after the other, kept together for the cache
        std::vector<PendingStar> stars;
        std::vector<std::string_view> lines;  // into text, made when the batch is full
        std::vector<const char*> refusals;
        ViewerCheck viewer;
        void prepare();
        // Its own thread checks the batch when handed it; the thread lives as long as the
        // batch, so no thread is made and ended for every batch.
        void startChecking();
        void waitChecked();
        // Starts the batch's thread; false when the system has no thread to give.
        bool startThread();
        bool checking() const { return handed_; }

    private:
        void checkWhenHanded(std::stop_token stop);
        std::mutex mutex_;
        std::condition_variable_any changed_;
        bool handed_ = false;  // handed to the thread and not yet taken back
        bool checked_ = false;
        std::jthread thread_;  // declared last, so it ends before what it uses
    };
    std::array<Batch, 4> batches_;
    std::size_t filling_ = 0;  // the batch that takes the next stars
    int checkThreads_ = 0;     // batches checked at once beside this thread; 0: on this one
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double lastProgress_ = 0;
    bool progressOnTerminal_ = false;
    bool progressLineOpen_ = false;
    bool lastLineUnterminated_ = false;

    SourceFormat format_ = SourceFormat::Hipparcos;
    ConvertedStar star_;
    std::vector<Candidate> brightest_;  // a heap: the front is the first to go
    unsigned long long rows_ = 0, written_ = 0, unreadable_ = 0, unshowable_ = 0, sun_ = 0,
                       fainter_ = 0, withoutParallax_ = 0, farther_ = 0, notBrightest_ = 0;
};

void Conversion::writeStar(std::string_view line) {
    char index[24];
    auto [end, ec] = std::to_chars(index, index + sizeof index - 1, ++written_);
    (void)ec;
    *end++ = '\t';
    output_.write(std::string_view(index, std::size_t(end - index)));
    output_.write(line);
    output_.write("\r\n");
}

void Conversion::keep(std::string_view line, double magnitude, unsigned long long order) {
    if (!options_.brightest) {
        writeStar(line);
        return;
    }
    brightest_.push_back({magnitude, order, std::string(line)});
    std::push_heap(brightest_.begin(), brightest_.end());
    if (brightest_.size() > std::size_t(*options_.brightest)) {
        std::pop_heap(brightest_.begin(), brightest_.end());
        brightest_.pop_back();
        ++notBrightest_;
    }
}

// The viewer ends on a line it cannot derive, and with it the whole catalogue: such stars are
// left out and named.
void Conversion::settle(Batch& batch) {
    for (std::size_t k = 0; k < batch.stars.size(); ++k) {
        const PendingStar& star = batch.stars[k];
        const std::string_view line = batch.lines[k];
        const char* refused = star.placed ? batch.refusals[k] : "";
        if (!refused) {
            keep(line, star.magnitude, star.order);
            continue;
        }
        if (++unshowable_ <= NamedRows) {
            std::string_view why = star.placed ? std::string_view(refused) : line;
            if (!why.empty() && why.back() == '.') why.remove_suffix(1);
            endProgressLine();
            messages_ << "starview_convert: " << where(star.lineNumber)
                      << ": values the viewer cannot show (" << why << "); row left out\n";
        }
    }
    batch.stars.clear();
    batch.lines.clear();
    batch.text.clear();
}

void Conversion::append(bool placed, std::string_view line, double magnitude) {
    Batch& batch = batches_[filling_];
    batch.stars.push_back({magnitude, rows_, placeNumber(), placed, batch.text.size()});
    batch.text += line;
    if (batch.stars.size() == CheckBatch) batchFilled();
}

bool Conversion::Batch::startThread() {
    if (thread_.joinable()) return true;
    try {
        thread_ = std::jthread([this](std::stop_token stop) { checkWhenHanded(stop); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Conversion::Batch::startChecking() {
    std::lock_guard lock(mutex_);
    handed_ = true;
    checked_ = false;
    changed_.notify_all();
}

void Conversion::Batch::waitChecked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return checked_; });
    handed_ = false;
}

void Conversion::Batch::checkWhenHanded(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [this] { return handed_ && !checked_; })) return;
        }
        viewer.check(lines, refusals);
        std::lock_guard lock(mutex_);
        checked_ = true;
        changed_.notify_all();
    }
}

void Conversion::Batch::prepare() {
    lines.resize(stars.size());
    for (std::size_t k = 0; k < stars.size(); ++k) {
        const std::size_t end = k + 1 < stars.size() ? stars[k + 1].offset : text.size();
        lines[k] = std::string_view(text).substr(stars[k].offset, end - stars[k].offset);
    }
    refusals.resize(stars.size());
}

// Has the filled batch checked, on a thread of its own or here, and makes the next one ready
// to fill, which first settles it if it still holds stars of its last round.
void Conversion::batchFilled() {
    Batch& batch = batches_[filling_];
    batch.prepare();
    auto check = [&batch] { batch.viewer.check(batch.lines, batch.refusals); };
    if (checkThreads_ == 0) {
        check();
        settle(batch);
    } else {
        batch.startChecking();
    }
    filling_ = (filling_ + 1) % std::size_t(checkThreads_ + 1);
    if (Batch& next = batches_[filling_]; next.checking()) {
        next.waitChecked();
        settle(next);
    }
}

// At the end: the batches still being checked, oldest first, then the one partly filled.
void Conversion::finishBatches() {
    const std::size_t count = std::size_t(checkThreads_ + 1);
    for (std::size_t k = 1; k < count; ++k) {
        Batch& batch = batches_[(filling_ + k) % count];
        if (batch.checking()) {
            batch.waitChecked();
            settle(batch);
        }
    }
    Batch& last = batches_[filling_];
    last.prepare();
    last.viewer.check(last.lines, last.refusals);
    settle(last);
}

void Conversion::take(RowOutcome outcome, const std::string& reason) {
    switch (outcome) {
        case RowOutcome::Star:
            append(true, star_.line, star_.magnitude);
            break;
        case RowOutcome::Unreadable:
            if (++unreadable_ <= NamedRows) {
                endProgressLine();
                messages_ << "starview_convert: " << where() << ": " << reason << "; row skipped\n";
            }
            break;
        case RowOutcome::Unshowable:
            // Named in file order with the rows the derivation refuses.
            append(false, reason, 0);
            break;
        case RowOutcome::Sun:
            ++sun_;
            break;
        case RowOutcome::Fainter:
            ++fainter_;
            break;
        case RowOutcome::WithoutParallax:
            ++withoutParallax_;
            break;
        case RowOutcome::Farther:
            ++farther_;
            break;
    }
}

void Conversion::showProgress() {
    const double elapsed = secondsSince(start_);
    if (elapsed < 1 || elapsed - lastProgress_ < (progressOnTerminal_ ? 0.25 : 1)) return;
    lastProgress_ = elapsed;
    // Stars still waiting for the viewer's check count as written: nearly all of them will be.
    std::size_t waiting = 0;
    for (const Batch& batch : batches_) waiting += batch.stars.size();
    std::string text = "starview_convert: " + countText(rows_) + " rows read, " +
                       countText((options_.brightest ? brightest_.size() : written_) + waiting) +
                       (options_.brightest ? " kept" : " written");
    if (auto size = stream_.size(); size && *size > 0)
        text += ", " + std::to_string(stream_.fileBytesRead() * 100 / *size) + "% done";
    if (progressOnTerminal_) {
        messages_ << '\r' << text << "   " << std::flush;
        progressLineOpen_ = true;
    } else {
        messages_ << text << '\n';
    }
}

void Conversion::endProgressLine() {
    if (!progressLineOpen_) return;
    messages_ << '\n';
    progressLineOpen_ = false;
}

int Conversion::run() {
    // Each batch of the round gets its thread now: under a tight address-space or process limit
    // fewer threads check, down to none beside this one, with the same result.
    int started = 0;
    while (checkThreads_ > 0 && started <= checkThreads_ &&
           batches_[std::size_t(started)].startThread())
        ++started;
    if (started <= checkThreads_) checkThreads_ = std::max(0, started - 1);
    if (table_) return runTable();
    std::string_view line;
    if (!input_.next(line)) {
        if (!input_.readError().empty())
            return fatal("cannot read input file: " + options_.inputPath + ": " +
                         input_.readError());
        return fatal(options_.inputPath + ": the file is empty");
    }
    const bool firstIsRow = options_.from == SourceFormat::Hipparcos;
    if (input_.lineTooLong() && !firstIsRow)
        return fatal(where() + ": the first line is longer than " + lineLimitText() +
                     "; not a star list this program reads");
    // A UTF-8 byte-order mark is not part of the first column's name.
    if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);

    CsvLine csv;
    CsvSource source;
    if (options_.from) {
        format_ = *options_.from;
    } else if (looksLikeHipparcos(line)) {
        format_ = SourceFormat::Hipparcos;
    } else {
        const auto recognised = csv.split(line) == CsvLine::Error::None
                                    ? CsvSource::recognise(csv.fields())
                                    : std::nullopt;
        if (!recognised) {
            return fatal(options_.inputPath + ": not a star list this program reads. Its " +
                         (input_.crOnlyLineEnds() ? "lines end in CR only; its " : "") +
                         "first line is " + star_text::quotedForMessage(line) + "; " +
                         CsvSource::requiredColumnsText() +
                         ". --from hipparcos|hyg|gaia|votable|fits|ecsv names the format.");
        }
        format_ = *recognised;
    }
    const bool hipparcos = format_ == SourceFormat::Hipparcos;
    if (!hipparcos) {
        if (const CsvLine::Error error = csv.split(line); error != CsvLine::Error::None)
            return fatal(where() + ": the header line is not CSV: " + CsvLine::describe(error));
        const std::vector<std::string> missing = source.useHeader(format_, csv.fields());
        if (!missing.empty()) {
            std::string names;
            for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
            return fatal(options_.inputPath + ": the header line lacks the " +
                         std::string(formatName(format_)) + " columns " + names + "; " +
                         CsvSource::requiredColumnsText());
        }
        for (const std::string& warning : source.repeatedColumns(csv.fields()))
            messages_ << "starview_convert: " << where() << ": warning: " << warning << '\n';
    }

    if (options_.header)
        output_.write(
            "$Index\tGreek\tConstellation\tName\tDesignation\tRA_h\tRA_min\tDec_deg\t"
            "Dec_arcmin\tMag\tSpectral\tSubclass\tDistance_ly\tComment\r\n");

    std::string reason;
    // The Hipparcos-derived list's first line is a row too; a CSV's first line is its header.
    bool haveLine = hipparcos;
    for (;;) {
        if (!haveLine && !input_.next(line)) break;
        haveLine = false;
        lastLineUnterminated_ = input_.lineUnterminated();
        if ((input_.lineNumber() & 4095) == 0) {
            showProgress();
            // A full disk or the file-size limit: no use reading on.
            if (output_.failed()) break;
        }
        if (input_.lineTooLong()) {
            ++rows_;
            take(RowOutcome::Unreadable, "line longer than " + lineLimitText());
            continue;
        }
        if (line.empty()) continue;
        if (hipparcos) {
            if (line.front() == '#') continue;
            ++rows_;
            take(convertHipparcosLine(line, options_.filters, star_, reason), reason);
        } else {
            ++rows_;
            if (const CsvLine::Error error = csv.split(line); error != CsvLine::Error::None) {
                take(RowOutcome::Unreadable, CsvLine::describe(error));
                continue;
            }
            take(source.convert(csv.fields(), options_.filters, star_, reason), reason);
        }
    }
    finishBatches();
    if (!input_.readError().empty())
        return fatal("cannot read input file: " + options_.inputPath + ": " + input_.readError());
    return finish();
}

// A table of a VOTable, FITS or ECSV file: the first whose columns make a HYG or Gaia list.
int Conversion::runTable() {
    TableReader& table = *table_;
    std::optional<SourceFormat> recognised;
    std::string firstColumns;
    int looked = 0;
    while (table.nextTable()) {
        ++looked;
        recognised = CsvSource::recognise(table.names());
        if (recognised) break;
        if (looked == 1) {
            for (std::size_t k = 0; k < table.names().size() && k < 12; ++k)
                firstColumns += (k == 0 ? "" : ", ") + std::string(table.names()[k]);
            if (table.names().size() > 12) firstColumns += ", ...";
        }
    }
    if (!recognised) {
        if (!table.error().empty())
            return fatal(options_.inputPath + ": " + table.error() + "; nothing was written");
        if (looked == 0)
            return fatal(options_.inputPath + ": no table in this " + table.formName() + " file");
        return fatal(options_.inputPath + ": none of its " + std::to_string(looked) +
                     (looked == 1 ? " table" : " tables") +
                     " has the columns of a star list (the first has " +
                     star_text::quotedForMessage(firstColumns) + "); " +
                     CsvSource::requiredColumnsText());
    }
    format_ = *recognised;
    CsvSource source;
    source.useHeader(format_, table.names());
    for (const std::string& warning : source.repeatedColumns(table.names()))
        messages_ << "starview_convert: " << options_.inputPath << ": warning: " << warning << '\n';
    std::vector<bool> wanted;
    for (std::string_view name : table.names()) wanted.push_back(CsvSource::readsColumn(name));
    table.want(std::move(wanted));
    table.wantNumbers(source.numberColumns());

    if (options_.header)
        output_.write(
            "$Index\tGreek\tConstellation\tName\tDesignation\tRA_h\tRA_min\tDec_deg\t"
            "Dec_arcmin\tMag\tSpectral\tSubclass\tDistance_ly\tComment\r\n");
    std::vector<std::string_view> fields;
    std::string reason;
    for (;;) {
        const TableReader::Row row = table.next(fields, reason);
        if (row == TableReader::Row::End) break;
        ++rows_;
        if ((rows_ & 4095) == 0) {
            showProgress();
            if (output_.failed()) break;
        }
        if (row == TableReader::Row::Unreadable) {
            take(RowOutcome::Unreadable, reason);
            continue;
        }
        take(source.convert(fields, table.numbers(), options_.filters, star_, reason), reason);
    }
    finishBatches();
    // A gzip member's check sum comes at its end: the rest is read for it.
    if (table.error().empty() && stream_.gzip()) {
        char rest[1 << 14];
        while (stream_.read(rest, sizeof rest) > 0) {
        }
        if (!stream_.error().empty())
            return fatal(options_.inputPath + ": " + stream_.error() + "; nothing was written");
    }
    // A file cut short or damaged gives no catalogue: a shorter one would pass for the whole.
    if (!table.error().empty())
        return fatal(options_.inputPath + ": " + table.error() + " (" + countText(rows_) +
                     (rows_ == 1 ? " row" : " rows") + " read before); nothing was written");
    return finish();
}

// The end of a run that read its list: the --brightest choice, the output's commit, the summary.
int Conversion::finish() {
    if (rows_ > 0 && unreadable_ == rows_)
        return fatal(options_.inputPath + ": none of its " + countText(rows_) +
                     " rows could be read as a " + std::string(formatName(format_)));

    // The N brightest, ties in file order; the survivors keep their file order.
    if (options_.brightest) {
        std::sort(brightest_.begin(), brightest_.end(),
                  [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
        for (const Candidate& candidate : brightest_) writeStar(candidate.line);
    }

    if (auto error = output_.commit()) {
        return fatal(options_.outputPath.empty()
                         ? "cannot write to standard output: " + *error
                         : "cannot write output file: " + options_.outputPath + ": " + *error);
    }
    printSummary(secondsSince(start_));
    return 0;
}

void Conversion::printSummary(double seconds) {
    endProgressLine();
    char timing[96];
    const double megabytes =
        double(table_ || stream_.gzip() ? stream_.fileBytesRead() : input_.bytesRead()) / 1e6;
    std::snprintf(timing, sizeof timing, "%.1f MB in %.2f s", megabytes, seconds);
    // A table: its columns' kind, the form, and which table it was when not the first.
    std::string kind(formatName(format_));
    if (table_) {
        kind =
            (format_ == SourceFormat::Gaia ? "Gaia table, " : "HYG table, ") + table_->formName();
    }
    if (stream_.gzip()) kind = "gzip'd " + kind;
    std::string which;
    if (table_ && table_->table() > 1)
        which = " (its table " + std::to_string(table_->table()) +
                ", the first with the columns needed)";
    messages_ << "starview_convert: " << kind << " " << options_.inputPath << which << ": "
              << countText(rows_) << (rows_ == 1 ? " row" : " rows") << " read (" << timing
              << ")\n";
    if (lastLineUnterminated_)
        messages_ << "starview_convert: the last line has no line end; it is read as the others\n";
    messages_ << "starview_convert: " << countText(written_) << (written_ == 1 ? " star" : " stars")
              << " written to "
              << (options_.outputPath.empty() ? "standard output" : options_.outputPath) << '\n';

    std::vector<std::string> leftOut;
    auto count = [&leftOut](unsigned long long n, const std::string& what) {
        if (n > 0) leftOut.push_back(countText(n) + (n == 1 ? " row " : " rows ") + what);
    };
    count(sun_, "for the Sun");
    if (options_.filters.maxMagnitude) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", *options_.filters.maxMagnitude);
        count(fainter_, std::string("not brighter than magnitude ") + limit);
    }
    count(withoutParallax_, "without parallax");
    if (options_.filters.maxDistance) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", *options_.filters.maxDistance);
        count(farther_, std::string("farther than ") + limit + " ly");
    }
    count(notBrightest_,
          "beyond the " + countText(std::size_t(options_.brightest.value_or(0))) + " brightest");
    count(unshowable_, "with values the viewer cannot show");
    count(unreadable_,
          "unreadable" +
              std::string(unreadable_ > NamedRows ? " (the first named above)" : " (named above)"));
    if (!leftOut.empty()) {
        messages_ << "starview_convert: left out:";
        for (std::size_t i = 0; i < leftOut.size(); ++i)
            messages_ << (i == 0 ? " " : ", ") << leftOut[i];
        messages_ << '\n';
    }

    // The viewer counts the guide points and the marker file's lines with the stars.
    const long long fit = kMaxAcceptedLines - GuideLines - MarkerRoom;
    if (written_ > static_cast<unsigned long long>(fit)) {
        const long long room =
            std::max(0LL, kMaxAcceptedLines - GuideLines - static_cast<long long>(written_));
        messages_ << "starview_convert: warning: the viewer loads at most "
                  << countText(kMaxAcceptedLines) << " lines, its " << GuideLines
                  << " guide points and the lines of the marker file among them; these "
                  << countText(written_) << " stars leave room for " << countText(room)
                  << " marker lines (the bundled Stella.txt has 3); --brightest " << fit
                  << " keeps the brightest and leaves room for " << countText(MarkerRoom) << '\n';
    }
}

}  // namespace

std::string parseConverterOptions(int argc, const char* const* argv, ConverterOptions& options) {
    for (int i = 1; i < argc; ++i)
        if (std::string error = parseOption(i, argc, argv, options); !error.empty()) return error;
    if (options.inputPath.empty()) return "no input file given";
    return {};
}

int runConversion(const ConverterOptions& options, std::ostream& messages) {
    auto fail = [&messages](const std::string& message) {
        messages << "starview_convert: " << message << '\n';
        return 2;
    };
    ByteStream stream;
    if (auto reason = stream.open(options.inputPath))
        return fail("cannot open input file: " + options.inputPath + ": " + *reason);
    // Replacing the list being read would lose it; nothing is written.
    if (sameRegularFile(stream.descriptor(), options.outputPath))
        return fail((options.outputPath.empty() ? std::string("standard output")
                                                : "the output file " + options.outputPath) +
                    " is the input file " + options.inputPath +
                    " (the same file, by this or another name); nothing was written");
    // The form from the first bytes (unpacked, for gzip), unless --from names it.
    std::optional<TableForm> form = options.fromTable;
    if (!form && !options.from) {
        const std::string_view start = stream.peek(4096);
        if (looksLikeFits(start))
            form = TableForm::Fits;
        else if (looksLikeEcsv(start))
            form = TableForm::Ecsv;
        else if (looksLikeVOTable(start))
            form = TableForm::VOTable;
    }
    LineReader input;
    std::unique_ptr<TableReader> table;
    if (form)
        table = makeTableReader(*form, stream);
    else if (auto reason = input.open(stream))
        return fail("cannot open input file: " + options.inputPath + ": " + *reason);
    OutputFile output;
    if (auto reason = output.open(options.outputPath))
        return fail("cannot create output file: " + options.outputPath + ": " + *reason);
    return Conversion(options, stream, input, table.get(), output, messages).run();
}
