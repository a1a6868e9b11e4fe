// gpio_line, the SPI master's resolved pin (internal, not exported): this
// program has the GPIO module built in. On a mapping the inline write and
// read are one store or one load of the set, clear or level word; on the
// GPIO character device they are one ioctl each on the pin's own line.
#include <linux/gpio.h>

#include <vector>

#include <gtest/gtest.h>

#include "board_log.h"
#include "gpio_rpi.h"
#include "simboard.h"

namespace {

constexpr uint32_t rio_set = SIMBOARD_RP1_SYS_RIO0 + SIMBOARD_RP1_ALIAS_SET;
constexpr uint32_t rio_clr = SIMBOARD_RP1_SYS_RIO0 + SIMBOARD_RP1_ALIAS_CLR;
constexpr uint32_t sync_in = SIMBOARD_RP1_SYS_RIO0 + SIMBOARD_RP1_RIO_SYNC_IN;

struct MappedCase {
    const char *model;
    uint32_t set, clear, level;
};

// One store per level change and one load per read, at the words of each
// register model; the output shows its latch.
TEST(GpioLine, OnAMappingEachWriteIsOneStoreAndEachReadOneLoad)
{
    const MappedCase cases[] = {{"pi3", SIMBOARD_GPSET0, SIMBOARD_GPCLR0, SIMBOARD_GPLEV0},
                                {"pi5", rio_set + SIMBOARD_RP1_RIO_OUT, rio_clr + SIMBOARD_RP1_RIO_OUT, sync_in}};
    for (const MappedCase &c : cases) {
        simboard_reset();
        ASSERT_EQ(simboard_set_model(c.model), 0);
        gpio_init();
        gpio_setout(5);
        const gpio_line line = gpio_line_of(5);
        EXPECT_EQ(line.mask, 1u << 5);
        simboard_clear_accesses();
        gpio_line_write(line, true);
        EXPECT_EQ(simboard_pin_level(5), 1) << c.model;
        EXPECT_TRUE(gpio_line_read(line)) << c.model;
        gpio_line_write(line, false);
        const std::vector<simboard_access> seen = board_accesses();
        ASSERT_EQ(seen.size(), 3u) << c.model;
        EXPECT_EQ(seen[0].offset, c.set);
        EXPECT_EQ(seen[0].write, 1);
        EXPECT_EQ(seen[0].value, 1u << 5);
        EXPECT_EQ(seen[1].offset, c.level);
        EXPECT_EQ(seen[1].write, 0);
        EXPECT_EQ(seen[2].offset, c.clear);
        EXPECT_EQ(seen[2].value, 1u << 5);
        EXPECT_EQ(simboard_stray_count(), 0u);
    }
}

TEST(GpioLine, APinWithoutABitHasMaskZero)
{
    simboard_reset();
    ASSERT_EQ(simboard_set_model("pi5"), 0);
    gpio_init();
    EXPECT_EQ(gpio_line_of(28).mask, 0u) << "RP1 bank 0 is 0..27";
    simboard_reset();
    gpio_init();
    EXPECT_EQ(gpio_line_of(32).mask, 0u);
    EXPECT_EQ(gpio_line_of(31).mask, 1u << 31);
}

TEST(GpioLine, OnTheCharacterDeviceEachChangeIsOneIoctl)
{
    simboard_reset();
    ASSERT_EQ(simboard_set_model("pi4"), 0);
    simboard_set_device("/dev/mem", SIMBOARD_DEVICE_REFUSED);
    simboard_set_device("/dev/gpiomem", SIMBOARD_DEVICE_REFUSED);
    simboard_set_device("/dev/gpiochip", SIMBOARD_DEVICE_OPENS);
    gpio_init();
    gpio_setout(8);
    const gpio_line line = gpio_line_of(8);
    EXPECT_EQ(line.set, nullptr);
    EXPECT_EQ(line.level, nullptr);
    const size_t before = simboard_ioctl_count();
    gpio_line_write(line, true);
    EXPECT_EQ(simboard_pin_level(8), 1);
    EXPECT_TRUE(gpio_line_read(line));
    gpio_line_write(line, false);
    EXPECT_EQ(simboard_pin_level(8), 0);
    const std::vector<simboard_ioctl> seen = board_log(simboard_ioctl_count, simboard_ioctl_at);
    ASSERT_EQ(seen.size() - before, 3u);
    EXPECT_EQ(seen[before].request, GPIO_V2_LINE_SET_VALUES_IOCTL);
    EXPECT_EQ(seen[before + 1].request, GPIO_V2_LINE_GET_VALUES_IOCTL);
    EXPECT_EQ(seen[before + 2].request, GPIO_V2_LINE_SET_VALUES_IOCTL);
    for (size_t i = before; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].lines, 1ull << 8);
    }
    // A line never given a direction is not reached at all.
    gpio_line_write(gpio_line_of(12), true);
    EXPECT_FALSE(gpio_line_read(gpio_line_of(12)));
    EXPECT_EQ(simboard_ioctl_count(), seen.size());
}

}  // namespace
