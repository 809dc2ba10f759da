// The find box through the keyboard, the move it makes, and the listing of --list-matches.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "ui/command_line.h"
#include "ui/find_box.h"
#include "ui/match_listing.h"
#include "ui/star_finder.h"
#include "ui/text_decoding.h"
#include "ui_test_support.h"

namespace {

// Drives the star search from four sides: the box opened by Ctrl+F, a search handed to the control
// window by name, the console listing, and the command-line words that select them. The fixture
// starts a whole program on a catalogue and waits for the name index, so its tests begin with
// something to search. They type into the box, then read the scene state to see whether the star
// was centred or nothing moved. The listing tests need only a catalogue in a temporary folder, and
// the parser tests need no files.
class Find : public ::testing::Test {
protected:
    void SetUp() override {
        putFixture("find_stars.txt", "StarData.txt");
        putFixture("ui_stella.txt", "Stella.txt");
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
        // The index can still be null when start() returns; qWaitFor runs the event loop until it
        // appears, for at most 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor([this] { return program.control->finder().index() != nullptr; },
                                    20000));
    }

    // Ctrl+F in the window, then `inBox` while the box is open (it runs its own event loop).
    void findWithKeys(QWidget& window, const std::function<void(FindBox&)>& inBox) {
        bool ran = false;
        // Queued before the key press, because keyClick does not return while the box is open; the
        // box's own loop fires the timer. A failed ASSERT leaves only the lambda, so `ran` stays
        // false and the check at the end fails as well.
        QTimer::singleShot(0, [&] {
            FindBox* box = program.control->findBox();
            ASSERT_NE(box, nullptr);
            ran = true;
            inBox(*box);
            if (box->isVisible()) box->reject();  // a failed check leaves no box open
        });
        window.activateWindow();
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(ran) << "Ctrl+F opened no find box";
    }

    // Joins the tables into one vector in the order they are visited, so two snapshots compare
    // element by element. The comparison is exact: even a tiny move counts.
    std::vector<double> coordinates() {
        std::vector<double> all;
        forEachCoordinateTable(program.state(), [&all](const std::vector<double>& table) {
            all.insert(all.end(), table.begin(), table.end());
        });
        return all;
    }

    // Declared before the program, so the folder is made first and removed only after the program
    // has been destroyed.
    TempFolder folder;
    UiProgram program;
};

TEST_F(Find, TypingListsTheBestMatchesAndReturnCentresTheFirst) {
    const std::int32_t betelgeuse = program.entryNamed("Betelgeuse");
    // Stops here if the name is missing, since a negative entry cast to std::size_t would become a
    // huge index.
    ASSERT_GE(betelgeuse, 0);
    findWithKeys(program.display(), [&](FindBox& box) {
        QTest::keyClicks(box.FindText_TXT, "alpha");
        // "alpha" has more matches than the box shows, so the list is filled to its cap.
        EXPECT_EQ(box.FindMatches_LST->count(), FindBox::kListed);
        // Each key lists anew: the beginning of a proper name.
        box.FindText_TXT->clear();
        QTest::keyClicks(box.FindText_TXT, "betel");
        // Must be an ASSERT: item(0) of an empty list is null, and the next line reads through it.
        ASSERT_EQ(box.FindMatches_LST->count(), 1);
        const QString item = box.FindMatches_LST->item(0)->text();
        EXPECT_TRUE(item.contains(QStringLiteral("Betelgeuse; alp Ori; \u03b1 Orion")))
            << item.toStdString();
        EXPECT_TRUE(item.contains(QStringLiteral("mag 0.45"))) << item.toStdString();
        EXPECT_TRUE(item.contains(QStringLiteral("429.15 ly"))) << item.toStdString();
        QTest::keyClick(box.FindText_TXT, Qt::Key_Return);
        EXPECT_FALSE(box.isVisible());
    });
    // At the centre, in front of the camera, its details shown as when pointed at.
    const double centre = program.picture().innerWidth() / 2;
    // Screen points are in twips, 15 to a pixel, so 7.5 allows half a pixel. A drawing 500 pixels
    // wide has an inner width of 7500 and its centre at 3750. The drawing is square, so half the
    // width serves for y too.
    EXPECT_NEAR(program.state().PsetX[std::size_t(betelgeuse)], centre, 7.5);
    EXPECT_NEAR(program.state().PsetY[std::size_t(betelgeuse)], centre, 7.5);
    EXPECT_GT(program.state().YtoOperate[std::size_t(betelgeuse)], 0);
    EXPECT_TRUE(program.control->isDetailView());
    EXPECT_EQ(program.control->StarName_TXT->toPlainText(),
              decodeMultiLine(program.state().TotalName[std::size_t(betelgeuse)]));
}

TEST_F(Find, ArrowsChooseAnotherMatchAndTheControlWindowFindsToo) {
    const std::int32_t second = program.entryNamed("Rigil Kentaurus");
    findWithKeys(*program.control, [&](FindBox& box) {
        QTest::keyClicks(box.FindText_TXT, "alpha centauri");
        ASSERT_EQ(box.FindMatches_LST->count(), 3);
        // The key goes to the text field, yet it moves the choice in the list. Down passes from
        // the first match, Rigel Kentaurus, to the second, Rigil Kentaurus, in the order the
        // listing test below spells out.
        QTest::keyClick(box.FindText_TXT, Qt::Key_Down);
        QTest::keyClick(box.FindText_TXT, Qt::Key_Return);
    });
    const double centre = program.picture().innerWidth() / 2;
    EXPECT_NEAR(program.state().PsetX[std::size_t(second)], centre, 7.5);
    EXPECT_NEAR(program.state().PsetY[std::size_t(second)], centre, 7.5);
}

TEST_F(Find, EscapeAndNoMatchMoveNothing) {
    const std::vector<double> before = coordinates();
    findWithKeys(program.display(), [&](FindBox& box) {
        QTest::keyClicks(box.FindText_TXT, "zzzz");
        EXPECT_EQ(box.FindMatches_LST->count(), 0);
        QTest::keyClick(box.FindText_TXT, Qt::Key_Return);
        EXPECT_TRUE(box.isVisible());  // nothing to take: the box stays and says so
        EXPECT_TRUE(box.FindStatus_LBL->text().contains(QStringLiteral("No star matches")));
        // Now a real name is typed, so that Escape has to discard a search and not just an empty
        // result.
        box.FindText_TXT->clear();
        QTest::keyClicks(box.FindText_TXT, "sirius");
        QTest::keyClick(box.FindText_TXT, Qt::Key_Escape);
        EXPECT_FALSE(box.isVisible());
    });
    EXPECT_EQ(coordinates(), before);
    EXPECT_FALSE(program.control->isDetailView());
}

TEST_F(Find, NoBoxDuringADrag) {
    program.display().MouseModeChangelock = true;  // a button is held on the drawing
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (FindBox* box = program.control->findBox()) {
            opened = true;
            box->reject();
        }
    });
    program.display().activateWindow();
    QTest::keyClick(&program.display(), Qt::Key_F, Qt::ControlModifier);
    // With no box there is no inner loop to run the timer, so it may still be pending; it has to
    // fire here, while `opened` exists.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    program.display().MouseModeChangelock = false;
}

TEST_F(Find, AResetReadsTheNamesAgainAndAnotherCatalogueFindsItsOwn) {
    const auto first = program.control->finder().index();
    // One star only, in tab-separated fields: the name is the fourth, the magnitude (2) the tenth
    // and the distance (10) the thirteenth.
    writeFileBytes("StarData.txt", "1\t\t\tNewstar\t\t1\t0\t1\t0\t2\tA\t0\t10\tx\r\n");
    program.control->ReSet();
    // Until the new names are read there is no index to read, never a half-made one.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return program.control->finder().index() != nullptr; }, 20000));
    const auto second = program.control->finder().index();
    EXPECT_NE(second, first);
    // The new index replaces the old one and is not added to it, so a name from the first
    // catalogue finds nothing.
    EXPECT_TRUE(second->find("sirius", 5).empty());
    ASSERT_EQ(second->find("newstar", 5).size(), 1u);
    // The index is ready by now, so the move is made within the call and can be checked without
    // waiting.
    program.control->findWhenReady(QStringLiteral("Newstar"));
    const std::int32_t k = program.entryNamed("Newstar");
    EXPECT_NEAR(program.state().PsetX[std::size_t(k)], program.picture().innerWidth() / 2, 7.5);
}

TEST_F(Find, FindAtStartWithoutAMatchSaysSoAndMovesNothing) {
    const std::vector<double> before = coordinates();
    program.control->findWhenReady(QStringLiteral("Nowhere Star"));
    ASSERT_FALSE(program.messages.messages.empty());
    EXPECT_EQ(program.messages.messages.back(), "No star matches \"Nowhere Star\".");
    EXPECT_EQ(coordinates(), before);
}

// ---- --list-matches ------------------------------------------------------------------------

struct Listed {
    // 0 when something matched, 1 when nothing did, 2 when the catalogue could not be used.
    int status;
    std::string out, err;
};

// Runs the listing on two temporary streams and returns what it wrote to each, along with its
// status.
Listed listIn(const std::string& text) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Listed listed{matchlisting::listMatches(QString::fromStdString(text), out, err), {}, {}};
    for (auto [file, into] : {std::pair{out, &listed.out}, std::pair{err, &listed.err}}) {
        // Writing left the position at the end; without going back, fread would find nothing.
        std::rewind(file);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) into->append(buffer, n);
        std::fclose(file);
    }
    return listed;
}

TEST(ListMatches, PrintsLinesBestFirstAndTellsByItsStatus) {
    TempFolder folder;
    putFixture("find_stars.txt", "StarData.txt");
    putFixture("ui_stella.txt", "Stella.txt");
    const std::string catalogue = readFileBytes("StarData.txt");

    const Listed found = listIn("alpha Centauri");
    EXPECT_EQ(found.status, 0);
    // The columns are entry number, names, magnitude and distance, parted by tabs. Entry 21 comes
    // before entry 10, so the order is by match and not by number.
    EXPECT_EQ(found.out,
              "5\tRigel Kentaurus; alp1Cen; \u03b11 Centaurus\t-0.01\t4.4\n"
              "21\tRigil Kentaurus; HIP 71683; \u03b11 Centaurus\t-0.01\t4.320914688\n"
              "10\talp2Cen; \u03b12 Centaurus\t1.35\t4.4\n");
    const Listed none = listIn("nowhere");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("nowhere"), std::string::npos);
    // The files a start writes and no other; the catalogue untouched.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        files.push_back(entry.path().filename().string());
    // directory_iterator gives its entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"EquCross.tmp", "GlxCross.tmp", "StarData.txt",
                                               "Stella.txt", "tmpData.tmp"}));
    EXPECT_EQ(readFileBytes("StarData.txt"), catalogue);
}

TEST(ListMatches, PrintsAtMostTwenty) {
    TempFolder folder;
    std::string lines;
    for (int k = 0; k < 30; ++k)
        lines += "1\t\t\tStar " + std::to_string(k) + "\t\t1\t0\t1\t0\t2\tA\t0\t10\tx\r\n";
    writeFileBytes("StarData.txt", lines);
    const Listed many = listIn("star");
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(std::count(many.out.begin(), many.out.end(), '\n'), matchlisting::kListedMatches);
    // All thirty names match "star" alike, and the first in the catalogue is printed first.
    EXPECT_EQ(many.out.substr(0, many.out.find('\n')), "1\tStar 0\t2\t10");
}

TEST(ListMatches, ABadCatalogueIsStatusTwoWithTheStartsMessage) {
    TempFolder folder;
    const Listed missing = listIn("sirius");
    EXPECT_EQ(missing.status, 2);
    // The message is compared letter by letter, so its spelling here must stay the same as in the
    // program.
    EXPECT_NE(missing.err.find("StarData.TXT/CSV file is nothere."), std::string::npos);
    // A magnitude the derivation cannot take: the start's message, then status 2.
    putFixture("ui_bad_magnitude.txt", "StarData.txt");
    const Listed bad = listIn("sirius");
    EXPECT_EQ(bad.status, 2);
    EXPECT_FALSE(bad.err.empty());
}

TEST(CommandLineFind, FindAndListMatchesTakeTheirText) {
    // Puts the program's name in front, as in a real argument list; `words` is a copy, so the
    // caller's list is unchanged.
    const auto parse = [](QStringList words) {
        words.prepend(QStringLiteral("starview3d"));
        return commandline::parse(words);
    };
    const auto find = parse({"--find", "alpha Centauri", "stars"});
    EXPECT_EQ(find.action, commandline::Action::Start);
    EXPECT_EQ(find.find, QStringLiteral("alpha Centauri"));
    EXPECT_EQ(find.path, QStringLiteral("stars"));
    EXPECT_EQ(parse({"--find", "Vega", "--user-folder"}).folder, commandline::Folder::User);
    const auto list = parse({"--list-matches", "Vega"});
    EXPECT_EQ(list.action, commandline::Action::ListMatches);
    EXPECT_EQ(list.find, QStringLiteral("Vega"));
    // Null, not merely empty, tells that no search was asked for.
    EXPECT_TRUE(parse({}).find.isNull());
    // Refused are a missing text, a blank one, a listing combined with a folder option, and both
    // searches at once.
    for (const QStringList& wrong : {QStringList{"--find"}, QStringList{"--find", " "},
                                     QStringList{"--list-matches", "x", "--user-folder"},
                                     QStringList{"--find", "x", "--list-matches", "y"}}) {
        SCOPED_TRACE(wrong.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(parse(wrong).action, commandline::Action::Error);
    }
    for (const char* word : {"--find TEXT", "--list-matches TEXT"})
        EXPECT_TRUE(commandline::usage().contains(QLatin1String(word))) << word;
}

}  // namespace
