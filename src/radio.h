// The RFM69 transceiver: bring-up, the OOK configuration, modes and the
// FIFO burst.
#ifndef RADIO_H
#define RADIO_H

#include <stdint.h>

#include "spis.h"

#define MODULATION_OOK 0

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RADIO_STATE_DEFINED  // the public header lays it out the same
#define RADIO_STATE_DEFINED
typedef struct radio_state {
    uint8_t modulation;  // last modulation loaded
    uint8_t mode;        // last RegOpMode value written
} radio_state;
#endif

extern spi_config radioConfig;  // the bus wiring; may be changed before radio_init
extern radio_state radio_data;

void radio_init(void);
void radio_reset(void);
uint8_t radio_get_ver(void);
void radio_modulation(uint8_t modulation);
void radio_transmitter(uint8_t modulation);
void radio_receiver(uint8_t modulation);
void radio_standby(void);
void radio_finished(void);

void radio_send_payload(const uint8_t *payload, uint8_t payloadlen, uint8_t times);
void radio_transmit(const uint8_t *payload, uint8_t payloadlen, uint8_t times);

#ifdef __cplusplus
}
static_assert(sizeof(radio_state) == 2, "radio_data is part of the binary interface");
#endif

#endif
