/* The RFM69's registers as the simulated chip plays them: address, name,
 * value after reset and what the datasheet says of each, and the flag bits
 * its status and FIFO logic use. The model, the board's report and the
 * tests read this one table. The driver keeps its own names for the same
 * facts, so that a wrong constant on either side shows as a failed test
 * rather than being copied. */
#ifndef SIMBOARD_RFM69_REGISTERS_H
#define SIMBOARD_RFM69_REGISTERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Addresses. The first byte of a transaction carries the address in bits
 * 6..0 and, in bit 7, 1 for a write. */
#define SIMBOARD_RFM69_WRITE 0x80u
#define SIMBOARD_RFM69_ADDRESS_MASK 0x7Fu
#define SIMBOARD_RFM69_REG_FIFO 0x00u
#define SIMBOARD_RFM69_REG_OPMODE 0x01u
#define SIMBOARD_RFM69_REG_DATAMODUL 0x02u
#define SIMBOARD_RFM69_REG_BITRATEMSB 0x03u
#define SIMBOARD_RFM69_REG_BITRATELSB 0x04u
#define SIMBOARD_RFM69_REG_FDEVMSB 0x05u
#define SIMBOARD_RFM69_REG_FDEVLSB 0x06u
#define SIMBOARD_RFM69_REG_FRFMSB 0x07u
#define SIMBOARD_RFM69_REG_FRFMID 0x08u
#define SIMBOARD_RFM69_REG_FRFLSB 0x09u
#define SIMBOARD_RFM69_REG_VERSION 0x10u
#define SIMBOARD_RFM69_REG_PALEVEL 0x11u
#define SIMBOARD_RFM69_REG_OCP 0x13u
#define SIMBOARD_RFM69_REG_LNA 0x18u
#define SIMBOARD_RFM69_REG_RXBW 0x19u
#define SIMBOARD_RFM69_REG_OOKPEAK 0x1Bu
#define SIMBOARD_RFM69_REG_OOKAVG 0x1Cu
#define SIMBOARD_RFM69_REG_OOKFIX 0x1Du
#define SIMBOARD_RFM69_REG_RSSICONFIG 0x23u
#define SIMBOARD_RFM69_REG_RSSIVALUE 0x24u
#define SIMBOARD_RFM69_REG_DIOMAPPING1 0x25u
#define SIMBOARD_RFM69_REG_IRQFLAGS1 0x27u
#define SIMBOARD_RFM69_REG_IRQFLAGS2 0x28u
#define SIMBOARD_RFM69_REG_RSSITHRESH 0x29u
#define SIMBOARD_RFM69_REG_PREAMBLEMSB 0x2Cu
#define SIMBOARD_RFM69_REG_PREAMBLELSB 0x2Du
#define SIMBOARD_RFM69_REG_SYNCCONFIG 0x2Eu
#define SIMBOARD_RFM69_REG_SYNCVALUE1 0x2Fu  /* RegSyncValue1..8: 0x2F..0x36 */
#define SIMBOARD_RFM69_REG_PACKETCONFIG1 0x37u
#define SIMBOARD_RFM69_REG_PAYLOADLENGTH 0x38u
#define SIMBOARD_RFM69_REG_FIFOTHRESH 0x3Cu
#define SIMBOARD_RFM69_REG_TESTPA1 0x5Au
#define SIMBOARD_RFM69_REG_TESTPA2 0x5Cu
#define SIMBOARD_RFM69_REGISTERS 0x80u

/* RegOpMode bits 4..2: the operating mode. */
#define SIMBOARD_RFM69_MODE_MASK 0x1Cu
#define SIMBOARD_RFM69_MODE_SLEEP 0x00u
#define SIMBOARD_RFM69_MODE_STANDBY 0x04u
#define SIMBOARD_RFM69_MODE_SYNTHESIZER 0x08u
#define SIMBOARD_RFM69_MODE_TRANSMIT 0x0Cu
#define SIMBOARD_RFM69_MODE_RECEIVE 0x10u

/* RegIrqFlags1 */
#define SIMBOARD_RFM69_IRQ1_MODE_READY 0x80u
#define SIMBOARD_RFM69_IRQ1_RX_READY 0x40u
#define SIMBOARD_RFM69_IRQ1_TX_READY 0x20u
#define SIMBOARD_RFM69_IRQ1_RSSI 0x08u

/* RegRssiConfig */
#define SIMBOARD_RFM69_RSSI_START 0x01u
#define SIMBOARD_RFM69_RSSI_DONE 0x02u

/* RegIrqFlags2 */
#define SIMBOARD_RFM69_IRQ2_FIFO_FULL 0x80u
#define SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY 0x40u
#define SIMBOARD_RFM69_IRQ2_FIFO_LEVEL 0x20u
#define SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN 0x10u
#define SIMBOARD_RFM69_IRQ2_PACKET_SENT 0x08u

/* RegDataModul bits 6..5: the data mode; 00 packet, 10 and 11 continuous. */
#define SIMBOARD_RFM69_DATAMODE_MASK 0x60u
#define SIMBOARD_RFM69_DATAMODE_PACKET 0x00u

/* RegSyncConfig: bit 7 SyncOn, bits 5..3 the sync word's size - 1. */
#define SIMBOARD_RFM69_SYNC_ON 0x80u
#define SIMBOARD_RFM69_SYNC_SIZE_SHIFT 3u
#define SIMBOARD_RFM69_SYNC_SIZE_MASK 0x38u

/* RegPacketConfig1 bit 7 PacketFormat: 1 variable length; 0 fixed length,
 * or unlimited length when RegPayloadLength is 0. */
#define SIMBOARD_RFM69_PACKET_VARIABLE 0x80u

/* RegFifoThresh */
#define SIMBOARD_RFM69_FIFOTHRESH_START_NOT_EMPTY 0x80u
#define SIMBOARD_RFM69_FIFOTHRESH_LEVEL_MASK 0x7Fu

#define SIMBOARD_RFM69_FIFO_BYTES 66u
#define SIMBOARD_RFM69_CRYSTAL_HZ 32000000u

struct simboard_rfm69_register_info {
    uint8_t address;
    const char *name;     /* the datasheet's, "RegOpMode" */
    uint8_t reset;        /* after power-on or a reset pulse */
    const char *meaning;
};

/* Every register the chip models, in ascending address. */
size_t simboard_rfm69_register_info_count(void);
const struct simboard_rfm69_register_info *simboard_rfm69_register_info_at(size_t index);
/* NULL when the address is not a modelled register. */
const struct simboard_rfm69_register_info *simboard_rfm69_register_info_of(uint8_t address);

struct simboard_rfm69_flag_info {
    uint8_t address;      /* RegIrqFlags1, RegIrqFlags2 or RegFifoThresh */
    uint8_t mask;
    const char *name;     /* "ModeReady" */
    const char *meaning;
};
size_t simboard_rfm69_flag_info_count(void);
const struct simboard_rfm69_flag_info *simboard_rfm69_flag_info_at(size_t index);

#ifdef __cplusplus
}
#endif

#endif
