// The transceiver's receiver in board time: the received power of the air
// input (devices/air_input.h) through the receive bandwidth, the RSSI its
// registers report, and the OOK comparator whose output is DIO2 in
// continuous receive, driven on the pin wired to it.
#ifndef SIMBOARD_DEVICES_RFM69_RECEIVER_H
#define SIMBOARD_DEVICES_RFM69_RECEIVER_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace simboard {

constexpr unsigned dio2_default_pin = 24;

// The chip's state as the receiver reads it: its registers, and from when
// it listens (receive mode, RxReady: a moment to come, or one past).
struct ReceiverInputs {
    const uint8_t *registers;  // the chip's register file
    std::optional<uint64_t> listening_from;  // none: not listening
};

// The chip tells the receiver of every register write and mode change.
void receiver_configure(const ReceiverInputs &inputs);
uint8_t receiver_rssi_value();  // RegRssiValue now
bool receiver_rssi_flag();      // the Rssi flag of RegIrqFlags1 now
bool receiver_listening();
// The pin DIO2 is wired to, none: not wired.
void receiver_wire_dio2(std::optional<unsigned> pin);
std::optional<unsigned> receiver_dio2_pin();
size_t receiver_dio2_edges();  // since the reset
void receiver_reset();

}  // namespace simboard

#endif
