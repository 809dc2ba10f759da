#pragma once

// Whether the viewer loads a converted line: the line goes through the viewer's own cut, field
// reading and entry derivation, so a star the converter writes is one the viewer can show.

#include <memory>
#include <string_view>

#include "core/catalogue_record.h"

struct SceneState;

class ViewerCheck {
public:
    ViewerCheck();
    ~ViewerCheck();
    ViewerCheck(const ViewerCheck&) = delete;
    ViewerCheck& operator=(const ViewerCheck&) = delete;

    // The 13 fields after the index, tab-separated. Returns the derivation's reason when the
    // viewer would stop on the line ("Overflow: ..."), else nullptr.
    const char* refusal(std::string_view fields);

private:
    std::unique_ptr<SceneState> state_;
    CatalogueRecord record_;
};
