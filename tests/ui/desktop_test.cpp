// What a user sees on a real desktop: the texts fit their controls in the bundled face, the
// read-outs show their beginning, the file list chooses only on a real pick, the pair of
// windows stands side by side, and the choice of the windowing platform.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextLayout>
#include <QWheelEvent>
#include <map>

#include "ui/caption_button.h"
#include "ui/platform_choice.h"
#include "ui/text_decoding.h"
#include "ui/ui_font.h"
#include "ui/window_placement.h"
#include "ui_test_support.h"

namespace {

// Width and height of a text in the font, access letters shown as underlines.
QSize textSize(const QFont& font, const QString& text) {
    return QFontMetrics(font).size(Qt::TextShowMnemonic, text);
}

// The rows of a caption's layout box that its letters (and the access letter's underline)
// cover: first and last, pixels from the top of the box.
std::pair<int, int> inkRows(const QFont& font, const QString& caption) {
    const QFontMetrics metrics(font);
    const bool mnemonic = caption.contains(QLatin1Char('&'));
    const QStringList lines = QString(caption).remove(QLatin1Char('&')).split(QLatin1Char('\n'));
    const int first = metrics.ascent() + metrics.tightBoundingRect(lines.front()).top();
    int lastBottom = metrics.tightBoundingRect(lines.back()).bottom();
    if (mnemonic) lastBottom = std::max(lastBottom, metrics.underlinePos() + metrics.lineWidth());
    const int last = int(lines.size() - 1) * metrics.lineSpacing() + metrics.ascent() + lastBottom;
    return {first, last};
}

// Every shown push button of the window: its caption, centred as the style draws it, lies
// inside the part of the button that can be seen, within the button's frame.
void expectCaptionsFit(QWidget& window) {
    for (CaptionButton* button : window.findChildren<CaptionButton*>()) {
        if (!button->isVisible()) continue;
        SCOPED_TRACE(button->objectName().toStdString() + " \"" + button->text().toStdString() +
                     "\" at " + std::to_string(button->font().pointSize()) + " pt");
        const QSize box = textSize(button->font(), button->text());
        const QRect room = button->captionRect();
        EXPECT_LE(box.width(), room.width());
        const auto [first, last] = inkRows(button->font(), button->text());
        const int boxTop = room.top() + (room.height() - box.height()) / 2;
        EXPECT_GE(boxTop + first, room.top());
        EXPECT_LE(boxTop + last, room.bottom());
    }
}

// The room for the text inside a read-out: the style's contents less the line edit's own
// margins, on each side.
int readOutRoom(QLineEdit* box) {
    QStyleOptionFrame option;
    option.initFrom(box);
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    const QMargins margins = box->textMargins();
    constexpr int kLineEditMargin = 2;  // the line edit keeps 2 px beside its text
    return contents.width() - margins.left() - margins.right() - 2 * kLineEditMargin;
}

class Desktop : public ::testing::Test {
protected:
    void start(const char* fixture = "ui_stars.txt") {
        putFixture(fixture, "StarData.txt");
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
    }
    TempFolder folder;
    UiProgram program;
};

TEST(Font, TheBundledFaceIsUsedAtTheFixedSizes) {
    ASSERT_FALSE(uifont::family().isEmpty());
    const QFont font = uifont::face(12);
    EXPECT_EQ(QFontInfo(font).family(), uifont::family());
    EXPECT_EQ(font.pointSize(), 12);
}

TEST_F(Desktop, CaptionsFitInBothViewsAndBothFontStates) {
    start();
    INDI_FRM& d = program.display();
    Velquist_FRM& c = *program.control;
    EXPECT_EQ(QFontInfo(d.Controll_BTN[7]->font()).family(), uifont::family());
    EXPECT_EQ(QFontInfo(c.SlideStep_TXT->font()).family(), uifont::family());

    // Every display button at 8 pt and at 12 pt.
    for (bool on : {false, true}) {
        for (int i = 0; i < INDI_FRM::kButtons; ++i) d.BTNStateBool[std::size_t(i)] = on;
        d.ReflexIndexToEachBoolean();
        for (int i = 0; i < INDI_FRM::kButtons; ++i)
            ASSERT_EQ(d.Controll_BTN[std::size_t(i)]->font().pointSize(), on ? 12 : 8);
        expectCaptionsFit(d);
    }
    // The control window in its panel view and in its detail view.
    c.SubTuneFrame(true);
    expectCaptionsFit(c);
    const QSize check = textSize(c.CSVRead_CHK->font(), c.CSVRead_CHK->text());
    QStyleOptionButton option;
    option.initFrom(c.CSVRead_CHK);
    const QRect checkText =
        c.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, c.CSVRead_CHK);
    EXPECT_LE(check.width(), checkText.width());
    QLineEdit* edit = c.DataFileList_CMB->lineEdit();
    EXPECT_LE(QFontMetrics(edit->font()).horizontalAdvance(edit->text()), edit->width());
    c.SubTuneFrame(false);
    expectCaptionsFit(c);
}

// The longest texts the bars can produce, each shown in full at 8 pt.
TEST_F(Desktop, ReadOutsShowTheirLongestTextsInFull) {
    start();
    Velquist_FRM& c = *program.control;
    QScrollBar* zoom = program.display().Zoom_VSB;
    struct Row {
        QScrollBar* bar;
        int value;
        int zoom;
        QLineEdit* box;
        const char* text;
    };
    const Row rows[] = {
        {c.SlideStep_HSB, 1, 100, c.SlideStep_TXT, "Slide Step/LY = 9.77E-05"},
        {c.SlideStep_HSB, 2000, 100, c.SlideStep_TXT, "Slide Step/LY = 0.195"},
        {c.SlideStep_HSB, 1999, -100, c.SlideStep_TXT, "Slide Step/LY = 205000"},
        {c.SlideStep_HSB, 1, -100, c.SlideStep_TXT, "Slide Step/LY = 102"},
        {c.TimerInterVal_HSB, 2000, 0, c.TimerInterval_TXT, "TimerInterval/sec=2"},
        {c.TimerInterVal_HSB, 100, 0, c.TimerInterval_TXT, "TimerInterval/sec=0.1"},
        {c.TimerInterVal_HSB, 499, 0, c.TimerInterval_TXT, "TimerInterval/sec=0.499"},
        {c.RollAngleStep_HSB, 20, 0, c.RollAngleStep_TXT, "Roll Step/degree = 20"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        zoom->setValue(row.zoom);
        row.bar->setValue(row.value);
        ASSERT_EQ(row.box->text(), row.text);
        EXPECT_EQ(row.box->font().pointSize(), 8);
        EXPECT_LE(QFontMetrics(row.box->font()).horizontalAdvance(row.box->text()),
                  readOutRoom(row.box));
        EXPECT_EQ(row.box->cursorPosition(), 0);
    }
}

// A read-out too narrow for its text shows the beginning, which says what the number is.
TEST_F(Desktop, ANarrowReadOutShowsTheBeginningOfItsText) {
    start();
    Velquist_FRM& c = *program.control;
    const QSize frame = c.frameGeometry().size() - c.size();
    c.resize(QSize(120, 400) - frame);
    c.TuneFrame();
    c.TimerInterVal_HSB->setValue(499);
    QLineEdit* box = c.TimerInterval_TXT;
    ASSERT_GT(QFontMetrics(box->font()).horizontalAdvance(box->text()), readOutRoom(box));
    // The box scrolls to its cursor: at the first character it shows the beginning.
    EXPECT_EQ(box->cursorPosition(), 0);
}

// Every line of the detail text of every entry of the sample catalogue stands on one line of
// the detail text box, and all lines show at once.
TEST_F(Desktop, DetailTextsOfTheSampleCatalogueShowWithoutWrapping) {
    TempFolder sample;
    writeFileBytes("StarData.txt",
                   readFileBytes(std::string(STARVIEW_SOURCE_DIR) + "/examples/StarData.txt"));
    writeFileBytes("Stella.txt",
                   readFileBytes(std::string(STARVIEW_SOURCE_DIR) + "/examples/Stella.txt"));
    program.start();
    ASSERT_FALSE(program.lifetime.ended());
    ASSERT_GT(program.n(), 900);
    Velquist_FRM& c = *program.control;
    c.Change_DisplayOperate(false);
    QPlainTextEdit* box = c.StarName_TXT;
    int wrapped = 0;
    for (std::int32_t k = 0; k <= program.n(); ++k) {
        box->setPlainText(decodeMultiLine(program.state().TotalName[std::size_t(k)]));
        QCoreApplication::processEvents();  // lays the text out
        for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
            if (block.layout()->lineCount() > 1 && wrapped++ < 5)
                ADD_FAILURE() << "entry " << k << ": \"" << block.text().toStdString()
                              << "\" wraps";
        }
        if (box->verticalScrollBar()->maximum() > 0 && wrapped++ < 5)
            ADD_FAILURE() << "entry " << k << " needs more lines than the box shows";
    }
    EXPECT_EQ(wrapped, 0);
}

TEST_F(Desktop, AWheelNotchOverTheListLoadsNothingAndAPickStillDoes) {
    putFixture("ui_other.txt", "Aaa.txt");
    start();
    Velquist_FRM& c = *program.control;
    QComboBox* list = c.DataFileList_CMB;
    ASSERT_EQ(list->findText("Aaa.txt"), 0);
    const std::string workBefore = readFileBytes("tmpData.tmp");
    const Geometry sceneBefore = Geometry::of(program.state());
    const QPointF middle(list->width() / 2.0, list->height() / 2.0);
    for (QWidget* target : {static_cast<QWidget*>(list), static_cast<QWidget*>(list->lineEdit())}) {
        for (int notch : {-120, 120, -120}) {
            QWheelEvent wheel(middle, target->mapToGlobal(middle), QPoint(), QPoint(0, notch),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &wheel);
        }
    }
    EXPECT_EQ(readFileBytes("tmpData.tmp"), workBefore);
    EXPECT_TRUE(Geometry::of(program.state()) == sceneBefore);
    EXPECT_EQ(program.state().FileName, "StarData.txt");
    EXPECT_EQ(list->currentText(), "FileList");
    EXPECT_FALSE(list->hasFocus());

    // A key on the focused list chooses, as a click in the open list does.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(program.state().FileName, "Aaa.txt");
    EXPECT_TRUE(program.hasEntryNamed("OtherStarA"));

    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const int stars = list->findText("StarData.txt");
    ASSERT_GE(stars, 0);
    const QRect item = view->visualRect(view->model()->index(stars, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(program.state().FileName, "StarData.txt");
    EXPECT_TRUE(program.hasEntryNamed("TabStarWhite"));
}

// The frames stand side by side, whatever frame the platform gives the windows.
TEST_F(Desktop, FramesStandSideBySideAtTheDesignedOuterSizes) {
    start();
    const QRect display = program.display().frameGeometry();
    const QRect control = program.control->frameGeometry();
    EXPECT_EQ(display.size(), QSize(667, 533));
    EXPECT_EQ(control.size(), QSize(267, 400));
    const QRect available = program.control->screen()->availableGeometry();
    const placement::Pair pair = placement::placePair(available, display.size(), control.size());
    EXPECT_EQ(display.topLeft(), pair.display);
    EXPECT_EQ(control.topLeft(), pair.control);
    if (available.width() >= display.width() + control.width()) {
        EXPECT_EQ(control.left(), display.right() + 1);
        EXPECT_EQ(control.top(), display.top());
    }
    // The layout passes saw the outer size: a click changes no control.
    const QRect button = program.displayButton(7)->geometry();
    const QRect list = program.control->DataFileList_CMB->geometry();
    program.display().Picture1_click();
    program.control->PictureMouseMove(0, 0, 100, 100);
    program.control->StarName_TXT_Click();
    EXPECT_EQ(program.displayButton(7)->geometry(), button);
    EXPECT_EQ(program.control->DataFileList_CMB->geometry(), list);
}

TEST(PlatformChoice, X11OnAWaylandSessionOnlyWhenNothingElseWasChosen) {
    using Env = std::map<std::string, std::string>;
    struct Row {
        const char* label;
        Env env;
        std::optional<QByteArray> chosen;
    };
    const std::optional<QByteArray> xcb = QByteArray("xcb"), none;
    const Row rows[] = {
        {"wayland session with XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         xcb},
        {"wayland display only", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, xcb},
        {"session type in capitals", {{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":0"}}, xcb},
        {"user chose wayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         none},
        {"user set an empty platform",
         {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}},
         none},
        {"no X server", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, none},
        {"empty DISPLAY", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ""}}, none},
        {"x11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, none},
        {"tty", {{"XDG_SESSION_TYPE", "tty"}}, none},
        {"nothing set", {}, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto lookup = [&row](const char* name) -> std::optional<QByteArray> {
            const auto it = row.env.find(name);
            if (it == row.env.end()) return std::nullopt;
            return QByteArray::fromStdString(it->second);
        };
        EXPECT_EQ(platformchoice::chooseX11OnWayland(lookup), row.chosen);
    }
}

}  // namespace
