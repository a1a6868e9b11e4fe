#include "child.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

[[noreturn]] void become_child(const std::function<void()> &body, int out_fd, int err_fd)
{
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(out_fd);
    close(err_fd);
    body();
    fflush(stdout);
    fflush(stderr);
    // Leaves without the exit handlers and static destructors inherited from the parent; _exit
    // flushes no stdio either, hence the two flushes before it.
    _exit(0);
}

bool drain(int fd, std::string &into)
{
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
        return false;
    }
    into.append(buffer, static_cast<size_t>(got));
    return true;
}

// The watchdog's clock: not CLOCK_MONOTONIC, which the simulated board
// linked into a test makes board time, standing still while the parent
// waits for its child.
double seconds_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void collect(pid_t child, int out_fd, int err_fd, int watchdog_seconds, ChildOutcome &outcome)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    const double deadline = seconds_now() + watchdog_seconds;
    while (open_count > 0) {
        if (seconds_now() > deadline && !outcome.hung) {
            outcome.hung = true;
            kill(child, SIGKILL);
        }
        // The 200 ms limit brings a silent child back to the deadline check.
        if (poll(fds, 2, 200) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0 && !drain(fds[i].fd, *sinks[i])) {
                close(fds[i].fd);
                // poll skips a negative descriptor, so the ended stream can stay in the array.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

ChildOutcome run_in_child(const std::function<void()> &body, int watchdog_seconds)
{
    ChildOutcome outcome;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        abort();
    }
    // Text still buffered at the fork would be copied into the child and printed a second time,
    // into its pipe.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        become_child(body, out_pipe[1], err_pipe[1]);
    }
    // While the parent held these write ends, its reads would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    collect(child, out_pipe[0], err_pipe[0], watchdog_seconds, outcome);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    outcome.exited = WIFEXITED(wait_status);
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : -1;
    outcome.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    return outcome;
}

std::string capture_stdout(const std::function<void()> &body)
{
    fflush(stdout);
    FILE *sink = tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    body();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string captured;
    rewind(sink);
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, sink)) > 0) {
        captured.append(buffer, got);
    }
    fclose(sink);
    return captured;
}
