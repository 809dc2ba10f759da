#pragma once

#include <QString>

// The user's own working folder of the viewer, used by the desktop entry: made at the first
// start with copies of the installed sample files (and, where the Hipparcos-derived list of
// kstars-data is installed, that list converted), and never overwritten afterwards.
namespace userfolder {

// $XDG_DATA_HOME/starview3d, or ~/.local/share/starview3d when XDG_DATA_HOME is unset, empty or
// not an absolute path. home is the home folder to use.
QString location(const QString& xdgDataHome, const QString& home);

struct Sources {
    QString sampleFolder;  // holds the installed StarData.txt and Stella.txt
    QString converter;     // the starview_convert program
    QString starList;      // the Hipparcos-derived list to convert, when it exists
};

// Name, in the user folder, of the converted Hipparcos-derived list.
inline constexpr const char* kConvertedList = "Hipparcos-126k.txt";

struct Outcome {
    bool ok = true;
    bool made = false;  // this call made the folder
    QString message;    // when !ok: which folder or file, and the system's reason
};

// Makes folder when it does not exist yet: everything goes into a hidden folder beside it that
// is renamed at the end, so that an interrupted first start leaves no half-filled folder. An
// existing folder is left exactly as it is. A converter that is missing or fails leaves only
// its list out.
Outcome prepare(const QString& folder, const Sources& sources);

}  // namespace userfolder
