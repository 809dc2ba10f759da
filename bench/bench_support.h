#pragma once

// Pieces every benchmark program shares: quiet fakes for the message box and the end of the
// program, a clock and the median of recorded runs.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/platform.h"

namespace bench_scene {

class QuietMessages : public MessageSink {
public:
    void showMessage(const std::string& text) override { last = text; }
    std::string last;
};

class QuietEnd : public ProgramEnd {
public:
    void endProgram(int) override { ended = true; }
    bool ended = false;
};

// Seconds on a steady clock.
inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench_scene
