#pragma once

class QApplication;

// How the desktop knows the program: the name of its desktop entry (so that the windows' class
// matches the entry and a dock groups them with its launcher) and the icon of both windows.
namespace appidentity {

// The desktop entry's name without ".desktop", also the icon's name in the icon theme.
inline constexpr const char* kDesktopFileName = "org.starview3d.starview3d";

// Sets the application's name, desktop file name and window icon (the installed theme's icon,
// else the one built into the program).
void apply(QApplication& app);

}  // namespace appidentity
