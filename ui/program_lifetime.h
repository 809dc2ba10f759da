#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/platform.h"

// The life of the process as the two windows see it. A window counts as loaded from its load
// until it is unloaded (by "Exit &X", by its frame's close box or by a fatal message); the
// program ends when no window is left loaded. An immediate end (a failed entry derivation)
// hides every window at once and from then on every handler of either window does nothing,
// so no further step, tick or click runs while the event loop winds down.
class ProgramLifetime final : public ProgramEnd {
public:
    using QuitFunction = std::function<void(int)>;
    // quit leaves the event loop with the exit status; by default QCoreApplication::exit.
    explicit ProgramLifetime(QuitFunction quit = {});

    void windowLoaded(QWidget* window);
    // Counts the window as unloaded; when it was the last one the program ends.
    void windowUnloaded(QWidget* window);
    bool isLoaded(const QWidget* window) const;

    // The exit status of the end that follows (1 after a fatal message, 0 otherwise).
    void setExitCode(int exitCode) { exitCode_ = exitCode; }
    int exitCode() const { return exitCode_; }

    // True once the program has ended: no window is loaded any more, or endProgram was called.
    bool ended() const { return ended_; }

    // The immediate end after a failure message.
    void endProgram(int exitCode) override;

private:
    void finish();

    QuitFunction quit_;
    std::vector<QPointer<QWidget>> loaded_;
    std::vector<QPointer<QWidget>> everLoaded_;
    int exitCode_ = 0;
    bool ended_ = false;
};
