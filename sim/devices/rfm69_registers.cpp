// The register table of the simulated RFM69 (RFM69 datasheet, 32 MHz
// crystal).
#include "simboard/rfm69_registers.h"

#include <iterator>

namespace {

// Rows stand in the order the index functions hand them out, so a row's position is not its
// address and inserting one shifts every later index. The third value is the power-on content.
// Quantities wider than a byte are split over neighbouring rows and only make sense together:
// 0x1A0B is 6667, and 32 MHz / 6667 is about 4.8 kbit/s; 0xE4C000 is 14991360, and times 32 MHz /
// 2^19 that is 915 MHz. Change such bytes as a set, along with the figure in the text.
constexpr simboard_rfm69_register_info registers[] = {
    {SIMBOARD_RFM69_REG_FIFO, "RegFifo", 0x00, "66-byte FIFO; every byte of a transaction goes in or out"},
    {SIMBOARD_RFM69_REG_OPMODE, "RegOpMode", 0x04, "bits 4..2 the mode: sleep, standby, synthesizer, transmit, receive"},
    {SIMBOARD_RFM69_REG_DATAMODUL, "RegDataModul", 0x00, "bits 6..5 data mode (00 packet), bits 4..3 modulation (00 FSK, 01 OOK)"},
    {SIMBOARD_RFM69_REG_BITRATEMSB, "RegBitrateMsb", 0x1A, "bit rate = 32 MHz / RegBitrate, high byte (4.8 kbit/s)"},
    {SIMBOARD_RFM69_REG_BITRATELSB, "RegBitrateLsb", 0x0B, "bit rate, low byte"},
    {SIMBOARD_RFM69_REG_FDEVMSB, "RegFdevMsb", 0x00, "frequency deviation, high bits"},
    {SIMBOARD_RFM69_REG_FDEVLSB, "RegFdevLsb", 0x52, "frequency deviation, low byte"},
    {SIMBOARD_RFM69_REG_FRFMSB, "RegFrfMsb", 0xE4, "carrier = RegFrf x 32 MHz / 2^19, high byte (915 MHz)"},
    {SIMBOARD_RFM69_REG_FRFMID, "RegFrfMid", 0xC0, "carrier, middle byte"},
    {SIMBOARD_RFM69_REG_FRFLSB, "RegFrfLsb", 0x00, "carrier, low byte"},
    {SIMBOARD_RFM69_REG_VERSION, "RegVersion", 0x24, "silicon version, read only"},
    {SIMBOARD_RFM69_REG_PALEVEL, "RegPaLevel", 0x9F, "bit 7 PA0, bit 6 PA1, bit 5 PA2, bits 4..0 output power"},
    {SIMBOARD_RFM69_REG_OCP, "RegOcp", 0x1A, "over-current protection of the power amplifier (0x0F: off)"},
    {SIMBOARD_RFM69_REG_LNA, "RegLna", 0x08, "bit 7 LnaZin, bits 2..0 the gain (000: AGC)"},
    {SIMBOARD_RFM69_REG_RXBW, "RegRxBw", 0x86, "channel filter bandwidth"},
    {SIMBOARD_RFM69_REG_OOKPEAK, "RegOokPeak", 0x40, "bits 7..6 OOK threshold (00 fixed, 01 peak, 10 average), 5..3 peak step, 2..0 peak decay"},
    {SIMBOARD_RFM69_REG_OOKAVG, "RegOokAvg", 0x80, "bits 7..6 the average threshold's filter"},
    {SIMBOARD_RFM69_REG_OOKFIX, "RegOokFix", 0x06, "the fixed threshold in dB (fixed), the floor (peak)"},
    {SIMBOARD_RFM69_REG_RSSICONFIG, "RegRssiConfig", 0x02, "bit 1 RssiDone, bit 0 RssiStart"},
    {SIMBOARD_RFM69_REG_RSSIVALUE, "RegRssiValue", 0xFF, "RSSI = -value / 2 dBm, read only"},
    {SIMBOARD_RFM69_REG_DIOMAPPING1, "RegDioMapping1", 0x00, "DIO0..DIO3 mapping; DIO2 is the data in continuous mode"},
    {SIMBOARD_RFM69_REG_IRQFLAGS1, "RegIrqFlags1", 0x80, "mode, receiver and transmitter readiness, read only"},
    {SIMBOARD_RFM69_REG_IRQFLAGS2, "RegIrqFlags2", 0x00, "FIFO flags and PacketSent; writing FifoOverrun clears it"},
    {SIMBOARD_RFM69_REG_RSSITHRESH, "RegRssiThresh", 0xFF, "the Rssi flag's threshold, -value / 2 dBm"},
    {SIMBOARD_RFM69_REG_PREAMBLEMSB, "RegPreambleMsb", 0x00, "preamble length, high byte"},
    {SIMBOARD_RFM69_REG_PREAMBLELSB, "RegPreambleLsb", 0x03, "preamble length, low byte"},
    {SIMBOARD_RFM69_REG_SYNCCONFIG, "RegSyncConfig", 0x98, "bit 7 sync word on, bits 5..3 its size - 1, bits 2..0 tolerance"},
    {SIMBOARD_RFM69_REG_PACKETCONFIG1, "RegPacketConfig1", 0x10, "bit 7 packet format (1 variable length), DC-free coding, CRC, address filtering"},
    {SIMBOARD_RFM69_REG_PAYLOADLENGTH, "RegPayloadLength", 0x40, "fixed format: the packet's length (0: unlimited); variable: the receive limit"},
    {SIMBOARD_RFM69_REG_FIFOTHRESH, "RegFifoThresh", 0x0F, "bit 7 TxStartCondition, bits 6..0 the FIFO threshold"},
    {SIMBOARD_RFM69_REG_TESTPA1, "RegTestPa1", 0x55, "0x5D for +20 dBm on PA1 and PA2, 0x55 otherwise"},
    {SIMBOARD_RFM69_REG_TESTPA2, "RegTestPa2", 0x70, "0x7C for +20 dBm on PA1 and PA2, 0x70 otherwise"},
};

// Each row pairs a register address with a mask inside that register. Ten rows share the eight bit
// positions of a byte, so a mask alone does not identify a flag; match the register too. The last
// row is a setting held in RegFifoThresh, not a status bit of the two IRQ registers.
constexpr simboard_rfm69_flag_info flags[] = {
    {SIMBOARD_RFM69_REG_IRQFLAGS1, SIMBOARD_RFM69_IRQ1_MODE_READY, "ModeReady", "the mode last written has been reached"},
    {SIMBOARD_RFM69_REG_IRQFLAGS1, SIMBOARD_RFM69_IRQ1_RX_READY, "RxReady", "the receiver is up (receive mode)"},
    {SIMBOARD_RFM69_REG_IRQFLAGS1, SIMBOARD_RFM69_IRQ1_TX_READY, "TxReady", "the power amplifier is up (transmit mode)"},
    {SIMBOARD_RFM69_REG_IRQFLAGS1, SIMBOARD_RFM69_IRQ1_RSSI, "Rssi", "the RSSI has reached RegRssiThresh since receive began"},
    {SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_FIFO_FULL, "FifoFull", "the FIFO holds 66 bytes"},
    {SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY, "FifoNotEmpty", "the FIFO holds at least one byte"},
    {SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_FIFO_LEVEL, "FifoLevel", "the FIFO holds more bytes than the threshold"},
    {SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN, "FifoOverrun", "a byte was written into a full FIFO and lost"},
    {SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_PACKET_SENT, "PacketSent", "the last bit of a fixed or variable length packet has gone out"},
    {SIMBOARD_RFM69_REG_FIFOTHRESH, SIMBOARD_RFM69_FIFOTHRESH_START_NOT_EMPTY, "TxStartCondition",
     "1: send once the FIFO is not empty; 0: once it holds more than the threshold"},
};

// Taking the table by reference to an array lets the compiler deduce count, so the bound follows
// the rows when a table grows. A plain pointer would not compile here.
template <typename Entry, size_t count>
const Entry *entry_at(const Entry (&table)[count], size_t index)
{
    // The result points into a constant table that lives as long as the program, so the caller
    // neither frees it nor copies it. With ten flags, index 9 gives TxStartCondition and index 10
    // gives null. A negative number converted to size_t becomes huge and also gives null.
    return index < count ? &table[index] : nullptr;
}

}  // namespace

extern "C" {

// Valid indexes run from 0 to this count minus one.
size_t simboard_rfm69_register_info_count(void) { return std::size(registers); }

// Looks up by table position: index 10 is RegVersion because ten rows precede it, whatever its
// address. To start from an address, use simboard_rfm69_register_info_of.
const simboard_rfm69_register_info *simboard_rfm69_register_info_at(size_t index)
{
    return entry_at(registers, index);
}

// Searches the rows in turn, since addresses are not used as indexes and the table may have gaps.
// If two rows had the same address, the first would win and the second could be reached by index
// only.
const simboard_rfm69_register_info *simboard_rfm69_register_info_of(uint8_t address)
{
    // The loop variable has to be a reference: the address returned below must be that of the
    // table's row, not of a copy that dies with the loop.
    for (const simboard_rfm69_register_info &info : registers) {
        if (info.address == address) {
            return &info;
        }
    }
    // The table has 32 rows for 256 possible addresses, so callers must expect null. It means that
    // no row describes the address.
    return nullptr;
}

size_t simboard_rfm69_flag_info_count(void) { return std::size(flags); }

// Shares the bounds check of the register table, so a caller may also walk the flags until null
// comes back.
const simboard_rfm69_flag_info *simboard_rfm69_flag_info_at(size_t index) { return entry_at(flags, index); }

}  // extern "C"
