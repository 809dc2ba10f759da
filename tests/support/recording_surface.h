#pragma once

#include <cstddef>
#include <vector>

#include "scene/drawing_surface.h"

// A drawing surface that records every call, for checks on what a pass draws.
class RecordingSurface : public DrawingSurface {
public:
    enum class Kind { Clear, Line, Circle };
    struct Call {
        Kind kind;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // line ends; circle centre in x1, y1
        double radius = 0;
        PackedColor color = 0;
        bool operator==(const Call&) const = default;
    };

    RecordingSurface(double inner = 7995, double outerW = 8055, double outerH = 8055)
        : inner_(inner), outerW_(outerW), outerH_(outerH) {}

    void clear() override { calls.push_back({Kind::Clear}); }
    void line(double x1, double y1, double x2, double y2, PackedColor color) override {
        calls.push_back({Kind::Line, x1, y1, x2, y2, 0, color});
    }
    void circle(double cx, double cy, double radius, PackedColor color) override {
        calls.push_back({Kind::Circle, cx, cy, 0, 0, radius, color});
    }
    double innerWidth() const override { return inner_; }
    double outerWidth() const override { return outerW_; }
    double outerHeight() const override { return outerH_; }

    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const Call& c : calls) n += c.kind == kind;
        return n;
    }
    // The calls since the latest clear (what is on the surface now).
    std::vector<Call> sinceClear() const {
        std::size_t start = 0;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (calls[k].kind == Kind::Clear) start = k + 1;
        }
        return {calls.begin() + std::ptrdiff_t(start), calls.end()};
    }

    std::vector<Call> calls;

private:
    double inner_, outerW_, outerH_;
};
