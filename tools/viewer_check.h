#pragma once

// Whether the viewer loads converted lines: each line goes through the viewer's own cut, field
// reading and entry derivation, so a star the converter writes is one the viewer can show.
// The derivation costs about as much as the conversion itself, so a batch of lines is checked
// on a few threads at once.

#include <memory>
#include <span>
#include <string>
#include <vector>

class ViewerCheck {
public:
    ViewerCheck();
    ~ViewerCheck();
    ViewerCheck(const ViewerCheck&) = delete;
    ViewerCheck& operator=(const ViewerCheck&) = delete;

    // Each line holds the 13 fields after the index, tab-separated. refusals[k] becomes the
    // derivation's reason when the viewer would stop on lines[k] ("Overflow: ..."), else
    // nullptr.
    void check(std::span<const std::string> lines, std::span<const char*> refusals);

private:
    struct Entry;  // the scene state and record of one thread
    std::vector<std::unique_ptr<Entry>> entries_;
};
