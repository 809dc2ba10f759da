/*
 * Builds the scene's display window and turns its buttons, zoom bar and mouse into scene-state
 * changes and redraws. BTNStateBool is the source for the mouse modes and display flags: a click
 * changes that array, then ReflexIndexToEachBoolean copies it to the mode members, the shared
 * SceneState and the button fonts. Form_Load has to run after construction, because captions,
 * switch states, size and layout are set there. A drag on the picture holds MouseModeChangelock
 * from press to release, which keeps button clicks from changing the mode halfway. Work for the
 * control window leaves through signals.
 */
#include "ui/display_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <cmath>

#include "catalogue/number_text.h"
#include "scene/projection.h"
#include "scene/transformations.h"
#include "ui/accessibility.h"
#include "ui/caption_button.h"
#include "ui/picture_export.h"
#include "ui/picture_widget.h"
#include "ui/program_lifetime.h"
#include "ui/twips.h"
#include "ui/ui_font.h"
#include "ui/video_recorder.h"

namespace {

// The position in the table is the button number, which the switch in ReflexIndexToEachBoolean and
// the group tests in SubBTNClick also rely on, so reordering rows means changing those too. The &
// in a caption makes the next letter its Alt shortcut.
struct ButtonSpec {
    const char* caption;
    bool onAtLoad;
};

// Captions and states at load of Controll_BTN(0) ... Controll_BTN(11).
constexpr ButtonSpec kButtonSpecs[INDI_FRM::kButtons] = {
    {"Exit &X", false},     {"EquReset &R", false},      {"GlxReset &G", false},
    {"Roll Mode", true},    {"Slide Mode", false},       {"Center Mode", false},
    {"StarGuide &T", true}, {"DirectionGuide &D", true}, {"Stella &L", false},
    {"Equ Exp &E", true},   {"GlxExp &Y", true},         {"StarSize &S", true},
};

}  // namespace

// CustomizeWindowHint drops the default title bar buttons, so the frame offers a title, a system
// menu and a close button but no minimise or maximise.
INDI_FRM::INDI_FRM(SceneState& state, ProgramLifetime& lifetime)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      state_(state),
      lifetime_(lifetime) {
    setObjectName(QStringLiteral("INDI_FRM"));
    setFont(uifont::face(8));

    picture1 = new PictureWidget(this);
    picture1->setObjectName(QStringLiteral("picture1"));
    connect(picture1, &PictureWidget::mouseDown, this, &INDI_FRM::Picture1_MouseDown);
    connect(picture1, &PictureWidget::mouseMove, this, &INDI_FRM::Picture1_MouseMove);
    connect(picture1, &PictureWidget::mouseUp, this, &INDI_FRM::Picture1_MouseUp);
    connect(picture1, &PictureWidget::clicked, this, &INDI_FRM::Picture1_click);

    Zoom_VSB = new QScrollBar(Qt::Vertical, this);  // minimum at the top
    Zoom_VSB->setObjectName(QStringLiteral("Zoom_VSB"));
    Zoom_VSB->setTracking(false);  // a thumb drag zooms once, at its end
    Zoom_VSB->setSingleStep(1);
    Zoom_VSB->setPageStep(1);
    Zoom_VSB->setFocusPolicy(Qt::StrongFocus);
    connect(Zoom_VSB, &QScrollBar::valueChanged, this, &INDI_FRM::Zoom_VSB_Change);

    for (int i = 0; i < kButtons; ++i) {
        auto* button = new CaptionButton(this);
        button->setObjectName(QStringLiteral("Controll_BTN(%1)").arg(i));
        // The index is captured by value because the loop variable is gone by the time a click
        // arrives.
        connect(button, &QPushButton::clicked, this, [this, i] { Controll_btn_click(i); });
        Controll_BTN[std::size_t(i)] = button;
    }
    accessibility::describeBar(
        *Zoom_VSB, QStringLiteral("Zoom"),
        QStringLiteral("Zooms the drawing from 1/1024 at the top to 1024 at the bottom, doubling "
                       "every 10 steps."),
        [](int position) { return zoomRateOf(position); },
        [this] {
            return QStringLiteral("Zoom ") +
                   QString::fromStdString(displayForm(zoomRateOf(Zoom_VSB->value())));
        });
    accessibility::describeDisplayWindow(*this);
    // The lambda reads the lock when it is called, so the answer reflects a drag under way at that
    // moment, not the state at construction.
    new PictureExport(*this, *picture1, [this] { return MouseModeChangelock; });  // Ctrl+S
    recorder_ =
        new VideoRecorder(*this, *picture1, [this] { return MouseModeChangelock; });  // Ctrl+R
}

bool INDI_FRM::running() const { return !lifetime_.ended(); }

bool INDI_FRM::isLoaded() const { return lifetime_.isLoaded(this); }

// Drawing needs filled tables; until then the handlers skip the calls that take the picture.
bool INDI_FRM::sceneReady() const { return tablesHoldEntries(state_); }

// The size is set before TuneFrame, which computes the layout from the outer size. The mode values
// set here are replaced by those of the button table in BtnCaptionAndFigureBigthInit.
void INDI_FRM::Form_Load() {
    lifetime_.windowLoaded(this);
    BTNStateBool.fill(false);
    RollMode = true;
    SlideMode = false;
    CenterMode = false;
    MouseModeChangelock = false;
    twips::setOuterSize(*this, kLoadWidth, kLoadHeight);
    setWindowTitle(QStringLiteral("3D Display"));
    BtnCaptionAndFigureBigthInit();
    TuneFrame();
}

void INDI_FRM::BtnCaptionAndFigureBigthInit() {
    for (int i = 0; i < kButtons; ++i) {
        QPushButton* button = Controll_BTN[std::size_t(i)];
        button->setFont(uifont::face(8));
        button->setText(QString::fromLatin1(kButtonSpecs[i].caption));
        BTNStateBool[std::size_t(i)] = kButtonSpecs[i].onAtLoad;
    }
    ReflexIndexToEachBoolean();
}

// Safe to repeat, since it only copies the array outward. A mode or flag written elsewhere is
// overwritten on the next call, so lasting changes belong in BTNStateBool.
void INDI_FRM::ReflexIndexToEachBoolean() {
    for (int i = 0; i < kButtons; ++i) {
        const bool on = BTNStateBool[std::size_t(i)];
        Controll_BTN[std::size_t(i)]->setFont(uifont::face(on ? 12 : 8));
        switch (i) {
            case 1:
                // Buttons 1 and 2 share one flag and write it only when on. With both off, as at
                // load, the orientation already in the state is kept.
                if (on) state_.OnGalaxyBool = false;
                break;
            case 2:
                if (on) state_.OnGalaxyBool = true;
                break;
            case 3:
                RollMode = on;
                break;
            case 4:
                SlideMode = on;
                break;
            case 5:
                CenterMode = on;
                break;
            case 6:
                state_.StarGuideBool = on;
                break;
            case 7:
                state_.CenterDirectionGuideBool = on;
                break;
            case 8:
                state_.StellaExpressBool = on;
                break;
            case 9:
                state_.EqGuideExpressBool = on;
                break;
            case 10:
                state_.GxGuideExpressBool = on;
                break;
            case 11:
                state_.StarExpressBigthBool = on;
                break;
            default:
                break;
        }
    }
    accessibility::describeDisplayWindow(*this);  // the switches say whether they are on
}

// At the load size of 10000 by 8000 the picture is an 8000 square, bw is 2000, the zoom bar is
// 2000 / 8 = 250 wide, and each button is 8000 / 14, rounded to 571, high.
void INDI_FRM::TuneFrame() {
    const double W = twips::roundHalfEven(twips::outerWidth(*this));
    const double H = twips::roundHalfEven(twips::outerHeight(*this));
    const double side = std::min(W, H);
    picture1->setGeometry(twips::rect(0, 0, side, side));
    const double bw = twips::roundHalfEven(W - side);
    const double bh = twips::roundHalfEven(H / 14);
    Zoom_VSB->setGeometry(twips::rect(side, 0, bw / 8, side));
    for (int i = 0; i < kButtons; ++i)
        Controll_BTN[std::size_t(i)]->setGeometry(twips::rect(side + bw / 8, i * bh, bw, bh));
    ReflexIndexToEachBoolean();
}

void INDI_FRM::Controll_btn_click(int Index) {
    if (!running()) return;
    if (MouseModeChangelock) return;  // no mode change between the press and release of a drag
    SubBTNClick(Index);
}

// Buttons 1 and 2 form one exclusive group and 3 to 5 another; the rest toggle. With 3 on,
// clicking 4 clears the group and sets 4. Clicking 4 again flips it off, but the group step sets
// it back on, so a mode is always left chosen.
void INDI_FRM::SubBTNClick(int CI) {
    if (!running() || CI < 0 || CI >= kButtons) return;
    BTNStateBool[std::size_t(CI)] = !BTNStateBool[std::size_t(CI)];
    if (CI == 1 || CI == 2) {
        BTNStateBool[1] = BTNStateBool[2] = false;
        BTNStateBool[std::size_t(CI)] = true;
    }
    if (CI >= 3 && CI <= 5) {
        BTNStateBool[3] = BTNStateBool[4] = BTNStateBool[5] = false;
        BTNStateBool[std::size_t(CI)] = true;
    }
    // Must come before the signals, so that a directly connected reset handler finds the new
    // orientation in the state.
    ReflexIndexToEachBoolean();
    if (CI == 0) {
        emit exitRequested();
        unload();
    }
    // Also sent when the clicked orientation was already on, so a second click reloads again.
    if (CI == 1 || CI == 2) emit resetRequested();
}

void INDI_FRM::Form_Click() {
    if (!running()) return;
    TuneFrame();
}

void INDI_FRM::Picture1_click() {
    if (!running()) return;
    TuneFrame();
}

// Roll and slide only register the press here and do their drawing on release, while centring acts
// at once and has no release step.
void INDI_FRM::Picture1_MouseDown(int key, int shift, double x, double y) {
    if (!running()) return;
    MouseModeChangelock = true;
    if (RollMode) PictureMouseDown(state_, key, shift, x, y);
    if (SlideMode) PictureMouseSlideDown(state_, key, shift, x, y);
    if (CenterMode && sceneReady()) PictureMouseCenter(state_, *picture1, key, shift, x, y);
}

void INDI_FRM::Picture1_MouseMove(int key, int shift, double x, double y) {
    if (!running()) return;
    emit pointerMoved(key, shift, x, y);
}

void INDI_FRM::Picture1_MouseUp(int key, int shift, double x, double y) {
    if (!running()) return;
    if (RollMode && sceneReady()) PictureMouseUp(state_, *picture1, key, shift, x, y);
    if (SlideMode && sceneReady()) PictureMouseSlideUp(state_, *picture1, key, shift, x, y);
    // Released last, so the mode that took the press also handles the release.
    MouseModeChangelock = false;
}

void INDI_FRM::Zoom_VSB_Change() {
    if (!running()) return;
    if (sceneReady()) {
        ZoomChange(state_, *picture1, Zoom_VSB->value());
    } else {
        state_.ZoomRate = zoomRateOf(Zoom_VSB->value());  // nothing to draw yet
    }
    // Sent after either branch, so listeners are told even when nothing was drawn.
    emit zoomChanged();
}

void INDI_FRM::finishRecording() { recorder_->stop(); }

void INDI_FRM::unload() { lifetime_.windowUnloaded(this); }

// The check avoids a second unload when the exit button has already done it.
void INDI_FRM::closeEvent(QCloseEvent* event) {
    // Closing by the frame unloads this window only; the control window stays usable and its
    // steps then draw nowhere.
    if (isLoaded()) unload();
    event->accept();
}

void INDI_FRM::mousePressEvent(QMouseEvent* event) {
    backgroundPressed_ = true;
    QWidget::mousePressEvent(event);
}

// Only a press and release both on the window's own background count as a click; dragging out
// before release does nothing. The flag is cleared first, so a later release without a press is
// ignored.
void INDI_FRM::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = backgroundPressed_;
    backgroundPressed_ = false;
    if (wasPressed && rect().contains(event->position().toPoint())) Form_Click();
    QWidget::mouseReleaseEvent(event);
}
