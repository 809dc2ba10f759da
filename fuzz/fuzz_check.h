#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/platform.h"

// A broken rule is a finding: print it and abort, so libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition, ...)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::fputc('\n', stderr);                                                          \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Fakes for the message box and the end of the program that count what reached them.
struct CountingMessages : MessageSink {
    void showMessage(const std::string& text) override {
        ++count;
        last = text;
    }
    int count = 0;
    std::string last;
};

struct CountingEnd : ProgramEnd {
    void endProgram(int exitCode) override {
        ++count;
        code = exitCode;
    }
    int count = 0;
    int code = 0;
};
