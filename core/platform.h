#pragma once

#include <string>

// What the core needs of the outside world besides files. The windows implement these with
// the toolkit; tests inject recording fakes.

// Shows one modal text with an OK button and returns when the user has closed it.
// The text is bytes as they stand in the files (the sink decodes them for display).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(const std::string& text) = 0;
};

// Ends the program at once: no further entry is derived and no window handler runs.
// A caller that gets control back (a test fake) must stop what it was doing.
class ProgramEnd {
public:
    virtual ~ProgramEnd() = default;
    virtual void endProgram(int exitCode) = 0;
};
