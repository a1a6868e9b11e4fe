// The start of most board tests: a fresh board with the RFM69 attached at
// its default wiring (select 7, clock 11, MOSI 10, MISO 9, reset 25).
#ifndef TEST_SUPPORT_DEFAULT_CHIP_H
#define TEST_SUPPORT_DEFAULT_CHIP_H

#include <gtest/gtest.h>

#include "simboard.h"

// Call as ASSERT_NO_FATAL_FAILURE(attach_default_chip()).
inline void attach_default_chip()
{
    simboard_reset();
    simboard_rfm69_wiring wiring{};
    simboard_rfm69_default_wiring(&wiring);
    ASSERT_EQ(simboard_rfm69_attach(&wiring), 0);
}

#endif
