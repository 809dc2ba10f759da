#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/scene_state.h"
#include "support/scene_builder.h"
#include "support/test_support.h"
#include "ui/control_window.h"
#include "ui/display_window.h"
#include "ui/picture_widget.h"
#include "ui/program_lifetime.h"
#include "ui/star_finder.h"

// The whole program as main() builds it, with recorded messages and a recorded quit instead of
// message boxes and the end of the event loop.
struct UiProgram {
    RecordingMessages messages;
    std::vector<int> quitCodes;
    ProgramLifetime lifetime{[this](int code) { quitCodes.push_back(code); }};
    std::unique_ptr<Velquist_FRM> control = std::make_unique<Velquist_FRM>(messages, lifetime);

    // The start, and the reading of the star names that follows it, so that a test begins with
    // no thread of the program at work (some fork, which takes only the calling thread along).
    void start() {
        control->startUp();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !control->finder().building(); }, 20000))
            << "the star names were not read";
    }
    SceneState& state() { return control->state(); }
    INDI_FRM& display() { return control->display(); }
    PictureWidget& picture() { return control->display().picture(); }
    std::int32_t n() { return control->state().ActivateLines_SumNumber; }

    QPushButton* tune(int i) {
        return named<QPushButton>(*control, "tune_btn(" + std::to_string(i) + ")");
    }
    QPushButton* displayButton(int i) {
        return named<QPushButton>(display(), "Controll_BTN(" + std::to_string(i) + ")");
    }

    template <class T>
    static T* named(QWidget& parent, const std::string& name) {
        T* child = parent.findChild<T*>(QString::fromStdString(name));
        EXPECT_NE(child, nullptr) << "no control named " << name;
        return child;
    }

    // Index of the first entry whose detail text holds the text.
    std::int32_t entryNamed(const std::string& text) {
        // Bounded by the table too: before any load (or after a refused one) it is empty.
        const DetailTextTable& names = state().TotalName;
        for (std::int32_t i = 0; i <= n() && std::size_t(i) < names.size(); ++i)
            if (names[std::size_t(i)].find(text) != std::string::npos) return i;
        return -1;
    }
    bool hasEntryNamed(const std::string& text) { return entryNamed(text) >= 0; }
};

// Copies a fixture of tests/data into the current folder under a new name.
inline void putFixture(const std::string& fixture, const std::string& as) {
    writeFileBytes(as, readFileBytes(testDataPath(fixture)));
}

// The small catalogue and marker file most window tests start on, as StarData.txt and Stella.txt.
inline void putFixtureScene() {
    putFixture("ui_stars.txt", "StarData.txt");
    putFixture("ui_stella.txt", "Stella.txt");
}

// A pointer event on a widget at a position in logical pixels given as reals (QTest only offers
// whole pixels).
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF position,
                      Qt::MouseButton button = Qt::NoButton,
                      Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The coordinate tables, compared after a step.
struct Geometry {
    std::vector<std::vector<double>> tables;
    static Geometry of(const SceneState& s) {
        Geometry g;
        forEachCoordinateTable(s, [&](const std::vector<double>& t) { g.tables.push_back(t); });
        return g;
    }
    bool operator==(const Geometry&) const = default;
};

inline void expectSameGeometry(const SceneState& actual, const SceneState& expected,
                               double tolerance = 1e-9) {
    const Geometry a = Geometry::of(actual), e = Geometry::of(expected);
    const std::int32_t n = actual.ActivateLines_SumNumber;
    for (std::size_t t = 0; t < a.tables.size(); ++t) {
        for (std::int32_t i = 0; i <= n; ++i) {
            ASSERT_NEAR(a.tables[t][std::size_t(i)], e.tables[t][std::size_t(i)], tolerance)
                << "table " << t << ", entry " << i;
        }
    }
}
