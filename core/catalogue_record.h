#pragma once

#include <string>

// The values of the catalogue line being loaded, in field order.
// Exactly one record exists (part of the scene state); every parse overwrites all 14 fields.
struct CatalogueRecord {
    double ReadLineIndex = 0;     // 0: index of the line in its catalogue (read, not used)
    std::string Name_GreekCHR;    // 1: Greek letter
    std::string Name_Stella;      // 2: constellation name, or a guide's label
    std::string Name_starJPN;     // 3: first proper name ("EarthPoint" for the Earth entry)
    std::string Name_starAlabee;  // 4: second proper name
    double Longi_Hour = 0;        // 5: right ascension, hours
    double Longi_Minite = 0;      // 6: right ascension, minutes of time
    double lAti_Degree = 0;       // 7: declination, degrees
    double lAti_Second = 0;       // 8: declination, minutes of arc (added with its own sign)
    double tmpBrightGrade = 0;    // 9: apparent magnitude
    std::string tmpColor_CHR;     // 10: spectral class letter
    std::string tmpColor_NUM;     // 11: spectral subclass
    double tmpDistance = 0;       // 12: distance, light years (0 when blank)
    std::string tmpComment;       // 13: free comment with the guide and marker keywords
};
