// The BCM283x GPIO block as the library sees it: function selects, the
// output latch acted on by the set and clear words, the level words, and a
// log of every bus access in program order. The SoC floor's listeners
// (soc/events.h) hear of every change of a pin's visible level or
// direction, synchronously. On a Pi 5 the RP1 model (rp1_model.cpp) decides
// what the pins do instead; the log and the pins' events stay here.
#include "soc/gpio_model.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "simboard/gpio.h"
#include "soc/clock.h"
#include "soc/events.h"
#include "soc/rp1_model.h"
#include "soc/timed_pins.h"

namespace {

constexpr unsigned pins = SIMBOARD_PINS;
constexpr uint32_t block_words = 4096 / 4;

constexpr uint32_t gpfsel5 = 0x14;
constexpr uint32_t gpset0 = SIMBOARD_GPSET0;
constexpr uint32_t gpset1 = 0x20;
constexpr uint32_t gpclr0 = SIMBOARD_GPCLR0;
constexpr uint32_t gpclr1 = 0x2C;
constexpr uint32_t gplev0 = SIMBOARD_GPLEV0;
constexpr uint32_t gplev1 = 0x38;
constexpr uint64_t bank1_mask = (uint64_t{1} << (pins - 32)) - 1;

struct PinState {
    int level;
    int output;
};

// A host that reads one word of the block over and over, each load straight
// after the one before and nothing stored between, while a device drives a
// pin on its schedule, is polling a level: until the next scheduled change
// it would read the same word every time. Off real pace the board lets that
// time pass at once, stopping one load short of the change, so that the
// next load sees it exactly when it comes: never earlier, never later than
// a host that had loaded all along. With no change due the time goes in
// steps of 1 ms, so that the host's own time limits come.
struct LevelPoll {
    // What a loop may do between two loads and still be polling (a clock
    // reading or two on the slowest Pi).
    static constexpr uint64_t most_gap_ns = 2000;

    bool valid = false;
    uint32_t offset = 0;
    uint32_t value = 0;
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;

    bool repeats(const LevelPoll &before) const
    {
        const uint64_t gap = start_ns - before.end_ns;
        return valid && before.valid && offset == before.offset && value == before.value &&
               gap <= std::max(end_ns - start_ns, most_gap_ns);
    }

};

struct Change {
    unsigned pin;
    PinState state;
};

// Never destroyed, like the rest of the board's state.
struct Model {
    uint32_t words[block_words] = {};  // GPFSEL0..5 and every word without an action
    uint64_t latch = 0;                // output latch, bit p for pin p
    uint64_t driven = 0;               // level driven from outside, for inputs
    std::vector<simboard_access> log;
    size_t accesses = 0;  // also when the log is not kept
    size_t strays = 0;

    simboard::GpioChip chip = simboard::GpioChip::bcm283x;

    PinState reported[pins] = {};      // as the listeners last heard it
    std::vector<Change> queue;         // changes not yet told to the listeners
    bool notifying = false;

    LevelPoll last_load;
};

Model &model()
{
    static Model *state = new Model;
    return *state;
}

uint32_t function_of(const Model &m, unsigned pin)
{
    return (m.words[pin / 10] >> (3 * (pin % 10))) & 7;
}

bool rp1(const Model &m) { return m.chip == simboard::GpioChip::rp1; }

bool output_of(const Model &m, unsigned pin)
{
    return rp1(m) ? simboard::rp1_pin_output(pin) : function_of(m, pin) == 1;
}

int latch_of(const Model &m, unsigned pin)
{
    return rp1(m) ? simboard::rp1_pin_latch(pin) : static_cast<int>((m.latch >> pin) & 1);
}

int level_of(const Model &m, unsigned pin)
{
    return output_of(m, pin) ? latch_of(m, pin) : static_cast<int>((m.driven >> pin) & 1);
}

uint32_t levels(const Model &m, unsigned first)
{
    uint32_t word = 0;
    for (unsigned pin = first; pin < pins && pin < first + 32; ++pin) {
        word |= static_cast<uint32_t>(level_of(m, pin)) << (pin - first);
    }
    return word;
}

bool stray(uint32_t offset, bool write)
{
    if (offset <= gpfsel5) {
        return false;
    }
    if (offset == gpset0 || offset == gpclr0) {
        return !write;
    }
    if (offset == gplev0) {
        return write;
    }
    return true;
}

// Compares every pin with what the listeners last heard, queues the
// changes in pin order and, unless a notification is already under way
// further up (a listener driving a pin, say), tells them all. Changes made
// from inside a notification join the queue and are told in their turn,
// before the outermost call returns, so that every listener hears every
// change once and in the order the changes happened.
void publish()
{
    Model &m = model();
    for (unsigned pin = 0; pin < pins; ++pin) {
        const PinState now{level_of(m, pin), output_of(m, pin) ? 1 : 0};
        if (now.level != m.reported[pin].level || now.output != m.reported[pin].output) {
            m.reported[pin] = now;
            m.queue.push_back(Change{pin, now});
        }
    }
    if (m.notifying) {
        return;
    }
    m.notifying = true;
    for (size_t next = 0; next < m.queue.size(); ++next) {
        const Change change = m.queue[next];
        simboard::soc_listeners().each([&](simboard::PinListener &listener) {
            listener.pin_changed(change.pin, change.state.level, change.state.output);
        });
    }
    m.queue.clear();
    m.notifying = false;
}

void apply_store(Model &m, uint32_t offset, uint32_t value)
{
    switch (offset) {
    case gpset0: m.latch |= value; break;
    case gpset1: m.latch |= (uint64_t{value} & bank1_mask) << 32; break;
    case gpclr0: m.latch &= ~uint64_t{value}; break;
    case gpclr1: m.latch &= ~((uint64_t{value} & bank1_mask) << 32); break;
    case gplev0:
    case gplev1: break;  // read only
    default: m.words[(offset / 4) % block_words] = value; break;
    }
}

void record(uint32_t offset, bool write, uint32_t value)
{
    Model &m = model();
    const bool is_stray = rp1(m) ? simboard::rp1_stray(offset, write) : stray(offset, write);
    if (simboard::logs_kept()) {
        m.log.push_back(simboard_access{offset, write ? 1 : 0, value, is_stray ? 1 : 0});
    }
    ++m.accesses;
    if (is_stray) {
        ++m.strays;
    }
}

}  // namespace

namespace simboard {

uint32_t gpio_bus_peek(uint32_t offset)
{
    const Model &m = model();
    offset &= ~3u;
    if (rp1(m)) {
        return rp1_bus_peek(offset);
    }
    switch (offset) {
    case gpset0:
    case gpset1:
    case gpclr0:
    case gpclr1: return 0;  // write only
    case gplev0: return levels(m, 0);
    case gplev1: return levels(m, 32);
    default: return m.words[(offset / 4) % block_words];
    }
}

// A load changes no pin: every change is published where it is made.
uint32_t gpio_bus_load(uint32_t offset)
{
    offset &= ~3u;
    const uint64_t start = clock_now_ns();
    clock_step_access(false);
    const uint64_t end = clock_now_ns();
    timed_pins_bring_to(end);
    const uint32_t value = gpio_bus_peek(offset);
    record(offset, false, value);
    LevelPoll load{true, offset, value, start, end};
    if (timed_pins_attached() && load.repeats(model().last_load)) {
        // One whole turn of the host's loop short of the change: the next
        // load then ends on it.
        load.end_ns = std::max(end, poll_quiet_until(model().last_load.end_ns, end, timed_pins_next_change()));
        clock_skip_to(load.end_ns);  // as if the host had loaded until then
    }
    model().last_load = load;
    return value;
}

void gpio_bus_store(uint32_t offset, uint32_t value)
{
    offset &= ~3u;
    clock_step_access(true);
    model().last_load = {};
    timed_pins_bring_to(clock_now_ns());
    if (rp1(model())) {
        rp1_apply_store(offset, value);
    } else {
        apply_store(model(), offset, value);
    }
    record(offset, true, value);
    publish();
}

// Power-on: every pin an input, latch 0, nothing driven, log empty. The
// listeners stay (their owners leave on their own resets) and hear nothing
// of the reset itself.
void gpio_reset()
{
    Model &m = model();
    for (uint32_t &word : m.words) {
        word = 0;
    }
    m.latch = 0;
    m.driven = 0;
    m.chip = GpioChip::bcm283x;
    rp1_reset();
    m.log.clear();
    m.accesses = 0;
    m.strays = 0;
    m.last_load = {};
    for (unsigned pin = 0; pin < pins; ++pin) {
        m.reported[pin] = PinState{0, 0};
    }
    if (!m.notifying) {
        m.queue.clear();
    }
}

int gpio_level(unsigned pin) { return pin < pins ? level_of(model(), pin) : 0; }

void gpio_select_chip(GpioChip chip)
{
    model().chip = chip;
    publish();
}

GpioChip gpio_chip() { return model().chip; }

// The kernel's own driver at work (a line request of the character
// device): not a bus access of the library, so nothing is logged.
void gpio_kernel_configure(unsigned pin, bool output, int level)
{
    if (pin >= pins) {
        return;
    }
    Model &m = model();
    if (rp1(m)) {
        rp1_kernel_configure(pin, output, level);
    } else {
        const int shift = static_cast<int>(3 * (pin % 10));
        uint32_t &word = m.words[pin / 10];
        word = (word & ~(7u << shift)) | (uint32_t{output ? 1u : 0u} << shift);
        const uint64_t bit = uint64_t{1} << pin;
        m.latch = level != 0 ? (m.latch | bit) : (m.latch & ~bit);
    }
    publish();
}

void gpio_kernel_set_latch(unsigned pin, int level)
{
    if (pin >= pins) {
        return;
    }
    Model &m = model();
    if (rp1(m)) {
        rp1_kernel_set_latch(pin, level);
    } else {
        const uint64_t bit = uint64_t{1} << pin;
        m.latch = level != 0 ? (m.latch | bit) : (m.latch & ~bit);
    }
    publish();
}

bool gpio_is_output(unsigned pin) { return pin < pins && output_of(model(), pin); }

void gpio_drive(unsigned pin, int level)
{
    if (pin >= pins) {
        return;
    }
    Model &m = model();
    const uint64_t bit = uint64_t{1} << pin;
    m.driven = level != 0 ? (m.driven | bit) : (m.driven & ~bit);
    publish();
}

}  // namespace simboard

extern "C" {

size_t simboard_access_count(void) { return model().log.size(); }

int simboard_access_at(size_t index, struct simboard_access *out)
{
    const Model &m = model();
    if (index >= m.log.size() || out == nullptr) {
        return -1;
    }
    *out = m.log[index];
    return 0;
}

size_t simboard_stray_count(void) { return model().strays; }

size_t simboard_access_total(void) { return model().accesses; }

void simboard_clear_accesses(void)
{
    model().log.clear();
    model().accesses = 0;
    model().strays = 0;
}

uint32_t simboard_register(uint32_t offset) { return simboard::gpio_bus_peek(offset); }

void simboard_set_register(uint32_t offset, uint32_t value)
{
    if (rp1(model())) {
        simboard::rp1_apply_store(offset & ~3u, value);
    } else {
        apply_store(model(), offset & ~3u, value);
    }
    publish();
}

unsigned simboard_pin_function(unsigned pin)
{
    return pin < pins ? function_of(model(), pin) : 0;
}

int simboard_pin_latch(unsigned pin) { return pin < pins ? latch_of(model(), pin) : 0; }

int simboard_pin_is_output(unsigned pin) { return simboard::gpio_is_output(pin) ? 1 : 0; }

int simboard_pin_level(unsigned pin) { return simboard::gpio_level(pin); }

void simboard_drive_pin(unsigned pin, int level) { simboard::gpio_drive(pin, level); }

}  // extern "C"
