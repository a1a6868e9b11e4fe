// The RFM69's packet engine on the transmit side: it frames the FIFO's
// bytes into packets (preamble, sync word, then the bytes as the packet
// format says), puts one byte at a time on air at the bit rate, and logs
// what went on air, each packet and each time the FIFO ran dry inside one.
// The chip (devices/rfm69.cpp) owns the registers and the FIFO, and says
// when the transmitter is up.
#ifndef SIMBOARD_DEVICES_PACKET_ENGINE_H
#define SIMBOARD_DEVICES_PACKET_ENGINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "simboard/rfm69.h"
#include "simboard/rfm69_registers.h"

namespace simboard {

using Rfm69Registers = std::array<uint8_t, SIMBOARD_RFM69_REGISTERS>;
using Rfm69Fifo = std::deque<uint8_t>;

// RegFifoThresh's FifoThreshold: FifoLevel is set above it.
inline uint8_t fifo_threshold(const Rfm69Registers &registers)
{
    return registers[SIMBOARD_RFM69_REG_FIFOTHRESH] & SIMBOARD_RFM69_FIFOTHRESH_LEVEL_MASK;
}

// The packet on air, or waiting for its next byte.
struct Framing {
    simboard_rfm69_packet packet{};
    unsigned preamble_left = 0;
    unsigned sync_size = 0;
    std::optional<simboard_rfm69_underrun> starved;  // the FIFO ran dry inside it, nothing came since
};

struct PacketLogs {
    std::vector<simboard_rfm69_air_byte> air;
    std::vector<simboard_rfm69_packet> packets;  // ended ones
    std::vector<simboard_rfm69_underrun> underruns;
    size_t packets_ended = 0;  // counted whether the logs are kept or not
};

class PacketEngine {
public:
    // The transmitter is up: with the shift register idle, a packet waiting
    // for its next byte takes it, or a new one starts once
    // TxStartCondition holds.
    void try_start(const Rfm69Registers &registers, Rfm69Fifo &fifo, uint64_t when);
    // The last bit of the byte in the shift register has gone: true when
    // that byte completed its packet's announced length, which the chip
    // then ends with end_sent.
    bool byte_done();
    void end_sent(uint64_t when);
    // The transmitter stops at once: a byte still going out is cut short,
    // and so is a packet not yet sent.
    void cut(uint64_t when);
    // A packet of before belongs to no log of now.
    void drop_packet() { framing_.reset(); }

    std::optional<uint64_t> next_air() const { return next_air_; }
    const std::optional<Framing> &framed() const { return framing_; }
    const PacketLogs &logs() const { return logs_; }
    void clear_logs() { logs_ = {}; }

private:
    std::optional<Framing> framing_;
    std::optional<uint64_t> next_air_;  // the end of the byte going out
    PacketLogs logs_;

    void begin_packet(const Rfm69Registers &registers, uint64_t when);
    void send_next(const Rfm69Registers &registers, Rfm69Fifo &fifo, uint64_t when);
    void note_underrun(uint64_t when);
    void resume_after_underrun();
    void tell_underrun();
    bool packet_complete() const;
    void end_packet(int end, uint64_t when);
    void put_on_air(const Rfm69Registers &registers, uint8_t value, uint64_t when);
};

}  // namespace simboard

#endif
