// Internal interfaces between the parts of the simulated board.
//
//   platform  serves the device files and hands out trap pages
//   trap      turns each load/store into a trap page into a bus access
//   gpio      the BCM283x register model; tells listeners about pin changes
//   clock     board time, stepped by bus accesses or following real time
//   recorder  pin-change log and VCD writer (a pin listener)
//   spi_slave bit-level SPI slave ports carrying byte devices
//   rfm69     the transceiver, a byte device on a slave port
#ifndef SIMBOARD_BOARD_H
#define SIMBOARD_BOARD_H

#include <cstddef>
#include <cstdint>

#include <signal.h>

#include "simboard.h"

namespace simboard {

// ---- clock
void clock_reset();
void clock_step_access();     // one GPIO access happened
uint64_t clock_now_ns();

// ---- trap: pages whose accesses are played by the GPIO model
void *trap_page_create();     // a PROT_NONE page, or nullptr
void trap_page_destroy(void *page);
bool trap_page_owned(const void *page);
size_t trap_page_size();
void *trap_page_containing(uintptr_t address);  // the trap page holding it, or nullptr
void trap_install_handlers();  // once; the architecture's own trap
// Installs handler for signal (SA_SIGINFO), keeping the earlier action.
void trap_catch(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction *previous);

// ---- gpio model
uint32_t gpio_bus_load(uint32_t offset);               // a trapped load
void gpio_bus_store(uint32_t offset, uint32_t value);  // a trapped store
uint32_t gpio_bus_peek(uint32_t offset);  // what a load would see, not logged, no side effect
void gpio_reset();

class PinListener {
public:
    // A pin's visible level or its direction changed.
    virtual void pin_changed(unsigned pin, int level, int output) = 0;

protected:
    ~PinListener() = default;
};
void gpio_listen(PinListener *listener);
void gpio_unlisten(PinListener *listener);
int gpio_level(unsigned pin);
bool gpio_is_output(unsigned pin);
void gpio_drive(unsigned pin, int level);  // external drive of an input

// ---- platform
void platform_reset();
// Called after each new mapping of the GPIO block: the preloaded board
// looks up the host's wiring then (nullptr: no hook).
void platform_set_block_mapped_hook(void (*hook)());

// ---- recorder
void recorder_reset();

// ---- SPI slave ports
class SpiByteDevice {
public:
    // Select became active; returns the MISO byte of the first byte.
    virtual uint8_t selected() = 0;
    // A whole byte was shifted in; returns the MISO byte for the next one.
    virtual uint8_t exchanged(uint8_t mosi) = 0;
    // Select became inactive (a partial byte has been dropped).
    virtual void deselected() = 0;

protected:
    ~SpiByteDevice() = default;
};
// Attach a byte device on a slave port; returns the port id or -1.
int spi_attach_device(const simboard_spi_wiring &wiring, SpiByteDevice *device);
void spi_reset();

// ---- rfm69
void rfm69_reset();

}  // namespace simboard

#endif
