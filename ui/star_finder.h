#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "catalogue/name_index.h"
#include "core/scene_state.h"

// Keeps the name index of the scene's latest load: built after each load on a thread of its
// own (its work on the pool's threads), so that the windows show and answer while it is made.
// Until it is ready there is none. The index reads the scene's names and magnitudes where they
// are: clear() before anything changes them (a reset), and the build has ended when it returns.
class StarFinder final : public QObject {
    Q_OBJECT
public:
    explicit StarFinder(QObject* parent = nullptr);
    ~StarFinder() override;

    // Starts building the index of the scene as loaded now.
    void rebuild(const SceneState& state);
    // Drops the index, and stops any build under way: the scene is about to be loaded anew.
    void clear();
    // The index of the latest load, or null while it is being built.
    std::shared_ptr<const NameIndex> index() const { return index_; }
    bool building() const { return building_ != nullptr; }

    // The names of a match as one text, as the detail view shows them: Name1, Name2 and the
    // Greek letter with the constellation, the blank ones left out.
    static QString namesText(const NameIndex& index, std::int32_t entry);

    // Builds the index of the scene here and now (no thread of its own).
    static std::shared_ptr<const NameIndex> buildNow(const SceneState& state);

Q_SIGNALS:
    void ready();

private:
    struct Build;
    void finished(unsigned generation);

    std::shared_ptr<const NameIndex> index_;
    Build* building_ = nullptr;
    unsigned generation_ = 0;  // of the build under way; its end names it
};
