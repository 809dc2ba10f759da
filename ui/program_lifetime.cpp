/*
 * Leaves the event loop once, either when the last loaded window is unloaded or at once through
 * endProgram; both paths meet in finish, and ended_ keeps later calls from quitting again.
 */
#include "ui/program_lifetime.h"

#include <QCoreApplication>
#include <algorithm>

ProgramLifetime::ProgramLifetime(QuitFunction quit) : quit_(std::move(quit)) {
    if (!quit_) quit_ = [](int code) { QCoreApplication::exit(code); };
}

void ProgramLifetime::windowLoaded(QWidget* window) {
    if (ended_ || isLoaded(window)) return;
    loaded_.emplace_back(window);
    // An unloaded window stays in this list, and a reload adds no duplicate, so endProgram hides
    // it too.
    if (std::find(everLoaded_.begin(), everLoaded_.end(), window) == everLoaded_.end())
        everLoaded_.emplace_back(window);
}

void ProgramLifetime::windowUnloaded(QWidget* window) {
    const auto it = std::find(loaded_.begin(), loaded_.end(), window);
    if (it == loaded_.end()) return;
    // Erased before hiding, so an unload set off by the hide finds no entry and returns.
    loaded_.erase(it);
    if (window) window->hide();
    if (loaded_.empty() && !ended_) finish();
}

bool ProgramLifetime::isLoaded(const QWidget* window) const {
    return std::find(loaded_.begin(), loaded_.end(), window) != loaded_.end();
}

void ProgramLifetime::endProgram(int exitCode) {
    if (ended_) return;
    exitCode_ = exitCode;
    // Hide first: the windows must not take another event while the loop winds down.
    for (const QPointer<QWidget>& window : everLoaded_)
        if (window) window->hide();
    loaded_.clear();
    finish();
}

void ProgramLifetime::finish() {
    ended_ = true;
    quit_(exitCode_);
}
