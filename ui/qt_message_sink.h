#pragma once

#include "core/platform.h"

// Shows each message in a modal message box with one OK button and returns when it is closed.
class QtMessageSink final : public MessageSink {
public:
    void showMessage(const std::string& text) override;
};
