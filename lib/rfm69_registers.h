/* The RFM69's registers, bits and modes (HopeRF RFM69 datasheet): the one
 * list that the driver, the tools and every host include. */
#ifndef RFM69_REGISTERS_H
#define RFM69_REGISTERS_H

#define REG_FIFO 0x00
#define REG_OPMODE 0x01
#define REG_DATAMODUL 0x02
#define REG_BITRATEMSB 0x03
#define REG_BITRATELSB 0x04
#define REG_FRFMSB 0x07
#define REG_FRFMID 0x08
#define REG_FRFLSB 0x09
#define REG_VERSION 0x10
#define REG_PALEVEL 0x11
#define REG_OCP 0x13
#define REG_LNA 0x18
#define REG_RXBW 0x19
#define REG_OOKPEAK 0x1B
#define REG_OOKAVG 0x1C
#define REG_OOKFIX 0x1D
#define REG_RSSICONFIG 0x23
#define REG_RSSIVALUE 0x24
#define REG_DIOMAPPING1 0x25
#define REG_IRQFLAGS1 0x27
#define REG_IRQFLAGS2 0x28
#define REG_RSSITHRESH 0x29
#define REG_PACKETCONFIG1 0x37
#define REG_PAYLOADLENGTH 0x38
#define REG_FIFOTHRESH 0x3C
#define REG_TESTPA1 0x5A
#define REG_TESTPA2 0x5C

/* The address byte's write bit. */
#define REG_WRITE 0x80

#define IRQ1_MODEREADY 0x80
#define IRQ1_RXREADY 0x40
#define IRQ1_TXREADY 0x20
#define IRQ1_RSSI 0x08
#define IRQ2_FIFOFULL 0x80
#define IRQ2_FIFONOTEMPTY 0x40
#define IRQ2_FIFOLEVEL 0x20
#define IRQ2_FIFOOVERRUN 0x10
#define IRQ2_PACKETSENT 0x08

#define OPMODE_STANDBY 0x04
#define OPMODE_TX 0x0C
#define OPMODE_RX 0x10

/* RegFifoThresh bit 7: a packet starts once the FIFO is not empty. */
#define FIFOTHRESH_START_NOT_EMPTY 0x80
/* RegDataModul: continuous mode without the bit synchronizer, OOK, no
 * shaping, so that DIO2 carries the demodulated data. */
#define DATAMODUL_CONTINUOUS_OOK 0x68

/* RegOokPeak bits 7..6, the OOK threshold's type; bits 5..3 the peak's
 * step (0.5, 1, 1.5, 2, 3, 4, 5, 6 dB), bits 2..0 its decay period. */
#define OOKPEAK_TYPE_FIXED 0x00
#define OOKPEAK_TYPE_PEAK 0x40
#define OOKPEAK_TYPE_AVERAGE 0x80
#define OOKPEAK_STEP_SHIFT 3
/* RegRxBw bits 7..5, DccFreq, as the chip resets it (010). */
#define RXBW_DCC_DEFAULT 0x40
/* RegRssiValue and RegRssiThresh: -value / 2 dBm. RegOokFix: dB above
 * the RSSI scale's bottom. */
#define RSSI_BOTTOM_DBM (-127.5)

#define EXPECTED_RADIO_VERSION 0x24

/* RegBitrate in the driver's table: 32 MHz / 0x1A0B, 4.8 kbit/s. */
#define TABLE_BITRATE 0x1A0B

#endif
