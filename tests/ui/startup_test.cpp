/*
 * Runs the whole program, built by UiProgram, in a temporary folder and checks what its windows,
 * state, recorded messages and recorded quit codes show afterwards. Most tests follow one path:
 * files are put into the folder, start() loads a catalogue and waits for the star names, then a
 * click or signal is sent and the outcome is read back. The files have to be in place before
 * start(), because the choice of catalogue and the file list come from what the folder then holds.
 * Which catalogue is loaded is told by star names found in just one of the fixtures. The placement
 * test needs no program and checks the window arithmetic on its own.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include "ui/window_placement.h"
#include "ui_test_support.h"

namespace {

// Reads the names from the combo box items, in their order. The text "FileList" that the box
// displays is its current text and not an item, so it does not turn up here.
QStringList listed(Velquist_FRM& control) {
    QStringList names;
    for (int i = 0; i < control.DataFileList_CMB->count(); ++i)
        names << control.DataFileList_CMB->itemText(i);
    return names;
}

// Startup with the catalogues a folder holds: which file is loaded and how "ReadCSV" stands.
TEST(Startup, ChoosesTheCatalogueOfTheFolder) {
    // Each row looks for one name that must be there and one that must not, so a load that mixed
    // both catalogues would fail as well as a load of the wrong one.
    struct Row {
        const char* label;
        bool txt, csv;
        bool csvChecked;
        const char* loadedName;  // a name of the loaded catalogue
        const char* absentName;  // a name of the other one
        QStringList list;
    };
    // The "both" row fixes the precedence: with the two files present the txt file is loaded,
    // "ReadCSV" stays off and the csv file is not listed.
    const Row rows[] = {
        {"only txt", true, false, false, "TabStarWhite", "CommaStarOne", {"StarData.txt"}},
        {"only csv", false, true, true, "CommaStarOne", "TabStarWhite", {"StarData.csv"}},
        {"both", true, true, false, "TabStarWhite", "CommaStarOne", {"StarData.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Declared before the program and so destroyed after it; the folder outlives the windows
        // that work in it. A new pair for each row keeps files and messages from carrying over.
        TempFolder folder;
        if (row.txt) putFixture("ui_stars.txt", "StarData.txt");
        if (row.csv) putFixture("ui_stars.csv", "StarData.csv");
        UiProgram program;
        program.start();

        EXPECT_FALSE(program.lifetime.ended());
        EXPECT_TRUE(program.control->isVisible());
        EXPECT_TRUE(program.display().isVisible());
        EXPECT_EQ(program.control->CSVRead_CHK->isChecked(), row.csvChecked);
        // The txt flag alone decides the expected name, which covers the "both" row: StarData.csv
        // is expected only where no txt file was put.
        EXPECT_EQ(program.state().FileName, row.txt ? "StarData.txt" : "StarData.csv");
        EXPECT_TRUE(program.hasEntryNamed(row.loadedName));
        EXPECT_FALSE(program.hasEntryNamed(row.absentName));
        EXPECT_EQ(listed(*program.control), row.list);
        EXPECT_EQ(program.control->DataFileList_CMB->currentText(), "FileList");
        // Only the missing marker file is reported.
        ASSERT_EQ(program.messages.messages.size(), 1u);
        EXPECT_EQ(program.messages.messages[0], "stella file is no exists");
        EXPECT_FALSE(program.control->isDetailView());
    }
}

// A directory bearing the marker file's name must be treated as if the marker were absent: it is
// reported, the load goes on, and the directory itself is left alone.
TEST(Startup, MarkerFolderCountsAsNoMarkerFile) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    std::filesystem::create_directory("Stella.txt");
    UiProgram program;
    program.start();

    ASSERT_EQ(program.messages.messages, std::vector<std::string>{"stella file is no exists"});
    ASSERT_FALSE(program.lifetime.ended());
    EXPECT_TRUE(program.control->isVisible());
    EXPECT_TRUE(program.hasEntryNamed("TabStarWhite"));
    EXPECT_EQ(listed(*program.control), QStringList{"StarData.txt"});
    // And again at the next reset.
    program.control->ReSet();
    // One message from the start and one from the reset make two, so the marker is looked for at
    // each load and not just at the first.
    EXPECT_EQ(program.messages.messages.size(), 2u);
    EXPECT_EQ(program.messages.messages.back(), "stella file is no exists");
    EXPECT_TRUE(program.hasEntryNamed("TabStarWhite"));
    EXPECT_TRUE(std::filesystem::is_directory("Stella.txt"));
}

// Having no catalogue ends the program with code 1. The fixture's content is valid, but the name
// StarData.dat keeps it from being found, so the name alone causes the failure.
TEST(Startup, WithoutACatalogueShowsTheMessageAndLeavesNoWindow) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.dat");  // neither txt nor csv
    UiProgram program;
    program.start();

    ASSERT_EQ(program.messages.messages.size(), 1u);
    EXPECT_EQ(program.messages.messages[0], "StarData.TXT/CSV file is nothere.");
    EXPECT_TRUE(program.lifetime.ended());
    EXPECT_EQ(program.lifetime.exitCode(), 1);
    // Comparing the whole vector also proves that the quit was requested exactly once.
    EXPECT_EQ(program.quitCodes, std::vector<int>{1});
    EXPECT_FALSE(program.control->isVisible());
    EXPECT_FALSE(program.display().isVisible());
    EXPECT_FALSE(program.control->isLoaded());
    EXPECT_FALSE(program.display().isLoaded());
    // Nothing was written into the folder.
    EXPECT_FALSE(std::filesystem::exists("tmpData.tmp"));
}

// A catalogue that is found but holds an entry that cannot be loaded ends the program during the
// start. The second half calls the handlers directly, as late events might, and expects the ended
// program to ignore them.
TEST(Startup, FailedEntryEndsAtOnceWithoutShowingTheControlWindow) {
    TempFolder folder;
    putFixture("ui_bad_magnitude.txt", "StarData.txt");
    UiProgram program;
    program.start();

    ASSERT_EQ(program.messages.messages.size(), 2u);  // marker file, then the failed entry
    EXPECT_NE(program.messages.messages[1].find("OverflowStar"), std::string::npos);
    EXPECT_TRUE(program.lifetime.ended());
    EXPECT_EQ(program.lifetime.exitCode(), 1);
    EXPECT_EQ(program.quitCodes, std::vector<int>{1});
    EXPECT_FALSE(program.control->isVisible());
    EXPECT_FALSE(program.display().isVisible());

    // No handler runs any more: a step, a tick, a button, a move change nothing.
    const Geometry before = Geometry::of(program.state());
    const std::int16_t index = program.state().BTNIndexGlobal;
    program.control->Tune_BTN_Click(14);
    program.control->Tune_BTN_Click(1);
    program.control->Timer_Timer();
    program.display().Controll_btn_click(6);
    program.display().Picture1_MouseMove(0, 0, 100, 100);
    program.control->ReSet();
    // Geometry::of copied the tables before the calls, so this compares old values with the
    // present ones, exactly and without a tolerance.
    EXPECT_TRUE(Geometry::of(program.state()) == before);
    EXPECT_EQ(program.state().BTNIndexGlobal, index);
    EXPECT_FALSE(program.control->Timer->isActive());
    EXPECT_TRUE(program.display().BTNStateBool[6]);
    EXPECT_FALSE(program.control->isVisible());
    // Still two: the reset above did not even get as far as reporting the missing marker again.
    EXPECT_EQ(program.messages.messages.size(), 2u);
}

TEST(Startup, OuterSizesAndPlacement) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    UiProgram program;
    program.start();
    // 4000 x 6000 and 10000 x 8000 twips at 15 twips per pixel, rounded.
    EXPECT_EQ(program.control->frameGeometry().size(), QSize(267, 400));
    // 10000 / 15 = 666.67 is rounded up to 667 and 8000 / 15 = 533.33 down to 533. The sizes are
    // those of the frame, title bar and borders included.
    EXPECT_EQ(program.display().frameGeometry().size(), QSize(667, 533));
    EXPECT_EQ(program.control->windowTitle(), "BtnToMove & DetailData     ");
    EXPECT_EQ(program.display().windowTitle(), "3D Display");
    const QRect screen = program.control->screen()->availableGeometry();
    const QRect control = program.control->frameGeometry(),
                display = program.display().frameGeometry();
    // On a screen too small for the pair the control window reaches past the edge instead.
    if (screen.width() >= display.width() + control.width() &&
        screen.height() >= display.height()) {
        EXPECT_TRUE(screen.contains(control));
    }
    // Checked without a condition, so the screen the tests run on must offer at least 667 x 533
    // pixels.
    EXPECT_TRUE(screen.contains(display));
    // QRect::right() is left + width - 1, the last column inside the rectangle; one more is the
    // first column beside it, so the windows touch without a gap or an overlap.
    EXPECT_EQ(control.left(), display.right() + 1);
    // The control window has a minimise box, the display window none; neither can maximise.
    EXPECT_TRUE(program.control->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(program.control->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(program.display().windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(program.display().windowFlags() & Qt::WindowMaximizeButtonHint);
}

// Checks placePair with plain rectangles, so screens of other sizes and origins can be tried
// without having them.
TEST(Placement, ControlWindowStandsRightOfTheDisplayNeverOverIt) {
    struct Row {
        const char* label;
        QRect screen;
        QPoint display, control;
    };
    // The pair is 667 + 267 = 934 pixels wide and 533 high, the height of the taller window; these
    // two sums decide which rows have room.
    const QSize display(667, 533), control(267, 400);
    // For "wide", x is (1600 - 934) / 2 = 333 and y is (1000 - 533) / 2 = 233.5, cut to 233; the
    // control window starts at 333 + 667 = 1000. The two axes are handled apart: "too low only"
    // still centres x at (1200 - 934) / 2 = 133, while y stops at the screen's top instead of
    // going negative. On an offset screen the origin is added, as in 1920 + 173 = 2093.
    const Row rows[] = {
        // Room for both: the pair is centred, the control window flush right of the display.
        {"wide", QRect(0, 0, 1600, 1000), QPoint(333, 233), QPoint(1000, 233)},
        {"offset screen", QRect(1920, 40, 1280, 984), QPoint(2093, 265), QPoint(2760, 265)},
        {"exact fit", QRect(0, 0, 934, 533), QPoint(0, 0), QPoint(667, 0)},
        // Too narrow or too low (1600 x 1000 at scale factor 2 is 800 x 500): the display
        // window at the top-left corner, the control window still right of it, past the edge.
        {"narrow", QRect(0, 0, 800, 600), QPoint(0, 33), QPoint(667, 33)},
        {"scale factor 2", QRect(0, 0, 800, 500), QPoint(0, 0), QPoint(667, 0)},
        {"narrow offset screen", QRect(1920, 40, 800, 500), QPoint(1920, 40), QPoint(2587, 40)},
        {"too low only", QRect(0, 0, 1200, 450), QPoint(133, 0), QPoint(800, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto placement = placement::placePair(row.screen, display, control);
        EXPECT_EQ(placement.display, row.display);
        EXPECT_EQ(placement.control, row.control);
        const QRect displayFrame(placement.display, display),
            controlFrame(placement.control, control);
        EXPECT_FALSE(displayFrame.intersects(controlFrame));
        // Only the corner is required here, since the display window may itself be larger than the
        // screen: in "scale factor 2" it is 533 high on 500.
        EXPECT_TRUE(row.screen.contains(displayFrame.topLeft()));
        // The comparison includes equality, so "exact fit", with 934 x 533, must hold both windows
        // completely.
        if (row.screen.width() >= display.width() + control.width() &&
            row.screen.height() >= display.height()) {
            EXPECT_TRUE(row.screen.contains(controlFrame));
            EXPECT_TRUE(row.screen.contains(displayFrame));
        }
    }
}

// The list holds the catalogues of the state of "ReadCSV", by extension in any case.
TEST(FileList, ListsOnlyTheExtensionOfTheCurrentChoice) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    // The files are empty because the list goes by name alone. They cover both cases of letters, a
    // longer extension that merely begins with txt, names without a dot, and a txt that is not the
    // last extension.
    for (const char* name :
         {"a.txt", "B.TXT", "c.txta", "noext", "d.csv", "E.Csv", "txt", "f.txt.bak"})
        writeFileBytes(name, "");
    // Its name would match, so its absence from the list shows that directories are left out.
    std::filesystem::create_directory("folder.txt");
    UiProgram program;
    program.start();

    // In the order the folder listing gives (by name); generated .tmp files are never listed.
    EXPECT_EQ(listed(*program.control), (QStringList{"B.TXT", "StarData.txt", "a.txt"}));
    program.control->CSVRead_CHK->click();
    // "E.Csv" precedes "d.csv" because capitals sort before small letters; an order that ignored
    // case would turn them round.
    EXPECT_EQ(listed(*program.control), (QStringList{"E.Csv", "d.csv"}));
    EXPECT_EQ(program.control->DataFileList_CMB->currentText(), "FileList");
    // The switch sets the default name of its kind even though this folder has no StarData.csv;
    // the file is not needed until a reset loads it.
    EXPECT_EQ(program.state().FileName, "StarData.csv");
}

// Separates two things: picking a file loads it at once, while the switch only changes the name in
// the state, which the next reset then loads.
TEST(FileList, PickingAFileReloadsAndTogglingReadCsvTakesEffectAtTheNextReset) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    putFixture("ui_stars.csv", "StarData.csv");
    putFixture("ui_other.txt", "other.txt");
    UiProgram program;
    program.start();
    ASSERT_TRUE(program.hasEntryNamed("TabStarWhite"));

    QComboBox* list = program.control->DataFileList_CMB;
    const int other = list->findText("other.txt");
    ASSERT_GE(other, 0);
    // QComboBox emits activated for a choice by the user and not when code sets the index, so the
    // signal is sent by hand.
    emit list->activated(other);  // the user picks the item
    EXPECT_EQ(program.state().FileName, "other.txt");
    EXPECT_TRUE(program.hasEntryNamed("OtherStarA"));
    EXPECT_FALSE(program.hasEntryNamed("TabStarWhite"));

    // The switch alone reloads nothing.
    program.control->CSVRead_CHK->click();
    // From here until the reset the state names one file while the scene still shows another.
    EXPECT_EQ(program.state().FileName, "StarData.csv");
    EXPECT_TRUE(program.hasEntryNamed("OtherStarA"));
    QTest::mouseClick(program.control->reset_btn, Qt::LeftButton);
    EXPECT_TRUE(program.hasEntryNamed("CommaStarOne"));
    EXPECT_FALSE(program.hasEntryNamed("OtherStarA"));

    program.control->CSVRead_CHK->click();
    EXPECT_TRUE(program.hasEntryNamed("CommaStarOne"));
    QTest::mouseClick(program.control->reset_btn, Qt::LeftButton);
    // Switching back selects StarData.txt again, not other.txt, which was picked earlier.
    EXPECT_TRUE(program.hasEntryNamed("TabStarWhite"));
    EXPECT_FALSE(program.lifetime.ended());
}

// The text shown for a file may differ from its name on disk, so a pick must lead back to the
// original bytes. Opening a file by the re-encoded text would miss the Latin-1 one.
TEST(FileList, NamesAreShownDecodedAndPickedByTheirBytes) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    const std::string utf8Name = "\xe6\x98\x9f.txt";  // a star sign, in UTF-8
    const std::string latin1Name = "caf\xe9.txt";     // neither UTF-8 nor Shift_JIS
    writeFileBytes(utf8Name, readFileBytes(testDataPath("ui_other.txt")));
    // This file gets the content of the csv fixture, so CommaStarOne can come from no other file
    // in the folder.
    writeFileBytes(latin1Name, readFileBytes(testDataPath("ui_stars.csv")));
    UiProgram program;
    program.start();

    QComboBox* list = program.control->DataFileList_CMB;
    EXPECT_GE(list->findText(QString::fromUtf8("\xe6\x98\x9f.txt")), 0);
    const int cafe = list->findText(QString::fromLatin1("caf\xe9.txt"));
    ASSERT_GE(cafe, 0);
    emit list->activated(cafe);
    EXPECT_EQ(program.state().FileName, latin1Name);
    EXPECT_TRUE(program.hasEntryNamed("CommaStarOne"));
    EXPECT_FALSE(program.lifetime.ended());
}

// Switching to a kind whose file is absent does no harm until the reset, which then ends the
// program with code 1 and closes both windows.
TEST(Reset, MissingCatalogueEndsTheProgramWithItsName) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    UiProgram program;
    program.start();
    program.control->CSVRead_CHK->click();  // no StarData.csv here
    QTest::mouseClick(program.control->reset_btn, Qt::LeftButton);

    ASSERT_EQ(program.messages.messages.size(), 2u);
    EXPECT_EQ(program.messages.messages[1], "StarData.csvdata file is no exists.");
    EXPECT_TRUE(program.lifetime.ended());
    EXPECT_EQ(program.lifetime.exitCode(), 1);
    EXPECT_FALSE(program.control->isVisible());
    EXPECT_FALSE(program.display().isVisible());
}

// Unlike a missing catalogue, a work file that cannot be created is reported without ending the
// program, and the scene loaded before stays as it was.
TEST(Reset, UnwritableWorkFileKeepsTheSceneAndTheProgram) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    UiProgram program;
    program.start();
    const std::int32_t n = program.n();
    // The start left a file of this name; it has to go before a directory can take its place.
    std::filesystem::remove("tmpData.tmp");
    std::filesystem::create_directory("tmpData.tmp");  // the work file cannot be created
    QTest::mouseClick(program.control->reset_btn, Qt::LeftButton);

    // Only the last message matters, so the count is a lower bound that leaves room for other
    // messages of the same reset.
    ASSERT_GE(program.messages.messages.size(), 2u);
    EXPECT_NE(program.messages.messages.back().find("tmpData.tmp"), std::string::npos);
    EXPECT_FALSE(program.lifetime.ended());
    EXPECT_EQ(program.n(), n);
    EXPECT_TRUE(program.hasEntryNamed("TabStarWhite"));
    EXPECT_TRUE(program.control->isVisible());
}

TEST(Reset, WithTheZoomAwayFromZeroRedrawsAtZoomOneBeforeReloading) {
    TempFolder folder;
    putFixture("ui_stars.txt", "StarData.txt");
    UiProgram program;
    program.start();
    program.display().Zoom_VSB->setValue(20);
    // Establishes that the zoom really left 1.0; otherwise the checks after the reset would pass
    // without proving anything.
    EXPECT_DOUBLE_EQ(program.state().ZoomRate, 4.0);
    QTest::mouseClick(program.control->reset_btn, Qt::LeftButton);
    EXPECT_EQ(program.display().Zoom_VSB->value(), 0);
    EXPECT_DOUBLE_EQ(program.state().ZoomRate, 1.0);
    EXPECT_EQ(program.control->SlideStep_TXT->text(), "Slide Step/LY = 0.1");
    // The Earth lands on the centre again.
    const double centre = program.picture().innerWidth() / 2;
    // Entries run from 0 to n inclusive, and the Earth is the last of them, at index n.
    EXPECT_DOUBLE_EQ(program.state().PsetX[std::size_t(program.n())], centre);
    EXPECT_DOUBLE_EQ(program.state().PsetY[std::size_t(program.n())], centre);
}

}  // namespace
