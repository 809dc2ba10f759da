#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

// The windowing platform the program asks the toolkit for. On a Wayland session a client can
// neither place its windows nor learn where they are, so the two windows could not stand side
// by side; there the program runs on X11 through the session's X server (XWayland) when one
// is there and the user has not chosen a platform. Everywhere else the toolkit's own choice
// (or the user's QT_QPA_PLATFORM) holds.
namespace platformchoice {

// Reads one environment variable; an unset variable reads as std::nullopt.
using Environment = std::function<std::optional<QByteArray>(const char* name)>;

// The platform to set, or std::nullopt to leave the choice to the toolkit.
std::optional<QByteArray> chooseX11OnWayland(const Environment& environment);

// The process environment.
std::optional<QByteArray> processEnvironment(const char* name);

// Sets QT_QPA_PLATFORM for the toolkit when the choice above asks for it. Must run before the
// application object is made.
void applyToProcess();

}  // namespace platformchoice
