/*
 * Forks a child that sets its own file size limit, runs the body and sends the returned text back
 * through a pipe. The parent reads to the end of the pipe before it waits for the child, so a
 * result longer than the pipe holds can't leave both stuck. An abnormal end of the child replaces
 * whatever text had arrived.
 */
#include "file_size_limit.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

std::string runUnderFileSizeLimit(long limitBytes, const std::function<std::string()>& body,
                                  SizeSignal signal) {
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, signal == SizeSignal::Ignored ? SIG_IGN : SIG_DFL);
        const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
        std::string result = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() : "no limit";
        // write may take fewer bytes than asked, so each round goes on from `done`. The limit
        // covers files, not pipes: the text gets through even with a limit of 0.
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::_exit(0);  // no exit handlers or destructors of the parent's objects
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n > 0) {
            result.append(buffer, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with status " + std::to_string(WEXITSTATUS(status));
    return result;
}
