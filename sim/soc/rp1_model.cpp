// The Pi 5's RP1 GPIO window as the library sees it: IO_BANK0's CTRL words
// (FUNCSEL), SYS_RIO0's output latch, output enable and synchronised
// input, PADS_BANK0's pads, each block with its XOR, SET and CLR aliases.
// Only the header's bank 0 (pins 0..27) is modelled; every other word of
// the window is a stray access. The GPIO model keeps the access log and
// the pin listeners and asks this model what each pin does.
#include "soc/rp1_model.h"

#include "simboard/gpio.h"
#include "soc/gpio_model.h"

namespace {

constexpr unsigned bank0_pins = SIMBOARD_RP1_BANK0_PINS;
// The window's blocks, and the registers of SYS_RIO0 within its block.
enum : uint32_t { io_bank0 = SIMBOARD_RP1_IO_BANK0, sys_rio0 = SIMBOARD_RP1_SYS_RIO0,
                  pads_bank0 = SIMBOARD_RP1_PADS_BANK0 };
enum : uint32_t { rio_out = SIMBOARD_RP1_RIO_OUT, rio_oe = SIMBOARD_RP1_RIO_OE,
                  rio_sync_in = SIMBOARD_RP1_RIO_SYNC_IN };
constexpr uint32_t block_size = 0x10000;
constexpr uint32_t alias_span = 0x1000;
constexpr uint32_t funcsel_mask = 0x1F;
constexpr uint32_t pad_od = SIMBOARD_RP1_PAD_OD;
constexpr uint32_t pad_ie = SIMBOARD_RP1_PAD_IE;
constexpr uint32_t bank0_mask = (1u << bank0_pins) - 1;

enum class Alias { none, flip, set, clear };

// The register a word of the window is, once its alias is taken off.
struct Decoded {
    uint32_t *word;  // nullptr: not a modelled register
    Alias alias;
    bool read_only;
    bool level;      // SYNC_IN, computed from the pins
};

struct Rp1 {
    uint32_t ctrl[bank0_pins];
    uint32_t pads[bank0_pins];
    uint32_t out;
    uint32_t oe;
};

Rp1 &rp1()
{
    static Rp1 *state = new Rp1;
    return *state;
}

Decoded decode(uint32_t offset)
{
    Rp1 &r = rp1();
    const uint32_t block = offset & ~(block_size - 1);
    const auto alias = static_cast<Alias>((offset & (block_size - 1)) / alias_span);
    const uint32_t within = offset & (alias_span - 1);
    if (static_cast<unsigned>(alias) > 3) {
        return Decoded{nullptr, Alias::none, false, false};
    }
    if (block == io_bank0 && within % 8 == 4 && within / 8 < bank0_pins) {
        return Decoded{&r.ctrl[within / 8], alias, false, false};
    }
    if (block == pads_bank0 && within >= 4 && within % 4 == 0 && (within - 4) / 4 < bank0_pins) {
        return Decoded{&r.pads[(within - 4) / 4], alias, false, false};
    }
    if (block == sys_rio0 && within == rio_out) {
        return Decoded{&r.out, alias, false, false};
    }
    if (block == sys_rio0 && within == rio_oe) {
        return Decoded{&r.oe, alias, false, false};
    }
    if (block == sys_rio0 && within == rio_sync_in && alias == Alias::none) {
        return Decoded{nullptr, Alias::none, true, true};
    }
    return Decoded{nullptr, Alias::none, false, false};
}

uint32_t sync_in()
{
    uint32_t word = 0;
    for (unsigned pin = 0; pin < bank0_pins; ++pin) {
        if ((rp1().pads[pin] & pad_ie) != 0 && simboard::gpio_level(pin) != 0) {
            word |= 1u << pin;
        }
    }
    return word;
}

}  // namespace

namespace simboard {

void rp1_reset()
{
    Rp1 &r = rp1();
    for (unsigned pin = 0; pin < bank0_pins; ++pin) {
        r.ctrl[pin] = SIMBOARD_RP1_CTRL_RESET;
        r.pads[pin] = SIMBOARD_RP1_PAD_RESET;
    }
    r.out = 0;
    r.oe = 0;
}

// Loads see the register; aliases are for stores.
bool rp1_stray(uint32_t offset, bool write)
{
    const Decoded d = decode(offset);
    if (d.level) {
        return write;
    }
    return d.word == nullptr || (!write && d.alias != Alias::none);
}

uint32_t rp1_bus_peek(uint32_t offset)
{
    const Decoded d = decode(offset);
    if (d.level) {
        return sync_in();
    }
    return d.word != nullptr && d.alias == Alias::none ? *d.word : 0;
}

void rp1_apply_store(uint32_t offset, uint32_t value)
{
    const Decoded d = decode(offset);
    if (d.word == nullptr) {
        return;  // read only, or not modelled
    }
    const uint32_t kept = (d.word == &rp1().out || d.word == &rp1().oe) ? value & bank0_mask : value;
    switch (d.alias) {
    case Alias::none: *d.word = kept; break;
    case Alias::flip: *d.word ^= kept; break;
    case Alias::set: *d.word |= kept; break;
    case Alias::clear: *d.word &= ~kept; break;
    }
}

// A software GPIO that drives: RIO function, output enabled, pad not disabled.
bool rp1_pin_output(unsigned pin)
{
    const Rp1 &r = rp1();
    return pin < bank0_pins && (r.ctrl[pin] & funcsel_mask) == SIMBOARD_RP1_FUNCSEL_RIO &&
           ((r.oe >> pin) & 1) != 0 && (r.pads[pin] & pad_od) == 0;
}

int rp1_pin_latch(unsigned pin) { return pin < bank0_pins ? static_cast<int>((rp1().out >> pin) & 1) : 0; }

// What the kernel's driver does for a line request: a software GPIO in the
// given direction, with its latch.
void rp1_kernel_configure(unsigned pin, bool output, int level)
{
    if (pin >= bank0_pins) {
        return;
    }
    Rp1 &r = rp1();
    const uint32_t bit = 1u << pin;
    r.ctrl[pin] = (r.ctrl[pin] & ~funcsel_mask) | SIMBOARD_RP1_FUNCSEL_RIO;
    r.pads[pin] = (r.pads[pin] | pad_ie) & ~pad_od;
    r.oe = output ? (r.oe | bit) : (r.oe & ~bit);
    r.out = level != 0 ? (r.out | bit) : (r.out & ~bit);
}

void rp1_kernel_set_latch(unsigned pin, int level)
{
    if (pin < bank0_pins) {
        const uint32_t bit = 1u << pin;
        rp1().out = level != 0 ? (rp1().out | bit) : (rp1().out & ~bit);
    }
}

}  // namespace simboard

extern "C" {

unsigned simboard_rp1_funcsel(unsigned pin) { return pin < bank0_pins ? rp1().ctrl[pin] & funcsel_mask : 0; }

uint32_t simboard_rp1_pad(unsigned pin) { return pin < bank0_pins ? rp1().pads[pin] : 0; }

int simboard_rp1_output_enabled(unsigned pin)
{
    return pin < bank0_pins ? static_cast<int>((rp1().oe >> pin) & 1) : 0;
}

}  // extern "C"
