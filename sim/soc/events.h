// What happens on the board, as a stream: a probe that aggregates a long
// run hears each event once, instead of reading logs that grow with it.
// Whether the parts also keep their logs (for the accessors of
// simboard.h) is a board-wide choice: the linked board keeps them, the
// preloaded board does not.
#ifndef SIMBOARD_SOC_EVENTS_H
#define SIMBOARD_SOC_EVENTS_H

#include <cstddef>
#include <cstdint>

#include "simboard/board.h"
#include "simboard/rfm69.h"

namespace simboard {

class EventSink {
public:
    virtual void mapped(const simboard_mapping &) {}
    // A select-to-deselect transaction of an SPI slave port began, or ended.
    virtual void transaction_began(int /*port*/) {}
    virtual void transaction_ended(int /*port*/, const uint8_t * /*mosi*/, size_t /*length*/) {}
    virtual void register_written(const simboard_rfm69_write &) {}
    virtual void mode_changed(const simboard_rfm69_mode_change &) {}
    virtual void sent_on_air(const simboard_rfm69_air_byte &) {}
    // A packet ended (sent or cut); one still open is the chip's to tell.
    virtual void packet_framed(const simboard_rfm69_packet &) {}
    virtual void fifo_underrun(const simboard_rfm69_underrun &) {}

protected:
    ~EventSink() = default;
};

EventSink &events();                // a sink that ignores everything, by default
void set_event_sink(EventSink *sink);  // nullptr: back to ignoring
bool logs_kept();                   // default true

}  // namespace simboard

#endif
