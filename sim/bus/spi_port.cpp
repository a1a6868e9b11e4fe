// Bit-level SPI slave ports, clock phase 0: a port samples MOSI at the
// active clock edge and puts the next MISO bit out at the idle edge, its
// first bit as select becomes active. Each port carries a byte device (the
// RFM69, or a scripted one). A transaction begins when cs moves to the
// select level: a port attached while cs already stands there waits for
// the next select.
//
// The port also times what it sees, in board time, against its device's
// limits: each clock phase, MOSI's setup before each active edge, the
// select's setup before the first edge and its hold after the last.
#include "bus/spi_port.h"

#include <memory>
#include <vector>

#include "bus/events.h"
#include "bus/id_slots.h"
#include "simboard/gpio.h"
#include "soc/clock.h"
#include "soc/events.h"
#include "soc/gpio_model.h"

namespace simboard {
namespace {

// MOSI bytes in `in`, MISO bytes in `out`. Both grow together, one whole byte at a time, so their
// lengths stay equal.
struct Transaction {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
};

// Bounds the stored details only; the violation count goes on rising beyond it.
constexpr size_t violations_kept = 64;

// The times of the edges of one port's lines, checked as they come.
class TimingCheck {
public:
    // Clearing the edge count is enough to retire the previous transaction's edge times, since
    // they are read only when it is not zero.
    void selected(uint64_t now)
    {
        select_ns_ = now;
        edges_ = 0;
    }

    void deselected(uint64_t now, const simboard_spi_timing &limits)
    {
        // A select without any clock edge has no last edge to measure a hold from.
        if (edges_ != 0) {
            check(SIMBOARD_SPI_SELECT_HOLD, now - last_edge_ns_, limits.select_hold_ns, now);
        }
    }

    void mosi_changed(uint64_t now) { mosi_ns_ = now; }

    // High and low are meant as for a clock that idles low: "high" is the phase after an active
    // edge, "low" the phase after an idle one, whatever the polarity. With active edges at 1000
    // and 3000 ns and an idle edge at 2000 ns, both phases measure 1000 ns and the cycle 2000 ns.
    void clock_edge(bool active, uint64_t now, const simboard_spi_timing &limits)
    {
        if (active) {
            if (edges_ == 0) {
                check(SIMBOARD_SPI_SELECT_SETUP, now - select_ns_, limits.select_setup_ns, now);
            } else {
                check(SIMBOARD_SPI_CLOCK_LOW, now - last_edge_ns_, limits.clock_low_ns, now);
                note_cycle(now - last_active_ns_);
            }
            // The last change may date from before the select; a line that has long been steady
            // simply has a long setup.
            check(SIMBOARD_SPI_MOSI_SETUP, now - mosi_ns_, limits.mosi_setup_ns, now);
            last_active_ns_ = now;
        } else if (edges_ != 0) {
            check(SIMBOARD_SPI_CLOCK_HIGH, now - last_edge_ns_, limits.clock_high_ns, now);
        }
        // An idle edge before any active one (the clock put back to idle)
        // is no edge of the transaction.
        if (active || edges_ != 0) {
            ++edges_;
            last_edge_ns_ = now;
        }
    }

    size_t violation_count() const { return violation_count_; }
    const std::vector<simboard_spi_violation> &violations() const { return kept_; }
    uint64_t shortest_cycle_ns() const { return shortest_cycle_ns_; }

private:
    // A measured time equal to the limit passes, so a limit of 0 is never broken. A device that
    // keeps the default timing() therefore reports no violations.
    void check(int rule, uint64_t measured, uint32_t limit, uint64_t now)
    {
        if (measured >= limit) {
            return;
        }
        ++violation_count_;
        if (kept_.size() < violations_kept) {
            kept_.push_back(simboard_spi_violation{rule, now, measured, limit});
        }
    }

    // Zero stands for "no cycle yet". Cycles are taken between active edges of one transaction, so
    // pauses between transactions do not enter.
    void note_cycle(uint64_t cycle)
    {
        if (shortest_cycle_ns_ == 0 || cycle < shortest_cycle_ns_) {
            shortest_cycle_ns_ = cycle;
        }
    }

    uint64_t select_ns_ = 0;
    uint64_t mosi_ns_ = 0;
    uint64_t last_edge_ns_ = 0;
    uint64_t last_active_ns_ = 0;
    size_t edges_ = 0;  // in this transaction
    size_t violation_count_ = 0;
    std::vector<simboard_spi_violation> kept_;
    uint64_t shortest_cycle_ns_ = 0;
};

// Follows its four pins through pin_changed and turns their edges into bytes for the device. It
// remembers the last level of cs, sclk and mosi, so a report that changes only a pin's direction
// is not mistaken for an edge.
class Port final : public PinListener {
public:
    // Nonzero settings are reduced to the levels 0 and 1; with cpol set, the active edge is the
    // falling one. Starting from the present pin levels means that a cs already at its select
    // level is no change, hence no transaction.
    Port(int id, const simboard_spi_wiring &wiring, SpiByteDevice *device)
        : id_(id),
          wiring_(wiring),
          device_(device),
          select_active_(wiring.select_level != 0 ? 1 : 0),
          clock_active_(wiring.cpol != 0 ? 0 : 1),
          cs_level_(gpio_level(wiring.cs)),
          sclk_level_(gpio_level(wiring.sclk)),
          mosi_level_(gpio_level(wiring.mosi))
    {
    }

    void set_loopback(bool loopback) { loopback_ = loopback; }
    void set_miso_on_active_edge(bool faulty) { miso_on_active_edge_ = faulty; }
    const std::vector<Transaction> &transactions() const { return transactions_; }
    const TimingCheck &timing() const { return timing_; }

    // Lets go of miso as a deselect would.
    void release()
    {
        if (selected_) {
            end_transaction();
        }
    }

    void pin_changed(unsigned pin, int level, int) override
    {
        // One line may carry several roles; each role sees the change.
        const uint64_t now = clock_now_ns();
        if (pin == wiring_.mosi && level != mosi_level_) {
            mosi_level_ = level;
            timing_.mosi_changed(now);
        }
        // When a port was attached with cs already active, the later move to inactive finds
        // selected_ false and is ignored.
        if (pin == wiring_.cs && level != cs_level_) {
            cs_level_ = level;
            if (level == select_active_) {
                timing_.selected(now);
                begin_transaction();
            } else if (selected_) {
                timing_.deselected(now, device_->timing());
                end_transaction();
            }
        }
        if (pin == wiring_.sclk && level != sclk_level_) {
            // Kept up to date even while deselected, or the first edge after a select could be
            // missed or invented.
            sclk_level_ = level;
            if (selected_) {
                timing_.clock_edge(level == clock_active_, now, device_->timing());
                clock_edge(level == clock_active_);
            }
        }
        // In loopback MISO follows MOSI at once, without waiting for a clock edge.
        if (pin == wiring_.mosi && selected_ && loopback_) {
            drive_miso(level);
        }
    }

private:
    // The log entry exists before listeners and device are told. The device's first byte is
    // fetched and its top bit put out here, because in clock phase 0 the master samples on the
    // very first edge.
    void begin_transaction()
    {
        selected_ = true;
        transactions_.emplace_back();
        bus_listeners().each([&](BusListener &listener) { listener.transaction_began(id_); });
        bits_ = 0;
        shift_in_ = 0;
        shift_out_ = 0;
        miso_byte_ = device_->selected();
        present_next_bit();
    }

    void end_transaction()
    {
        selected_ = false;
        // This refers into the last log entry, so listeners must be told before the log is cleared
        // below. Bits of an unfinished byte were never added to it.
        const std::vector<uint8_t> &mosi = transactions_.back().in;
        bus_listeners().each(
            [&](BusListener &listener) { listener.transaction_ended(id_, mosi.data(), mosi.size()); });
        if (!logs_kept()) {
            transactions_.clear();
        }
        device_->deselected();
        drive_miso(0);
    }

    // Bits arrive highest first: 1, 0, 1 and five zeros make 0xA0. Neither shift register needs
    // clearing between bytes, as eight shifts push the old bits out.
    void clock_edge(bool active)
    {
        if (!active) {
            if (!miso_on_active_edge_) {
                present_next_bit();
            }
            return;
        }
        shift_in_ = static_cast<uint8_t>((shift_in_ << 1) | gpio_level(wiring_.mosi));
        // Read back from the pin and not from miso_byte_, so the log shows what was really on the
        // line.
        shift_out_ = static_cast<uint8_t>((shift_out_ << 1) | gpio_level(wiring_.miso));
        if (++bits_ == 8) {
            transactions_.back().in.push_back(shift_in_);
            transactions_.back().out.push_back(shift_out_);
            bits_ = 0;
            // The reply is loaded at the eighth active edge, and with bits_ back at 0 the
            // following idle edge presents its top bit.
            miso_byte_ = device_->exchanged(shift_in_);
        }
        // The changed bit comes after the sampling above, so the port logs the old bit while a
        // master that reads after the edge gets the next one.
        if (miso_on_active_edge_) {
            present_next_bit();
        }
    }

    void present_next_bit()
    {
        if (loopback_) {
            drive_miso(gpio_level(wiring_.mosi));
        } else {
            // bits_ is 0 to 7 here, so the shift stays in range. For 0xA5 with two bits done, the
            // shift by 5 gives 5, whose low bit is 1.
            drive_miso((miso_byte_ >> (7 - bits_)) & 1);
        }
    }

    void drive_miso(int level) { gpio_drive(wiring_.miso, level); }

    const int id_;
    simboard_spi_wiring wiring_;
    // Not owned: the device must outlive the port, since even detaching while selected calls its
    // deselected().
    SpiByteDevice *device_;
    const int select_active_;
    const int clock_active_;
    int cs_level_;
    int sclk_level_;
    int mosi_level_;
    TimingCheck timing_;
    bool loopback_ = false;
    bool miso_on_active_edge_ = false;
    bool selected_ = false;
    unsigned bits_ = 0;
    uint8_t shift_in_ = 0;
    uint8_t shift_out_ = 0;
    uint8_t miso_byte_ = 0;
    std::vector<Transaction> transactions_;
};

std::vector<std::unique_ptr<Port>> &ports() { return id_slots<Port>(); }

Port *port(int id) { return in_slot<Port>(id); }

// Only the range is checked; two roles on one pin are accepted.
bool wiring_valid(const simboard_spi_wiring *wiring)
{
    return wiring != nullptr && wiring->cs < SIMBOARD_PINS && wiring->sclk < SIMBOARD_PINS &&
           wiring->mosi < SIMBOARD_PINS && wiring->miso < SIMBOARD_PINS;
}

// The id is the list's size before the insertion, so emptied slots are not reused: after ports 0
// and 1, detaching 0 makes the next one 2. The list holds pointers, so its growth does not move a
// port that is registered as a listener.
int attach(const simboard_spi_wiring *wiring, SpiByteDevice *device)
{
    if (device == nullptr || !wiring_valid(wiring)) {
        return -1;
    }
    ports().push_back(std::make_unique<Port>(static_cast<int>(ports().size()), *wiring, device));
    gpio_listen(ports().back().get());
    return static_cast<int>(ports().size() - 1);
}

// The port stops listening before it lets go of miso, so it does not hear its own change, and it
// is destroyed only after that. An unknown id or an empty slot is ignored.
void detach(int id)
{
    Port *found = port(id);
    if (found != nullptr) {
        gpio_unlisten(found);
        found->release();
        ports()[static_cast<size_t>(id)].reset();
    }
}

}  // namespace

int spi_attach_device(const simboard_spi_wiring &wiring, SpiByteDevice *device)
{
    return attach(&wiring, device);
}

void spi_detach_port(int id) { detach(id); }

void spi_set_loopback(int id, bool loopback)
{
    if (Port *found = port(id)) {
        found->set_loopback(loopback);
    }
}

// Clearing the list restarts the ids at 0, so ids from before a reset must not be used again.
void spi_reset()
{
    for (size_t id = 0; id < ports().size(); ++id) {
        detach(static_cast<int>(id));
    }
    ports().clear();
}

}  // namespace simboard

using simboard::port;

extern "C" {

void simboard_spi_reply_loopback(int id) { simboard::spi_set_loopback(id, true); }

void simboard_spi_miso_on_active_edge(int id, int faulty)
{
    if (auto *found = port(id)) {
        found->set_miso_on_active_edge(faulty != 0);
    }
}

const char *simboard_spi_rule_name(int rule)
{
    // Rules are numbered from 1; the null entry keeps the number usable as the index.
    static const char *const names[] = {nullptr, "clock high", "clock low", "MOSI setup",
                                        "select setup", "select hold"};
    return rule >= 1 && rule <= SIMBOARD_SPI_SELECT_HOLD ? names[rule] : nullptr;
}

size_t simboard_spi_violation_count(int id)
{
    const auto *found = port(id);
    return found != nullptr ? found->timing().violation_count() : 0;
}

// Reaches only the stored violations: after 100 of them the count says 100, but indexes 0 to 63
// alone succeed.
int simboard_spi_violation_at(int id, size_t index, struct simboard_spi_violation *out)
{
    const auto *found = port(id);
    if (found == nullptr || out == nullptr || index >= found->timing().violations().size()) {
        return -1;
    }
    *out = found->timing().violations()[index];
    return 0;
}

// Returns 0 both for an unknown port and for one that has not yet seen two active edges in a
// transaction.
uint64_t simboard_spi_shortest_cycle_ns(int id)
{
    const auto *found = port(id);
    return found != nullptr ? found->timing().shortest_cycle_ns() : 0;
}

// A transaction still under way is included, as its entry is made at select.
size_t simboard_spi_transaction_count(int id)
{
    const auto *found = port(id);
    return found != nullptr && simboard::logs_kept() ? found->transactions().size() : 0;
}

// Returns the full length even when less was copied: 5 bytes with a capacity of 2 copy 2 and
// return 5. A capacity of 0 thus asks for the size, and either buffer may be null.
long simboard_spi_transaction_at(int id, size_t index, uint8_t *in, uint8_t *out,
                                 size_t capacity)
{
    const auto *found = port(id);
    if (found == nullptr || index >= simboard_spi_transaction_count(id)) {
        return -1;
    }
    const auto &transaction = found->transactions()[index];
    const size_t whole = transaction.in.size();
    const size_t copied = whole < capacity ? whole : capacity;
    for (size_t i = 0; i < copied; ++i) {
        if (in != nullptr) {
            in[i] = transaction.in[i];
        }
        if (out != nullptr) {
            out[i] = transaction.out[i];
        }
    }
    return static_cast<long>(whole);
}

}  // extern "C"
