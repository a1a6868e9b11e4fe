// The waits: sleep counts and lengths, and the busy-wait's target
// arithmetic against a scripted monotonic clock.
#include <dlfcn.h>
#include <errno.h>
#include <time.h>

#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"

#include "radio_driver.h"

namespace {

// State of the replaced clock_gettime. While `on` is set, each call hands out the next scripted
// reading, so `next` also counts the readings served; `ids` records which clock was asked for.
struct ScriptedClock {
    bool on = false;
    std::vector<timespec> readings;
    size_t next = 0;
    std::vector<clockid_t> ids;
    bool ran_out = false;
};
ScriptedClock scripted;

struct RecordedSleeps {
    bool on = false;
    std::vector<timespec> requests;
    size_t interrupt_first = 0;  // this many sleeps report EINTR
};
RecordedSleeps sleeps;

// RTLD_NEXT finds the next definition after this program's own, here the C library's; a plain call
// by name would come straight back to the replacement.
template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Builds a reading from microseconds plus odd nanoseconds: at(5, 500001, 899) is 5 s and 500001899
// ns.
timespec at(time_t sec, long usec, long extra_ns = 0) { return {sec, usec * 1000 + extra_ns}; }

}  // namespace

// The library's clock and sleep calls come here first.
extern "C" int clock_gettime(clockid_t id, timespec *now)
{
    if (!scripted.on) {
        static auto forward = real<int (*)(clockid_t, timespec *)>("clock_gettime");
        return forward(id, now);
    }
    scripted.ids.push_back(id);
    // A read beyond the script leaves `next` alone and sets ran_out, so a test can tell
    // overrunning from ending on the last reading.
    if (scripted.next < scripted.readings.size()) {
        *now = scripted.readings[scripted.next++];
    } else {
        scripted.ran_out = true;  // end the wait far past any target
        *now = at(time_t{1} << 30, 0);
    }
    return 0;
}

extern "C" int nanosleep(const timespec *request, timespec *remaining)
{
    if (!sleeps.on) {
        static auto forward = real<int (*)(const timespec *, timespec *)>("nanosleep");
        return forward(request, remaining);
    }
    // Recorded before the outcome is chosen, so an interrupted sleep counts as a request too. With
    // interrupt_first at 2, calls one and two return -1 and the third returns 0.
    sleeps.requests.push_back(*request);
    if (sleeps.requests.size() <= sleeps.interrupt_first) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

namespace {

struct BusyWaitCase {
    const char *what;
    uint32_t microseconds;
    std::vector<timespec> readings;  // the first is the start reading
    size_t reads_expected;           // the wait ends at the last of these
};

class BusyWait : public ::testing::TestWithParam<BusyWaitCase> {};

TEST_P(BusyWait, EndsAtTheFirstReadingAtOrPastTheTarget)
{
    const BusyWaitCase &c = GetParam();
    scripted = {};
    scripted.readings = c.readings;
    scripted.on = true;
    delayus(c.microseconds);
    // Switched off before the checks, so that later clock reads go to the real clock.
    scripted.on = false;
    EXPECT_FALSE(scripted.ran_out) << "the wait went past its target";
    EXPECT_EQ(scripted.next, c.reads_expected);
    for (clockid_t id : scripted.ids) {
        EXPECT_EQ(id, CLOCK_MONOTONIC);
    }
}

// The carry row starts at 10.250000 s, so its target is 11.249999 s: 10.999999 has more
// microseconds but an earlier second and must not end it. The largest count is 4294.967295 s,
// which from 100.100000 s gives 4395.067295 s.
INSTANTIATE_TEST_SUITE_P(
    Targets, BusyWait,
    ::testing::Values(
        BusyWaitCase{"zero reads once", 0, {at(5, 500000)}, 1},
        BusyWaitCase{"one microsecond", 1, {at(5, 500000), at(5, 500000), at(5, 500001)}, 3},
        BusyWaitCase{"carry into the next second", 999999,
                     {at(10, 250000), at(10, 999999), at(11, 249998), at(11, 249999)}, 4},
        BusyWaitCase{"whole second, no carry", 1000000,
                     {at(10, 250000), at(11, 249999), at(11, 250000)}, 3},
        BusyWaitCase{"start at 999999 us", 1, {at(7, 999999), at(8, 0)}, 2},
        // Started 900 ns into a microsecond, a wait of one lasts a whole one.
        BusyWaitCase{"a whole microsecond from within one", 1,
                     {at(5, 500000, 900), at(5, 500001, 0), at(5, 500001, 899), at(5, 500001, 900)}, 4},
        BusyWaitCase{"later second ends it whatever the microseconds", 500000,
                     {at(3, 800000), at(5, 0)}, 2},
        BusyWaitCase{"largest count does not overflow", 0xFFFFFFFFu,
                     {at(100, 100000), at(4395, 67294), at(4395, 67295)}, 3}),
    CaseName());

// Starts each test with an empty log and turns recording off afterwards, since the RealTime test
// needs sleeps that really happen.
class Sleeps : public ::testing::Test {
protected:
    void SetUp() override { sleeps = {}; sleeps.on = true; }
    void TearDown() override { sleeps.on = false; }
};

TEST_F(Sleeps, ZeroCountsDoNotSleep)
{
    delaysec(0);
    delayms(0);
    EXPECT_TRUE(sleeps.requests.empty());
}

TEST_F(Sleeps, EachStepIsOneSleepOfItsLength)
{
    struct Case {
        void (*run)();
        size_t steps;
        timespec step;
    };
    const Case cases[] = {
        {[] { delaysec(255); }, 255, {1, 0}},
        {[] { delayms(150); }, 150, {0, 1000000}},  // milliseconds, not microseconds
    };
    for (const Case &c : cases) {
        // SetUp runs once for the whole test, so the second case would otherwise count the first
        // one's 255 sleeps.
        sleeps.requests.clear();
        c.run();
        ASSERT_EQ(sleeps.requests.size(), c.steps);
        for (const timespec &request : sleeps.requests) {
            EXPECT_EQ(request.tv_sec, c.step.tv_sec);
            EXPECT_EQ(request.tv_nsec, c.step.tv_nsec);
        }
    }
}

TEST_F(Sleeps, AnInterruptedStepIsNotResumedAndTheRestStillRun)
{
    // The first two of five steps fail with EINTR. Resuming them would give seven requests, and
    // stopping at the first failure one.
    sleeps.interrupt_first = 2;
    delayms(5);
    EXPECT_EQ(sleeps.requests.size(), 5u);
}

TEST_F(Sleeps, DelayPassesItsTimespecUnchanged)
{
    delay({3, 250});
    ASSERT_EQ(sleeps.requests.size(), 1u);
    EXPECT_EQ(sleeps.requests[0].tv_sec, 3);
    EXPECT_EQ(sleeps.requests[0].tv_nsec, 250);
}

double elapsed_us(void (*run)())
{
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    run();
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond difference may be negative and the sum still holds: from 1.9 s to 2.1 s is
    // 1000000 - 800000 = 200000 us.
    return static_cast<double>(end.tv_sec - start.tv_sec) * 1e6 +
           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e3;
}

TEST(RealTime, WaitsLastAtLeastWhatTheyAsk)
{
    EXPECT_GE(elapsed_us([] { delayus(3000); }), 3000.0);
    EXPECT_GE(elapsed_us([] { delayms(3); }), 3000.0);
    EXPECT_GE(elapsed_us([] { delay({0, 2000000}); }), 2000.0);
}

}  // namespace
