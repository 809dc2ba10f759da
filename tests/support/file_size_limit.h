#pragma once

#include <functional>
#include <string>

// Runs `body` in a child process made by fork(), with files limited to `limitBytes` bytes
// (RLIMIT_FSIZE) and SIGXFSZ ignored, so that a write past the limit fails with EFBIG instead
// of ending the process. Returns what `body` returned, or a text saying how the child ended
// when it did not return.
std::string runUnderFileSizeLimit(long limitBytes, const std::function<std::string()>& body);
