#pragma once

#include <QFont>

// The face of every caption, read-out and detail text of both windows: a condensed sans that
// is bundled with the program, so the texts fit their controls on every machine. Only the point
// sizes are chosen per control (8 and 12).
namespace uifont {

// The bundled face at the point size. The face is registered with the toolkit at the first call
// (the application object must exist by then).
QFont face(int points);

// The family name of the bundled face.
QString family();

}  // namespace uifont
