#pragma once

// Pieces every benchmark program shares: quiet fakes for the message box and the end of the
// program, a clock and the median of recorded runs.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// The peak resident memory of this process since it was started, in kB: VmHWM of
// /proc/self/status. Not getrusage's ru_maxrss, which also keeps the peak of the image that the
// exec replaced, here the benchmark process with all its runs behind it.
inline long ownPeakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Runs this benchmark program afresh with `arguments` (the first one its own path is put before)
// and returns what it wrote to standard output, or nothing when it could not start or did not
// end with status 0. A fresh process measures a start or a peak of memory of its own.
inline std::optional<std::string> runSelf(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), std::filesystem::read_symlink("/proc/self/exe").string());
    std::vector<char*> args;
    for (std::string& a : arguments) args.push_back(a.data());
    args.push_back(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char chunk[256];
    while (started) {
        const ssize_t n = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (n > 0) {
            output.append(chunk, std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (!started || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

}  // namespace bench_scene
