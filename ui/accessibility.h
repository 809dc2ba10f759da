#pragma once

#include <QString>
#include <functional>

class QScrollBar;
class QWidget;
class Velquist_FRM;
class INDI_FRM;
class PictureWidget;

// What a screen reader hears of the two windows: a name that tells each control apart (twelve
// buttons read "Auto"), a description of what it does, the bars' values as their read-outs show
// them, and the drawing as an object of its own whose description is the detail text of the
// star under the pointer. The captions and the look of the controls stay as they are.
namespace accessibility {

// Installs the accessible interfaces of the drawing and of the described bars (once).
void installFactory();

// Names and describes every control of the control window.
void describeControlWindow(Velquist_FRM& window);
// Names and describes every control of the display window; the switches and mouse modes say
// whether they are on (call again after their states change).
void describeDisplayWindow(INDI_FRM& window);

// The bar's value as its read-out shows it: shown(position) is the number the read-out shows at
// that bar position (rising with the position), text() the read-out's whole text.
void describeBar(QScrollBar& bar, const QString& name, const QString& description,
                 std::function<double(int)> shown, std::function<QString()> text);
// The bar's read-out has changed although the bar may not have (the slide step follows the zoom).
void barValueShown(QScrollBar& bar);

// The drawing's description: the details of the star under the pointer (or found); tells a
// screen reader when it changes.
void describeDrawing(PictureWidget& drawing, const QString& detail);
// A detail text as it is read aloud: one line of "field: value" parts, empty fields left out.
QString spokenDetail(const QString& detail);
// The description the drawing has now.
QString drawingDescription(const PictureWidget& drawing);

// The accessible name of tune button index (0 ... 32): "X Slide Plus", "Auto X Slide Plus", ...
QString tuneButtonName(int index);

}  // namespace accessibility
