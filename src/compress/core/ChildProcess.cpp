/*
 * Runs an outside program to its end under a time limit and reduces the outcome to true or false.
 * runProgram prepares everything that needs memory, then forks; becomeChild sets up the child and
 * executes the program, while waitFor in the parent polls until exit or deadline. Failures on
 * either side of the fork come out as false.
 */
#include "compress/core/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelmar::Capture {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Between fork and exec only async-signal-safe calls: no allocation.
[[noreturn]] void becomeChild(const char* program, char* const* argv, const char* folder, int devNull,
                              std::uint64_t maxFileSize) {
    // The signal mask and ignored signals survive exec, so the tool would inherit ours. With the
    // default action, SIGXFSZ ends a tool that exceeds the file size limit.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGXFSZ, &standard, nullptr);
    sigaction(SIGPIPE, &standard, nullptr);
    // The child must leave through _exit: returning would run a second copy of the caller. Status
    // 127 reaches runProgram as a failure, like any status but 0.
    if (::chdir(folder) != 0) ::_exit(127);
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(devNull, fd) < 0) ::_exit(127);
    if (maxFileSize != 0) {
        const struct rlimit limit {maxFileSize, maxFileSize};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Nothing of ours stays open in the tool.
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execve(program, argv, environ);
    ::_exit(127);
}

// The exit status, or -1 when the process did not end in time (it is then
// killed) or died of a signal.
int waitFor(pid_t pid, SteadyClock::time_point deadline) {
    int status = 0;
    // The descriptor becomes readable when the process exits, so poll below wakes at once instead
    // of sleeping out its interval.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0u));
    for (;;) {
        // Asked before the deadline is looked at, so a process that has already ended counts by
        // its own status even when time is up.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            // A killed child stays a zombie until it is waited for, so this wait blocks, repeated
            // when a signal interrupts it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            status = -1;
            break;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, int(std::min<std::int64_t>(left.count(), 1000)));
        } else {
            // Kernels before 5.3 have no process descriptors.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, std::chrono::milliseconds limit, std::uint64_t maxFileSize) {
    // All strings are in place before their pointers are taken, as a growing vector could move
    // them. This also has to happen before the fork, after which the child may not allocate.
    std::vector<std::string> strings{program.string()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string where = folder.string();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return false;
    const SteadyClock::time_point deadline = SteadyClock::now() + limit;
    const pid_t pid = ::fork();
    if (pid == 0) becomeChild(strings.front().c_str(), argv.data(), where.c_str(), devNull, maxFileSize);
    ::close(devNull);
    if (pid < 0) return false;
    return waitFor(pid, deadline) == 0;
}

}  // namespace pelmar::Capture
