// What a screen reader gets from the two windows, read through the toolkit's accessibility
// interfaces as the AT-SPI bridge reads them.

#include "ui/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>
#include <map>
#include <set>

#include "ui/text_decoding.h"
#include "ui_test_support.h"

namespace {

// Every shown control below a window, as the accessible tree lists it; the parts of a control
// (an editable list's field and open list) stay with their control.
void collect(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out) {
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        // An invisible node is left out together with everything below it, because the walk
        // doesn't go into it.
        if (!child || child->state().invisible) continue;
        out.push_back(child);
        if (child->role() != QAccessible::ComboBox) collect(child, out);
    }
}

// Lists the controls in tree order, each parent before its children. The interfaces belong to the
// toolkit, which keeps them as long as their objects live, so nothing here deletes them.
std::vector<QAccessibleInterface*> controlsOf(QWidget& window) {
    std::vector<QAccessibleInterface*> out;
    collect(QAccessible::queryAccessibleInterface(&window), out);
    return out;
}

// Finds the first shown control with this name. A miss records a test failure and returns null
// without ending the test, so a caller that goes on to use the result has to check it first.
QAccessibleInterface* named(QWidget& window, const QString& name) {
    for (QAccessibleInterface* node : controlsOf(window))
        if (node->text(QAccessible::Name) == name) return node;
    ADD_FAILURE() << "no control named " << name.toStdString();
    return nullptr;
}

class Accessibility : public ::testing::Test {
protected:
    void SetUp() override {
        // The members are built before SetUp runs, so the temporary folder is already the current
        // one here. The scene has to be in place before the program starts.
        putFixtureScene();
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
    }
    QAccessibleInterface* drawing() {
        return QAccessible::queryAccessibleInterface(&program.picture());
    }
    // Moves the mouse to the projected point of entry k, as a user would to read its details. The
    // screen tables count fifteen units to a pixel: a PsetX of 3000 is 200 pixels from the left
    // edge of the picture.
    void pointAt(std::int32_t k) {
        const QPointF p(program.state().PsetX[std::size_t(k)] / 15,
                        program.state().PsetY[std::size_t(k)] / 15);
        sendMouse(&program.picture(), QEvent::MouseMove, p);
    }

    // Members are destroyed in reverse order, so the program is gone before its folder is removed.
    // Swapping the two would take the folder away from a program that still exists.
    TempFolder folder;
    UiProgram program;
};

TEST_F(Accessibility, EveryShownControlHasANameOfItsOwnInItsWindowAndADescription) {
    struct Row {
        const char* window;
        QWidget* widget;
        std::size_t controls;  // shown controls, at least
    };
    for (const Row& row :
         {Row{"control", program.control.get(), 33}, Row{"display", &program.display(), 14}}) {
        SCOPED_TRACE(row.window);
        // The map starts empty for each window: a name has to be unique within its window, but
        // both windows may use the same one.
        std::map<QString, int> names;
        const auto controls = controlsOf(*row.widget);
        EXPECT_GE(controls.size(), row.controls);
        for (QAccessibleInterface* node : controls) {
            const QString name = node->text(QAccessible::Name);
            EXPECT_FALSE(name.isEmpty()) << node->object()->objectName().toStdString();
            EXPECT_FALSE(node->text(QAccessible::Description).isEmpty()) << name.toStdString();
            ++names[name];
        }
        for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name.toStdString();
    }
    // The twelve "Auto" buttons, told apart by the step they repeat.
    for (const char* name :
         {"Auto X Slide Plus", "Auto Z Roll Minus", "Auto Y Slide Minus", "Auto Stop", "Slide step",
          "Roll step", "Timer interval", "Catalogue file", "Star details"}) {
        SCOPED_TRACE(name);
        // controlsOf passes over what is invisible, so the text has to be shown before "Star
        // details" can be found.
        program.control->StarName_TXT->show();  // the detail view's text is named too
        EXPECT_NE(named(*program.control, QString::fromLatin1(name)), nullptr);
    }
    EXPECT_NE(named(program.display(), QStringLiteral("Zoom")), nullptr);
    // The windows are windows, named by their captions.
    for (QWidget* window : {static_cast<QWidget*>(program.control.get()),
                            static_cast<QWidget*>(&program.display())}) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(window);
        EXPECT_EQ(node->role(), QAccessible::Window);
        EXPECT_EQ(node->text(QAccessible::Name), window->windowTitle());
    }
    // The captions stay as they are.
    EXPECT_EQ(program.tune(9)->text(), QStringLiteral("Auto"));
    EXPECT_EQ(program.tune(32)->text(), QStringLiteral("Auto Stop&S"));
}

TEST_F(Accessibility, TuneButtonNamesFollowTheirSteps) {
    // These eight of the 33 tune buttons have no place in the window; the other 25 are the ones
    // the press test below counts.
    const std::set<int> hidden = {16, 17, 18, 19, 20, 21, 22, 23};
    struct Row {
        int index;
        const char* name;
    };
    for (const Row& row :
         {Row{0, "Z Slide Minus"}, Row{1, "Auto Z Slide Minus"}, Row{6, "Z Roll Plus"},
          Row{11, "Auto X Slide Plus"}, Row{13, "Auto X Roll Minus"}, Row{24, "Y Slide Minus"},
          Row{31, "Auto Y Roll Plus"}, Row{32, "Auto Stop"}}) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(accessibility::tuneButtonName(row.index), QString::fromLatin1(row.name));
        // The name is the caption's words, with "Auto" naming its step.
        const QString caption = program.tune(row.index)->text().remove('&').replace('\n', ' ');
        if (caption != QLatin1String("Auto")) {
            // Only the first seven characters have to agree. For button 32 the caption "Auto
            // Stop&S" becomes "Auto StopS" and is cut to "Auto St", which "Auto Stop" starts with;
            // the whole caption, with its shortcut letter, would not match.
            EXPECT_TRUE(QString::fromLatin1(row.name).startsWith(caption.left(7)))
                << caption.toStdString();
        }
    }
    for (int i : hidden)
        EXPECT_TRUE(accessibility::tuneButtonName(i).startsWith(QLatin1String("Hidden ")));
}

TEST_F(Accessibility, ThePressActionOfEachButtonDoesWhatAClickDoes) {
    // Every shown button of both windows but the two exits, pressed by its accessible action
    // in one program and clicked in another that started the same.
    UiProgram clicked;
    // The second program starts in the same current folder, so both begin from the same scene
    // files.
    clicked.start();
    ASSERT_FALSE(clicked.lifetime.ended());
    std::vector<std::pair<std::string, std::string>> buttons;
    for (int i = 0; i <= 32; ++i)
        if (program.tune(i)->isVisible())
            buttons.push_back({"control", "tune_btn(" + std::to_string(i) + ")"});
    for (int i = 1; i < INDI_FRM::kButtons; ++i)
        buttons.push_back({"display", "Controll_BTN(" + std::to_string(i) + ")"});
    // The tune buttons run from 0 to 32 with 16 to 23 hidden, which leaves 25; the display buttons
    // from 1 on make 11. A changed count stops the test, so that a button can't drop out of the
    // comparison unnoticed.
    ASSERT_EQ(buttons.size(), 25u + 11u);
    const std::vector<double> before = program.state().XtoOperate;
    for (const auto& [window, name] : buttons) {
        SCOPED_TRACE(name);
        QWidget& a = window == "control" ? static_cast<QWidget&>(*program.control)
                                         : static_cast<QWidget&>(program.display());
        QWidget& b = window == "control" ? static_cast<QWidget&>(*clicked.control)
                                         : static_cast<QWidget&>(clicked.display());
        auto* pressed = UiProgram::named<QPushButton>(a, name);
        auto* clickedButton = UiProgram::named<QPushButton>(b, name);
        QAccessibleActionInterface* action =
            QAccessible::queryAccessibleInterface(pressed)->actionInterface();
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // The spy has to be connected before the action, as it records only the clicks that come
        // after it.
        QSignalSpy landed(pressed, &QPushButton::clicked);
        action->doAction(QAccessibleActionInterface::pressAction());
        QTest::mouseClick(clickedButton, Qt::LeftButton);
        // The press is the toolkit's animated click: it lands a moment later.
        ASSERT_TRUE(QTest::qWaitFor([&] { return landed.count() == 1; }, 2000));
        // The scenes are not reset between buttons, so each comparison also covers all the steps
        // before it. The coordinates are compared exactly, which works because both programs do
        // the same arithmetic in the same order.
        EXPECT_EQ(program.state().XtoOperate, clicked.state().XtoOperate);
        EXPECT_EQ(program.state().ZtoOperate, clicked.state().ZtoOperate);
        EXPECT_EQ(program.display().BTNStateBool, clicked.display().BTNStateBool);
        EXPECT_EQ(program.control->Timer->isActive(), clicked.control->Timer->isActive());
        program.control->Timer->stop();  // the next button starts from a still scene
        clicked.control->Timer->stop();
    }
    // And the steps moved the scene: a roll button's press is not a no-op.
    EXPECT_NE(program.state().XtoOperate, before);
}

TEST_F(Accessibility, TheDrawingsDescriptionFollowsTheStarUnderThePointer) {
    ASSERT_EQ(drawing()->role(), QAccessible::Graphic);
    EXPECT_EQ(drawing()->text(QAccessible::Name), QStringLiteral("Scene drawing"));
    EXPECT_EQ(drawing()->text(QAccessible::Description),
              QStringLiteral("No star under the pointer."));

    std::set<QString> seen;
    for (const char* star : {"TabStarWhite", "TabStarOrange", "TabStarPole"}) {
        SCOPED_TRACE(star);
        const std::int32_t k = program.entryNamed(star);
        // pointAt turns the index into an unsigned one, so a negative k would read far outside the
        // tables; the test has to stop here instead.
        ASSERT_GE(k, 0);
        pointAt(k);
        // The detail text of the control window serves as the reference: the drawing must give the
        // same star in its spoken form, so the two can't drift apart.
        const QString shown = program.control->StarName_TXT->toPlainText();
        ASSERT_TRUE(shown.contains(QLatin1String(star)));
        const QString description = drawing()->text(QAccessible::Description);
        EXPECT_TRUE(description.contains(QLatin1String(star))) << description.toStdString();
        EXPECT_EQ(description, accessibility::spokenDetail(shown));
        seen.insert(description);
    }
    EXPECT_EQ(seen.size(), 3u);
    // Back to a star seen before: its details again. (That each change is told to a screen
    // reader as an event is read through AT-SPI by make test-desktop: this platform has no
    // accessibility bridge to send events to.)
    const std::int32_t white = program.entryNamed("TabStarWhite");
    // The pointer is on another star by now, so this move is a real change and not a repeat of the
    // last position.
    pointAt(white);
    EXPECT_TRUE(drawing()->text(QAccessible::Description).contains(QLatin1String("TabStarWhite")));
}

// Needs no window, as spokenDetail works on text alone. Fields are joined by "; " and runs of tabs
// and spaces shrink to one space.
TEST(SpokenDetail, FieldsOnOneLineAndEmptyOnesLeftOut) {
    struct Row {
        const char* label;
        const char* detail;
        const char* spoken;
    };
    // In the second row "Name1:" has only spaces after it and is dropped, while "Name2:  Vega"
    // loses one of its two spaces. In the third, "AbsoluteBright:" takes its value from the line
    // below, so an empty rest of the line does not yet mean an empty field. "Etc:" has no line
    // below it and is dropped.
    const Row rows[] = {
        {"value on the field's line", "Stella:\tUrsa Major\r\nGreek:\tψ\r\n",
         "Stella: Ursa Major; Greek: ψ"},
        {"empty fields", "Stella:\tLyra\r\nName1:   \r\nName2:  Vega\r\n",
         "Stella: Lyra; Name2: Vega"},
        {"value on the next line", "AbsoluteBright:\r\n 109  SolBright\r\nColor:\tK1",
         "AbsoluteBright: 109 SolBright; Color: K1"},
        {"empty field last", "Stella:\tLyra\r\nEtc:", "Stella: Lyra"},
        {"nothing", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The Greek letter takes two bytes in UTF-8; read as Latin-1 it would become two wrong
        // characters.
        EXPECT_EQ(accessibility::spokenDetail(QString::fromUtf8(row.detail)),
                  QString::fromUtf8(row.spoken));
    }
}

TEST_F(Accessibility, BarsReportTheirValuesAsTheirReadOutsShowThem) {
    struct Row {
        const char* name;
        QScrollBar* bar;
        QLineEdit* readOut;  // nullptr for the zoom, which has none
    };
    Velquist_FRM& c = *program.control;
    const Row rows[] = {
        {"Slide step", c.SlideStep_HSB, c.SlideStep_TXT},
        {"Roll step", c.RollAngleStep_HSB, c.RollAngleStep_TXT},
        {"Timer interval", c.TimerInterVal_HSB, c.TimerInterval_TXT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(row.bar);
        EXPECT_EQ(bar->text(QAccessible::Name), QString::fromLatin1(row.name));
        QAccessibleValueInterface* value = bar->valueInterface();
        ASSERT_NE(value, nullptr);
        // Both ends and one position between them are tried, because a wrong scale or offset can
        // still agree at a single point.
        for (int position : {row.bar->minimum(), row.bar->minimum() + 7, row.bar->maximum()}) {
            row.bar->setValue(position);
            const QString text = row.readOut->text();
            EXPECT_EQ(bar->text(QAccessible::Value), text);
            // The number after the read-out's "=" is the reported value.
            EXPECT_DOUBLE_EQ(value->currentValue().toDouble(),
                             text.section(QLatin1Char('='), 1).trimmed().toDouble())
                << text.toStdString();
        }
    }
    // The slide step follows the zoom (the bar stays where it is).
    c.SlideStep_HSB->setValue(10);
    program.display().Zoom_VSB->setValue(10);  // twice the zoom: half the light years a step
    QAccessibleValueInterface* slide =
        QAccessible::queryAccessibleInterface(c.SlideStep_HSB)->valueInterface();
    EXPECT_DOUBLE_EQ(slide->currentValue().toDouble(), 0.5);
    EXPECT_EQ(c.SlideStep_TXT->text(), QStringLiteral("Slide Step/LY = 0.5"));
    QAccessibleValueInterface* zoom =
        QAccessible::queryAccessibleInterface(program.display().Zoom_VSB)->valueInterface();
    // Position 10 reads as 2, so the bar reports the zoom and not its position. The range from
    // 1/1024 to 1024 is ten doublings either way from 1.
    EXPECT_DOUBLE_EQ(zoom->currentValue().toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(zoom->minimumValue().toDouble(), 1.0 / 1024);
    EXPECT_DOUBLE_EQ(zoom->maximumValue().toDouble(), 1024.0);

    // A value set by an assistive tool moves the bar to the nearest position, as a click would.
    QAccessibleValueInterface* roll =
        QAccessible::queryAccessibleInterface(c.RollAngleStep_HSB)->valueInterface();
    // The bar holds whole degrees, so 12.4 goes to 12. The read-out and the scene's step must
    // follow as well: a value set this way has to take the same path as a move of the bar by hand.
    roll->setCurrentValue(12.4);
    EXPECT_EQ(c.RollAngleStep_HSB->value(), 12);
    EXPECT_EQ(c.RollAngleStep_TXT->text(), QStringLiteral("Roll Step/degree = 12"));
    EXPECT_EQ(program.state().Stepper_Angle, 12);
    // Position 10 is a zoom of 2 and position 20 a zoom of 4, so 4.1 isn't a value the bar can
    // hold exactly and lands on 20.
    zoom->setCurrentValue(4.1);
    EXPECT_EQ(program.display().Zoom_VSB->value(), 20);
    QAccessibleValueInterface* timer =
        QAccessible::queryAccessibleInterface(c.TimerInterVal_HSB)->valueInterface();
    // The value is on another scale than the bar's position: 99 taken as a position would fall far
    // short of 2000, while as a value it lies past the end and is held there.
    timer->setCurrentValue(99.0);  // beyond the end: the end
    EXPECT_EQ(c.TimerInterVal_HSB->value(), 2000);
}

TEST_F(Accessibility, TheDisplaySwitchesSayWhetherTheyAreOn) {
    // The same interface is asked before and after the click, so its description has to follow the
    // state of the switch and can't be fixed when the interface is made.
    QAccessibleInterface* guide = named(program.display(), QStringLiteral("StarGuide"));
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->text(QAccessible::Description).endsWith(QLatin1String("Now on.")));
    QTest::mouseClick(program.displayButton(6), Qt::LeftButton);
    EXPECT_TRUE(guide->text(QAccessible::Description).endsWith(QLatin1String("Now off.")));
    QAccessibleInterface* slide = named(program.display(), QStringLiteral("Slide Mode"));
    // Modes are worded differently from switches: the current one ends in "Chosen." and the others
    // don't mention it, where a switch says "Now on." or "Now off."
    EXPECT_FALSE(slide->text(QAccessible::Description).contains(QLatin1String("Chosen")));
    QTest::mouseClick(program.displayButton(4), Qt::LeftButton);
    EXPECT_TRUE(slide->text(QAccessible::Description).endsWith(QLatin1String("Chosen.")));
    // Slide Mode has just been chosen, and only one of the two may say so.
    EXPECT_FALSE(named(program.display(), QStringLiteral("Roll Mode"))
                     ->text(QAccessible::Description)
                     .contains(QLatin1String("Chosen")));
}

TEST_F(Accessibility, TheFileListKeepsItsNameAndShowsItsFiles) {
    // This file arrives after the program has started, so the list has to be filled again before
    // it is read.
    putFixture("ui_other.txt", "Other.txt");
    program.control->DataFileListAddItem();
    QAccessibleInterface* list = named(*program.control, QStringLiteral("Catalogue file"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::ComboBox);
    // The text shown in the list is its value. It must not take the place of the name, which stays
    // "Catalogue file" whatever is selected.
    EXPECT_EQ(list->text(QAccessible::Value), QStringLiteral("FileList"));
    // The first child is the view with the files. collect doesn't go into a combo box, so this
    // part is reached from the list itself.
    QAccessibleInterface* items = list->child(0);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->object(), static_cast<QObject*>(program.control->DataFileList_CMB->view()));
    // A screen reader walks the tree both ways, so the index of a child has to lead back to where
    // child() found it.
    EXPECT_EQ(list->indexOfChild(items), 0);
    // This action lets an assistive tool open the list without a mouse.
    EXPECT_TRUE(list->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::showMenuAction()));
}

}  // namespace
