#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "catalogue/name_index.h"
#include "core/scene_state.h"

class QThread;

// Keeps the name index of the scene's latest load: built after each load on a thread of its
// own (its work on the pool's threads), so that the windows show and answer while it is made.
// Until it is ready, and after the scene is loaded anew until the new one is, there is none.
class StarFinder final : public QObject {
    Q_OBJECT
public:
    explicit StarFinder(QObject* parent = nullptr);
    ~StarFinder() override;

    // Starts building the index of the scene as loaded now (what it reads is copied first).
    void rebuild(const SceneState& state);
    // Drops the index and any build under way: the scene is about to be loaded anew.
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
    void finished(Build* build);

    std::shared_ptr<const NameIndex> index_;
    Build* building_ = nullptr;
    std::vector<Build*> ending_;  // cancelled builds, ended when their threads are done
};
