// The packet engine: each byte goes on air as its first bit goes out, and
// the next one is due when its last bit has gone.
#include "devices/packet_engine.h"

#include <algorithm>

#include "devices/chip_log.h"
#include "devices/events.h"
#include "soc/events.h"

namespace simboard {
namespace {

// The preamble's alternating bits, a 1 first.
constexpr uint8_t preamble_byte = 0xAA;
// One byte is 8 bits at 32 MHz / RegBitrate: 8 * 1e9 / 32e6 ns per unit.
constexpr uint64_t byte_ns_per_bitrate_unit = 250;

uint16_t bitrate_register(const Rfm69Registers &registers)
{
    return static_cast<uint16_t>((registers[SIMBOARD_RFM69_REG_BITRATEMSB] << 8) |
                                 registers[SIMBOARD_RFM69_REG_BITRATELSB]);
}

// With the not-empty bit set, one byte is enough. Otherwise the FIFO must hold more than the
// threshold: at 15 the packet starts with the 16th byte.
bool start_condition(const Rfm69Registers &registers, const Rfm69Fifo &fifo)
{
    if ((registers[SIMBOARD_RFM69_REG_FIFOTHRESH] & SIMBOARD_RFM69_FIFOTHRESH_START_NOT_EMPTY) != 0) {
        return !fifo.empty();
    }
    return fifo.size() > fifo_threshold(registers);
}

}  // namespace

// The start condition is tested only between packets; once one is framed, its next byte goes out
// however low the FIFO is. Does nothing while a byte is still going out, so byte_done has to come
// first.
void PacketEngine::try_start(const Rfm69Registers &registers, Rfm69Fifo &fifo, uint64_t when)
{
    if (next_air_) {
        return;
    }
    if (!framing_) {
        if (!start_condition(registers, fifo)) {
            return;
        }
        begin_packet(registers, when);
    }
    send_next(registers, fifo, when);
}

bool PacketEngine::byte_done()
{
    next_air_.reset();
    return packet_complete();
}

void PacketEngine::end_sent(uint64_t when) { end_packet(SIMBOARD_RFM69_PACKET_SENT, when); }

void PacketEngine::cut(uint64_t when)
{
    // A byte whose end falls exactly on this moment has gone out whole and does not count as cut.
    const bool byte_going_out = next_air_ && *next_air_ > when;
    if (byte_going_out) {
        chip_listeners().each([&](ChipListener &listener) { listener.transmitter_stopped(when); });
    }
    if (framing_) {
        // Set before end_packet, which hands the record to the log and then drops it.
        framing_->packet.byte_cut = byte_going_out ? 1 : 0;
        end_packet(SIMBOARD_RFM69_PACKET_CUT, when);
    }
    next_air_.reset();
}

// Preamble length, sync size and format are fixed here for the whole packet. Sync values, bit rate
// and carrier are read from the registers later, as each byte goes out.
void PacketEngine::begin_packet(const Rfm69Registers &registers, uint64_t when)
{
    Framing next;
    next.packet.start_ns = when;
    next.preamble_left = (unsigned{registers[SIMBOARD_RFM69_REG_PREAMBLEMSB]} << 8) |
                         registers[SIMBOARD_RFM69_REG_PREAMBLELSB];
    const uint8_t sync = registers[SIMBOARD_RFM69_REG_SYNCCONFIG];
    // The size field holds one less than the number of sync bytes: a field of 1 means 2 bytes.
    next.sync_size = (sync & SIMBOARD_RFM69_SYNC_ON) != 0
                         ? ((sync & SIMBOARD_RFM69_SYNC_SIZE_MASK) >> SIMBOARD_RFM69_SYNC_SIZE_SHIFT) + 1u
                         : 0u;
    if ((registers[SIMBOARD_RFM69_REG_PACKETCONFIG1] & SIMBOARD_RFM69_PACKET_VARIABLE) != 0) {
        next.packet.format = SIMBOARD_RFM69_VARIABLE;
    } else if (registers[SIMBOARD_RFM69_REG_PAYLOADLENGTH] != 0) {
        next.packet.format = SIMBOARD_RFM69_FIXED;
        next.packet.length_known = 1;
        next.packet.announced = registers[SIMBOARD_RFM69_REG_PAYLOADLENGTH];
    } else {
        // length_known stays 0, so packet_complete never holds for this format and the packet
        // stays open until it is ended from outside.
        next.packet.format = SIMBOARD_RFM69_UNLIMITED;
    }
    framing_ = next;
}

// Preamble, sync word, then the FIFO's bytes as the format says.
void PacketEngine::send_next(const Rfm69Registers &registers, Rfm69Fifo &fifo, uint64_t when)
{
    simboard_rfm69_packet &packet = framing_->packet;
    if (framing_->preamble_left != 0) {
        --framing_->preamble_left;
        ++packet.preamble_bytes;
        put_on_air(registers, preamble_byte, when);
    } else if (packet.sync_bytes < framing_->sync_size) {
        put_on_air(registers, registers[SIMBOARD_RFM69_REG_SYNCVALUE1 + packet.sync_bytes++], when);
    } else if (fifo.empty()) {
        // Nothing goes on air and next_air_ stays empty, so a later try_start can carry on with
        // the same packet once the FIFO has a byte.
        note_underrun(when);
    } else {
        const uint8_t value = fifo.front();
        fifo.pop_front();
        resume_after_underrun();
        // The first FIFO byte of a variable length packet is its length and is not counted in
        // sent: a length of 3 takes four bytes from the FIFO.
        if (packet.format == SIMBOARD_RFM69_VARIABLE && packet.length_known == 0) {
            packet.length_known = 1;
            packet.announced = value;
        } else {
            ++packet.sent;
        }
        put_on_air(registers, value, when);
    }
}

// Told at once inside a fixed or variable length packet; the unlimited
// format ends on a dry FIFO, so there it is an underrun only once more
// bytes follow.
void PacketEngine::note_underrun(uint64_t when)
{
    // Repeated attempts on a FIFO that is still empty belong to the same underrun.
    if (framing_->starved) {
        return;
    }
    // The number of packets ended so far serves as this open packet's own number, counting from 0.
    framing_->starved = simboard_rfm69_underrun{when, logs_.packets_ended, framing_->packet.sent};
    if (framing_->packet.format != SIMBOARD_RFM69_UNLIMITED) {
        tell_underrun();
    }
}

void PacketEngine::resume_after_underrun()
{
    if (framing_->starved && framing_->packet.format == SIMBOARD_RFM69_UNLIMITED) {
        tell_underrun();
    }
    // Clearing this lets the next dry spell count as a new underrun; for the other two formats
    // this one has already been told.
    framing_->starved.reset();
}

void PacketEngine::tell_underrun()
{
    ++framing_->packet.underruns;
    log_event(logs_.underruns, *framing_->starved, &ChipListener::fifo_underrun);
}

bool PacketEngine::packet_complete() const
{
    // A variable length packet announcing 0 is complete as soon as its length byte has gone, since
    // sent and announced are both 0.
    return framing_ && framing_->packet.length_known != 0 && framing_->packet.sent == framing_->packet.announced;
}

// Needs an open packet. The log entry is a reference into framing_, so the reset has to come last.
void PacketEngine::end_packet(int end, uint64_t when)
{
    framing_->packet.end = end;
    framing_->packet.end_ns = when;
    log_event(logs_.packets, framing_->packet, &ChipListener::packet_framed);
    ++logs_.packets_ended;
    framing_.reset();
}

// A byte goes on air as its first bit goes out.
void PacketEngine::put_on_air(const Rfm69Registers &registers, uint8_t value, uint64_t when)
{
    const uint32_t frf = (uint32_t{registers[SIMBOARD_RFM69_REG_FRFMSB]} << 16) |
                         (uint32_t{registers[SIMBOARD_RFM69_REG_FRFMID]} << 8) | registers[SIMBOARD_RFM69_REG_FRFLSB];
    const uint16_t bitrate = bitrate_register(registers);
    const AirByte sent{when, value, bitrate, frf};
    chip_listeners().each([&](ChipListener &listener) { listener.sent_on_air(sent); });
    if (logs_kept()) {
        logs_.air.push_back({when, value});
    }
    // At a register value of 6667 a byte lasts 6667 * 250 = 1666750 ns. A value of 0 is treated as
    // 1, so that a byte never ends at the moment it starts.
    next_air_ = when + std::max<uint64_t>(bitrate, 1) * byte_ns_per_bitrate_unit;
}

}  // namespace simboard
