#include "ui/control_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <algorithm>

#include "catalogue/entry_derivation.h"
#include "catalogue/number_text.h"
#include "scene/entry_centring.h"
#include "scene/hover_pick.h"
#include "scene/projection.h"
#include "scene/transformations.h"
#include "session/catalogue_reload.h"
#include "session/tune_index.h"
#include "ui/accessibility.h"
#include "ui/caption_button.h"
#include "ui/display_window.h"
#include "ui/find_box.h"
#include "ui/frame_watcher.h"
#include "ui/picture_widget.h"
#include "ui/program_lifetime.h"
#include "ui/star_finder.h"
#include "ui/text_decoding.h"
#include "ui/twips.h"
#include "ui/ui_font.h"
#include "ui/video_file.h"
#include "ui/window_placement.h"

namespace {

const QString kCaption = QStringLiteral("BtnToMove & DetailData     ");

// Caption of tune button i: axis and mode on the first line, direction on the second; every
// "Auto" button (odd index) reads "Auto".
QString tuneCaption(int index) {
    if (index == 32) return QStringLiteral("Auto Stop&S");
    if (index % 2 == 1) return QStringLiteral("Auto");
    static const char* const axis[] = {"Z ", "X ", "Y ", "Y "};
    const int group = index / 8;
    const bool roll = (index / 4) % 2 == 1;
    const bool plus = (index / 2) % 2 == 1;
    return QString::fromLatin1(axis[group]) +
           (roll ? QStringLiteral("Roll") : QStringLiteral("Slide ")) + QLatin1Char('\n') +
           (plus ? QStringLiteral("Plus") : QStringLiteral("Minus"));
}

class ResetScope {
public:
    explicit ResetScope(int& depth) : depth_(depth) { ++depth_; }
    ~ResetScope() { --depth_; }
    ResetScope(const ResetScope&) = delete;
    ResetScope& operator=(const ResetScope&) = delete;

private:
    int& depth_;
};

QColor toQColor(PackedColor packed) {
    const RgbComponents rgb = unpackRgb(packed);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

QRect availableArea(const QWidget& near) {
    const QScreen* screen = near.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

Velquist_FRM::Velquist_FRM(MessageSink& messages, ProgramLifetime& lifetime)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      messages_(messages),
      lifetime_(lifetime) {
    setObjectName(QStringLiteral("Velquist_FRM"));
    setFont(uifont::face(8));
    createControls();
    INDI_FRM_ = std::make_unique<INDI_FRM>(state_, lifetime_);
    connect(INDI_FRM_.get(), &INDI_FRM::exitRequested, this, &Velquist_FRM::unload);
    connect(INDI_FRM_.get(), &INDI_FRM::resetRequested, this, &Velquist_FRM::ReSet);
    connect(INDI_FRM_.get(), &INDI_FRM::pointerMoved, this, &Velquist_FRM::PictureMouseMove);
    connect(INDI_FRM_.get(), &INDI_FRM::zoomChanged, this, &Velquist_FRM::SlideStep_HSB_Change);

    finder_ = new StarFinder(this);
    for (QWidget* window : {static_cast<QWidget*>(this), static_cast<QWidget*>(INDI_FRM_.get())}) {
        auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), window);
        find->setContext(Qt::WindowShortcut);
        connect(find, &QShortcut::activated, this, &Velquist_FRM::openFindBox);
    }

    controlFrame_ = new FrameWatcher(*this);
    connect(controlFrame_, &FrameWatcher::frameChanged, this, &Velquist_FRM::controlFrameChanged);
    displayFrame_ = new FrameWatcher(*INDI_FRM_);
    connect(displayFrame_, &FrameWatcher::frameChanged, this, &Velquist_FRM::displayFrameChanged);
}

// The name index reads the scene's tables: its build ends before they go.
Velquist_FRM::~Velquist_FRM() { finder_->clear(); }

void Velquist_FRM::createControls() {
    // Created first, so it lies below "Auto Stop&S" where the two overlap in the detail view:
    // the button stays clickable there.
    StarName_TXT = new QPlainTextEdit(this);
    StarName_TXT->setObjectName(QStringLiteral("StarName_TXT"));
    StarName_TXT->setReadOnly(true);
    StarName_TXT->setTabChangesFocus(true);
    StarName_TXT->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StarName_TXT->setFont(uifont::face(12));
    StarName_TXT->setTabStopDistance(8 * StarName_TXT->fontMetrics().averageCharWidth());
    StarName_TXT->viewport()->setCursor(Qt::ArrowCursor);
    StarName_TXT->viewport()->installEventFilter(this);
    StarName_TXT->hide();

    for (int i = 0; i < int(tune_btn.size()); ++i) {
        auto* button = new CaptionButton(this);
        button->setObjectName(QStringLiteral("tune_btn(%1)").arg(i));
        connect(button, &QPushButton::clicked, this, [this, i] { Tune_BTN_Click(i); });
        tune_btn[std::size_t(i)] = button;
    }

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    connect(Timer, &QTimer::timeout, this, &Velquist_FRM::Timer_Timer);

    auto makeBar = [this](const char* name, void (Velquist_FRM::*handler)()) {
        auto* bar = new QScrollBar(Qt::Horizontal, this);
        bar->setObjectName(QString::fromLatin1(name));
        bar->setTracking(false);  // a thumb drag reports once, at its end
        bar->setSingleStep(1);
        bar->setPageStep(1);
        bar->setFocusPolicy(Qt::StrongFocus);
        connect(bar, &QScrollBar::valueChanged, this, [this, handler] { (this->*handler)(); });
        return bar;
    };
    auto makeReadOut = [this](const char* name) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setReadOnly(true);
        box->setAlignment(Qt::AlignCenter);
        box->setFont(uifont::face(8));
        return box;
    };
    SlideStep_HSB = makeBar("SlideStep_HSB", &Velquist_FRM::SlideStep_HSB_Change);
    SlideStep_TXT = makeReadOut("SlideStep_TXT");
    RollAngleStep_HSB = makeBar("RollAngleStep_HSB", &Velquist_FRM::RollAngleStep_HSB_Change);
    RollAngleStep_TXT = makeReadOut("RollAngleStep_TXT");
    TimerInterVal_HSB = makeBar("TimerInterVal_HSB", &Velquist_FRM::TimerInterval_HSB_Change);
    TimerInterval_TXT = makeReadOut("TimerInterval_TXT");

    reset_btn = new CaptionButton(this);
    reset_btn->setObjectName(QStringLiteral("reset_btn"));
    connect(reset_btn, &QPushButton::clicked, this, &Velquist_FRM::ReSet_BTN_CLICK);
    exit_btn = new CaptionButton(this);
    exit_btn->setObjectName(QStringLiteral("exit_btn"));
    connect(exit_btn, &QPushButton::clicked, this, &Velquist_FRM::Exit_BTN_Click);

    DataFileList_CMB = new QComboBox(this);
    DataFileList_CMB->setObjectName(QStringLiteral("DataFileList_CMB"));
    DataFileList_CMB->setEditable(true);
    DataFileList_CMB->setInsertPolicy(QComboBox::NoInsert);
    connect(DataFileList_CMB, &QComboBox::activated, this, &Velquist_FRM::DataFileList_CMB_click);
    // A wheel notch over the closed list would pick the next file and reload; the list chooses
    // only on a click in its open list or a key on the focused list.
    DataFileList_CMB->setFocusPolicy(Qt::StrongFocus);  // nor does the wheel focus it
    DataFileList_CMB->installEventFilter(this);
    DataFileList_CMB->lineEdit()->installEventFilter(this);

    CSVRead_CHK = new QCheckBox(this);
    CSVRead_CHK->setObjectName(QStringLiteral("CSVRead_CHK"));
    connect(CSVRead_CHK, &QCheckBox::toggled, this, &Velquist_FRM::CSVRead_CHK_click);

    // Keyboard order: the tune buttons by index (hidden ones are skipped by the toolkit),
    // "Auto Stop&S", the bars each followed by its read-out, reset, exit, the list, "ReadCSV",
    // and the detail text last. The order never changes, so it is set once.
    std::vector<QWidget*> order(tune_btn.begin(), tune_btn.end());
    order.insert(order.end(), {SlideStep_HSB, SlideStep_TXT, RollAngleStep_HSB, RollAngleStep_TXT,
                               TimerInterVal_HSB, TimerInterval_TXT, reset_btn, exit_btn,
                               DataFileList_CMB, CSVRead_CHK, StarName_TXT});
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

    accessibility::describeControlWindow(*this);
    accessibility::describeBar(
        *SlideStep_HSB, QStringLiteral("Slide step"),
        QStringLiteral("How far one slide step moves the scene, in light years at the present "
                       "zoom."),
        [this](int position) {
            const double z = state_.ZoomRate == 0 ? 1.0 : state_.ZoomRate;
            const double perStep = position * 0.1 / z;
            return RoundNum(perStep, 3).value_or(perStep);
        },
        [this] { return SlideStep_TXT->text(); });
    accessibility::describeBar(
        *RollAngleStep_HSB, QStringLiteral("Roll step"),
        QStringLiteral("How far one roll step turns the scene, in degrees."),
        [](int position) { return double(position); },
        [this] { return RollAngleStep_TXT->text(); });
    accessibility::describeBar(
        *TimerInterVal_HSB, QStringLiteral("Timer interval"),
        QStringLiteral("Seconds between two repeated steps of an Auto button."),
        [](int position) { return position / 1000.0; },
        [this] { return TimerInterval_TXT->text(); });
}

bool Velquist_FRM::running() const { return !lifetime_.ended(); }

bool Velquist_FRM::isLoaded() const { return lifetime_.isLoaded(this); }

DrawingSurface* Velquist_FRM::surface() {
    if (!INDI_FRM_ || !INDI_FRM_->isLoaded()) return nullptr;
    return &INDI_FRM_->picture();
}

// ---- Window placement -------------------------------------------------------------------

void Velquist_FRM::placePair() {
    const placement::Pair pair = placement::placePair(
        availableArea(*INDI_FRM_), INDI_FRM_->frameGeometry().size(), frameGeometry().size());
    INDI_FRM_->move(pair.display);
    move(pair.control);
}

void Velquist_FRM::displayFrameChanged() {
    if (!running()) return;
    // The outer size now includes the frame: lay out again for it, so the first click on the
    // window does not change the layout.
    if (INDI_FRM_->isLoaded()) INDI_FRM_->TuneFrame();
    if (!(displayFramed_ && controlFramed_)) placePair();
    displayFramed_ = true;
}

void Velquist_FRM::controlFrameChanged() {
    if (!running()) return;
    if (isLoaded()) SubTuneFrame(!detailView_);
    if (!(displayFramed_ && controlFramed_)) placePair();
    controlFramed_ = true;
}

void Velquist_FRM::startUp() {
    // A recording of a program that was killed left its hidden file in the folder.
    VideoFile::removeStaleTemporaries("");
    Form_Load();
    if (!running() || !isLoaded()) return;
    // The toolkit shows the control window once its load has returned.
    placePair();
    show();
    controlFrame_->check();  // where the frame is known at once
    // The names are read once the windows show, so the first drawing never waits for them.
    startedUp_ = true;
    finder_->rebuild(state_);
}

// ---- Startup, reset and exit ------------------------------------------------------------

void Velquist_FRM::Form_Load() {
    lifetime_.windowLoaded(this);

    INDI_FRM_->Form_Load();
    twips::setOuterSize(*this, kStartWidth, kStartHeight);
    placePair();
    INDI_FRM_->show();
    displayFrame_->check();  // where the frame is known at once

    ParaINIT();
    setFixedNames(state_);

    PictureWidget& picture = INDI_FRM_->picture();
    picture.setForeColor(packRgb(255, 255, 255));
    picture.setBackColor(packRgb(0, 0, 0));
    picture.clear();

    CSVRead_CHK->setChecked(false);
    Timer->stop();
    Timer->setInterval(500);

    state_.FileName = state_.FileNameTrunk + "txt";
    CSVRead_CHK->setChecked(false);

    if (!state_.FSO->exists(state_.FileName)) {
        state_.FileName = state_.FileNameTrunk + "csv";
        CSVRead_CHK->setChecked(true);
        if (!state_.FSO->exists(state_.FileName)) {
            messages_.showMessage("StarData.TXT/CSV file is nothere.");
            lifetime_.setExitCode(1);
            INDI_FRM_->unload();
            unload();
            return;
        }
        ReSet();
    }
    if (!running()) return;
    if (state_.FSO->exists(state_.FileNameTrunk + "txt")) ReSet();
}

void Velquist_FRM::ParaINIT() {
    if (!running()) return;
    resetCoreParameters(state_);  // field count, a new file service, degree factor

    QScrollBar* zoom = INDI_FRM_->Zoom_VSB;
    zoom->setMinimum(-100);
    zoom->setMaximum(100);
    zoom->setValue(0);  // back from elsewhere: redraws at zoom 1 through its change handler

    SlideStep_HSB->setSingleStep(1);
    SlideStep_HSB->setMinimum(1);
    SlideStep_HSB->setMaximum(2000);
    SlideStep_HSB->setValue(1);

    RollAngleStep_HSB->setSingleStep(1);
    RollAngleStep_HSB->setMinimum(1);
    RollAngleStep_HSB->setMaximum(20);
    RollAngleStep_HSB->setValue(5);

    TimerInterVal_HSB->setSingleStep(1);
    TimerInterVal_HSB->setMinimum(100);
    TimerInterVal_HSB->setMaximum(2000);
    TimerInterVal_HSB->setValue(500);

    state_.ZoomRate = 1.0;
    DataFileListAddItem();
    SlideStep_HSB_Change();
    RollAngleStep_HSB_Change();
    TimerInterval_HSB_Change();
}

void Velquist_FRM::ReSet() {
    if (!running()) return;
    INDI_FRM_->finishRecording();  // a video ends, whole, before the scene is rebuilt
    const ResetScope scope(resetDepth_);
    TuneFrame();
    ParaINIT();
    state_.ZoomRate = 1.0;
    if (state_.FSO->exists(state_.FileName)) {
        // The names are read again after the load, also after a failure that left the scene
        // as it was; the load must not change what a build reads.
        finder_->clear();
        reloadCatalogue(state_, messages_, lifetime_, surface());
        if (startedUp_ && running()) finder_->rebuild(state_);
    } else {
        messages_.showMessage(state_.FileName + "data file is no exists.");
        lifetime_.setExitCode(1);
        INDI_FRM_->unload();
        unload();
    }
}

void Velquist_FRM::DataFileListAddItem() {
    DataFileList_CMB->clear();
    DataFileList_CMB->setEditText(QStringLiteral("FileList"));
    if (!state_.FSO) return;
    const bool csv = CSVRead_CHK->isChecked();
    for (const std::string& name : state_.FSO->listFolder()) {
        const std::size_t dot = name.rfind('.');
        std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if ((csv && extension == "csv") || (!csv && extension == "txt")) {
            // The item keeps the name's bytes: a picked item names the file exactly.
            DataFileList_CMB->addItem(decodeForDisplay(name),
                                      QByteArray(name.data(), qsizetype(name.size())));
        }
    }
    // Adding to an empty editable list selects the first item; the edit text stays "FileList".
    DataFileList_CMB->setCurrentIndex(-1);
    DataFileList_CMB->setEditText(QStringLiteral("FileList"));
}

void Velquist_FRM::CSVRead_CHK_click() {
    if (!running()) return;
    state_.FileName = state_.FileNameTrunk + (CSVRead_CHK->isChecked() ? "csv" : "txt");
    DataFileListAddItem();
}

void Velquist_FRM::DataFileList_CMB_click(int index) {
    if (!running() || index < 0 || index >= DataFileList_CMB->count()) return;
    state_.FileName = DataFileList_CMB->itemData(index).toByteArray().toStdString();
    ReSet();
}

void Velquist_FRM::ReSet_BTN_CLICK() { ReSet(); }

void Velquist_FRM::Exit_BTN_Click() {
    if (!running()) return;
    INDI_FRM_->unload();
    unload();
}

void Velquist_FRM::unload() {
    Timer->stop();  // nothing could stop the repetition once the window is gone
    lifetime_.windowUnloaded(this);
}

void Velquist_FRM::closeEvent(QCloseEvent* event) {
    // Closing by the frame unloads this window only; the display window stays usable.
    if (isLoaded()) unload();
    event->accept();
}

// ---- Layout -----------------------------------------------------------------------------

void Velquist_FRM::TuneFrame() { SubTuneFrame(true); }

void Velquist_FRM::Change_DisplayOperate(bool SwitchBool) { SubTuneFrame(SwitchBool); }

void Velquist_FRM::SubTuneFrame(bool BTNTrue) {
    detailView_ = !BTNTrue;
    const double w = twips::outerWidth(*this) / 8;    // twips, unrounded
    const double h = twips::outerHeight(*this) / 26;  // twips, unrounded
    setWindowTitle(kCaption);

    auto place = [](QWidget* widget, double top, double left, double width, double height,
                    bool shown) {
        widget->setGeometry(twips::rect(left, top, width, height));
        widget->setVisible(shown);
    };

    place(StarName_TXT, 0, 0, 8 * w, 19 * h, !BTNTrue);
    StarName_TXT->setFont(uifont::face(12));

    for (int i = 0; i < 32; ++i) {
        const int c = i & 24, k = (i >> 2) & 1, l = (i >> 1) & 1, m = i & 1;
        QPushButton* button = tune_btn[std::size_t(i)];
        place(button, (7 - c / 4 - l) * 2 * h, (m + 2 * k) * 2 * w, 2 * w, 2 * h,
              BTNTrue && c != 16);
        button->setText(tuneCaption(i));
    }
    place(tune_btn[32], 16 * h, 0, 8 * w, 2 * h, true);
    tune_btn[32]->setText(tuneCaption(32));

    place(SlideStep_HSB, 4 * h, 4 * w, 4 * w, h, BTNTrue);
    place(SlideStep_TXT, 4 * h, 0, 4 * w, h, BTNTrue);
    place(RollAngleStep_HSB, 6 * h, 4 * w, 4 * w, h, BTNTrue);
    place(RollAngleStep_TXT, 6 * h, 0, 4 * w, h, BTNTrue);
    place(TimerInterVal_HSB, 7 * h, 4 * w, 4 * w, h, BTNTrue);
    place(TimerInterval_TXT, 7 * h, 0, 4 * w, h, BTNTrue);
    for (QLineEdit* readOut : {SlideStep_TXT, RollAngleStep_TXT, TimerInterval_TXT}) {
        readOut->setFont(uifont::face(8));
        readOut->setAlignment(Qt::AlignCenter);
    }

    place(reset_btn, 19 * h, 4 * w, 4 * w, 2 * h, BTNTrue);
    reset_btn->setText(QStringLiteral("ReSet Equ/Glx &R"));
    place(exit_btn, 19 * h, 0, 4 * w, 2 * h, true);
    exit_btn->setText(QStringLiteral("Exit &X"));

    // The list keeps the toolkit's own height.
    place(DataFileList_CMB, 21 * h, 0, 4 * w,
          twips::fromPixels(DataFileList_CMB->sizeHint().height()), BTNTrue);
    place(CSVRead_CHK, 21 * h, 4 * w, 3 * w, h, BTNTrue);
    CSVRead_CHK->setText(QStringLiteral("ReadCSV"));
}

void Velquist_FRM::Form_Click() {
    if (!running()) return;
    TuneFrame();
}

void Velquist_FRM::StarName_TXT_Click() {
    if (!running()) return;
    Change_DisplayOperate(true);
}

void Velquist_FRM::mousePressEvent(QMouseEvent* event) {
    backgroundPressed_ = true;
    QWidget::mousePressEvent(event);
}

void Velquist_FRM::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = backgroundPressed_;
    backgroundPressed_ = false;
    if (wasPressed && rect().contains(event->position().toPoint())) Form_Click();
    QWidget::mouseReleaseEvent(event);
}

bool Velquist_FRM::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel &&
        (watched == DataFileList_CMB || watched == DataFileList_CMB->lineEdit()))
        return true;
    if (watched == StarName_TXT->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            textPressed_ = true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const bool wasPressed = textPressed_;
            textPressed_ = false;
            if (wasPressed &&
                StarName_TXT->viewport()->rect().contains(mouse->position().toPoint()))
                StarName_TXT_Click();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Navigation -------------------------------------------------------------------------

void Velquist_FRM::Tune_BTN_Click(int Index) {
    if (!running()) return;
    if (isAutoTuneIndex(Index)) {
        // "Auto": the first repeated step comes with the first tick.
        state_.BTNIndexGlobal = std::int16_t(Index);
        if (!Timer->isActive()) Timer->start();
    } else {
        Timer->stop();
        SubTune_BTN_CLick(Index);
    }
}

void Velquist_FRM::SubTune_BTN_CLick(int CI) {
    if (!running()) return;
    const std::optional<TuneStep> step = decodeTuneIndex(CI);
    if (!step) return;
    if (!tablesHoldEntries(state_)) return;  // nothing loaded to move
    if (step->roll) {
        Pre_Roll(state_, surface(), step->PM, step->XYZindex);
    } else {
        Pre_Slide(state_, surface(), step->PM, step->XYZindex);
    }
}

void Velquist_FRM::Timer_Timer() {
    // A tick that falls due while a reset shows a message waits for nothing: it is dropped,
    // so a step never runs on a half-loaded scene.
    if (!running() || resetDepth_ > 0) return;
    SubTune_BTN_CLick(state_.BTNIndexGlobal);
}

void Velquist_FRM::SlideStep_HSB_Change() {
    if (!running()) return;
    state_.Stepper_Slide = SlideStep_HSB->value() * 0.1;
    const double z = state_.ZoomRate == 0 ? 1.0 : state_.ZoomRate;
    const double perStep = state_.Stepper_Slide / z;
    const std::optional<double> rounded = RoundNum(perStep, 3);
    showReadOut(SlideStep_TXT,
                QStringLiteral("Slide Step/LY = ") +
                    QString::fromStdString(displayForm(rounded ? *rounded : perStep)));
    accessibility::barValueShown(*SlideStep_HSB);  // also when the zoom alone has changed
}

void Velquist_FRM::RollAngleStep_HSB_Change() {
    if (!running()) return;
    state_.Stepper_Angle = RollAngleStep_HSB->value();
    showReadOut(RollAngleStep_TXT, QStringLiteral("Roll Step/degree = ") +
                                       QString::number(RollAngleStep_HSB->value()));
}

void Velquist_FRM::TimerInterval_HSB_Change() {
    if (!running()) return;
    const int interval = TimerInterVal_HSB->value();
    // Setting the same interval again would restart a running repetition's count.
    if (Timer->interval() != interval) Timer->setInterval(interval);
    showReadOut(TimerInterval_TXT, QStringLiteral("TimerInterval/sec=") +
                                       QString::fromStdString(displayForm(interval / 1000.0)));
}

void Velquist_FRM::showReadOut(QLineEdit* readOut, const QString& text) {
    readOut->setText(text);
    // A line edit scrolls to its cursor, which setText puts at the end: a text that does not fit
    // would lose its beginning, the part that says what the number is.
    readOut->setCursorPosition(0);
}

// ---- Hover pick -------------------------------------------------------------------------

void Velquist_FRM::PictureMouseMove(int, int, double x, double y) {
    // With the control window closed there is nowhere to show the details.
    if (!running() || !isLoaded()) return;
    Change_DisplayOperate(false);
    if (!tablesHoldEntries(state_)) return;  // no redraw pass yet
    const std::int32_t k = pickNearestEntry(state_, x, y);
    if (k < 0 || std::size_t(k) >= state_.TotalName.size()) return;
    showDetails(k);
}

void Velquist_FRM::showDetails(std::int32_t k) {
    const QString text = decodeMultiLine(state_.TotalName[std::size_t(k)]);
    if (text != shownDetail_) {
        StarName_TXT->setPlainText(text);
        shownDetail_ = text;
        if (INDI_FRM_->isLoaded()) accessibility::describeDrawing(INDI_FRM_->picture(), text);
    }
    const auto back = static_cast<PackedColor>(ColorSoftize(state_.RGB_COLOR[std::size_t(k)]));
    if (back != shownBack_) {
        QPalette palette = StarName_TXT->palette();
        palette.setColor(QPalette::Base, toQColor(back));
        palette.setColor(QPalette::Text, QColor(200, 200, 200));
        StarName_TXT->setPalette(palette);
        shownBack_ = back;
    }
}

// ---- Finding a star by name --------------------------------------------------------------

void Velquist_FRM::openFindBox() {
    if (!running() || !isLoaded() || findBox_) return;
    if (INDI_FRM_->MouseModeChangelock) return;  // not while a drag is under way
    FindBox box(
        *finder_,
        [this](std::int32_t k) {
            return std::size_t(k) < state_.Distance.size()
                       ? QString::fromStdString(displayForm(state_.Distance[std::size_t(k)]))
                       : QString();
        },
        this);
    findBox_ = &box;
    connect(&box, &FindBox::taken, this, [this](std::int32_t entry) { showFoundEntry(entry); });
    box.exec();
    findBox_ = nullptr;
}

bool Velquist_FRM::showFoundEntry(std::int32_t entry) {
    if (!running() || !isLoaded() || INDI_FRM_->MouseModeChangelock) return false;
    // An entry of the index of the scene as it is loaded now.
    const auto index = finder_->index();
    if (!index || entry < index->first() || entry >= index->end() || !tablesHoldEntries(state_) ||
        entry >= state_.ActivateLines_SumNumber)
        return false;
    centreEntry(state_, surface(), entry);
    Change_DisplayOperate(false);
    showDetails(entry);
    return true;
}

void Velquist_FRM::findWhenReady(const QString& text) {
    if (finder_->index()) {
        findNow(text);
        return;
    }
    pendingFind_ = text;
    connect(
        finder_, &StarFinder::ready, this,
        [this] {
            if (pendingFind_.isNull()) return;
            const QString text = pendingFind_;
            pendingFind_ = QString();
            findNow(text);
        },
        Qt::SingleShotConnection);
}

void Velquist_FRM::findNow(const QString& text) {
    if (!running()) return;
    const auto index = finder_->index();
    const auto matches =
        index ? index->find(text.toUtf8().toStdString(), 1) : std::vector<NameIndex::Match>();
    // A match found during a drag is not shown: the drag's release moves the scene anyway.
    if (!matches.empty()) {
        showFoundEntry(matches.front().entry);
        return;
    }
    messages_.showMessage(("No star matches \"" + text + "\".").toUtf8().toStdString());
}
