#include "scene/scene_state.h"

double ElAtiGNorthPole01() { return (27.0 + 8.0 / 60.0) / 360.0; }

double ElOngiGNorthPole01() { return (12.0 + 51.4 / 60.0) / 24.0; }

void setFixedNames(SceneState& state) {
    state.FileNameTrunk = "StarData.";
    state.WorkFileName = "tmpData.tmp";
    state.EquFileName = "EquCross.tmp";
    state.GlxFileName = "GlxCross.tmp";
    state.StellaFileName = "Stella.txt";
    state.CommentGuideSTR = "guide";
    state.CommentEquSTR = "equ";
    state.CommentGlxSTR = "glx";
    state.CommentStellaSTR = "stella";
}

void resetCoreParameters(SceneState& state) {
    state.MemberNum14 = 14;
    state.FSO = std::make_unique<FileService>();
    state.ThetaToRadian = 0.01745328888888889;  // 3.141592 / 180
    state.ZoomRate = 1.0;
}
