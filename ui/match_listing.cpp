/*
 * Runs one star search from the command line, with no dialog. It sets up a fresh scene state,
 * picks the catalogue file, loads it, builds the name index on the spot and prints the matches to
 * one stream while messages go to the other. The two small classes stand in for the message
 * display and the program end that the loader expects.
 */
#include "ui/match_listing.h"

#include "catalogue/number_text.h"
#include "core/scene_state.h"
#include "session/catalogue_reload.h"
#include "ui/command_line.h"
#include "ui/star_finder.h"
#include "ui/text_decoding.h"

namespace matchlisting {

namespace {

// The messages a start would show in a box, on standard error instead.
class StreamMessages final : public MessageSink {
public:
    explicit StreamMessages(std::FILE* stream) : stream_(stream) {}
    void showMessage(const std::string& text) override {
        QString shown = decodeForDisplay(text);
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        std::fputs(("starview3d: " + shown + "\n").toLocal8Bit().constData(), stream_);
    }

private:
    std::FILE* stream_;
};

// Only records the request and returns to the loader, so the process lives on; the caller has to
// check the flag after loading, even when the load reports success.
class RecordedEnd final : public ProgramEnd {
public:
    void endProgram(int) override { ended = true; }
    bool ended = false;
};

}  // namespace

int listMatches(const QString& text, std::FILE* out, std::FILE* err) {
    StreamMessages messages(err);
    RecordedEnd end;
    SceneState state;
    resetCoreParameters(state);
    setFixedNames(state);
    // The catalogue a start takes: StarData.txt, else StarData.csv.
    state.FileName = state.FileNameTrunk + "txt";
    if (!state.FSO->exists(state.FileName)) {
        state.FileName = state.FileNameTrunk + "csv";
        if (!state.FSO->exists(state.FileName)) {
            messages.showMessage("StarData.TXT/CSV file is nothere.");
            return commandline::kUsageExit;
        }
    }
    if (!reloadCatalogue(state, messages, end, nullptr) || end.ended)
        return commandline::kUsageExit;
    const auto index = StarFinder::buildNow(state);
    // Without an index the match list is empty, so the run ends with the no-match status.
    const auto matches = index ? index->find(text.toUtf8().toStdString(), kListedMatches)
                               : std::vector<NameIndex::Match>();
    for (const NameIndex::Match& m : matches) {
        // All four texts go into one arg() call, which substitutes in a single pass; a percent
        // sign followed by a digit inside a name is therefore left alone.
        const QString line =
            QStringLiteral("%1\t%2\t%3\t%4\n")
                .arg(QString::number(catalogueLineOfEntry(state, m.entry)),
                     StarFinder::namesText(*index, m.entry),
                     QString::fromStdString(magnitudeText(index->magnitude(m.entry))),
                     QString::fromStdString(displayForm(state.Distance[std::size_t(m.entry)])));
        std::fputs(line.toUtf8().constData(), out);
    }
    std::fflush(out);
    if (matches.empty()) {
        std::fputs(("starview3d: no star matches \"" + text + "\".\n").toLocal8Bit().constData(),
                   err);
        return commandline::kNoMatchExit;
    }
    return 0;
}

}  // namespace matchlisting
