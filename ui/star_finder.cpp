#include "ui/star_finder.h"

#include <QStringList>
#include <QThread>

#include "core/thread_pool.h"
#include "ui/text_decoding.h"

namespace {

// The same reading of bytes that are not UTF-8 as the detail view makes.
std::string decodeName(std::string_view bytes) {
    return decodeForDisplay(bytes).toUtf8().toStdString();
}

NameIndex::Source sourceOf(const SceneState& state) {
    return {&state.TotalName, &state.ApparentMagnitude, state.loadedLines.firstEntry,
            state.ActivateLines_SumNumber};
}

}  // namespace

struct StarFinder::Build {
    std::atomic<bool> cancel = false;
    std::shared_ptr<const NameIndex> result;
    QThread* thread = nullptr;
};

StarFinder::StarFinder(QObject* parent) : QObject(parent) {}

StarFinder::~StarFinder() { clear(); }

std::shared_ptr<const NameIndex> StarFinder::buildNow(const SceneState& state) {
    if (state.loadedLines.firstEntry < 0) return nullptr;
    return NameIndex::build(sourceOf(state), decodeName, corePool());
}

void StarFinder::rebuild(const SceneState& state) {
    clear();
    if (state.loadedLines.firstEntry < 0) return;  // no catalogue lines known: no names
    auto* build = new Build;
    const NameIndex::Source source = sourceOf(state);
    build->thread = QThread::create([build, source] {
        build->result = NameIndex::build(source, decodeName, corePool(), &build->cancel);
    });
    // The work is on the pool's threads; this one only waits for them.
    build->thread->setStackSize(256 * 1024);
    const unsigned generation = ++generation_;
    connect(build->thread, &QThread::finished, this, [this, generation] { finished(generation); });
    building_ = build;
    build->thread->start();
}

void StarFinder::clear() {
    index_.reset();
    if (!building_) return;
    // The build reads the scene's tables: it has ended before they may change.
    building_->cancel = true;
    building_->thread->wait();
    delete building_->thread;
    delete building_;
    building_ = nullptr;
    ++generation_;  // its end, still queued, is of no build any more
}

void StarFinder::finished(unsigned generation) {
    if (generation != generation_ || !building_) return;
    Build* build = building_;
    building_ = nullptr;
    build->thread->wait();
    index_ = build->result;
    delete build->thread;
    delete build;
    Q_EMIT ready();
}

QString StarFinder::namesText(const NameIndex& index, std::int32_t entry) {
    const std::array<std::string, 4> names = index.names(entry);
    QStringList parts;
    const auto add = [&parts](const QString& text) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty()) parts << trimmed;
    };
    add(QString::fromStdString(names[2]));
    add(QString::fromStdString(names[3]));
    add(QString::fromStdString(names[1]).trimmed() + QLatin1Char(' ') +
        QString::fromStdString(names[0]).trimmed());
    return parts.join(QStringLiteral("; "));
}
