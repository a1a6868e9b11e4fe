/*
 * Turns what the simulated board logged into lists of Event and compares such a list with a
 * Script. The lists come from two sources, the chip's own transaction log and the raw GPIO
 * accesses that AccessDecoder replays bit by bit, and both have the same shape, so match can take
 * either. match walks steps and events side by side and stops at the first difference, which it
 * returns as text. Only the decoded list can hold pin changes.
 */
#include "radio_events.h"

std::string describe(const Event &event)
{
    if (event.is_pin) {
        return "pin " + std::to_string(event.pin) + " to " + std::to_string(event.level);
    }
    return "transaction out [" + hex(event.mosi) + "] in [" + hex(event.miso) + "]";
}

std::vector<Event> chip_transactions(size_t first)
{
    const int id = simboard_rfm69_spi_id();
    std::vector<Event> events;
    for (size_t i = first; i < simboard_spi_transaction_count(id); ++i) {
        Event event;
        // The call without buffers only fetches the length, so that both vectors have their size
        // before the second call fills them. SPI moves a bit each way per clock, hence one length
        // for both.
        const long length = simboard_spi_transaction_at(id, i, nullptr, nullptr, 0);
        event.mosi.resize(static_cast<size_t>(length));
        event.miso.resize(static_cast<size_t>(length));
        simboard_spi_transaction_at(id, i, event.mosi.data(), event.miso.data(),
                                    static_cast<size_t>(length));
        events.push_back(event);
    }
    return events;
}

namespace {

// A state machine over the pin levels. Decoding appends to events_, so an instance serves one
// decode() call.
class AccessDecoder {
public:
    std::vector<Event> decode()
    {
        for (size_t i = 0; i < simboard_access_count(); ++i) {
            simboard_access access{};
            simboard_access_at(i, &access);
            take(access);
        }
        return events_;
    }

private:
    std::vector<Event> events_;
    bool selected_ = false;
    bool clock_high_ = false;
    int mosi_ = 0;
    // Counts samples of MISO, not clock edges.
    unsigned bits_ = 0;
    uint8_t out_ = 0;
    uint8_t in_ = 0;

    void take(const simboard_access &access)
    {
        // A 1 bit written to the set or clear register drives its pin and a 0 bit leaves it alone,
        // so one write can move several pins. Clearing 0x08400000 gives pin 22 to 0, then pin 27
        // to 0.
        const bool set = access.offset == SIMBOARD_GPSET0;
        if (access.write != 0 && (set || access.offset == SIMBOARD_GPCLR0)) {
            for (unsigned pin = 0; pin < 32; ++pin) {
                if ((access.value >> pin & 1u) != 0) {
                    drive(pin, set ? 1 : 0);
                }
            }
        } else if (access.write == 0 && access.offset == SIMBOARD_GPLEV0 && selected_ && clock_high_) {
            sample(static_cast<int>(access.value >> miso_pin & 1u));
        }
    }

    void drive(unsigned pin, int level)
    {
        if (pin == cs_pin) {
            select(level == 0);
        } else if (pin == mosi_pin) {
            mosi_ = level;
        } else if (pin == sclk_pin) {
            clock_high_ = level == 1;
            if (level == 1 && selected_) {
                // Most significant bit first: 0x52 followed by a 1 becomes 0xA5. Older bits fall
                // off the top, so out_ needs no clearing between bytes.
                out_ = static_cast<uint8_t>(out_ << 1 | mosi_);
            }
        } else {
            Event event;
            event.is_pin = true;
            event.pin = pin;
            event.level = level;
            events_.push_back(event);
        }
    }

    void select(bool selecting)
    {
        // Only the change to selected opens a transaction. sample() appends to the last event,
        // which is this one as long as no other pin is driven during the select.
        if (selecting && !selected_) {
            events_.emplace_back();
        }
        selected_ = selecting;
        bits_ = 0;  // a byte cut short is dropped
    }

    void sample(int miso)
    {
        in_ = static_cast<uint8_t>(in_ << 1 | miso);
        // The rising edge has already shifted the eighth MOSI bit in, so both bytes are complete
        // here.
        if (++bits_ == 8) {
            events_.back().mosi.push_back(out_);
            events_.back().miso.push_back(in_);
            bits_ = 0;
        }
    }
};

}  // namespace

std::vector<Event> driver_events() { return AccessDecoder().decode(); }

namespace {

bool is_read_of(const Event &event, uint8_t address)
{
    // The answer comes with the second byte, while the driver sends a zero. The size check lets
    // callers index miso[1].
    return !event.is_pin && event.mosi == Bytes{address, 0x00} && event.miso.size() == 2;
}

bool fits(const Step &step, const Event &event)
{
    switch (step.kind) {
    case Step::Kind::write:
        return !event.is_pin &&
               event.mosi == Bytes{static_cast<uint8_t>(write_bit | step.address), step.value};
    case Step::Kind::read:
        return is_read_of(event, step.address) && event.miso[1] == step.value;
    case Step::Kind::burst: {
        Bytes sent{static_cast<uint8_t>(write_bit | reg_fifo)};
        sent.insert(sent.end(), step.bytes.begin(), step.bytes.end());
        return !event.is_pin && event.mosi == sent;
    }
    case Step::Kind::pin:
        return event.is_pin && event.pin == step.pin && event.level == step.level;
    // match consumes polls itself, since one poll can span several events.
    case Step::Kind::poll:
        break;
    }
    return false;
}

}  // namespace

// Events must be exactly the script's steps, in order; a poll is one or
// more reads of its register, every one but the last failing its test.
Match match(const Script &script, const std::vector<Event> &events, bool with_pins)
{
    Match result;
    size_t at = 0;
    for (const Step &step : script.steps()) {
        if (step.kind == Step::Kind::pin && !with_pins) {
            continue;
        }
        if (step.kind == Step::Kind::poll) {
            Bytes answers;
            while (at < events.size() && is_read_of(events[at], step.address)) {
                answers.push_back(events[at++].miso[1]);
                // Stopping at the first passing answer leaves further reads of the same register
                // to the next step. For 0x80 under mask 0x80, 0x10 fails and 0x90 ends the poll.
                if ((answers.back() & step.mask) == step.value) {
                    break;
                }
            }
            if (answers.empty() || (answers.back() & step.mask) != step.value) {
                result.fault = describe(step) + ": ended at event " + std::to_string(at) +
                               " with answers [" + hex(answers) + "]";
                return result;
            }
            result.poll_answers.push_back(answers);
            continue;
        }
        // The end is tested first, so a script longer than the events does not index past them.
        if (at == events.size() || !fits(step, events[at])) {
            result.fault = describe(step) + ": event " + std::to_string(at) + " is " +
                           (at == events.size() ? "missing" : describe(events[at]));
            return result;
        }
        ++at;
    }
    if (at != events.size()) {
        result.fault = "unexpected event " + std::to_string(at) + ": " + describe(events[at]);
    }
    return result;
}

Bytes air_bytes()
{
    Bytes bytes(simboard_rfm69_air_count());
    for (size_t i = 0; i < bytes.size(); ++i) {
        simboard_rfm69_air_byte sent{};
        simboard_rfm69_air_at(i, &sent);
        bytes[i] = sent.value;
    }
    return bytes;
}

// The index counts writes to every register, so callers take it from simboard_rfm69_write_count().
std::vector<uint8_t> opmode_writes(size_t first)
{
    std::vector<uint8_t> modes;
    for (size_t i = first; i < simboard_rfm69_write_count(); ++i) {
        simboard_rfm69_write written{};
        simboard_rfm69_write_at(i, &written);
        if (written.address == reg_opmode) {
            modes.push_back(written.value);
        }
    }
    return modes;
}
