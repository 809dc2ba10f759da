#include "catalogue/loader.h"

#include <emmintrin.h>
#include <malloc.h>
#include <pthread.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/entry_derivation.h"
#include "catalogue/number_text.h"
#include "catalogue/parallel_load.h"
#include "core/thread_pool.h"

namespace {

constexpr std::size_t kFieldCount = 14;

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Val of a number field. The plain decimals that catalogues nearly always hold (an optional
// sign, digits, at most one point, at most 15 significant digits, nothing else) are read as
// their digits divided by a power of ten: both exact doubles, so the one division rounds
// correctly, to the double that Val gives. Every other text goes to Val.
double fieldValue(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint64_t digits = 0;
    int significant = 0, fraction = 0;
    bool anyDigit = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (point) ++fraction;
            if (digits == 0 && c == '0') continue;
            if (++significant > 15) return Val(text);
            digits = digits * 10 + std::uint64_t(c - '0');
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return Val(text);
        }
    }
    if (!anyDigit || fraction >= int(std::size(kExactPowersOfTen))) return Val(text);
    if (digits == 0) return 0.0;
    const double value = double(digits) / kExactPowersOfTen[fraction];
    return negative ? -value : value;
}

}  // namespace

void InitARRWidth(SceneState& state, std::int32_t ActivateIndex) {
    sizeEntryTables(state, ActivateIndex < 0 ? 0 : std::size_t(ActivateIndex) + 1);
}

std::size_t cutAtTabs(std::string_view line, std::span<std::string_view> fields) {
    if (fields.empty()) return 0;
    const char* const s = line.data();
    const std::size_t n = line.size();
    std::size_t used = 0, start = 0;
    // Sixteen bytes at a time while they lie inside the line, the tabs found from a bit mask; a
    // catalogue line of some 150 bytes has its thirteen tabs in nine or ten such groups.
    const __m128i tab = _mm_set1_epi8('\t');
    std::size_t at = 0;
    for (; at + 16 <= n; at += 16) {
        unsigned tabs = unsigned(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)), tab)));
        for (; tabs != 0; tabs &= tabs - 1) {
            const std::size_t t = at + std::size_t(std::countr_zero(tabs));
            fields[used++] = line.substr(start, t - start);
            start = t + 1;
            if (used == fields.size()) return used;
        }
    }
    for (; at < n; ++at) {
        if (s[at] != '\t') continue;
        fields[used++] = line.substr(start, at - start);
        start = at + 1;
        if (used == fields.size()) return used;
    }
    fields[used++] = line.substr(start);
    return used;
}

void ARRtoTmpPARA(SceneState& state, std::span<const std::string_view> InputARR) {
    parseRecord(state.record, InputARR);
}

void parseRecord(CatalogueRecord& rec, std::span<const std::string_view> InputARR) {
    std::array<std::string_view, kFieldCount> slot;
    for (std::size_t k = 0; k < kFieldCount; ++k) {
        slot[k] = k < InputARR.size() && !InputARR[k].empty() ? InputARR[k] : " ";
    }
    rec.ReadLineIndex = fieldValue(slot[0]);
    rec.Name_GreekCHR.assign(slot[1]);
    rec.Name_Stella.assign(slot[2]);
    rec.Name_starJPN.assign(slot[3]);
    rec.Name_starAlabee.assign(slot[4]);
    rec.Longi_Hour = fieldValue(slot[5]);
    rec.Longi_Minite = fieldValue(slot[6]);
    rec.lAti_Degree = fieldValue(slot[7]);
    rec.lAti_Second = fieldValue(slot[8]);
    rec.tmpBrightGrade = fieldValue(slot[9]);
    rec.tmpColor_CHR.assign(slot[10]);
    rec.tmpColor_NUM.assign(slot[11]);
    rec.tmpDistance = fieldValue(slot[12]);
    rec.tmpComment.assign(slot[13]);
}

namespace {

// Scenes of this many entries and more are large enough that the memory they free is worth
// handing back to the system at once.
constexpr std::int32_t kReturnMemoryFrom = 100'000;

// Scenes of this many entries and more are put on disk while a load is under way, rather than
// kept in memory beside the new one.
constexpr std::int32_t kPutOnDiskFrom = kReturnMemoryFrom;

// The file of no name that scenes are put on disk in, made when first needed and kept: written
// over at each load rather than taken anew (new blocks for a file of a hundred megabytes, and
// freeing them, can take longer than writing it). Null where none can be made. A child made by
// fork() makes its own. Never destroyed: the releaser's thread may be making it while the
// process ends (the system closes it then).
const ScratchFile* sceneScratch(const FileService& files) {
    static ScratchFile& scratch = *new ScratchFile;
    static const bool forkHandled = pthread_atfork(nullptr, nullptr, [] { scratch.close(); }) == 0;
    static_cast<void>(forkHandled);
    if (!scratch.isOpen() && files.createScratch(scratch)) return nullptr;
    return &scratch;
}

// The coordinate tables and the screen points: what a scene's steps, drags and passes change
// after its load.
std::vector<std::vector<double>*> changedTables(SceneState& state) {
    std::vector<std::vector<double>*> tables;
    forEachCoordinateTable(state,
                           [&tables](std::vector<double>& table) { tables.push_back(&table); });
    tables.push_back(&state.PsetX);
    tables.push_back(&state.PsetY);
    return tables;
}

// The bytes a scene of N entries puts on disk.
long long changedBytes(std::int32_t N) {
    SceneState none;
    return static_cast<long long>(changedTables(none).size()) * (static_cast<long long>(N) + 2) *
           static_cast<long long>(sizeof(double));
}

// Makes entry N the Earth entry; false when the program was told to end.
bool deriveEarthEntry(SceneState& state, std::int32_t N, MessageSink& messages, ProgramEnd& end) {
    ARRtoTmpPARA(state, {});
    state.record.Name_starJPN = "EarthPoint";
    return ARRCopy(state, N, messages, end);
}

// Waits until the scene last handed to the releaser below is freed.
void finishReleasing();

// The entries of the scene as they stood before a load, kept while the load fills fresh tables
// and given back when the load is refused halfway, so that the tables, the screen points and
// what the hover pick learned of them are as they were. Where it can, only what changed since
// the scene's own load (positions, base points, screen points) is put on disk, and the rest is
// overwritten by the load, to be read again from the work file that load read, held open;
// otherwise the tables are moved aside in memory (no copy); and so are small scenes.
struct EntriesAside {
    SceneState tables;
    std::uint64_t screenPointsPass = 0;
    // On disk: the changed tables, their length, and the work file they were loaded from; the
    // store of the texts that the load writes over, for it to write into.
    bool onDisk = false;
    std::shared_ptr<TextArena> texts;
    const ScratchFile* changed = nullptr;
    std::size_t tableSize = 0;

    void take(SceneState& state, ThreadPool& pool) {
        tables.ActivateLines_SumNumber = state.ActivateLines_SumNumber;
        tables.record = state.record;
        screenPointsPass = state.screenPointsPass;
        onDisk = putOnDisk(state, pool);
        if (onDisk) {
            tables.loadedFrom = std::move(state.loadedFrom);
            texts = std::move(state.loadTexts);
            // The tables stay where they are, for the load to size again in place: so the
            // two scenes are never in memory at once, and the new one is not paged in afresh.
            // Sizing lets go of the texts.
            return;
        }
        forEachEntryTableMember([&](auto table) { tables.*table = std::move(state.*table); });
        tables.ApparentMagnitude = std::move(state.ApparentMagnitude);
        tables.loadTexts = std::move(state.loadTexts);
        tables.loadedFrom = std::move(state.loadedFrom);
    }
    // Gives the scene back: Refused. One put on disk that cannot be made again leaves a scene
    // of the Earth entry alone: Loaded (or Ended, when a line of it failed to derive).
    LoadOutcome giveBack(SceneState& state, ThreadPool& pool, MessageSink& messages,
                         ProgramEnd& end) {
        state.record = tables.record;
        if (onDisk) return makeAgain(state, pool, messages, end);
        state.ActivateLines_SumNumber = tables.ActivateLines_SumNumber;
        forEachEntryTableMember([&](auto table) { state.*table = std::move(tables.*table); });
        state.ApparentMagnitude = std::move(tables.ApparentMagnitude);
        state.loadTexts = std::move(tables.loadTexts);
        state.loadedFrom = std::move(tables.loadedFrom);
        state.screenPointsPass = screenPointsPass;
        return LoadOutcome::Refused;
    }

private:
    // Writes the changed tables to a file of no name, each on a thread of its own.
    bool putOnDisk(SceneState& state, ThreadPool& pool) {
        finishReleasing();  // which may be making that file
        tableSize = state.LongiTude.size();
        bool sameSize = tableSize > 0;
        forEachEntryTable(state, [&](const auto& table) { sameSize &= table.size() == tableSize; });
        if (!sameSize || state.ActivateLines_SumNumber < kPutOnDiskFrom ||
            !state.loadedFrom.unchanged() || !(changed = sceneScratch(*state.FSO)))
            return false;
        const std::vector<std::vector<double>*> parts = changedTables(state);
        if (changed->reserve(offsetOf(int(parts.size())))) return false;
        std::atomic<bool> failed = false;
        pool.run(int(parts.size()), [&](int k) {
            if (changed->write(offsetOf(k), parts[std::size_t(k)]->data(), tableBytes()))
                failed = true;
        });
        return !failed;
    }
    bool readBack(SceneState& state, ThreadPool& pool) {
        const std::vector<std::vector<double>*> parts = changedTables(state);
        std::atomic<bool> failed = false;
        pool.run(int(parts.size()), [&](int k) {
            std::vector<double>& table = *parts[std::size_t(k)];
            if (table.size() != tableSize || changed->read(offsetOf(k), table.data(), tableBytes()))
                failed = true;
        });
        return !failed;
    }
    long long offsetOf(int part) const { return static_cast<long long>(tableBytes()) * part; }
    std::size_t tableBytes() const { return tableSize * sizeof(double); }

    // Loads the held work file again into fresh tables and reads the changed tables back.
    LoadOutcome makeAgain(SceneState& state, ThreadPool& pool, MessageSink& messages,
                          ProgramEnd& end);
};

// Frees the scenes that loads set aside, on a thread of its own, one at a time, and then makes
// the file that the scene just loaded would be put on disk in as long as it needs (the first
// writing of a new file's blocks is what takes long). The one still under way is waited for at
// the next hand-over, before that file is written and at the end of the process, before the
// stores it gives its texts back to are gone; a child made by fork() has no such thread.
class SceneReleaser {
public:
    ~SceneReleaser() { finish(); }
    void release(EntriesAside&& aside, long long scratchBytes) {
        const std::lock_guard lock(mutex_);
        wait();
        auto* job = new Job{std::move(aside), scratchBytes};
        if (pthread_create(&thread_, nullptr, &free, job) == 0) {
            running_ = true;
        } else {
            free(job);
        }
    }
    void finish() {
        const std::lock_guard lock(mutex_);
        wait();
    }
    void forgetThread() { running_ = false; }

private:
    struct Job {
        EntriesAside scene;
        long long scratchBytes;
    };
    static void* free(void* job) {
        const long long scratchBytes = static_cast<Job*>(job)->scratchBytes;
        delete static_cast<Job*>(job);
        malloc_trim(0);
        if (scratchBytes > 0) {
            if (const ScratchFile* scratch = sceneScratch(FileService())) {
                static_cast<void>(scratch->reserve(scratchBytes));
            }
        }
        return nullptr;
    }
    void wait() {
        if (running_) pthread_join(thread_, nullptr);
        running_ = false;
    }
    std::mutex mutex_;
    pthread_t thread_{};
    bool running_ = false;
};

SceneReleaser& sceneReleaser() {
    static SceneReleaser releaser;
    static const bool forkHandled =
        pthread_atfork(nullptr, nullptr, [] { sceneReleaser().forgetThread(); }) == 0;
    static_cast<void>(forkHandled);
    return releaser;
}

void finishReleasing() { sceneReleaser().finish(); }

// The lines of a file as nextLines() hands them out; -1 when it cannot be read.
long long physicalLines(const FileService& files, const std::string& name) {
    LineStream input;
    if (files.openStream(name, input)) return -1;
    long long lines = 0;
    std::vector<std::string_view> batch;
    while (!input.atEnd()) {
        if (input.nextLines(batch)) return -1;
        lines += static_cast<long long>(batch.size());
    }
    return lines;
}

// The files the work file was joined from, in its order: the guide files, the marker file when
// it was taken in, the catalogue.
std::vector<std::string> workFileSources(const SceneState& state) {
    const FileService& files = *state.FSO;
    std::vector<std::string> sources = {state.EquFileName, state.GlxFileName};
    if (files.isRegularFile(state.StellaFileName)) sources.push_back(state.StellaFileName);
    sources.push_back(state.FileName);
    return sources;
}

// Where the accepted line of entry `entry` stands: "line L of "FILE"" in the file the work
// file took it from, or in the work file itself when its sources no longer add up to it.
std::string whereEntryStands(const SceneState& state, std::int32_t entry) {
    const FileService& files = *state.FSO;
    long long line = -1;  // of the work file, from 0
    {
        LineStream input;
        if (!files.openStream(state.WorkFileName, input)) {
            std::vector<std::string_view> batch;
            long long physical = 0, accepted = 0;
            while (line < 0 && !input.atEnd() && !input.nextLines(batch)) {
                for (const std::string_view text : batch) {
                    if (!std::memchr(text.data(), '$', text.size()) && accepted++ == entry) {
                        line = physical;
                        break;
                    }
                    ++physical;
                }
            }
        }
    }
    if (line < 0) return "this line";
    auto at = [](long long number, const std::string& name) {
        return "line " + countText(number + 1) + " of \"" + name + "\"";
    };
    const long long total = physicalLines(files, state.WorkFileName);
    long long first = 0;
    std::vector<std::pair<std::string, long long>> parts;
    for (const std::string& name : workFileSources(state)) {
        const long long lines = physicalLines(files, name);
        if (lines < 0) return at(line, state.WorkFileName);
        parts.emplace_back(name, lines);
        first += lines;
    }
    if (first != total) return at(line, state.WorkFileName);
    first = 0;
    for (const auto& [name, lines] : parts) {
        if (line < first + lines) return at(line - first, name);
        first += lines;
    }
    return at(line, state.WorkFileName);
}

// The accepted lines of a file that is not the work file, for the refusal of too many.
long long acceptedLinesOf(const FileService& files, const std::string& name, ThreadPool& pool) {
    LineStream input;
    long long count = -1;
    if (files.openStream(name, input) || input.countLinesWithout('$', count, pool)) return -1;
    return count;
}

// The refusal of a work file of more lines than a load takes: it names the catalogue the user
// chose, and the marker file too when the catalogue alone would have fitted.
std::string tooManyLinesText(const SceneState& state, long long count, ThreadPool& pool) {
    const std::string tail = ", more than the " + countText(kMaxAcceptedLines) +
                             " that can be loaded. Nothing was loaded.";
    const FileService& files = *state.FSO;
    long long parts[3] = {};  // guide points, markers, catalogue
    bool known = true;
    for (const std::string& name : workFileSources(state)) {
        const long long lines = acceptedLinesOf(files, name, pool);
        known = known && lines >= 0;
        const int part = name == state.FileName ? 2 : name == state.StellaFileName ? 1 : 0;
        parts[part] += lines;
    }
    if (!known || parts[0] + parts[1] + parts[2] != count) {
        return "The file \"" + state.WorkFileName + "\" holds " + countText(count) +
               " lines to load" + tail;
    }
    std::string text =
        "The catalogue \"" + state.FileName + "\" holds " + countText(parts[2]) + " lines to load";
    if (parts[0] + parts[2] <= kMaxAcceptedLines) {
        text += ", and with the " + countText(parts[1]) + " lines of the marker file \"" +
                state.StellaFileName + "\" and the " + countText(parts[0]) +
                " guide points they are " + countText(count);
    } else {
        text += "; with the " + countText(parts[0] + parts[1]) +
                " guide points and markers that is " + countText(count);
    }
    return text + tail;
}

}  // namespace

namespace {

// The second reading: sizes the tables for N entries and the Earth entry and derives the N
// lines without "$" that the first reading counted, then the Earth entry. Returns the reading's
// failure, or "changed while it was read" when the file holds fewer or more such lines; `ended`
// when a line failed to derive (the program was told to end).
std::optional<FileError> loadCountedLines(SceneState& state, LineStream& input, std::int32_t N,
                                          ThreadPool& pool, MessageSink& messages, ProgramEnd& end,
                                          const std::function<std::string(std::int32_t)>* where,
                                          std::shared_ptr<TextArena> overwritten, bool& ended) {
    ended = false;
    const bool atOnce = pool.threads() > 1;
    const FileError changed{input.name(), "changed while it was read"};
    state.ActivateLines_SumNumber = N;
    // On several threads the tables are sized and each block's lines derived at once, up to the
    // first line that fails; from there (that line, which reports the failure) the load goes on
    // line by line.
    if (atOnce) {
        sizeEntryTables(state, std::size_t(N) + 2, pool);
    } else {
        InitARRWidth(state, N + 1);
    }
    // The texts of the scene before, read by nothing now (unless a copy of its tables is kept):
    // their blocks take the new texts.
    if (overwritten && overwritten.use_count() == 1) {
        loadTextArena(state).takeBlocksOf(*overwritten);
    }
    overwritten.reset();
    std::array<std::string_view, kFieldCount> fields;
    // Two batches in turn: on several threads the next one is read while the pool derives the
    // last one.
    std::vector<std::string_view> batch[2], kept[2];
    std::optional<FileError> readError;
    auto read = [&](int b) {
        readError = input.nextLines(batch[b]);
        kept[b].clear();
        for (const std::string_view line : batch[b]) {
            if (!std::memchr(line.data(), '$', line.size())) kept[b].push_back(line);
        }
    };
    std::int32_t k = 0;
    int b = 0;
    read(0);
    for (; k < N; b = 1 - b) {
        if (readError) return readError;
        std::vector<std::string_view>& lines = kept[b];
        if (lines.empty() && input.atEnd()) return changed;     // fewer lines
        if (lines.size() > std::size_t(N - k)) return changed;  // more lines
        std::size_t from = 0;
        if (atOnce) {
            // The next batch is read on a thread of its own, or after, where none can be made.
            std::thread reader;
            try {
                reader = std::thread([&read, b] { read(1 - b); });
            } catch (const std::system_error&) {
            }
            const std::int32_t failed = deriveLinesAtOnce(state, lines, pool, k);
            if (reader.joinable()) {
                reader.join();
            } else {
                read(1 - b);
            }
            from = std::size_t(failed - k);
        } else {
            read(1 - b);
        }
        for (std::size_t j = from; j < lines.size(); ++j) {
            // Fields after the fourteenth are not needed.
            const std::size_t used = cutAtTabs(lines[j], fields);
            ARRtoTmpPARA(state, std::span(fields.data(), used));
            if (!ARRCopy(state, k + std::int32_t(j), messages, end, where)) {
                ended = true;
                return std::nullopt;
            }
        }
        k += std::int32_t(lines.size());
    }
    // Past the counted lines the file holds no more lines to load.
    for (;; b = 1 - b) {
        if (readError) return readError;
        if (!kept[b].empty()) return changed;
        if (input.atEnd()) break;
        read(1 - b);
    }
    ended = !deriveEarthEntry(state, N, messages, end);
    // A smaller scene leaves some of the blocks it took over unused.
    if (state.loadTexts) state.loadTexts->freeUnusedBlocks();
    return std::nullopt;
}

LoadOutcome EntriesAside::makeAgain(SceneState& state, ThreadPool& pool, MessageSink& messages,
                                    ProgramEnd& end) {
    LineStream input;
    bool ended = false;
    const CatalogueRecord record = state.record;
    const bool made = tables.loadedFrom.unchanged() &&
                      !state.FSO->openStream(tables.loadedFrom, input) &&
                      !loadCountedLines(state, input, tables.ActivateLines_SumNumber, pool,
                                        messages, end, nullptr, nullptr, ended) &&
                      !ended && readBack(state, pool);
    input.close();
    if (!made && !ended) {
        // Nothing of it is left to give back: what stays is a scene of the Earth alone.
        state.ActivateLines_SumNumber = 0;
        sizeEntryTables(state, 2);
        static_cast<void>(deriveEarthEntry(state, 0, messages, end));
    }
    state.record = record;
    if (ended) return LoadOutcome::Ended;
    if (!made) return LoadOutcome::Loaded;
    state.loadedFrom = std::move(tables.loadedFrom);
    state.screenPointsPass = screenPointsPass;
    return LoadOutcome::Refused;
}

}  // namespace

LoadOutcome Read_DataTXT(SceneState& state, MessageSink& messages, ProgramEnd& end) {
    if (!state.FSO) state.FSO = std::make_unique<FileService>();
    LineStream input;
    auto refuse = [&](const FileError& error) {
        messages.showMessage(error.describe("read"));
        return LoadOutcome::Refused;
    };
    if (auto error = state.FSO->openStream(state.WorkFileName, input)) return refuse(*error);

    // The file is read twice, a block at a time, rather than held whole: first to count the
    // lines without "$", so that nothing is replaced when there are too many (blocks counted on
    // the pool's threads at once), then to load them.
    ThreadPool& pool = corePool();
    long long count = 0;
    if (auto error = input.countLinesWithout('$', count, pool)) return refuse(*error);
    if (count > kMaxAcceptedLines) {
        messages.showMessage(tooManyLinesText(state, count, pool));
        return LoadOutcome::Refused;
    }

    // The second reading must give the lines the first counted, no fewer and no more; until it
    // has, the scene before the load is kept aside to be given back.
    EntriesAside before;
    before.take(state, pool);
    const std::function<std::string(std::int32_t)> where = [&state](std::int32_t entry) {
        return whereEntryStands(state, entry);
    };
    bool ended = false;
    if (auto error = loadCountedLines(state, input, static_cast<std::int32_t>(count), pool,
                                      messages, end, &where, std::move(before.texts), ended)) {
        input.close();
        const LoadOutcome given = before.giveBack(state, pool, messages, end);
        if (given == LoadOutcome::Loaded) {
            messages.showMessage(error->describe("read") +
                                 "; the scene before it could not be read again either.");
        } else if (given == LoadOutcome::Refused) {
            refuse(*error);
        }
        return given;
    }
    if (ended) return LoadOutcome::Ended;
    // Held for making this scene again, should the next load be undone.
    if (state.FSO->hold(input, state.loadedFrom)) state.loadedFrom.close();
    input.close();
    // The scene before is freed, and what it held handed back to the system (freed blocks of
    // this size would otherwise stay with the process and add up from reset to reset); for a
    // large one on a thread of its own, which takes a tenth of a second off the reset.
    const long long scratchBytes = state.ActivateLines_SumNumber >= kPutOnDiskFrom
                                       ? changedBytes(state.ActivateLines_SumNumber)
                                       : 0;
    if (before.tables.ActivateLines_SumNumber >= kReturnMemoryFrom || scratchBytes > 0) {
        sceneReleaser().release(std::move(before), scratchBytes);
    }
    return LoadOutcome::Loaded;
}
