#pragma once

#include <QWidget>
#include <array>

#include "core/scene_state.h"

class QPushButton;
class QScrollBar;
class PictureWidget;
class ProgramLifetime;
class VideoRecorder;

// The display window: the square drawing of the scene, the zoom bar and twelve buttons (exit,
// reload in equatorial or galactic orientation, the three mouse modes, six display switches).
// It keeps the button states and the mouse mode and writes the display flags of the scene state.
// What concerns the control window (the exit, a reset, the pointer over the drawing, a new zoom)
// it tells through its signals.
class INDI_FRM final : public QWidget {
    Q_OBJECT
public:
    INDI_FRM(SceneState& state, ProgramLifetime& lifetime);

    void Form_Load();
    void BtnCaptionAndFigureBigthInit();
    void ReflexIndexToEachBoolean();
    void TuneFrame();
    void Controll_btn_click(int Index);
    void SubBTNClick(int CI);
    void Form_Click();
    void Picture1_click();
    void Picture1_MouseDown(int key, int shift, double x, double y);
    void Picture1_MouseMove(int key, int shift, double x, double y);
    void Picture1_MouseUp(int key, int shift, double x, double y);
    void Zoom_VSB_Change();

    // Unloads the window: hidden for good; the program ends when the control window is unloaded
    // too.
    void unload();
    bool isLoaded() const;

    PictureWidget& picture() { return *picture1; }
    // Ends a video recording (Ctrl+R) with its message; nothing when none runs.
    void finishRecording();

    // Outer size of the window at load, twips.
    static constexpr double kLoadWidth = 10000, kLoadHeight = 8000;
    static constexpr int kButtons = 12;

    std::array<bool, kButtons> BTNStateBool{};
    bool RollMode = false;
    bool SlideMode = false;
    bool CenterMode = false;
    bool MouseModeChangelock = false;

    // Controls, named as in the program (objectName too).
    PictureWidget* picture1 = nullptr;
    QScrollBar* Zoom_VSB = nullptr;
    std::array<QPushButton*, kButtons> Controll_BTN{};

signals:
    // "Exit &X": the control window unloads itself; the display window unloads right after.
    void exitRequested();
    // "EquReset &R" or "GlxReset &G": reload the catalogue in the orientation just chosen.
    void resetRequested();
    // Every move of the pointer over the drawing, position in twips.
    void pointerMoved(int key, int shift, double x, double y);
    // The zoom rate has changed (the slide step's read-out depends on it).
    void zoomChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool running() const;
    bool sceneReady() const;

    SceneState& state_;
    ProgramLifetime& lifetime_;
    bool backgroundPressed_ = false;
    VideoRecorder* recorder_ = nullptr;
};
