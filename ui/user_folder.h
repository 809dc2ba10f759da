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
// Written beside the list once it has been made: a list the user removes is not made again.
inline constexpr const char* kConvertedMarker = ".Hipparcos-126k.made";

struct Outcome {
    bool ok = true;
    bool made = false;  // this call made the folder
    QString message;    // when !ok: which folder or file, and the system's reason
    QString notice;     // when the star list could not be made: which file and why; the
                        // program goes on without it
};

// Makes folder when it does not exist yet: everything goes into a hidden folder beside it that
// is renamed at the end, so that an interrupted first start leaves no half-filled folder. An
// existing folder keeps every file it has; it only gets the converted list when the list is
// missing and was never made there (kstars-data installed later, or a conversion that failed).
// A missing converter or star list leaves the list out silently; a conversion that fails leaves
// it out with a notice, and the next start tries again.
Outcome prepare(const QString& folder, const Sources& sources);

}  // namespace userfolder
