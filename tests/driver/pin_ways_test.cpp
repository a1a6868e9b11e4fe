// The ways the GPIO layer reaches the pins: the BCM283x block, the Pi 5's
// RP1 window through "/dev/gpiomem0" or "/dev/mem", and the GPIO character
// device. The same road gives the same trace and bytes on air on each; the
// pin operations keep their meaning; start-up fails only when every way
// does, saying why.
#include <linux/gpio.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_log.h"
#include "case_name.h"
#include "child.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Offsets inside the RP1 window of the alias registers, where a store sets or clears just the bits
// written as 1, so changing one pin needs no read of the others. The two pad constants hold the
// alias step alone, because SIMBOARD_RP1_PAD(n) already gives the place of the pad register they
// are added to.
constexpr uint32_t rio_set = SIMBOARD_RP1_SYS_RIO0 + SIMBOARD_RP1_ALIAS_SET;
constexpr uint32_t rio_clr = SIMBOARD_RP1_SYS_RIO0 + SIMBOARD_RP1_ALIAS_CLR;
constexpr uint32_t pad_set = SIMBOARD_RP1_ALIAS_SET;
constexpr uint32_t pad_clr = SIMBOARD_RP1_ALIAS_CLR;

// How a system is set up before the driver starts.
struct System {
    const char *model;                  // nullptr: the board as reset leaves it
    std::vector<const char *> refused;  // device files refused to this user
    bool chardev;                       // "/dev/gpiochipN" opens
    // The N of "/dev/gpiochipN": 4 makes the road test expect "/dev/gpiochip4".
    unsigned chip_number;
};

// Brings the simulated board to a known state. The reset has to come first, as it would wipe out
// whatever was set before it; for the same reason extra preparation by a test belongs after this
// call. The ASSERT macros need a function returning void.
void set_up(const System &system)
{
    simboard_reset();
    if (system.model != nullptr) {
        ASSERT_EQ(simboard_set_model(system.model), 0);
    }
    for (const char *device : system.refused) {
        ASSERT_EQ(simboard_set_device(device, SIMBOARD_DEVICE_REFUSED), 0) << device;
    }
    if (system.chardev) {
        // The device is named without its number, which is set separately below, so one call
        // covers whichever number a case picks.
        ASSERT_EQ(simboard_set_device("/dev/gpiochip", SIMBOARD_DEVICE_OPENS), 0);
    }
    simboard_set_gpiochip_number(system.chip_number);
}

const std::vector<const char *> every_mapping = {"/dev/mem", "/dev/gpiomem", "/dev/gpiomem0", "/dev/gpiomem1",
                                                 "/dev/gpiomem2", "/dev/gpiomem3", "/dev/gpiomem4"};

// What a child saw of the board, handed to the parent in shared memory.
struct Seen {
    // Counts all bytes sent, even past the 512 that air has room for. The road sends 4 bytes 8
    // times, so 32.
    size_t air_count;
    uint8_t air[512];
    size_t strays;
    size_t register_writes;
    simboard_way way;
    // A copy of the text way.device points to. That pointer belongs to the child's memory and
    // means nothing in the parent, so tests compare this array instead.
    char way_device[32];
    size_t mappings;
    size_t open_descriptors;
    bool mapped_other_block;  // a mapping of gpiomem1..4, or not the GPIO block
};

// Owns one Seen in memory that parent and child both reach. It must exist before the child starts,
// and each run needs its own, or the second run would overwrite what the first one noted.
class SharedSeen {
public:
    // MAP_SHARED is what lets the child's writes reach the parent; with MAP_PRIVATE they would
    // stay in the child. The zeros are what a test finds if the child ends before note_board has
    // run.
    SharedSeen()
        : seen_(static_cast<Seen *>(
              mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
    {
        memset(seen_, 0, sizeof(Seen));
    }
    ~SharedSeen() { munmap(seen_, sizeof(Seen)); }
    // Copying is ruled out because two owners would unmap the same pages twice.
    SharedSeen(const SharedSeen &) = delete;
    SharedSeen &operator=(const SharedSeen &) = delete;
    Seen *operator->() const { return seen_; }
    Seen *get() const { return seen_; }

private:
    Seen *seen_;
};

// A global because an atexit handler takes no arguments and has no other way to learn where to
// write.
Seen *seen_at_exit;

// Copies the board's logs and state into the shared Seen. It runs inside the child, since the
// simulated board that the driver touched lives in that process.
void note_board()
{
    Seen &s = *seen_at_exit;
    const std::vector<simboard_rfm69_air_byte> air = board_air_log();
    s.air_count = air.size();
    // The second bound keeps a long transmission from writing past the array; air_count still
    // tells the full length.
    for (size_t i = 0; i < air.size() && i < sizeof s.air; ++i) {
        s.air[i] = air[i].value;
    }
    s.strays = simboard_stray_count();
    s.register_writes = simboard_rfm69_write_count();
    simboard_pin_way(&s.way);
    // A null device becomes an empty string. snprintf cuts a longer name to 31 characters and
    // still ends it with a null.
    snprintf(s.way_device, sizeof s.way_device, "%s", s.way.device != nullptr ? s.way.device : "");
    s.mappings = simboard_mapping_count();
    s.open_descriptors = simboard_open_descriptors();
    for (size_t i = 0; i < s.mappings; ++i) {
        simboard_mapping m{};
        simboard_mapping_at(i, &m);
        // A refused mmap maps nothing, so it does not count as another block, although it is
        // included in mappings. One wrong mapping is enough to set the flag, and later correct
        // ones do not clear it.
        s.mapped_other_block |= !m.failed && !m.gpio_block;
    }
}

// Runs body on the system in a child; the board is noted as the child ends.
ChildOutcome run_on(const System &system, Seen *seen, const std::function<void()> &body)
{
    // Set before the child starts, so that the child begins with the pointer already in place.
    seen_at_exit = seen;
    return run_in_child([&] {
        set_up(system);
        simboard_rfm69_wiring wiring{};
        simboard_rfm69_default_wiring(&wiring);
        // Status 3 marks a radio that could not be attached, which keeps a broken test set-up
        // apart from the driver's own failure status of 255.
        if (simboard_rfm69_attach(&wiring) != 0) {
            _exit(3);
        }
        atexit(note_board);  // for a body that ends the process
        body();
        note_board();  // a body that returns leaves through _exit
    });
}

const Bytes payload = {0xC0, 0xFF, 0xEE, 0x42};

// A whole session, from initialisation through one transmission to standby. The last argument of
// radio_transmit is the number of copies: the test expects the 4 payload bytes 8 times in a row on
// air.
void overview_road()
{
    radio_init();
    radio_transmitter(0);
    radio_transmit(payload.data(), static_cast<uint8_t>(payload.size()), 8);
    radio_standby();
}

struct RoadCase {
    const char *what;
    System system;
    int way;
    const char *device;
    // Where in the device the mapping must start. It is compared for mappings alone; the character
    // device cases leave it 0.
    uint64_t offset;
};

// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const RoadCase &c, std::ostream *os) { *os << c.what; }

class Road : public ::testing::TestWithParam<RoadCase> {};

// The road on a Pi 1's /dev/mem is the reference every way must match.
TEST_P(Road, SameTraceAndSameBytesOnAirOnEveryWay)
{
    SharedSeen reference;
    // The reference is made anew for each case in a child of its own, so driver state from one run
    // cannot leak into the other. The assertion stops the test here, because comparing with a
    // failed reference would say nothing.
    const ChildOutcome pi1 = run_on(System{"pi1", {}, false, 0}, reference.get(), overview_road);
    ASSERT_EQ(pi1.status, 0) << pi1.err;

    const RoadCase &c = GetParam();
    SharedSeen seen;
    const ChildOutcome run = run_on(c.system, seen.get(), overview_road);
    EXPECT_EQ(run.out, pi1.out);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);

    Bytes expected_air;
    for (int copy = 0; copy < 8; ++copy) {
        expected_air.insert(expected_air.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(Bytes(seen->air, seen->air + seen->air_count), expected_air);
    // Equal counts show that the radio received as many register writes as on the reference, which
    // the bytes on air alone would not reveal.
    EXPECT_EQ(seen->register_writes, reference->register_writes);
    EXPECT_EQ(seen->strays, 0u);
    EXPECT_EQ(seen->way.kind, c.way);
    EXPECT_STREQ(seen->way_device, c.device);
    if (c.way == SIMBOARD_WAY_MAPPING) {
        EXPECT_EQ(seen->way.offset, c.offset);
    } else {
        // cs, sclk, mosi, miso, reset and the two indicators.
        EXPECT_EQ(seen->way.lines, (1ull << 7) | (1ull << 9) | (1ull << 10) | (1ull << 11) | (1ull << 22) |
                                       (1ull << 25) | (1ull << 27));
    }
    EXPECT_FALSE(seen->mapped_other_block);
}

// Refuses "/dev/mem" and all five numbered gpiomem devices, which leaves a Pi 5 the character
// device as its one way to the pins.
const std::vector<const char *> refused_on_pi5 = {"/dev/mem", "/dev/gpiomem0", "/dev/gpiomem1",
                                                  "/dev/gpiomem2", "/dev/gpiomem3", "/dev/gpiomem4"};

// Each case refuses the ways the driver would take first, to force the one under test: a Pi 4
// turns to "/dev/gpiomem" once "/dev/mem" is refused, while a Pi 5 starts with "/dev/gpiomem0" and
// then tries "/dev/mem". In "/dev/mem" the offset is a physical address, for a Pi 3 0x3F000000 +
// 0x200000 = 0x3F200000. A gpiomem device starts at the block itself, hence 0.
INSTANTIATE_TEST_SUITE_P(
    Ways, Road,
    ::testing::Values(
        RoadCase{"pi1_dev_mem", {"pi1", {}, false, 0}, SIMBOARD_WAY_MAPPING, "/dev/mem", 0x20200000},
        RoadCase{"pi3_dev_mem", {"pi3", {}, false, 0}, SIMBOARD_WAY_MAPPING, "/dev/mem", 0x3F200000},
        RoadCase{"pi4_dev_mem", {"pi4", {}, false, 0}, SIMBOARD_WAY_MAPPING, "/dev/mem", 0xFE200000},
        RoadCase{"pi4_gpiomem", {"pi4", {"/dev/mem"}, false, 0}, SIMBOARD_WAY_MAPPING, "/dev/gpiomem", 0},
        RoadCase{"pi5_gpiomem0", {"pi5", {}, false, 0}, SIMBOARD_WAY_MAPPING, "/dev/gpiomem0", 0},
        RoadCase{"pi5_dev_mem", {"pi5", {"/dev/gpiomem0"}, false, 0}, SIMBOARD_WAY_MAPPING, "/dev/mem",
                 SIMBOARD_RP1_WINDOW_PHYSICAL},
        RoadCase{"pi5_character_device_only", {"pi5", refused_on_pi5, true, 4}, SIMBOARD_WAY_CHARDEV,
                 "/dev/gpiochip4", 0},
        RoadCase{"pi3_character_device_only", {"pi3", {"/dev/mem", "/dev/gpiomem"}, true, 0},
                 SIMBOARD_WAY_CHARDEV, "/dev/gpiochip0", 0}),
    CaseName());

// ---------------------------------------------------------- failures

// Every way gpio_init can fail at start-up.
struct FailureCase {
    const char *what;
    System system;
    void (*prepare)();  // more board set-up, or nullptr
    // This text and err are compared whole, so a changed word or an extra line fails the case.
    const char *out;
    const char *err;
    size_t mappings;          // mmap calls made, refused ones among them
    size_t open_descriptors;  // at the end: a mapping's device is closed before the message
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.what; }

class StartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartFailure, EndsWithTheMessageAndSaysWhy)
{
    const FailureCase &c = GetParam();
    SharedSeen seen;
    // prepare runs after set_up, whose reset would undo it. Failures to open or map end the
    // process in gpio_init. A busy line shows up later, because a line is requested when its
    // direction is first set: GPIO 10 succeeds, then GPIO 7 fails.
    const ChildOutcome child = run_on(c.system, seen.get(), [&c] {
        if (c.prepare != nullptr) {
            c.prepare();
        }
        gpio_init();
        gpio_setout(10);
        gpio_setout(7);
    });
    EXPECT_EQ(child.out, c.out);
    EXPECT_EQ(child.err, c.err);
    EXPECT_TRUE(child.exited);
    // A parent sees just the low eight bits of an exit status, so -1 arrives as 255. A body that
    // ran to its end would give 0.
    EXPECT_EQ(child.status, 255);
    EXPECT_EQ(seen->mappings, c.mappings);
    EXPECT_EQ(seen->open_descriptors, c.open_descriptors);
    EXPECT_FALSE(seen->mapped_other_block) << "gpiomem1..4 open but map other blocks";
}

void unknown_soc()
{
    // A compatible property is a list of strings, each closed by a null. sizeof counts both
    // strings and both nulls, 12 + 1 + 13 + 1 = 27, where strlen would stop at 12. The error
    // message quotes the first string.
    static const char compatible[] = "acme,board-1\0acme,soc-9000";
    simboard_set_compatible(compatible, sizeof compatible);
}

// The holder's name decides the advice: this one leads to the dtparam=spi=off hint, while
// "gpioset" below leads to stopping the program.
void spi_driver_holds_cs() { simboard_hold_line(7, "spi0 CS1"); }

void program_holds_cs() { simboard_hold_line(7, "gpioset"); }

// The device still opens and the mmap call then fails, so these cases expect one mapping counted
// and no descriptor left open.
void refuse_mmap() { simboard_refuse_mmap(1); }

// The space before the newline is part of the compared text. This message and the next are
// expected in out, the gpiomem0 explanation in err.
constexpr char no_way[] = "can't open /dev/mem \n";
constexpr char mmap_refused[] = "mmap error -1\n";
constexpr char gpiomem0_refused[] =
    "gpio: /dev/gpiomem0 refused access: add the user to the gpio group (then log in again), or run as root\n";

// The cases differ in how far start-up gets. With every device refused no mmap is tried, so
// mappings is 0; with a refused mmap it is 1. The case about the other gpiomem devices leaves
// gpiomem1 to gpiomem4 able to open, unlike refused_on_pi5, and still expects 0 mappings. The
// held-line cases end with 2 descriptors.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartFailure,
    ::testing::Values(
        FailureCase{"no_device", {nullptr, {"/dev/mem", "/dev/gpiomem"}, false, 0}, nullptr, no_way, "", 0, 0},
        FailureCase{"mapping_refused", {nullptr, {}, false, 0}, refuse_mmap, mmap_refused, "", 1, 0},
        FailureCase{"gpiomem_mapping_refused", {nullptr, {"/dev/mem"}, false, 0}, refuse_mmap, mmap_refused, "",
                    1, 0},
        FailureCase{"pi5_gpiomem0_refused_no_character_device", {"pi5", refused_on_pi5, false, 0}, nullptr,
                    no_way, gpiomem0_refused, 0, 0},
        FailureCase{"pi5_never_falls_back_to_the_other_gpiomem_devices",
                    {"pi5", {"/dev/mem", "/dev/gpiomem0"}, false, 0}, nullptr, no_way, gpiomem0_refused, 0, 0},
        FailureCase{"character_device_refused", {"pi4", {"/dev/mem", "/dev/gpiomem", "/dev/gpiochip"}, false, 0},
                    nullptr, no_way,
                    "gpio: /dev/gpiochip0 refused access: add the user to the gpio group (then log in "
                    "again), or run as root\n",
                    0, 0},
        FailureCase{"unknown_soc_no_character_device", {"pi3", {}, false, 0}, unknown_soc, no_way,
                    "gpio: /proc/device-tree/compatible names no Raspberry Pi SoC known here "
                    "(\"acme,board-1\") and no GPIO character device of its pins opens\n",
                    0, 0},
        // The chip and the line of GPIO 10, requested before, stay open.
        FailureCase{"line_held_by_the_spi_driver", {"pi5", refused_on_pi5, true, 0}, spi_driver_holds_cs, no_way,
                    "gpio: GPIO 7 of /dev/gpiochip0 is busy, held by \"spi0 CS1\": free the SPI pins "
                    "with dtparam=spi=off in config.txt and reboot\n",
                    0, 2},
        FailureCase{"line_held_by_a_program", {"pi3", {"/dev/mem", "/dev/gpiomem"}, true, 0}, program_holds_cs,
                    no_way,
                    "gpio: GPIO 7 of /dev/gpiochip0 is busy, held by \"gpioset\": stop the program that "
                    "holds it\n",
                    0, 2},
        FailureCase{"pi5_window_mapping_refused", {"pi5", {}, false, 0}, refuse_mmap, mmap_refused, "", 1, 0}),
    CaseName());

TEST(StartFailure, AnUnknownSocMapsNothingAndUsesTheCharacterDevice)
{
    SharedSeen seen;
    // "/dev/mem" is not refused here, so the absence of mappings comes from the driver's choice
    // and not from a closed door. unknown_soc replaces the Pi 4's compatible text after set_up has
    // written it.
    const ChildOutcome child = run_on(System{"pi4", {}, true, 0}, seen.get(), [] {
        unknown_soc();
        gpio_init();
        gpio_setout(4);
        gpio_high(4);
        // Status 4 tells a wrong pin level apart from a failed attach (3) and a failed start-up
        // (255).
        if (simboard_pin_level(4) != 1) {
            _exit(4);
        }
    });
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(seen->mappings, 0u) << "no guessed address";
    EXPECT_EQ(seen->way.kind, SIMBOARD_WAY_CHARDEV);
}

// Without a device tree, a Pi's own build takes the oldest Pi's default
// base, as the interface defines; a build for a processor no Pi has (a PC
// as root) never writes physical memory at a guessed address.
TEST(StartFailure, WithoutADeviceTreeOnlyAPiBuildTakesTheDefaultBase)
{
    SharedSeen seen;
    const ChildOutcome child = run_on(System{nullptr, {}, false, 0}, seen.get(), [] {
        // Both sources go: the text that names the SoC and the ranges from which a base address
        // could be read. "/dev/mem" still opens, so the outcome depends on the processor the test
        // is built for.
        simboard_remove_compatible();
        simboard_remove_ranges();
        gpio_init();
        gpio_setout(4);
    });
#if defined(__arm__) || defined(__aarch64__)
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(seen->mappings, 1u);
    // The default peripheral base 0x20000000 plus the GPIO block's 0x200000.
    EXPECT_EQ(seen->way.offset, 0x20200000u);
#else
    EXPECT_EQ(child.out, no_way);
    EXPECT_EQ(child.err, "gpio: there is no /proc/device-tree/compatible to name the SoC, and a build for this "
                         "processor guesses no address of the GPIO block: no Raspberry Pi here\n");
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 255);
    EXPECT_EQ(seen->mappings, 0u) << "no guessed address";
#endif
}

// Kernel 6.6 leaves a soc/ranges whose old reading gives a base of 0x10;
// kernel 6.12 renamed the node, so there is none. Neither matters.
TEST(Pi5DeviceTree, EitherKernelsNodeNamesMapTheWindow)
{
    // Both passes run in the test's own process, without a child, so the second gpio_init also has
    // to cope with the state left by the first. set_up brings the ranges back before each pass.
    for (const bool ranges : {true, false}) {
        set_up(System{"pi5", {}, false, 0});
        if (!ranges) {
            simboard_remove_ranges();
        }
        gpio_init();
        simboard_mapping made{};
        // The last entry is the mapping this pass has just made.
        ASSERT_EQ(simboard_mapping_at(simboard_mapping_count() - 1, &made), 0);
        EXPECT_STREQ(made.device, "/dev/gpiomem0") << ranges;
        EXPECT_EQ(made.offset, 0u);
        EXPECT_EQ(made.length, SIMBOARD_RP1_WINDOW_LENGTH);
        EXPECT_TRUE(made.gpio_block);
        // A mapping outlives the descriptor it was made from, so the device can be closed straight
        // after mmap.
        EXPECT_EQ(simboard_open_descriptors(), 0u);
    }
}

// -------------------------------------------- the pin operations on RP1

class Rp1Pins : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_up(System{"pi5", {}, false, 0});
        gpio_init();
        // Drops the accesses made by gpio_init, so that tests can count from their own first call.
        simboard_clear_accesses();
    }
    // Adds a check to every test of this fixture: no access may land outside the registers the
    // board knows.
    void TearDown() override { EXPECT_EQ(simboard_stray_count(), 0u); }
};

void expect_accesses(const std::vector<simboard_access> &expected)
{
    const std::vector<simboard_access> seen = board_accesses();
    // Stops on a different length, which keeps the loop inside both vectors. The order of accesses
    // matters as much as their values. The stray member of expected is not used; each access must
    // have 0 there.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].offset, expected[i].offset) << i;
        EXPECT_EQ(seen[i].write, expected[i].write) << i;
        EXPECT_EQ(seen[i].value, expected[i].value) << i;
        EXPECT_EQ(seen[i].stray, 0) << i;
    }
}

TEST_F(Rp1Pins, OutputIsOutputEnableRioFunctionAndAnEnabledPad)
{
    gpio_setout(17);
    // Five accesses in a fixed order. CTRL is the one register read first, since the function
    // field shares it with other bits that must survive. Output enable and the pad bits go through
    // aliases and need no read. For GPIO 17 the mask is 1 << 17 = 0x20000.
    expect_accesses({{rio_set + SIMBOARD_RP1_RIO_OE, 1, 1u << 17, 0},
                     {SIMBOARD_RP1_CTRL(17), 0, SIMBOARD_RP1_CTRL_RESET, 0},
                     {SIMBOARD_RP1_CTRL(17), 1, SIMBOARD_RP1_FUNCSEL_RIO, 0},
                     {SIMBOARD_RP1_PAD(17) + pad_set, 1, SIMBOARD_RP1_PAD_IE, 0},
                     {SIMBOARD_RP1_PAD(17) + pad_clr, 1, SIMBOARD_RP1_PAD_OD, 0}});
    EXPECT_EQ(simboard_rp1_funcsel(17), SIMBOARD_RP1_FUNCSEL_RIO);
    // Masking both bits and expecting IE alone checks two things at once: input enable is set and
    // output disable is clear.
    EXPECT_EQ(simboard_rp1_pad(17) & (SIMBOARD_RP1_PAD_IE | SIMBOARD_RP1_PAD_OD), SIMBOARD_RP1_PAD_IE);
    EXPECT_EQ(simboard_pin_is_output(17), 1);
}

TEST_F(Rp1Pins, InputClearsOutputEnableAndKeepsTheOtherCtrlBits)
{
    // 0x1F fills the function field and 0x3000 lies outside it. After the change the field must
    // hold the RIO function while 0x3000 is still there.
    simboard_set_register(SIMBOARD_RP1_CTRL(3), 0x3000u | 0x1Fu);  // overrides set by someone else
    gpio_setout(3);
    gpio_setin(3);
    const std::vector<simboard_access> seen = board_accesses();
    // Each direction change makes five accesses. gpio_setout fills 0 to 4, so 5 is the output
    // enable store of gpio_setin, 6 its read of CTRL and 7 the write back.
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen[5].offset, rio_clr + SIMBOARD_RP1_RIO_OE);
    EXPECT_EQ(seen[5].value, 1u << 3);
    EXPECT_EQ(seen[7].value, 0x3000u | SIMBOARD_RP1_FUNCSEL_RIO);
    EXPECT_EQ(simboard_pin_is_output(3), 0);
    simboard_drive_pin(3, 1);
    EXPECT_EQ(gpio_read(3), 1) << "the pad's input is enabled";
}

TEST_F(Rp1Pins, EachLevelChangeIsOneStoreToAnAlias)
{
    gpio_setout(27);
    simboard_clear_accesses();
    gpio_high(27);
    gpio_low(27);
    // Any non-zero value means high: 2 gives the same store of 1 << 27 as gpio_high, not a shifted
    // 2.
    gpio_write(27, 2);
    gpio_write(27, 0);
    expect_accesses({{rio_set + SIMBOARD_RP1_RIO_OUT, 1, 1u << 27, 0},
                     {rio_clr + SIMBOARD_RP1_RIO_OUT, 1, 1u << 27, 0},
                     {rio_set + SIMBOARD_RP1_RIO_OUT, 1, 1u << 27, 0},
                     {rio_clr + SIMBOARD_RP1_RIO_OUT, 1, 1u << 27, 0}});
    EXPECT_EQ(simboard_pin_latch(27), 0);
}

TEST_F(Rp1Pins, ReadsAreOneLoadOfSyncIn)
{
    gpio_setin(9);
    simboard_drive_pin(9, 1);
    // Removes the accesses of gpio_setin. Driving a pin from outside is not a register access, so
    // the two reads alone make up the log.
    simboard_clear_accesses();
    EXPECT_EQ(gpio_read(9), 1);
    simboard_drive_pin(9, 0);
    EXPECT_EQ(gpio_read(9), 0);
    const std::vector<simboard_access> seen = board_accesses();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].offset, SIMBOARD_RP1_SYS_RIO0 + SIMBOARD_RP1_RIO_SYNC_IN);
    // The register holds the whole bank, so GPIO 9 shows as 0x200, and gpio_read reduces that to
    // 1.
    EXPECT_EQ(seen[0].value, 1u << 9);
    EXPECT_EQ(seen[0].write, 0);
}

TEST_F(Rp1Pins, PinsOutsideBankZeroAreIgnored)
{
    // Bank 0 ends at GPIO 27. 28 and 31 would still fit a 32-bit mask and so need a real limit;
    // 53, 200 and 255 would shift past its width.
    for (const uint8_t pin : {28, 31, 53, 200, 255}) {
        gpio_setout(pin);
        gpio_setin(pin);
        gpio_high(pin);
        EXPECT_EQ(gpio_read(pin), 0);
    }
    for (const simboard_access &a : board_accesses()) {
        // A write must carry 0, which changes nothing through a set or clear alias. For a read the
        // value is compared with itself, so reads pass whatever they returned.
        EXPECT_EQ(a.value, a.write != 0 ? 0u : a.value) << "a store of mask 0 only";
    }
}


// ----------------------------------- the pin operations on the chip device

std::vector<simboard_ioctl> board_ioctls() { return board_log(simboard_ioctl_count, simboard_ioctl_at); }

class ChipPins : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With both mapping devices refused, the Pi 4 is left with the character device.
        set_up(System{"pi4", {"/dev/mem", "/dev/gpiomem"}, true, 2});
        gpio_init();
        // The ioctl log is not cleared, so this marks where it stood after gpio_init; since_init
        // returns what came later, without the calls that looked for the chip.
        first_ = simboard_ioctl_count();
    }
    void TearDown() override { EXPECT_EQ(simboard_access_count(), 0u) << "nothing is mapped"; }
    std::vector<simboard_ioctl> since_init() const
    {
        const std::vector<simboard_ioctl> all = board_ioctls();
        return std::vector<simboard_ioctl>(all.begin() + static_cast<std::ptrdiff_t>(first_), all.end());
    }

private:
    size_t first_ = 0;
};

// The chip has number 2 here, so a driver that simply opened "/dev/gpiochip0" would not pass.
TEST_F(ChipPins, TheChipIsFoundByItsLabel)
{
    simboard_way way{};
    simboard_pin_way(&way);
    // No line yet: the chip descriptor is all that is open.
    EXPECT_EQ(simboard_open_descriptors(), 1u);
    gpio_setout(4);
    simboard_pin_way(&way);
    EXPECT_EQ(way.kind, SIMBOARD_WAY_CHARDEV);
    EXPECT_STREQ(way.device, "/dev/gpiochip2");
}

TEST_F(ChipPins, EachChangeIsOneIoctlOnItsOwnLine)
{
    // Five calls, five ioctls: the first gpio_setout requests the line, the two level changes set
    // its value, the read gets it, and gpio_setin reconfigures the line already held instead of
    // requesting it again.
    gpio_setout(4);
    gpio_high(4);
    gpio_low(4);
    EXPECT_EQ(gpio_read(4), 0);
    gpio_setin(4);
    const std::vector<simboard_ioctl> seen = since_init();
    ASSERT_EQ(seen.size(), 5u);
    const unsigned long expected[] = {GPIO_V2_GET_LINE_IOCTL, GPIO_V2_LINE_SET_VALUES_IOCTL,
                                      GPIO_V2_LINE_SET_VALUES_IOCTL, GPIO_V2_LINE_GET_VALUES_IOCTL,
                                      GPIO_V2_LINE_SET_CONFIG_IOCTL};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].request, expected[i]) << i;
        // The mask names GPIO 4 alone, 1 << 4 = 16, so no call touches another line.
        EXPECT_EQ(seen[i].lines, 1ull << 4) << i;
        EXPECT_EQ(seen[i].error, 0) << i;
    }
    EXPECT_EQ(simboard_pin_is_output(4), 0);
}

TEST_F(ChipPins, ALevelWrittenBeforeTheDirectionIsKeptAsALatchIs)
{
    // With no line requested there is nothing to send the level to, so the driver remembers it and
    // applies it when gpio_setout makes the pin an output.
    gpio_high(6);
    EXPECT_TRUE(since_init().empty()) << "no ioctl on a line not requested";
    gpio_setout(6);
    EXPECT_EQ(simboard_pin_level(6), 1);
    gpio_setin(6);
    gpio_low(6);
    // The two are the request by gpio_setout, which already carried the high level, and the change
    // of direction by gpio_setin. gpio_low on an input adds none, and its level appears at the
    // next gpio_setout.
    EXPECT_EQ(since_init().size(), 2u) << "an input's level waits for the output";
    gpio_setout(6);
    EXPECT_EQ(simboard_pin_level(6), 0);
}


TEST(ChipRepeat, ASecondInitGivesTheLinesBackAndRequestsThemAgain)
{
    set_up(System{"pi3", {"/dev/mem", "/dev/gpiomem"}, true, 0});
    gpio_init();
    gpio_setout(4);
    gpio_init();
    // One descriptor is the newly opened chip. If the first chip and its line for GPIO 4 had been
    // kept, there would be three.
    EXPECT_EQ(simboard_open_descriptors(), 1u);
    gpio_setout(4);
    gpio_high(4);
    EXPECT_EQ(simboard_pin_level(4), 1);
    // Once "/dev/mem" opens again, the mapping is preferred to the character device, so this init
    // has to switch ways.
    simboard_set_device("/dev/mem", SIMBOARD_DEVICE_OPENS);
    gpio_init();  // a mapping again: the chip and its lines are let go
    EXPECT_EQ(simboard_open_descriptors(), 0u);
}

}  // namespace
