#pragma once

// Whether the viewer loads converted lines: each line goes through the viewer's own cut, field
// reading and entry derivation, so a star the converter writes is one the viewer can show.

#include <memory>
#include <span>
#include <string_view>

class ViewerCheck {
public:
    ViewerCheck();
    ~ViewerCheck();
    ViewerCheck(const ViewerCheck&) = delete;
    ViewerCheck& operator=(const ViewerCheck&) = delete;

    // Each line holds the 13 fields after the index, tab-separated. refusals[k] becomes the
    // derivation's reason when the viewer would stop on lines[k] ("Overflow: ..."), else
    // nullptr. One check runs at a time on an object; separate objects may check at once.
    void check(std::span<const std::string_view> lines, std::span<const char*> refusals);
    // The bytes of derived texts the check holds now: those of the latest batch only.
    std::size_t textBytesHeld() const;

private:
    struct Entry;  // a scene state of one line and its record
    std::unique_ptr<Entry> entry_;
};
