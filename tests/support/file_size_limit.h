#pragma once

#include <functional>
#include <string>

// What the child does with SIGXFSZ before `body` runs: ignore it, so that a write past the limit
// fails with EFBIG, or leave the system's default, which ends the process unless the code under
// test sees to it.
enum class SizeSignal { Ignored, Default };

// Runs `body` in a child process made by fork(), with files limited to `limitBytes` bytes
// (RLIMIT_FSIZE). Returns what `body` returned, or a text saying how the child ended when it did
// not return.
std::string runUnderFileSizeLimit(long limitBytes, const std::function<std::string()>& body,
                                  SizeSignal signal = SizeSignal::Ignored);
