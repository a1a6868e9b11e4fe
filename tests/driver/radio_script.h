// The driver's documented runs, step by step, for the radio tests: what it
// prints, the bus transactions it makes and the indicator lines it moves,
// on the board's wiring of the transceiver.
#ifndef TESTS_DRIVER_RADIO_SCRIPT_H
#define TESTS_DRIVER_RADIO_SCRIPT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simboard.h"

using Bytes = std::vector<uint8_t>;

// The board's wiring of the transceiver and its indicators.
constexpr unsigned cs_pin = 7;
constexpr unsigned miso_pin = 9;
constexpr unsigned mosi_pin = 10;
constexpr unsigned sclk_pin = 11;
constexpr unsigned reset_pin = 25;
constexpr unsigned tx_indicator = 22;
constexpr unsigned rx_indicator = 27;

// The transceiver's registers, flags and modes, as the chip defines them.
constexpr uint8_t reg_fifo = SIMBOARD_RFM69_REG_FIFO;
constexpr uint8_t reg_opmode = SIMBOARD_RFM69_REG_OPMODE;
constexpr uint8_t reg_version = SIMBOARD_RFM69_REG_VERSION;
constexpr uint8_t reg_irq_flags1 = SIMBOARD_RFM69_REG_IRQFLAGS1;
constexpr uint8_t reg_irq_flags2 = SIMBOARD_RFM69_REG_IRQFLAGS2;
constexpr uint8_t reg_fifo_thresh = SIMBOARD_RFM69_REG_FIFOTHRESH;
constexpr uint8_t write_bit = SIMBOARD_RFM69_WRITE;

constexpr uint8_t mode_ready = SIMBOARD_RFM69_IRQ1_MODE_READY;
constexpr uint8_t tx_ready = SIMBOARD_RFM69_IRQ1_TX_READY;
constexpr uint8_t fifo_not_empty = SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY;
constexpr uint8_t fifo_level = SIMBOARD_RFM69_IRQ2_FIFO_LEVEL;
constexpr uint8_t fifo_overrun = SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN;
constexpr uint8_t packet_sent = SIMBOARD_RFM69_IRQ2_PACKET_SENT;

constexpr uint8_t standby = SIMBOARD_RFM69_MODE_STANDBY;
constexpr uint8_t transmit = SIMBOARD_RFM69_MODE_TRANSMIT;
constexpr uint8_t receive = SIMBOARD_RFM69_MODE_RECEIVE;

// A burst's end in transmit mode: the chip is ready, its FIFO empty.
constexpr uint8_t sent_flags1 = mode_ready | tx_ready;

// The OOK table, in the order the driver loads it.
constexpr uint8_t ook_table[13][2] = {
    {0x02, 0x08}, {0x05, 0x00}, {0x06, 0x00}, {0x07, 0x6C}, {0x08, 0x7A},
    {0x09, 0xE1}, {0x19, 0x41}, {0x03, 0x1A}, {0x04, 0x0B}, {0x2D, 0x00},
    {0x2E, 0x00}, {0x37, 0x80}, {0x38, 0x00},
};

// The bytes as "0xA5 0x01 ...".
std::string hex(const Bytes &bytes);
// count bytes from first on, step apart.
Bytes counting(size_t count, uint8_t first, uint8_t step);
Bytes repeated(const Bytes &copy, size_t times);

// How the driver's burst of copies ends on a chip framing the table's
// variable length packets: each is its length byte L and L bytes, and
// PacketSent latches once a packet's last bit has gone. The board's bus is
// as fast as a Pi's: the driver reads the flags as soon as the FIFO is
// empty, while the last byte is still going out, so a packet that ends
// with the burst has not set PacketSent yet; only one before it has. A
// packet starts only while the FIFO holds more than the threshold (a copy
// less one byte); the driver writes the next copy as soon as a byte has
// left a full copy, so once all are written, a packet that ends with less
// than a copy left stops the burst with the FIFO not empty.
struct BurstEnd {
    bool drains;
    uint8_t flags2;
};

BurstEnd variable_burst_end(const Bytes &copy, size_t times);

struct Step {
    enum class Kind { write, read, poll, burst, pin } kind;
    uint8_t address = 0;
    uint8_t value = 0;  // written, answered, or polled for under mask
    uint8_t mask = 0;
    Bytes bytes;        // a FIFO burst
    unsigned pin = 0;
    int level = 0;
};

inline std::string describe(const Step &step)
{
    char text[64];
    switch (step.kind) {
    case Step::Kind::write:
        std::snprintf(text, sizeof text, "write 0x%02X=0x%02X", step.address, step.value);
        return text;
    case Step::Kind::read:
        std::snprintf(text, sizeof text, "read 0x%02X answering 0x%02X", step.address, step.value);
        return text;
    case Step::Kind::poll:
        std::snprintf(text, sizeof text, "poll 0x%02X for 0x%02X under 0x%02X", step.address,
                      step.value, step.mask);
        return text;
    case Step::Kind::burst:
        return "FIFO burst of " + std::to_string(step.bytes.size()) + " bytes";
    case Step::Kind::pin:
        return "pin " + std::to_string(step.pin) + " to " + std::to_string(step.level);
    }
    return "";
}

// What the driver should print and do, step by step.
class Script {
public:
    const std::string &out() const { return out_; }
    const std::vector<Step> &steps() const { return steps_; }

    Script &trace(const std::string &line)
    {
        out_ += line + "\n";
        return *this;
    }
    Script &print(const std::string &text)
    {
        out_ += text;
        return *this;
    }
    Script &write(uint8_t address, uint8_t value)
    {
        out_ += "writereg " + std::to_string(address) + " " + std::to_string(value) + "\n";
        steps_.push_back({Step::Kind::write, address, value, 0, {}, 0, 0});
        return *this;
    }
    Script &read(uint8_t address, uint8_t answer)
    {
        steps_.push_back({Step::Kind::read, address, answer, 0, {}, 0, 0});
        return *this;
    }
    Script &poll(uint8_t address, uint8_t mask, uint8_t value)
    {
        steps_.push_back({Step::Kind::poll, address, value, mask, {}, 0, 0});
        return *this;
    }
    Script &burst(const Bytes &bytes)
    {
        steps_.push_back({Step::Kind::burst, reg_fifo, 0, 0, bytes, 0, 0});
        return *this;
    }
    Script &pin(unsigned number, int level)
    {
        steps_.push_back({Step::Kind::pin, 0, 0, 0, {}, number, level});
        return *this;
    }

    // radio_init on a chip answering version; report is what follows
    // "reading radiover...": the number and any warning line.
    Script &init(uint8_t version, const std::string &report)
    {
        trace("radio_init").pin(reset_pin, 0).pin(tx_indicator, 0).pin(rx_indicator, 0);
        trace("reset...").pin(reset_pin, 1).pin(reset_pin, 0);
        trace("reading radiover...").read(reg_version, version).print(report);
        return enter(standby);
    }

    Script &change_mode(uint8_t mode)
    {
        write(reg_opmode, mode).trace("_wait_ready").poll(reg_irq_flags1, mode_ready, mode_ready);
        pin(rx_indicator, 0).pin(tx_indicator, 0);
        if (mode == transmit) {
            trace("_wait_txready").poll(reg_irq_flags1, mode_ready | tx_ready, mode_ready | tx_ready);
            pin(tx_indicator, 1);
        } else if (mode == receive) {
            pin(rx_indicator, 1);
        }
        return *this;
    }

    // radio_standby, radio_transmitter(0) or radio_receiver(0).
    Script &enter(uint8_t mode)
    {
        if (mode == standby) {
            return trace("radio_standby").change_mode(standby);
        }
        trace(mode == transmit ? "radio_transmitter" : "radio_receiver");
        for (const auto &pair : ook_table) {
            write(pair[0], pair[1]);
        }
        return change_mode(mode);
    }

    Script &send_payload(const Bytes &copy, unsigned times, uint8_t flags1, uint8_t flags2)
    {
        trace("radio_send_payload").trace("config");
        write(reg_fifo_thresh, static_cast<uint8_t>(copy.size() - 1));
        trace("tx multiple payloads in a single burst");
        for (unsigned i = 0; i < times; ++i) {
            burst(copy).poll(reg_irq_flags2, fifo_level, 0);
        }
        poll(reg_irq_flags2, fifo_not_empty, 0);
        read(reg_irq_flags1, flags1).read(reg_irq_flags2, flags2);
        return print("irqflags1,2=" + std::to_string(flags1) + "," + std::to_string(flags2) + "\n");
    }

    // radio_transmit started in from_mode, its burst completing.
    Script &transmit_from(uint8_t from_mode, const Bytes &copy, unsigned times)
    {
        trace("radio_transmit");
        if (from_mode != transmit) {
            change_mode(transmit);
        }
        const BurstEnd end = variable_burst_end(copy, times);
        EXPECT_TRUE(end.drains) << hex(copy) << " x" << times << " ends in the driver's poll failure";
        send_payload(copy, times, sent_flags1, end.flags2);
        if (from_mode != transmit) {
            change_mode(from_mode);
        }
        return *this;
    }

    Script &then(const Script &next)
    {
        out_ += next.out_;
        steps_.insert(steps_.end(), next.steps_.begin(), next.steps_.end());
        return *this;
    }

private:
    std::string out_;
    std::vector<Step> steps_;
};

#endif
