#pragma once

#include <limits>
#include <string>
#include <vector>

#include "core/scene_state.h"

// A hand-made scene for the projection, transformation and pick tests: the given entries
// (0 to N - 1) and the Earth entry N at the origin, with the view parameters and display flags
// of a fresh start.
struct TestEntry {
    double x = 0, y = 0, z = 0;  // scene units
    std::string comment = " ";
    PackedColor color = packRgb(255, 255, 255);
};

inline SceneState makeScene(const std::vector<TestEntry>& entries) {
    SceneState st;
    setFixedNames(st);
    resetCoreParameters(st);
    st.Stepper_Angle = 5;
    st.Stepper_Slide = 0.1;
    st.StarGuideBool = true;
    st.CenterDirectionGuideBool = true;
    st.StellaExpressBool = false;
    st.EqGuideExpressBool = true;
    st.GxGuideExpressBool = true;
    st.StarExpressBigthBool = true;

    const auto n = static_cast<std::int32_t>(entries.size());
    st.ActivateLines_SumNumber = n;
    const std::size_t size = std::size_t(n) + 2;  // a load sizes the tables to N + 2
    sizeEntryTables(st, size);
    // Screen points start as NaN so a test sees which ones a pass has written.
    st.PsetX.assign(size, std::numeric_limits<double>::quiet_NaN());
    st.PsetY.assign(size, std::numeric_limits<double>::quiet_NaN());
    for (std::int32_t i = 0; i < n; ++i) {
        const TestEntry& e = entries[std::size_t(i)];
        st.XtoOperate[i] = e.x;
        st.YtoOperate[i] = e.y;
        st.ZtoOperate[i] = e.z;
        st.XopeBase[i] = e.x;
        st.YopeBase[i] = e.y;
        st.ZopeBase[i] = 0;
        st.Comment.set(std::size_t(i), e.comment);
        st.RGB_COLOR[i] = e.color;
        st.TotalName.set(std::size_t(i), "entry " + std::to_string(i));
    }
    st.Comment.set(std::size_t(n), " ");
    st.RGB_COLOR[n] = packRgb(80, 80, 80);
    st.TotalName.set(std::size_t(n), "EarthPoint");
    return st;
}

// A bare scene holding a copy of what steps and redraw passes read of another: the entry tables,
// the view parameters, the display flags and the comment keywords (no file service, no names).
inline SceneState copyForSteps(const SceneState& s) {
    SceneState c;
    c.ActivateLines_SumNumber = s.ActivateLines_SumNumber;
    forEachEntryTableMember([&](auto table) { c.*table = s.*table; });
    c.ThetaToRadian = s.ThetaToRadian;
    c.Stepper_Angle = s.Stepper_Angle;
    c.Stepper_Slide = s.Stepper_Slide;
    c.ZoomRate = s.ZoomRate;
    c.StarGuideBool = s.StarGuideBool;
    c.CenterDirectionGuideBool = s.CenterDirectionGuideBool;
    c.StellaExpressBool = s.StellaExpressBool;
    c.EqGuideExpressBool = s.EqGuideExpressBool;
    c.GxGuideExpressBool = s.GxGuideExpressBool;
    c.StarExpressBigthBool = s.StarExpressBigthBool;
    c.CommentGuideSTR = s.CommentGuideSTR;
    c.CommentEquSTR = s.CommentEquSTR;
    c.CommentGlxSTR = s.CommentGlxSTR;
    c.CommentStellaSTR = s.CommentStellaSTR;
    return c;
}
