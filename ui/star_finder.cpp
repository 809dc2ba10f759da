#include "ui/star_finder.h"

#include <pthread.h>

#include <QMetaObject>
#include <QStringList>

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

// The build runs on a thread of ours (its work on the pool's threads) that is joined before its
// result is read, so that what it wrote is seen as written before (the toolkit's own threads
// give no such order to the tools that check it).
struct StarFinder::Build {
    std::atomic<bool> cancel = false;
    std::shared_ptr<const NameIndex> result;
    NameIndex::Source source;
    StarFinder* finder = nullptr;
    unsigned generation = 0;
    pthread_t thread{};
    bool started = false;

    static void* run(void* self) {
        auto* build = static_cast<Build*>(self);
        build->result = NameIndex::build(build->source, decodeName, corePool(), &build->cancel);
        // Told on the finder's thread; a cancelled build's word finds another generation.
        QMetaObject::invokeMethod(
            build->finder,
            [finder = build->finder, generation = build->generation] {
                finder->finished(generation);
            },
            Qt::QueuedConnection);
        return nullptr;
    }
    void join() {
        if (started) pthread_join(thread, nullptr);
        started = false;
    }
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
    build->source = sourceOf(state);
    build->finder = this;
    build->generation = ++generation_;
    building_ = build;
    // The work is on the pool's threads; this one only waits for them: a small stack will do.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    build->started = pthread_create(&build->thread, &attributes, &Build::run, build) == 0;
    pthread_attr_destroy(&attributes);
    // No thread to be had: the names are read here and now.
    if (!build->started) Build::run(build);
}

void StarFinder::clear() {
    index_.reset();
    if (!building_) return;
    // The build reads the scene's tables: it has ended before they may change.
    building_->cancel = true;
    building_->join();
    delete building_;
    building_ = nullptr;
    ++generation_;  // its end, still queued, is of no build any more
}

void StarFinder::finished(unsigned generation) {
    if (generation != generation_ || !building_) return;
    Build* build = building_;
    building_ = nullptr;
    build->join();
    index_ = build->result;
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
