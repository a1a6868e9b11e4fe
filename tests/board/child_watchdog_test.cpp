// The test support's watchdog in a program with the board linked in, whose
// CLOCK_MONOTONIC is board time: a child that never ends is still killed.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.h"
#include "default_chip.h"

namespace {

TEST(ChildWatchdog, KillsAChildThatNeverEndsOnTheBoard)
{
    ASSERT_NO_FATAL_FAILURE(attach_default_chip());
    const ChildOutcome outcome = run_in_child([] {
        for (;;) {
            pause();
        }
    }, 1);
    EXPECT_TRUE(outcome.hung);
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
