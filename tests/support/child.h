// Running code that may end the process, and capturing what it prints.
#ifndef TEST_SUPPORT_CHILD_H
#define TEST_SUPPORT_CHILD_H

#include <functional>
#include <string>

struct ChildOutcome {
    std::string out;   // every byte the child wrote to standard output
    std::string err;   // ... and to standard error
    bool exited = false;
    int status = -1;   // exit status when exited
    int signal = 0;    // the signal that ended it otherwise
    bool hung = false; // killed by the watchdog
};

// Runs body in a forked child with its standard output and error on
// pipes; a body that returns exits with status 0. A child still running
// after watchdog_seconds is killed, so that a hang fails instead of
// blocking the suite (this bounds nothing about speed).
ChildOutcome run_in_child(const std::function<void()> &body, int watchdog_seconds = 120);

// Runs body in this process with standard output redirected; returns what
// it printed.
std::string capture_stdout(const std::function<void()> &body);

#endif
