#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "core/platform.h"
#include "core/scene_state.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTimer;
class DrawingSurface;
class FrameWatcher;
class INDI_FRM;
class ProgramLifetime;
class StarFinder;
class FindBox;

// The control window: 33 tune buttons that slide and roll the scene (single steps or
// auto-repeat on a timer), three step bars with their read-outs, reset, exit, the data-file
// list and the "ReadCSV" switch; in its detail view it shows the text of the object under the
// mouse. It owns the scene state and the display window.
class Velquist_FRM final : public QWidget {
    Q_OBJECT
public:
    // Messages go to messages; the end of the program, also the immediate one, to lifetime.
    Velquist_FRM(MessageSink& messages, ProgramLifetime& lifetime);
    ~Velquist_FRM() override;

    // The load (Form_Load) and, when the program is still running, the first show beside the
    // display window.
    void startUp();

    SceneState& state() { return state_; }
    const SceneState& state() const { return state_; }
    INDI_FRM& display() { return *INDI_FRM_; }
    ProgramLifetime& lifetime() { return lifetime_; }
    bool isLoaded() const;
    // True while the detail view shows (the last layout pass was for the detail view).
    bool isDetailView() const { return detailView_; }

    // Startup, reset and exit.
    void Form_Load();
    void ParaINIT();
    void ReSet();
    void DataFileListAddItem();
    void CSVRead_CHK_click();
    void DataFileList_CMB_click(int index);
    void ReSet_BTN_CLICK();
    void Exit_BTN_Click();

    // Panel and navigation.
    void TuneFrame();
    void SubTuneFrame(bool BTNTrue);
    void Change_DisplayOperate(bool SwitchBool);
    void Form_Click();
    void StarName_TXT_Click();
    void Tune_BTN_Click(int Index);
    void SubTune_BTN_CLick(int CI);
    void Timer_Timer();
    void SlideStep_HSB_Change();
    void RollAngleStep_HSB_Change();
    void TimerInterval_HSB_Change();

    // The hover pick: detail view, then the text of the entry nearest to (x, y) in twips on the
    // drawing surface, light grey on the entry's colour at half brightness.
    void PictureMouseMove(int key, int shift, double x, double y);

    // Finding a star by name (Ctrl+F in either window): the find box, and the move that puts
    // the entry taken at the centre of the drawing with its details shown as when pointed at.
    // Nothing while a drag is under way or before the names have been read.
    void openFindBox();
    bool showFoundEntry(std::int32_t entry);
    // The best match of the text shown as above once the names are read; a message naming the
    // text when nothing matches.
    void findWhenReady(const QString& text);
    StarFinder& finder() { return *finder_; }
    FindBox* findBox() const { return findBox_; }

    // Unloads the window: hidden for good, its timer stopped; the program ends when the display
    // window is unloaded too.
    void unload();

    // Outer size of the control window at startup, twips.
    static constexpr double kStartWidth = 4000, kStartHeight = 6000;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool running() const;
    void createControls();
    // The drawing surface, or nullptr when the display window is gone (steps then draw nowhere).
    DrawingSurface* surface();
    // Puts the pair side by side, centred in the available area, from the windows' outer sizes.
    void placePair();
    // A window manager has reported a new frame of one of the windows.
    void displayFrameChanged();
    void controlFrameChanged();
    void showReadOut(QLineEdit* readOut, const QString& text);
    // The detail view with the text of entry k on its colour, as the hover pick shows it.
    void showDetails(std::int32_t k);
    void findNow(const QString& text);

    MessageSink& messages_;
    ProgramLifetime& lifetime_;
    SceneState state_;

public:
    // Controls, named as in the program (objectName too).
    std::array<QPushButton*, 33> tune_btn{};
    QTimer* Timer = nullptr;
    QScrollBar* SlideStep_HSB = nullptr;
    QScrollBar* RollAngleStep_HSB = nullptr;
    QScrollBar* TimerInterVal_HSB = nullptr;
    QLineEdit* SlideStep_TXT = nullptr;
    QLineEdit* RollAngleStep_TXT = nullptr;
    QLineEdit* TimerInterval_TXT = nullptr;
    QPlainTextEdit* StarName_TXT = nullptr;
    QPushButton* reset_btn = nullptr;
    QPushButton* exit_btn = nullptr;
    QComboBox* DataFileList_CMB = nullptr;
    QCheckBox* CSVRead_CHK = nullptr;

private:
    std::unique_ptr<INDI_FRM> INDI_FRM_;
    FrameWatcher* controlFrame_ = nullptr;
    FrameWatcher* displayFrame_ = nullptr;
    // Until both windows have their frames, every newly known frame places the pair again.
    bool displayFramed_ = false;
    bool controlFramed_ = false;
    bool detailView_ = false;
    bool backgroundPressed_ = false;
    bool textPressed_ = false;
    int resetDepth_ = 0;  // a reset in progress (its message boxes run their own event loop)
    StarFinder* finder_ = nullptr;
    FindBox* findBox_ = nullptr;
    bool startedUp_ = false;
    QString pendingFind_;
    QString shownDetail_;
    PackedColor shownBack_ = -1;
};
