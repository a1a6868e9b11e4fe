// The receiver is evaluated lazily, like the rest of the chip: its
// comparator runs sample by sample over the air input up to the moment
// something looks at it. Looking ahead on a copy of that state gives the
// next DIO2 edge, which the SoC floor asks for (soc/timed_pins.h) to bring
// the pin up to date before a read and to let a poll's time pass.
#include "devices/rfm69_receiver.h"

#include <algorithm>
#include <cmath>

#include "devices/air_input.h"
#include "simboard/rfm69_registers.h"
#include "soc/clock.h"
#include "soc/gpio_model.h"
#include "soc/timed_pins.h"

namespace simboard {
namespace {

constexpr double own_noise_dbm = -125;  // the receiver's own floor
constexpr double rssi_bottom_dbm = -127.5;
constexpr double peak_drop_db = 6;
constexpr double most_rejection_db = 80;
constexpr double rejection_db_per_decade = 60;
constexpr double filter_ns = 8000;  // the RSSI filter's window
constexpr double frf_step_hz = 32e6 / 524288.0;


constexpr double peak_steps_db[8] = {0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0};
// The peak's decay period in bit times (RegOokPeak bits 2..0).
constexpr double decay_bits[8] = {1, 2, 4, 8, 0.5, 0.25, 0.125, 0.0625};
// The average's time constant in bit times (RegOokAvg bits 7..6).
constexpr double average_bits[4] = {16, 4, 2, 1};

enum class Threshold { fixed, peak, average };

// What the registers say, read once per change.
struct Setup {
    bool listening = false;
    bool continuous_ook = false;
    Threshold type = Threshold::peak;
    double floor_dbm = rssi_bottom_dbm + 6;  // RegOokFix
    double step_db = 0.5;
    double decay_ns = 208333;
    double average_ns = 416667;
    double gain = 1;  // the bandwidth's rejection of the input's offset
    double rssi_thresh_dbm = rssi_bottom_dbm;
};

struct Comparator {
    uint64_t next = 0;  // the next sample to take
    double window_mw = 0;  // the sum of the filter's window
    double rssi_dbm = rssi_bottom_dbm;
    double peak_dbm = rssi_bottom_dbm;
    double average_dbm = own_noise_dbm;
    uint64_t next_decay_ns = 0;
    uint64_t last_ns = 0;
    bool out = false;
    bool rssi_over = false;  // the Rssi flag, latched
    bool averaging = false;  // the average starts at the first reading
};

const AirInput &silence()
{
    static const AirInput *none = new AirInput;
    return *none;
}

const AirInput &input() { return air_input() != nullptr ? *air_input() : silence(); }

double dbm_of(double mw) { return 10 * std::log10(mw); }

class Receiver final : public TimedPinDriver {
public:
    std::optional<unsigned> pin = dio2_default_pin;
    size_t edges = 0;

    void configure(const ReceiverInputs &inputs)
    {
        const uint64_t now = clock_now_ns();
        timed_pins_bring_to(now);
        take_until(now);
        const bool was_listening = setup_.listening;
        setup_ = read_setup(inputs.registers, inputs.listening_from.has_value());
        pending_.reset();
        if (setup_.listening && !was_listening) {
            start_listening(std::max(now, *inputs.listening_from));
        }
        drive(setup_.listening && setup_.continuous_ook && state_.out);
        timed_pins_attach(setup_.listening && setup_.continuous_ook ? this : nullptr);
    }

    const Comparator &now_state()
    {
        const uint64_t now = clock_now_ns();
        timed_pins_bring_to(now);
        take_until(now);
        return state_;
    }

    bool listening() const { return setup_.listening; }

    void reset()
    {
        timed_pins_attach(nullptr);
        setup_ = {};
        state_ = {};
        pending_.reset();
        edges = 0;
        driven_ = false;
        pin = dio2_default_pin;
    }

    // TimedPinDriver
    std::optional<uint64_t> next_change_ns() override
    {
        if (!pin) {
            return std::nullopt;
        }
        if (!pending_) {
            pending_ = look_ahead();
        }
        return pending_->first ? std::optional<uint64_t>(pending_->second.last_ns) : std::nullopt;
    }

    void take_change() override
    {
        if (!next_change_ns()) {
            return;
        }
        state_ = pending_->second;
        pending_.reset();
        drive(state_.out);
    }

private:
    Setup setup_;
    Comparator state_;
    std::optional<std::pair<bool, Comparator>> pending_;  // the next edge found, or none (false)
    bool driven_ = false;

    void drive(bool level)
    {
        if (level != driven_ && pin) {
            ++edges;
            gpio_drive(*pin, level ? 1 : 0);
        }
        driven_ = level;
    }

    void start_listening(uint64_t now)
    {
        state_ = {};
        state_.next = input().first_sample_from(now);
        state_.peak_dbm = setup_.floor_dbm;
        state_.last_ns = now;
        state_.next_decay_ns = now + static_cast<uint64_t>(setup_.decay_ns);
    }

    static Setup read_setup(const uint8_t *registers, bool listening)
    {
        Setup s;
        s.listening = listening;
        const uint8_t modul = registers[SIMBOARD_RFM69_REG_DATAMODUL];
        s.continuous_ook = (modul & 0x40) != 0 && (modul & 0x18) == 0x08;
        const uint8_t peak = registers[SIMBOARD_RFM69_REG_OOKPEAK];
        s.type = (peak >> 6) == 1 ? Threshold::peak : (peak >> 6) == 2 ? Threshold::average : Threshold::fixed;
        s.floor_dbm = rssi_bottom_dbm + registers[SIMBOARD_RFM69_REG_OOKFIX];
        s.step_db = peak_steps_db[(peak >> 3) & 7];
        const double bit_ns = std::max(1, (registers[SIMBOARD_RFM69_REG_BITRATEMSB] << 8) | registers[SIMBOARD_RFM69_REG_BITRATELSB]) * 31.25;
        s.decay_ns = std::max(1.0, bit_ns * decay_bits[peak & 7]);
        s.average_ns = bit_ns * average_bits[registers[SIMBOARD_RFM69_REG_OOKAVG] >> 6];
        s.gain = bandwidth_gain(registers);
        s.rssi_thresh_dbm = -registers[SIMBOARD_RFM69_REG_RSSITHRESH] / 2.0;
        return s;
    }

    // The single-side bandwidth of RegRxBw in OOK against the input's
    // distance from the carrier of RegFrf.
    static double bandwidth_gain(const uint8_t *registers)
    {
        const uint8_t rxbw = registers[SIMBOARD_RFM69_REG_RXBW];
        const unsigned mantissa = 16 + 4 * ((rxbw >> 3) & 3);
        const double bandwidth_hz = 32e6 / (mantissa * std::pow(2.0, (rxbw & 7) + 3));
        const double carrier_hz = ((registers[SIMBOARD_RFM69_REG_FRFMSB] << 16) | (registers[SIMBOARD_RFM69_REG_FRFMID] << 8) |
                                   registers[SIMBOARD_RFM69_REG_FRFLSB]) * frf_step_hz;
        const double signal_hz = input().centre_hz.value_or(carrier_hz) + input().tone_hz;
        const double offset = std::fabs(signal_hz - carrier_hz);
        if (offset <= bandwidth_hz) {
            return 1;
        }
        const double rejection = std::min(most_rejection_db, rejection_db_per_decade * std::log10(offset / bandwidth_hz));
        return std::pow(10.0, -rejection / 10);
    }

    uint64_t window() const
    {
        return std::max<uint64_t>(1, static_cast<uint64_t>(std::lround(filter_ns * input().rate / 1e9)));
    }

    // One sample through the filter, the threshold and the comparator.
    void take(Comparator &c) const
    {
        const AirInput &air = input();
        const uint64_t k = c.next++;
        const uint64_t w = window();
        c.window_mw += air.power_mw(k) - (k >= w ? air.power_mw(k - w) : 0);
        c.window_mw = std::max(0.0, c.window_mw);
        const uint64_t t = air.sample_ns(k);
        const double dt = static_cast<double>(t - std::min(t, c.last_ns));
        c.last_ns = t;
        c.rssi_dbm = std::clamp(dbm_of(c.window_mw / static_cast<double>(w) * setup_.gain +
                                       std::pow(10.0, own_noise_dbm / 10)),
                                rssi_bottom_dbm, 0.0);
        c.rssi_over = c.rssi_over || c.rssi_dbm >= setup_.rssi_thresh_dbm;
        double threshold = setup_.floor_dbm;
        if (setup_.type == Threshold::peak) {
            for (; c.next_decay_ns <= t; c.next_decay_ns += static_cast<uint64_t>(setup_.decay_ns)) {
                if (c.rssi_dbm < c.peak_dbm - peak_drop_db) {
                    c.peak_dbm = std::max(setup_.floor_dbm, c.peak_dbm - setup_.step_db);
                }
            }
            c.peak_dbm = std::max(c.peak_dbm, c.rssi_dbm);
            threshold = std::max(c.peak_dbm - peak_drop_db, setup_.floor_dbm);
        } else if (setup_.type == Threshold::average) {
            c.average_dbm = c.averaging ? c.average_dbm + (c.rssi_dbm - c.average_dbm) *
                                                              (1 - std::exp(-dt / setup_.average_ns))
                                        : c.rssi_dbm;
            c.averaging = true;
            threshold = c.average_dbm;
        }
        c.out = c.rssi_dbm > threshold;
    }

    uint64_t last_sample() const { return input().samples + window(); }

    // Every sample up to now, on the state itself.
    void take_until(uint64_t now)
    {
        if (!setup_.listening) {
            return;
        }
        while (state_.next < last_sample() && input().sample_ns(state_.next) <= now) {
            take(state_);
        }
    }

    std::pair<bool, Comparator> look_ahead() const
    {
        Comparator c = state_;
        if (!setup_.listening || !setup_.continuous_ook) {
            return {false, c};
        }
        // After the input's last sample (and the filter's window) the air is
        // silent: the comparator gives no more edges.
        while (c.next < last_sample()) {
            take(c);
            if (c.out != driven_) {
                return {true, c};
            }
        }
        return {false, c};
    }
};

Receiver &receiver()
{
    static Receiver *made = new Receiver;
    return *made;
}

}  // namespace

void receiver_configure(const ReceiverInputs &inputs) { receiver().configure(inputs); }

uint8_t receiver_rssi_value()
{
    const double rssi = receiver().now_state().rssi_dbm;
    return static_cast<uint8_t>(std::clamp(std::lround(-2 * rssi), 0L, 255L));
}

bool receiver_rssi_flag() { return receiver().listening() && receiver().now_state().rssi_over; }

bool receiver_listening() { return receiver().listening(); }

void receiver_wire_dio2(std::optional<unsigned> pin) { receiver().pin = pin; }

std::optional<unsigned> receiver_dio2_pin() { return receiver().pin; }

size_t receiver_dio2_edges() { return receiver().edges; }

void receiver_reset() { receiver().reset(); }

}  // namespace simboard
