// A host polling the chip: off real pace the board lets the time of reads
// that cannot see a change pass at once. The host must see every change as
// a host that read all along would: not before it happens, and within a
// read or two after. (The driver's 2 s limits, which come in board time,
// are in the register-access tests.)
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "default_chip.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

constexpr uint8_t reg_opmode = SIMBOARD_RFM69_REG_OPMODE;
constexpr uint8_t reg_irq_flags1 = SIMBOARD_RFM69_REG_IRQFLAGS1;
constexpr uint8_t mode_ready = SIMBOARD_RFM69_IRQ1_MODE_READY;
constexpr uint8_t standby = 0x04;
constexpr uint32_t ready_us = 5000;

class PollSkip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(attach_default_chip());
        (void)capture_stdout([] { spi_init(&radioConfig); });
        simboard_rfm69_set_mode_delay_us(ready_us);
    }
    void TearDown() override { simboard_reset(); }

    // Changes the mode, then reads IrqFlags1 until ModeReady shows.
    struct Seen {
        uint64_t changed_ns;      // the mode change
        uint64_t read_start_ns;   // the read that first showed ModeReady
        uint64_t read_end_ns;
        uint64_t read_ns;         // one read's length, before any skip
        unsigned reads;
    };
    static Seen poll_mode_ready()
    {
        Seen seen{};
        (void)capture_stdout([&seen] {
            HRF_writereg(reg_opmode, standby);
            seen.changed_ns = simboard_now_ns();
            for (;;) {
                const uint64_t start = simboard_now_ns();
                const uint8_t flags = HRF_readreg(reg_irq_flags1);
                const uint64_t end = simboard_now_ns();
                seen.read_ns = seen.reads++ == 0 ? end - start : seen.read_ns;
                if ((flags & mode_ready) != 0) {
                    seen.read_start_ns = start;
                    seen.read_end_ns = end;
                    return;
                }
            }
        });
        return seen;
    }
};

TEST_F(PollSkip, TheHostSeesTheChangeWhenAPollingHostWould)
{
    for (const char *pace : {"fast", "pi1", "pi5"}) {
        SCOPED_TRACE(pace);
        if (std::string(pace) != "fast") {
            ASSERT_EQ(simboard_set_model_costs(pace), 0);
        }
        const Seen seen = poll_mode_ready();
        const uint64_t ready_ns = seen.changed_ns + ready_us * 1000u;
        EXPECT_GE(seen.read_end_ns, ready_ns) << "seen before it happened";
        EXPECT_LE(seen.read_start_ns, ready_ns + 2 * seen.read_ns) << "seen late";
        // The reads in between would have been thousands.
        EXPECT_LT(seen.reads, 10u);
    }
}

}  // namespace
