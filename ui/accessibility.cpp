/*
 * Tells screen readers what the widgets of the two windows are called, what they do and what they
 * show. Names and descriptions are stored on the widgets themselves, while a factory handed to the
 * toolkit builds special interfaces on demand for the drawing, the registered scroll bars and the
 * file list. Those interfaces hold no state: bars look up their callbacks in a shared table, and
 * the drawing reads a property that is rewritten as the pointed star changes. A bar has to be in
 * the table before the toolkit first asks for its interface, because the toolkit keeps the
 * interface it gets.
 */
#include "ui/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <cmath>

#include "ui/control_window.h"
#include "ui/display_window.h"
#include "ui/picture_widget.h"

namespace accessibility {

namespace {

// Key of the dynamic property that carries the spoken text from describeDrawing to
// drawingDescription.
constexpr const char* kDetailProperty = "starviewDrawingDetail";

const QString kNoDetail = QStringLiteral("No star under the pointer.");

// How one bar is read aloud: shown turns a bar position into the unit of the read-out, text gives
// the read-out as it stands now. shown must not fall as the position rises, because
// setCurrentValue searches it by halving.
struct BarReading {
    std::function<double(int)> shown;
    std::function<QString()> text;
};

// The keys serve only as addresses and are not dereferenced here, so an entry can still be removed
// while its bar is being destroyed.
QHash<const QScrollBar*, BarReading>& bars() {
    static QHash<const QScrollBar*, BarReading> table;
    return table;
}

// The drawing: a picture, with the pointed star's details as its description.
class DrawingAccessible final : public QAccessibleWidget {
public:
    explicit DrawingAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Graphic, QStringLiteral("Scene drawing")) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return QStringLiteral("Scene drawing");
            case QAccessible::Description:
                // The cast holds because the factory builds this interface only for the class name
                // PictureWidget. The description is read afresh at each query, so it follows the
                // pointer.
                return drawingDescription(*static_cast<const PictureWidget*>(widget()));
            default:
                return QAccessibleWidget::text(t);
        }
    }
};

// A bar whose value is reported in the units of its read-out, and whose read-out text is its
// value text.
class BarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit BarAccessible(QScrollBar* bar) : QAccessibleWidget(bar, QAccessible::ScrollBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            if (const BarReading* reading = find()) return reading->text();
        }
        return QAccessibleWidget::text(t);
    }

    // Current value, limits and step all pass through shownAt, so a reader gets them in one unit.
    QVariant currentValue() const override { return shownAt(bar()->value()); }
    QVariant maximumValue() const override { return shownAt(bar()->maximum()); }
    QVariant minimumValue() const override { return shownAt(bar()->minimum()); }
    // The step is measured at the lower end of the bar: with positions 0 to 10 shown as tenths it
    // is 0.1 - 0.0 = 0.1. On an uneven scale it holds for that first step only. A bar without
    // range has no second position to measure, hence 0.
    QVariant minimumStepSize() const override {
        const QScrollBar* b = bar();
        return b->minimum() < b->maximum() ? shownAt(b->minimum() + 1) - shownAt(b->minimum())
                                           : 0.0;
    }
    // A value asked for by an assistive tool: the nearest bar position, set as a click would.
    void setCurrentValue(const QVariant& value) override {
        QScrollBar* b = bar();
        const double wanted = value.toDouble();
        // Example: positions 0 to 10 shown as halves, 1.7 wanted. The search ends at 4 (2.0), the
        // first position not below 1.7; position 3 (1.5) is nearer, so 3 is set. A value beyond
        // either end lands on that end.
        int low = b->minimum(), high = b->maximum();
        while (low < high) {  // the first position showing at least the wanted value
            // Rounds down, so middle stays below high and the range shrinks in each round.
            const int middle = low + (high - low) / 2;
            if (shownAt(middle) < wanted) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        // The search gives the neighbour at or above the wanted value, so the one below is
        // compared too; a tie goes to the lower position. The first test keeps low - 1 inside the
        // range.
        if (low > b->minimum() &&
            std::abs(shownAt(low - 1) - wanted) <= std::abs(shownAt(low) - wanted))
            --low;
        // Goes through the bar's own setter, so whatever is connected to its value change runs as
        // well.
        b->setValue(low);
    }

private:
    QScrollBar* bar() const { return static_cast<QScrollBar*>(widget()); }
    // Looked up at each call instead of being stored. The pointer leads into the table, so use it
    // at once: a later insertion or removal may make it invalid.
    const BarReading* find() const {
        const auto it = bars().constFind(bar());
        return it == bars().constEnd() ? nullptr : &it.value();
    }
    // A bar without an entry falls back to its plain position.
    double shownAt(int position) const {
        const BarReading* reading = find();
        return reading ? reading->shown(position) : double(position);
    }
};

// The file list. The toolkit's own interface of an editable list names it by its text
// ("FileList") on this system; this one keeps the given name, shows the text as its value, and
// offers the open list and the edit field as its children, as the toolkit's does.
class FileListAccessible final : public QAccessibleWidget {
public:
    explicit FileListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return list()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The list view is child 0 and the edit field, present only while the list is editable, is
    // child 1. child and indexOfChild must keep to the same numbering.
    int childCount() const override { return list()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(list()->view());
        if (index == 1 && list()->lineEdit())
            return QAccessible::queryAccessibleInterface(list()->lineEdit());
        return nullptr;
    }
    // Compares the widgets behind the interfaces, not the interface pointers.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (child->object() == list()->view()) return 0;
        if (list()->lineEdit() && child->object() == list()->lineEdit()) return 1;
        return -1;
    }
    // Both actions open the list; doAction must accept the names given here and ignores others.
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::showMenuAction(),
                QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::showMenuAction() ||
            action == QAccessibleActionInterface::pressAction())
            list()->showPopup();
    }

private:
    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

// The toolkit calls this with the object's class name and, if nothing comes back, with those of
// its base classes in turn. A null result leaves the object to the toolkit's own interfaces; a
// returned interface belongs to the toolkit.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("PictureWidget")) return new DrawingAccessible(widget);
    // The two windows are windows to a screen reader (named by their captions), not panes.
    if ((className == QLatin1String("Velquist_FRM") || className == QLatin1String("INDI_FRM")) &&
        widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("QScrollBar")) {
        auto* bar = static_cast<QScrollBar*>(widget);
        // Bars not registered through describeBar keep the toolkit's interface and report plain
        // positions.
        if (bars().contains(bar)) return new BarAccessible(bar);
    }
    if (className == QLatin1String("QComboBox") &&
        object->objectName() == QLatin1String("DataFileList_CMB"))
        return new FileListAccessible(static_cast<QComboBox*>(widget));
    return nullptr;
}

// Sets only what changed: each change is an event that a screen reader may announce, and the
// display window's switches are described again at every layout pass.
void name(QWidget* widget, const QString& accessibleName, const QString& description) {
    if (widget->accessibleName() != accessibleName) widget->setAccessibleName(accessibleName);
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
}

// Eight buttons to an axis: 0 to 7 are Z, 8 to 15 X, and both 16 to 23 and 24 to 31 Y.
QString axisWord(int index) {
    switch (index / 8) {
        case 0:
            return QStringLiteral("Z");
        case 1:
            return QStringLiteral("X");
        default:
            return QStringLiteral("Y");
    }
}

// The index is read in parts: index / 8 gives the axis, the 4 bit roll or slide, the 2 bit plus or
// minus, the 1 bit a repeating button. Example: 13 is in the X group, has the 4 bit, lacks the 2
// bit and is odd, so it repeats an X roll in the minus direction.
QString tuneButtonDescription(int index) {
    // 32 lies outside the pattern and must be caught first, or it would be described as a Y slide.
    if (index == 32) return QStringLiteral("Stops the repetition of an Auto button.");
    const int step = index & ~1;
    const bool roll = (step / 4) % 2 == 1;
    const bool plus = (step / 2) % 2 == 1;
    const QString what =
        roll ? QStringLiteral("Rolls the scene by one roll step about the %1 axis")
             : QStringLiteral("Slides the scene by one slide step along the %1 axis");
    const QString one = what.arg(axisWord(index)) + (plus ? QStringLiteral(", plus direction")
                                                          : QStringLiteral(", minus direction"));
    if (index % 2 == 0) return one + QLatin1Char('.');
    // The sentence now follows a colon, so its first letter is made small.
    return QStringLiteral("Repeats on the timer: ") + one.at(0).toLower() + one.mid(1) +
           QStringLiteral(", until another step button or Auto Stop.");
}

}  // namespace

// The static is initialised once, so each describe function may call this without registering the
// factory again.
void installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

// Splits the index as tuneButtonDescription does, so the two must change together. Example: 13
// gives "Auto X Roll Minus". Outside 0 to 32 the name is empty.
QString tuneButtonName(int index) {
    if (index == 32) return QStringLiteral("Auto Stop");
    if (index < 0 || index > 32) return {};
    const int step = index & ~1;
    const bool roll = (step / 4) % 2 == 1;
    const bool plus = (step / 2) % 2 == 1;
    QString text = axisWord(index) + (roll ? QStringLiteral(" Roll ") : QStringLiteral(" Slide ")) +
                   (plus ? QStringLiteral("Plus") : QStringLiteral("Minus"));
    if (index % 2 == 1) text.prepend(QStringLiteral("Auto "));
    // The group of 16 ... 23 repeats the Y buttons and is never shown.
    if (index / 8 == 2) text.prepend(QStringLiteral("Hidden "));
    return text;
}

void describeControlWindow(Velquist_FRM& w) {
    installFactory();
    // The windows keep their captions as their names.
    w.setAccessibleDescription(
        QStringLiteral("Moves the scene step by step or on a timer; shows the details of the star "
                       "under the pointer."));
    // The position in tune_btn is the index from which both texts are worked out, so the order of
    // the buttons carries meaning.
    for (int i = 0; i < int(w.tune_btn.size()); ++i)
        name(w.tune_btn[std::size_t(i)], tuneButtonName(i), tuneButtonDescription(i));
    name(w.SlideStep_TXT, QStringLiteral("Slide step read-out"),
         QStringLiteral("Light years that one slide step moves the scene at the present zoom."));
    name(w.RollAngleStep_TXT, QStringLiteral("Roll step read-out"),
         QStringLiteral("Degrees that one roll step turns the scene."));
    name(w.TimerInterval_TXT, QStringLiteral("Timer interval read-out"),
         QStringLiteral("Seconds between two repeated steps of an Auto button."));
    name(w.StarName_TXT, QStringLiteral("Star details"),
         QStringLiteral("The details of the star under the pointer in the drawing; a click "
                        "brings the buttons back."));
    name(w.reset_btn, QStringLiteral("ReSet Equ/Glx"),
         QStringLiteral("Reloads the chosen catalogue file and draws it again."));
    name(w.exit_btn, QStringLiteral("Exit"), QStringLiteral("Ends the program."));
    name(w.DataFileList_CMB, QStringLiteral("Catalogue file"),
         QStringLiteral("Choose another catalogue file of the folder; choosing one loads it."));
    name(w.CSVRead_CHK, QStringLiteral("ReadCSV"),
         QStringLiteral("Lists the .csv files instead of the .txt files; takes effect at the "
                        "next reset."));
}

// May be called repeatedly: the button texts are rebuilt from the present states, and name passes
// on only those that differ.
void describeDisplayWindow(INDI_FRM& w) {
    installFactory();
    w.setAccessibleDescription(
        QStringLiteral("The drawing of the scene, the zoom bar and twelve "
                       "buttons."));
    // Choice is mentioned only while it is chosen, Switch is reported both on and off, None has no
    // state to tell.
    enum class State { None, Choice, Switch };
    struct ButtonText {
        const char* name;
        const char* description;
        State state;
    };
    // The rows must stand in the order of Controll_BTN and BTNStateBool, as one index serves all
    // three. Too many rows fail to compile; a missing row would leave a button with empty texts.
    static constexpr ButtonText buttonTexts[INDI_FRM::kButtons] = {
        {"Exit", "Ends the program.", State::None},
        {"EquReset", "Reloads the catalogue in equatorial orientation.", State::Choice},
        {"GlxReset", "Reloads the catalogue in galactic orientation.", State::Choice},
        {"Roll Mode", "A drag on the drawing rolls the scene.", State::Choice},
        {"Slide Mode", "A drag on the drawing slides the scene.", State::Choice},
        {"Center Mode", "A click on the drawing centres the pressed point.", State::Choice},
        {"StarGuide", "Switches the lines from the stars to the reference plane and the Earth.",
         State::Switch},
        {"DirectionGuide", "Switches the lines of the direction guides to the Earth.",
         State::Switch},
        {"Stella", "Switches the markers of the marker file.", State::Switch},
        {"Equ Exp", "Switches the guide points of the celestial equator.", State::Switch},
        {"GlxExp", "Switches the guide points of the Milky Way.", State::Switch},
        {"StarSize", "Switches between large and small star circles.", State::Switch},
    };
    for (int i = 0; i < INDI_FRM::kButtons; ++i) {
        QString description = QString::fromLatin1(buttonTexts[i].description);
        const bool on = w.BTNStateBool[std::size_t(i)];
        if (buttonTexts[i].state == State::Choice && on) description += QStringLiteral(" Chosen.");
        if (buttonTexts[i].state == State::Switch)
            description += on ? QStringLiteral(" Now on.") : QStringLiteral(" Now off.");
        name(w.Controll_BTN[std::size_t(i)], QString::fromLatin1(buttonTexts[i].name), description);
    }
    // The empty name marks the first call. Without this test a later call would overwrite the
    // details of the star now under the pointer.
    if (w.picture1->accessibleName().isEmpty()) {
        w.picture1->setAccessibleName(QStringLiteral("Scene drawing"));
        w.picture1->setProperty(kDetailProperty, kNoDetail);
    }
}

void describeBar(QScrollBar& bar, const QString& accessibleName, const QString& description,
                 std::function<double(int)> shown, std::function<QString()> text) {
    installFactory();
    // Entered before the bar is named below: the name change is an event that can make the toolkit
    // ask for the interface, and the factory must find the bar by then. A second call for the same
    // bar replaces its callbacks.
    bars().insert(&bar, BarReading{std::move(shown), std::move(text)});
    // Drops the callbacks with the bar; otherwise a new bar at the same address would inherit
    // them.
    QObject::connect(&bar, &QObject::destroyed, [key = &bar] { bars().remove(key); });
    name(&bar, accessibleName, description);
}

// Announces the value in the unit of the read-out; bars without an entry are passed over.
void barValueShown(QScrollBar& bar) {
    const auto it = bars().constFind(&bar);
    if (it == bars().constEnd()) return;
    QAccessibleValueChangeEvent event(&bar, it->shown(bar.value()));
    QAccessible::updateAccessibility(&event);
}

QString spokenDetail(const QString& detail) {
    // The detail text is laid out in lines and tab stops for the eye: read aloud it becomes
    // "Stella: Ursa Major; Greek: ψ; Name2: psi UMa; ...", a field whose value stands on the
    // next line joined to it, and empty fields left out.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    // A line opening with a single word and a colon starts a new field; other lines can be the
    // value of the field before. Example: "Stella:", "Ursa Major", "Greek:<tab>ψ", "Name2:" on
    // four lines gives "Stella: Ursa Major; Greek: ψ".
    static const QRegularExpression fieldStart(QStringLiteral("^[^\\s:]+:"));
    QStringList fields;
    QString pending;  // a field whose value has not come yet
    for (const QString& raw : detail.split(lineEnd)) {
        // Turns tab stops and runs of blanks into single spaces and trims the ends, so the colon
        // test below sees the last visible character.
        const QString line = raw.simplified();
        if (line.isEmpty()) continue;
        if (!pending.isEmpty() && !fieldStart.match(line).hasMatch()) {
            fields << pending + QLatin1Char(' ') + line;
            pending.clear();
            continue;
        }
        pending.clear();  // an empty field is left out
        if (line.endsWith(QLatin1Char(':'))) {
            pending = line;
        } else {
            fields << line;
        }
    }
    // A field still pending here had no value and is left out.
    return fields.join(QStringLiteral("; "));
}

void describeDrawing(PictureWidget& drawing, const QString& detail) {
    QString text = spokenDetail(detail);
    if (text.isEmpty()) text = kNoDetail;
    // An unchanged text raises no event, so moving the pointer within one star does not make the
    // reader repeat itself.
    if (drawing.property(kDetailProperty).toString() == text) return;
    // Stored before the event is sent, because a reader may ask for the description while handling
    // it.
    drawing.setProperty(kDetailProperty, text);
    QAccessibleEvent event(&drawing, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

// Falls back to the same sentence while nothing has been stored yet.
QString drawingDescription(const PictureWidget& drawing) {
    const QString text = drawing.property(kDetailProperty).toString();
    return text.isEmpty() ? kNoDetail : text;
}

}  // namespace accessibility
