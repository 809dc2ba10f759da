#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform.h"

// A fresh temporary folder that is the current folder while the object lives.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Records every message instead of showing it.
class RecordingMessages : public MessageSink {
public:
    void showMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// Records the request to end the program.
class RecordingEnd : public ProgramEnd {
public:
    void endProgram(int exitCode) override {
        ended = true;
        code = exitCode;
    }
    bool ended = false;
    int code = 0;
};

// Whole-file helpers for fixtures (bytes in, bytes out).
std::string readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

// The fields of a catalogue line, cut at every tab.
std::vector<std::string> splitTabs(const std::string& line);

// Folder of the checked-in fixtures and of the shared real catalogue.
std::filesystem::path testDataPath(const std::string& name);
std::filesystem::path sharedDataPath(const std::string& name);
std::filesystem::path sourcePath(const std::string& name);
