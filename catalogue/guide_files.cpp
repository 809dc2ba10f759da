#include "catalogue/guide_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "catalogue/number_text.h"
#include "core/thread_pool.h"

namespace {

// Joins the 14 fields of a line with tabs.
std::string joinFields(std::initializer_list<std::string_view> fields) {
    std::string line;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) line += '\t';
        line.append(field);
        first = false;
    }
    return line;
}

bool reportIfFailed(const std::optional<FileError>& error, std::string_view action,
                    MessageSink& messages) {
    if (!error) return false;
    messages.showMessage(error->describe(action));
    return true;
}

// True when the bytes are the lines each followed by CR LF, as the work file writes them.
bool endsEveryLineWithCrLf(const std::vector<std::string_view>& lines,
                           std::span<const char> bytes) {
    const char* const end = bytes.data() + bytes.size();
    for (const std::string_view line : lines) {
        const char* after = line.data() + line.size();
        if (end - after < 2 || after[0] != '\r' || after[1] != '\n') return false;
    }
    return true;
}

// Copies every line of a source file into the work file, commas to tabs when asked. The file
// is read a block at a time, so a catalogue of any size costs two blocks of memory; on several
// threads the next block is read while the last one is written.
// Counts a block's lines and notes those that hold a "$" (the load skips them), numbered from
// 1 over the whole file.
void tallyLines(const std::vector<std::string_view>& lines, std::span<const char> bytes,
                SceneState::CatalogueLines& tally) {
    const char* at = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    while (at < end) {
        const void* found = std::memchr(at, '$', std::size_t(end - at));
        if (!found) break;
        const char* const dollar = static_cast<const char*>(found);
        // The line that holds it: the last one that begins at or before it.
        const auto line =
            std::upper_bound(lines.begin(), lines.end(), dollar,
                             [](const char* p, std::string_view l) { return p < l.data(); });
        if (line == lines.begin()) break;
        const std::string_view holder = *(line - 1);
        if (dollar < holder.data() + holder.size()) {
            tally.skipped.push_back(tally.lines + std::int64_t(line - lines.begin()));
        }
        at = holder.data() + holder.size() + 1;
        if (at <= dollar) at = dollar + 1;
    }
    tally.lines += std::int64_t(lines.size());
}

bool copyLines(const FileService& files, const std::string& name, TextOutput& out,
               bool commasToTabs, MessageSink& messages,
               SceneState::CatalogueLines* tally = nullptr) {
    LineStream input;
    if (reportIfFailed(files.openStream(name, input), "read", messages)) return false;
    std::vector<std::string_view> lines[2];
    std::span<char> bytes[2];
    std::optional<FileError> readError;
    auto read = [&](int k) {
        readError = input.nextLines(lines[k], &bytes[k]);
        if (!readError && tally) tallyLines(lines[k], bytes[k], *tally);
        // Commas and tabs are no line ends, so the whole block is converted in one pass: no
        // copy per line, and the pass runs over long stretches of bytes.
        if (!readError && commasToTabs) CummaToTab(bytes[k].data(), bytes[k].size());
    };
    auto write = [&](int k) {
        if (endsEveryLineWithCrLf(lines[k], bytes[k])) {
            out.writeBytes(std::string_view(bytes[k].data(), bytes[k].size()));
        } else {
            for (const std::string_view line : lines[k]) out.writeLine(line);
        }
    };
    read(0);
    ThreadPool& pool = corePool();
    for (int k = 0; !readError && !lines[k].empty(); k = 1 - k) {
        pool.run(2, [&](int task) {
            if (task == 0) {
                write(k);
            } else {
                read(1 - k);
            }
        });
    }
    return !reportIfFailed(readError, "read", messages);
}

}  // namespace

void CummaToTab(char* text, std::size_t length) {
    // A select rather than a test and a store, so that the compiler turns the loop into vector
    // compares over many bytes at a time (the work file passes whole catalogues through it).
    for (std::size_t k = 0; k < length; ++k) text[k] = text[k] == ',' ? '\t' : text[k];
}

std::string CummaToTab(std::string_view StrWithCM) {
    std::string result(StrWithCM);
    CummaToTab(result.data(), result.size());
    return result;
}

bool MakeEquAndGLXCrossGuide(SceneState& state, MessageSink& messages) {
    if (!state.FSO) state.FSO = std::make_unique<FileService>();
    TextOutput equ, glx;
    if (reportIfFailed(state.FSO->createWrite(state.EquFileName, equ), "write", messages) ||
        reportIfFailed(state.FSO->createWrite(state.GlxFileName, glx), "write", messages)) {
        return false;
    }

    // The pole's right ascension and its distance from the celestial north pole, in radians,
    // with pi taken as 3.14 here and as 3.1415 in the conversions back to hours and degrees.
    const double p = 3.14 * 2 * ElOngiGNorthPole01();
    const double v = 3.14 * 2 * (0.25 - ElAtiGNorthPole01());

    for (int i = 0; i <= 23; ++i) {
        for (int j = 1; j <= 4; ++j) {
            equ.writeLine(
                joinFields({"", "", "Equator Guide", "", "", strForm(i), "0", "0", "0", "1", "K",
                            "", strForm(std::pow(10.0, j)), state.CommentEquSTR}));
        }

        // Point i of the galactic equator: tilt the unit circle by v about Y, turn it by p
        // about Z, then read right ascension and declination.
        const double a = i * 2 * 3.14 / 24;
        const double X1 = std::cos(v) * std::cos(a);
        const double Y1 = std::sin(a);
        const double Z1 = -std::sin(v) * std::cos(a);
        const double X2 = std::cos(p) * X1 - std::sin(p) * Y1;
        const double Y2 = std::sin(p) * X1 + std::cos(p) * Y1;
        const double Z2 = Z1;
        const double dec = 180 * std::atan(Z2 / std::sqrt(X2 * X2 + Y2 * Y2)) / 3.1415;
        double ra = 12 * std::atan(Y2 / X2) / 3.1415;
        if (X2 < 0) ra += 12;

        for (int j = 1; j <= 4; ++j) {
            glx.writeLine(
                joinFields({"", "", "Milky Way Guide", "", "", strForm(ra), "0", strForm(dec), "0",
                            "", "N", "", strForm(std::pow(10.0, j)), state.CommentGlxSTR}));
        }
    }

    const auto equError = equ.close();
    const auto glxError = glx.close();
    return !reportIfFailed(equError, "write", messages) &&
           !reportIfFailed(glxError, "write", messages);
}

bool MakeGuideDataFileandJoin(SceneState& state, MessageSink& messages) {
    if (!MakeEquAndGLXCrossGuide(state, messages)) return false;
    const FileService& files = *state.FSO;

    TextOutput work;
    if (reportIfFailed(files.createWrite(state.WorkFileName, work), "write", messages)) {
        return false;
    }
    // Which entries the catalogue's lines become: those after the guides' and the markers'.
    SceneState::CatalogueLines guides, markers, catalogue;
    state.assembledLines = {};
    if (!copyLines(files, state.EquFileName, work, false, messages, &guides) ||
        !copyLines(files, state.GlxFileName, work, false, messages, &guides)) {
        return false;
    }
    // The marker file is optional: a folder of its name is no marker file, and like a missing
    // one, or one that is no regular file, it is reported and the markers are left out, so that
    // it never blocks the catalogue.
    if (!files.exists(state.StellaFileName) || files.isFolder(state.StellaFileName)) {
        messages.showMessage("stella file is no exists");
    } else if (!files.isRegularFile(state.StellaFileName)) {
        // A pipe or device (or a link to one) would never end or never hold marker lines.
        messages.showMessage(
            FileError{state.StellaFileName, "not a regular file, markers left out"}.describe(
                "read"));
    } else if (!copyLines(files, state.StellaFileName, work, false, messages, &markers)) {
        return false;
    }
    if (!copyLines(files, state.FileName, work, true, messages, &catalogue)) return false;
    if (reportIfFailed(work.close(), "write", messages)) return false;
    catalogue.firstEntry = std::int32_t(guides.lines - std::int64_t(guides.skipped.size()) +
                                        markers.lines - std::int64_t(markers.skipped.size()));
    state.assembledLines = std::move(catalogue);
    return true;
}
