// The GPIO layer on the simulated block: where it maps, what each pin
// operation loads and stores, and what a pin used before gpio_init does.
// How start-up fails, on every way, is in pin_ways_test.cpp.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "child.h"
#include "fresh_library.h"
#include "radio_driver.h"
#include "board_log.h"
#include "simboard.h"

namespace {

constexpr uint32_t GPFSEL0 = SIMBOARD_GPFSEL0;
constexpr uint32_t GPSET0 = SIMBOARD_GPSET0;
constexpr uint32_t GPCLR0 = SIMBOARD_GPCLR0;
constexpr uint32_t GPLEV0 = SIMBOARD_GPLEV0;

// A failed lookup is recorded as a test failure but does not stop the test; the caller then gets a
// zeroed record.
simboard_mapping mapping(size_t index)
{
    simboard_mapping found{};
    EXPECT_EQ(simboard_mapping_at(index, &found), 0);
    return found;
}

simboard_mapping last_mapping()
{
    EXPECT_GT(simboard_mapping_count(), 0u);
    return mapping(simboard_mapping_count() - 1);
}

void expect_access(const simboard_access &seen, uint32_t offset, int write, uint32_t value)
{
    EXPECT_EQ(seen.offset, offset);
    EXPECT_EQ(seen.write, write);
    EXPECT_EQ(seen.value, value) << "offset 0x" << std::hex << offset;
    EXPECT_EQ(seen.stray, 0);
}

// Maps the block and then clears the access log, so a test sees its own loads and stores without
// those of gpio_init. TearDown makes the absence of stray accesses a condition of every test built
// on this fixture.
class Gpio : public ::testing::Test {
protected:
    void SetUp() override
    {
        simboard_reset();
        gpio_init();
        simboard_clear_accesses();
    }
    void TearDown() override { EXPECT_EQ(simboard_stray_count(), 0u); }
};

struct WhereCase {
    const char *what;
    std::vector<uint8_t> ranges;  // empty: no ranges file
    // Where the simulated block sits, as opposed to `offset` below, which is what the mapping must
    // ask the device for. The two differ for /dev/gpiomem, where the offset is 0.
    uint32_t block_address;
    bool mem_refused;             // then "/dev/gpiomem", which is the block at 0
    const char *device;
    uint32_t offset;
};

class GpioWhere : public ::testing::TestWithParam<WhereCase> {};

TEST_P(GpioWhere, MapsOnePageOfTheBlockAndClosesTheDevice)
{
    const WhereCase &c = GetParam();
    simboard_reset();
    // The GPIO block lies 0x200000 above the peripheral base, so a block at 0x3F200000 needs the
    // base 0x3F000000.
    simboard_set_peripheral_base(c.block_address - 0x200000);
    if (c.ranges.empty()) {
        simboard_remove_ranges();
    } else {
        simboard_set_ranges(c.ranges.data(), c.ranges.size());
    }
    simboard_refuse_open("/dev/mem", c.mem_refused);
    gpio_init();
    const simboard_mapping made = last_mapping();
    EXPECT_STREQ(made.device, c.device);
    EXPECT_EQ(made.offset, c.offset);
    EXPECT_EQ(made.length, 4096u);
    EXPECT_EQ(made.prot, PROT_READ | PROT_WRITE);
    // Masked, so that further flags beside MAP_SHARED do not fail the case.
    EXPECT_EQ(made.flags & MAP_SHARED, MAP_SHARED);
    EXPECT_TRUE(made.gpio_block);
    // A mapping outlives the descriptor it was made from, so the device can be closed at once; the
    // store below shows that the page still serves.
    EXPECT_EQ(simboard_open_descriptors(), 0u);
    gpio_high(4);
    // The latch is checked and not the pin level, because the pin was never made an output here.
    EXPECT_EQ(simboard_pin_latch(4), 1);
}

// Shared by two rows that differ in whether /dev/mem opens: the same ranges lead to offset
// 0x3F200000 there and to offset 0 on /dev/gpiomem.
const std::vector<uint8_t> pi3_ranges = {0x7E, 0, 0, 0, 0x3F, 0, 0, 0, 0x01, 0, 0, 0};

// A ranges file that is missing or too short must give the same address, 0x20200000. The cut-short
// pi4 row checks this for a file that ends before the part the full pi4 row needs.
INSTANTIATE_TEST_SUITE_P(
    Ranges, GpioWhere,
    ::testing::Values(
        WhereCase{"missing", {}, 0x20200000, false, "/dev/mem", 0x20200000},
        WhereCase{"pi1", {0x7E, 0, 0, 0, 0x20, 0, 0, 0, 0x02, 0, 0, 0}, 0x20200000, false, "/dev/mem", 0x20200000},
        WhereCase{"pi3", pi3_ranges, 0x3F200000, false, "/dev/mem", 0x3F200000},
        WhereCase{"short", {0x7E, 0, 0, 0, 0x3F, 0}, 0x20200000, false, "/dev/mem", 0x20200000},
        WhereCase{"pi4", {0x7E, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0, 0, 0, 0x01, 0x80, 0, 0}, 0xFE200000, false,
                  "/dev/mem", 0xFE200000},
        WhereCase{"pi4_cut_short", {0x7E, 0, 0, 0, 0, 0, 0, 0}, 0x20200000, false, "/dev/mem", 0x20200000},
        WhereCase{"mem_refused_gpiomem_at_offset_zero", {}, 0x20200000, true, "/dev/gpiomem", 0},
        WhereCase{"pi3_mem_refused_gpiomem_at_offset_zero", pi3_ranges, 0x3F200000, true, "/dev/gpiomem", 0}),
    CaseName());

// Every name a Raspberry Pi kernel has given the SoC reaches the block,
// the old ones too: Pi OS images of several years are still in use.
struct KernelNamesCase {
    const char *what;
    const char *model;
    std::string compatible;  // NUL-separated, as the device tree holds it
    uint32_t block_address;
};

class GpioKernelNames : public ::testing::TestWithParam<KernelNamesCase> {};

TEST_P(GpioKernelNames, MapTheBlockWhereTheRangesSay)
{
    const KernelNamesCase &c = GetParam();
    simboard_reset();
    ASSERT_EQ(simboard_set_model(c.model), 0);
    // The length counts the terminating NUL of the last name, which size() leaves out; the NULs
    // between the names are already part of the string.
    simboard_set_compatible(c.compatible.data(), c.compatible.size() + 1);
    gpio_init();
    const simboard_mapping made = last_mapping();
    EXPECT_STREQ(made.device, "/dev/mem");
    EXPECT_EQ(made.offset, c.block_address);
    EXPECT_TRUE(made.gpio_block);
    // The pin must be an output before its latch shows as a level, which is what the last check
    // reads.
    gpio_setout(4);
    gpio_high(4);
    EXPECT_EQ(simboard_pin_level(4), 1);
}

using namespace std::string_literals;

// The s suffix keeps the embedded NULs. A plain literal would be cut at the first one, leaving the
// model name without any SoC name.
INSTANTIATE_TEST_SUITE_P(
    Kernels, GpioKernelNames,
    ::testing::Values(
        KernelNamesCase{"pi1_bcm2708", "pi1", "raspberrypi,model-b\0brcm,bcm2708"s, 0x20200000},
        KernelNamesCase{"pi1_both", "pi1", "raspberrypi,model-b\0brcm,bcm2835\0brcm,bcm2708"s, 0x20200000},
        KernelNamesCase{"pi2_bcm2709", "pi2", "raspberrypi,2-model-b\0brcm,bcm2709"s, 0x3F200000},
        KernelNamesCase{"pi2_both", "pi2", "raspberrypi,2-model-b\0brcm,bcm2836\0brcm,bcm2709"s, 0x3F200000},
        KernelNamesCase{"pi3_bcm2710_bcm2709", "pi3", "raspberrypi,3-model-b\0brcm,bcm2710\0brcm,bcm2709"s,
                        0x3F200000},
        KernelNamesCase{"pi3_bcm2837", "pi3", "raspberrypi,3-model-b\0brcm,bcm2837"s, 0x3F200000},
        KernelNamesCase{"pi4_bcm2838", "pi4", "raspberrypi,4-model-b\0brcm,bcm2838"s, 0xFE200000},
        KernelNamesCase{"pi4_bcm2711", "pi4", "raspberrypi,4-model-b\0brcm,bcm2711"s, 0xFE200000}),
    CaseName());

// However often a host calls gpio_init, one mapping stays: the last, and
// it serves.
class GpioRepeat : public ::testing::TestWithParam<int> {};

// Counts one mapping per init, then checks that all but the last were released and that a store
// through the survivor reaches the pin exactly once. With 3000 inits, mappings 0 to 2998 must be
// gone and 2999 live.
TEST_P(GpioRepeat, EachInitMapsAnewAndReleasesTheOldMapping)
{
    const size_t inits = static_cast<size_t>(GetParam());
    simboard_reset();
    for (size_t i = 0; i < inits; ++i) {
        gpio_init();
    }
    ASSERT_EQ(simboard_mapping_count(), inits);
    for (size_t i = 0; i + 1 < inits; ++i) {
        EXPECT_TRUE(mapping(i).unmapped) << i;
    }
    EXPECT_FALSE(last_mapping().unmapped);
    simboard_clear_accesses();
    gpio_high(3);
    ASSERT_EQ(simboard_access_count(), 1u);
    EXPECT_EQ(simboard_pin_latch(3), 1);
}

INSTANTIATE_TEST_SUITE_P(Inits, GpioRepeat, ::testing::Values(2, 3000));

struct FunctionCase {
    const char *what;
    void (*operate)();
    uint32_t offset;
    uint32_t before;
    uint32_t after;
};

// Takes the parameter through WithParamInterface because Gpio already derives from Test;
// TestWithParam would bring in a second Test base.
class GpioFunction : public Gpio, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(GpioFunction, OneLoadOneStoreOtherFieldsKept)
{
    const FunctionCase &c = GetParam();
    // Presets the whole register, so that a change to any neighbouring field shows in the stored
    // value.
    simboard_set_register(c.offset, c.before);
    simboard_clear_accesses();
    c.operate();
    const std::vector<simboard_access> seen = board_accesses();
    ASSERT_EQ(seen.size(), 2u);
    expect_access(seen[0], c.offset, 0, c.before);
    expect_access(seen[1], c.offset, 1, c.after);
    EXPECT_EQ(simboard_register(c.offset), c.after);
}

// Pins 7, 8 and 9 in ALT0 (100), as with the kernel's SPI driver on.
constexpr uint32_t spi_alt0 = (4u << 21) | (4u << 24) | (4u << 27);

// A pin's field is three bits wide, ten to a register. Pin 9 has bits 27 to 29, so setin turns
// 0xFFFFFFFF into 0xC7FFFFFF; pin 53 is in the sixth register (offset 20) at bit 9. The rows
// starting from an alternate function check that setout clears the old bits before setting 001: OR
// alone would leave 111 in setout_from_alt3.
INSTANTIATE_TEST_SUITE_P(
    Fields, GpioFunction,
    ::testing::Values(
        FunctionCase{"setin_9", [] { gpio_setin(9); }, GPFSEL0, 0xFFFFFFFF, 0xC7FFFFFF},
        FunctionCase{"setin_10", [] { gpio_setin(10); }, GPFSEL0 + 4, 0xFFFFFFFF, 0xFFFFFFF8},
        FunctionCase{"setout_53", [] { gpio_setout(53); }, GPFSEL0 + 20, 0, 1u << 9},
        FunctionCase{"setout_from_alt0", [] { gpio_setout(7); }, GPFSEL0, spi_alt0,
                     (spi_alt0 & ~(7u << 21)) | (1u << 21)},
        FunctionCase{"setout_from_alt3", [] { gpio_setout(0); }, GPFSEL0, 0x3FFFFFFF, 0x3FFFFFF9},
        FunctionCase{"setout_when_output", [] { gpio_setout(1); }, GPFSEL0, 1u << 3, 1u << 3},
        FunctionCase{"setin_from_output", [] { gpio_setin(1); }, GPFSEL0, 0x9, 0x1}),
    CaseName());

TEST_F(Gpio, SetoutTwiceAndSetinThenSetoutLeaveOutput)
{
    gpio_setout(12);
    gpio_setout(12);
    EXPECT_EQ(simboard_pin_function(12), 1u);
    gpio_setin(13);
    gpio_setout(13);
    EXPECT_EQ(simboard_pin_function(13), 1u);
}

TEST_F(Gpio, PinsWithoutAFunctionFieldAreNotTouched)
{
    // By the same arithmetic 54 and 59 would land in the unused top bits of the sixth register,
    // and 60 and above beyond it, so the pin must be refused before any load.
    for (uint8_t pin : {54, 59, 60, 99, 255}) {
        gpio_setin(pin);
        gpio_setout(pin);
    }
    EXPECT_EQ(simboard_access_count(), 0u);
}

struct LevelCase {
    const char *what;
    void (*operate)();
    uint32_t offset;
    uint32_t value;
};

class GpioLevel : public Gpio, public ::testing::WithParamInterface<LevelCase> {};

// The set and clear registers act on the one bits written and ignore the zeros, so no load is
// needed and other pins cannot be disturbed.
TEST_P(GpioLevel, IsOneStoreOfTheMask)
{
    const LevelCase &c = GetParam();
    c.operate();
    const std::vector<simboard_access> seen = board_accesses();
    ASSERT_EQ(seen.size(), 1u);
    expect_access(seen[0], c.offset, 1, c.value);
}

// Pins above 31 still make their store, but of 0, which changes no pin. A shift that wrapped would
// turn high_32 into a write to pin 0. Any nonzero value given to gpio_write means high, as write_2
// shows.
INSTANTIATE_TEST_SUITE_P(
    Masks, GpioLevel,
    ::testing::Values(LevelCase{"high_0", [] { gpio_high(0); }, GPSET0, 1},
                      LevelCase{"high_31", [] { gpio_high(31); }, GPSET0, 0x80000000},
                      LevelCase{"high_32", [] { gpio_high(32); }, GPSET0, 0},
                      LevelCase{"low_9", [] { gpio_low(9); }, GPCLR0, 1u << 9},
                      LevelCase{"low_200", [] { gpio_low(200); }, GPCLR0, 0},
                      LevelCase{"write_1", [] { gpio_write(10, 1); }, GPSET0, 1u << 10},
                      LevelCase{"write_2", [] { gpio_write(10, 2); }, GPSET0, 1u << 10},
                      LevelCase{"write_0", [] { gpio_write(10, 0); }, GPCLR0, 1u << 10}),
    CaseName());

TEST_F(Gpio, ReadGivesExactlyOneOrZeroFromOneLoad)
{
    simboard_drive_pin(30, 1);
    gpio_setout(5);
    gpio_high(5);
    // Drops the accesses of the set-up, so the three reads below must account for exactly three
    // loads.
    simboard_clear_accesses();
    EXPECT_EQ(gpio_read(30), 1);
    EXPECT_EQ(gpio_read(5), 1);
    EXPECT_EQ(gpio_read(6), 0);
    const std::vector<simboard_access> seen = board_accesses();
    ASSERT_EQ(seen.size(), 3u);
    for (const simboard_access &access : seen) {
        EXPECT_EQ(access.offset, GPLEV0);
        EXPECT_EQ(access.write, 0);
    }
    // With all 32 pins high, a shift that wrapped would read 1 for pin 32 (as pin 0) and for 255
    // (as pin 31); the expected zeros rule that out.
    for (unsigned pin = 0; pin < 32; ++pin) {
        simboard_drive_pin(pin, 1);
    }
    EXPECT_EQ(gpio_read(32), 0) << "pin 32 is not pin 0";
    EXPECT_EQ(gpio_read(255), 0);
}

TEST_F(Gpio, FinishedChangesNothing)
{
    gpio_setout(4);
    gpio_high(4);
    simboard_clear_accesses();
    gpio_finished();
    EXPECT_EQ(simboard_access_count(), 0u);
    EXPECT_EQ(simboard_pin_latch(4), 1);
    EXPECT_FALSE(last_mapping().unmapped);
    gpio_high(6);  // the mapping still serves
    EXPECT_EQ(simboard_pin_latch(6), 1);
}

void *fresh_library() { return fresh_library_of(reinterpret_cast<void *>(&gpio_init)); }

struct UnmappedCase {
    const char *what;
    void (*operate)(void *library);
    const char *err;
    int status;
};

// Looks the function up in the given copy of the library. A direct call would reach the copy this
// program is linked with, where earlier tests have already run gpio_init.
template <typename Function>
Function symbol(void *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

class GpioBeforeInit : public ::testing::TestWithParam<UnmappedCase> {};

// A fresh copy of the library, whose gpio_init has never run.
TEST_P(GpioBeforeInit, EndsWithAClearMessageNotACrash)
{
    SKIP_WITHOUT_FRESH_LIBRARY();
    // The operation is expected to end its process with status 255, so it runs in a child to keep
    // the test program alive.
    const ChildOutcome child = run_in_child([] {
        void *library = fresh_library();
        if (library == nullptr) {
            // A status no row expects, so a library that failed to load cannot pass for either
            // outcome.
            _exit(3);
        }
        GetParam().operate(library);
    });
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, GetParam().err);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, GetParam().status);
}

using PinFunction = void (*)(uint8_t);

constexpr char unmapped[] = "gpio: pin used before gpio_init mapped the GPIO block\n";

// Pin 40 has no bit in the set register, yet gpio_high must still end with the message: the
// missing mapping counts before the pin number does. The spi_byte row shows that the SPI layer
// ends the same way through its pins.
INSTANTIATE_TEST_SUITE_P(
    Operations, GpioBeforeInit,
    ::testing::Values(
        UnmappedCase{"setin", [](void *l) { symbol<PinFunction>(l, "gpio_setin")(9); }, unmapped, 255},
        UnmappedCase{"setout", [](void *l) { symbol<PinFunction>(l, "gpio_setout")(9); }, unmapped, 255},
        UnmappedCase{"high", [](void *l) { symbol<PinFunction>(l, "gpio_high")(40); }, unmapped, 255},
        UnmappedCase{"low", [](void *l) { symbol<PinFunction>(l, "gpio_low")(1); }, unmapped, 255},
        UnmappedCase{"write", [](void *l) { symbol<void (*)(uint8_t, uint8_t)>(l, "gpio_write")(1, 1); },
                     unmapped, 255},
        UnmappedCase{"read", [](void *l) { symbol<uint8_t (*)(uint8_t)>(l, "gpio_read")(1); }, unmapped, 255},
        UnmappedCase{"spi_byte", [](void *l) { symbol<uint8_t (*)(uint8_t)>(l, "spi_byte")(1); }, unmapped, 255},
        // A function select of a pin without a field needs no mapping.
        UnmappedCase{"no_field",
                     [](void *l) {
                         symbol<PinFunction>(l, "gpio_setout")(54);
                         symbol<PinFunction>(l, "gpio_setin")(200);
                         symbol<void (*)()>(l, "gpio_finished")();
                     },
                     "", 0}),
    CaseName());

}  // namespace
