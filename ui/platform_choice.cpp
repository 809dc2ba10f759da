/*
 * Decides from four environment variables whether the toolkit should be told to use X11, and sets
 * that choice for the process.
 */
#include "ui/platform_choice.h"

#include <QtGlobal>

namespace platformchoice {

std::optional<QByteArray> chooseX11OnWayland(const Environment& environment) {
    // The user's choice wins, even an empty one.
    if (environment("QT_QPA_PLATFORM")) return std::nullopt;
    const std::optional<QByteArray> session = environment("XDG_SESSION_TYPE");
    const std::optional<QByteArray> wayland = environment("WAYLAND_DISPLAY");
    // Either sign is enough: a session type of " Wayland " matches after trimming and lowering,
    // while an empty display name does not count.
    const bool onWayland =
        (session && session->trimmed().toLower() == "wayland") || (wayland && !wayland->isEmpty());
    if (!onWayland) return std::nullopt;
    const std::optional<QByteArray> x11 = environment("DISPLAY");
    if (!x11 || x11->isEmpty()) return std::nullopt;  // no X server: Wayland as it is
    return QByteArray("xcb");
}

std::optional<QByteArray> processEnvironment(const char* name) {
    // qgetenv() gives empty bytes for an unset variable too, so this test keeps unset apart from
    // set but empty.
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

void applyToProcess() {
    if (const std::optional<QByteArray> platform = chooseX11OnWayland(processEnvironment))
        qputenv("QT_QPA_PLATFORM", *platform);
}

}  // namespace platformchoice
