// spi_init without a configuration (a null pointer) is refused as the SPI
// master's other refusals are: one message on standard error, status 255.
#include <gtest/gtest.h>

#include "child.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

TEST(SpiInit, WithoutAConfigurationEndsTheProcessWithAMessage)
{
    simboard_reset();
    const ChildOutcome outcome = run_in_child([] { spi_init(nullptr); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "spi_init: no configuration given (a null pointer)\n");
}

}  // namespace
