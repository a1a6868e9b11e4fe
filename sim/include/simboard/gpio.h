/* The simulated board's GPIO block: the BCM283x's registers or the Pi 5's
 * RP1 window, the log of the library's loads and stores into it, and its
 * pins. Every trapped load and store is played here, in program order.
 */
#ifndef SIMBOARD_GPIO_H
#define SIMBOARD_GPIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIMBOARD_GPFSEL0 0x00u
#define SIMBOARD_GPSET0 0x1Cu
#define SIMBOARD_GPCLR0 0x28u
#define SIMBOARD_GPLEV0 0x34u
#define SIMBOARD_PINS 54u

/* One load or store the library made into the block. */
struct simboard_access {
    uint32_t offset;      /* from the start of the block */
    int write;            /* 0 load, 1 store */
    uint32_t value;       /* what the load saw or the store wrote */
    int stray;            /* not GPFSEL0..5, GPSET0, GPCLR0 or GPLEV0 in
                             its direction (GPSET/GPCLR store only, GPLEV
                             load only) */
};
size_t simboard_access_count(void);
int simboard_access_at(size_t index, struct simboard_access *out);
size_t simboard_stray_count(void);
/* Every load and store played, counted also when the logs are not kept. */
size_t simboard_access_total(void);
void simboard_clear_accesses(void);

/* Register storage as the model holds it; GPSET0/GPCLR0 read back 0 and
 * GPLEV0 gives the levels. Setting GPFSEL words presets pin functions
 * (an ALT0 bus, say) without an access being logged. */
uint32_t simboard_register(uint32_t offset);
void simboard_set_register(uint32_t offset, uint32_t value);

unsigned simboard_pin_function(unsigned pin); /* 0 input, 1 output, 2..7 alternate */
int simboard_pin_latch(unsigned pin);         /* output latch, bank 0 */
int simboard_pin_level(unsigned pin);         /* what GPLEV0 shows */

/* Drive an input from outside (a device or the test); 0 or 1. An output
 * pin shows its latch whatever is driven. */
void simboard_drive_pin(unsigned pin, int level);
int simboard_pin_is_output(unsigned pin);     /* on either register model */

/* The Pi 5's RP1 window ("pi5"), offsets from its start. Bank 0 (the
 * header's GPIO 0..27) is modelled: IO_BANK0 CTRL of pin n at 8n + 4
 * (FUNCSEL in bits 4..0, 0x1F at reset, 5 the software GPIO), SYS_RIO0
 * OUT, OE and SYNC_IN (load only), PADS_BANK0 pad n at 4 + 4n (OD bit 7,
 * IE bit 6; 0x96 at reset). Each block takes stores at its XOR (+0x1000),
 * SET (+0x2000) and CLR (+0x3000) aliases. Every other word, a load of an
 * alias and a store to SYNC_IN are stray. A pin drives when its FUNCSEL is
 * 5, its OE bit set and its pad's OD clear; SYNC_IN shows a pin's level
 * where its pad's IE is set. */
#define SIMBOARD_RP1_WINDOW_PHYSICAL 0x1F000D0000ull
#define SIMBOARD_RP1_WINDOW_LENGTH 0x30000u
#define SIMBOARD_RP1_BANK0_PINS 28u
#define SIMBOARD_RP1_IO_BANK0 0x00000u
#define SIMBOARD_RP1_SYS_RIO0 0x10000u
#define SIMBOARD_RP1_PADS_BANK0 0x20000u
#define SIMBOARD_RP1_ALIAS_XOR 0x1000u
#define SIMBOARD_RP1_ALIAS_SET 0x2000u
#define SIMBOARD_RP1_ALIAS_CLR 0x3000u
#define SIMBOARD_RP1_RIO_OUT 0x0u
#define SIMBOARD_RP1_RIO_OE 0x4u
#define SIMBOARD_RP1_RIO_SYNC_IN 0x8u
#define SIMBOARD_RP1_FUNCSEL_RIO 5u
#define SIMBOARD_RP1_CTRL_RESET 0x1Fu
#define SIMBOARD_RP1_PAD_RESET 0x96u
#define SIMBOARD_RP1_PAD_OD 0x80u
#define SIMBOARD_RP1_PAD_IE 0x40u
#define SIMBOARD_RP1_CTRL(pin) (SIMBOARD_RP1_IO_BANK0 + 8u * (pin) + 4u)
#define SIMBOARD_RP1_PAD(pin) (SIMBOARD_RP1_PADS_BANK0 + 4u + 4u * (pin))
unsigned simboard_rp1_funcsel(unsigned pin);
uint32_t simboard_rp1_pad(unsigned pin);
int simboard_rp1_output_enabled(unsigned pin);

#ifdef __cplusplus
}
#endif

#endif
