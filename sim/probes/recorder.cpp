// The pin recorder: a pin listener that logs every change of level or
// direction of its pins, and optionally streams them as a VCD file.
//
// Each signal of the VCD is named after its pin (names[i] or "gpioN"), and
// sigrok takes those names as its channel names, so a recording of the
// SPI lines named "cs", "sclk", "mosi", "miso" decodes with
//   sigrok-cli -i FILE -I vcd -P spi:clk=sclk:mosi=mosi:miso=miso:cs=cs -A spi=mosi-data
// (or -A spi=miso-data), adding :cs_polarity=active-high and :cpol=1 to
// the -P option as wired.
#include "probes/recorder.h"

#include <ctime>
#include <string>
#include <vector>

#include "probes/vcd.h"
#include "simboard/gpio.h"
#include "simboard/recorder.h"
#include "soc/clock.h"
#include "soc/events.h"
#include "soc/gpio_model.h"
#include "soc/timed_pins.h"

namespace simboard {
namespace {

// Off real pace the recording is in board time, as everything else is.
uint64_t monotonic_ns()
{
    if (clock_host_in_board_time()) {
        return pin_change_time_ns();  // a scheduled change at its own time
    }
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

struct Track {
    unsigned pin;
    std::string id;
    int level;
    int output;
};

class Recorder final : public PinListener {
public:
    int start(const char *vcd_path, const unsigned *pins, const char *const *names, size_t count)
    {
        reset();
        for (size_t i = 0; i < count; ++i) {
            if (pins[i] >= SIMBOARD_PINS) {
                return -1;
            }
        }
        std::vector<VcdSignal> signals;
        for (size_t i = 0; i < count; ++i) {
            if (find(pins[i]) == nullptr) {
                tracks_.push_back({pins[i], vcd_identifier(tracks_.size()), gpio_level(pins[i]),
                                   gpio_is_output(pins[i]) ? 1 : 0});
                signals.push_back({tracks_.back().id,
                                   vcd_signal_name(names != nullptr ? names[i] : nullptr, pins[i]),
                                   tracks_.back().level});
            }
        }
        if (vcd_path != nullptr) {
            if (!vcd_.open(vcd_path)) {
                tracks_.clear();
                return -1;
            }
            vcd_.header(signals);
        }
        start_ns_ = monotonic_ns();
        start_board_ns_ = clock_now_ns();
        gpio_listen(this);
        recording_ = true;
        return 0;
    }

    int stop() { return stop_at(pin_change_time_ns()); }

    // The waveform ends at board_ns.
    int stop_at(uint64_t board_ns)
    {
        if (!recording_) {
            return 0;
        }
        gpio_unlisten(this);
        recording_ = false;
        return vcd_.close(board_ns > start_board_ns_ ? board_ns - start_board_ns_ : 0);
    }

    void reset()
    {
        stop();
        events_.clear();
        event_count_ = 0;
        tracks_.clear();
    }

    // In a forked child: the parent's file is not the child's to write.
    void abandon()
    {
        vcd_.abandon();
        stop();
    }

    void discard()
    {
        vcd_.discard();
        stop();
    }

    const VcdWriter &vcd() const { return vcd_; }
    const std::vector<simboard_pin_event> &events() const { return events_; }
    size_t event_count() const { return event_count_; }

    void pin_changed(unsigned pin, int level, int output) override
    {
        Track *track = find(pin);
        const int as_output = output != 0 ? 1 : 0;
        if (track == nullptr || (track->level == level && track->output == as_output)) {
            return;
        }
        const bool level_changed = track->level != level;
        track->level = level;
        track->output = as_output;
        ++event_count_;
        if (logs_kept()) {
            events_.push_back({elapsed_ns(), pin, level, as_output});
        }
        // The waveform is in board time, the same on every run off real pace.
        if (level_changed && vcd_.is_open()) {
            vcd_.change(board_elapsed_ns(), track->id, track->level);
        }
    }

private:
    Track *find(unsigned pin)
    {
        for (Track &track : tracks_) {
            if (track.pin == pin) {
                return &track;
            }
        }
        return nullptr;
    }

    uint64_t elapsed_ns() const { return monotonic_ns() - start_ns_; }
    uint64_t board_elapsed_ns() const { return pin_change_time_ns() - start_board_ns_; }

    bool recording_ = false;
    uint64_t start_ns_ = 0;
    uint64_t start_board_ns_ = 0;
    std::vector<Track> tracks_;
    std::vector<simboard_pin_event> events_;
    size_t event_count_ = 0;
    VcdWriter vcd_;
};

// Never destroyed, like the rest of the board: a pin change at exit must
// not reach a listener that is gone.
Recorder &recorder()
{
    static Recorder *instance = new Recorder;
    return *instance;
}

}  // namespace

void recorder_reset() { recorder().reset(); }

void recorder_abandon() { recorder().abandon(); }

void recorder_discard() { recorder().discard(); }

int recorder_stop_at(uint64_t board_ns) { return recorder().stop_at(board_ns); }

std::string recorder_vcd_path() { return recorder().vcd().path(); }

bool recorder_vcd_moved_aside() { return recorder().vcd().moved_aside(); }

}  // namespace simboard

extern "C" {

int simboard_record_start(const char *vcd_path, const unsigned *pins, const char *const *names,
                          size_t count)
{
    return simboard::recorder().start(vcd_path, pins, names, count);
}

int simboard_record_stop(void) { return simboard::recorder().stop(); }

size_t simboard_pin_changes_recorded(void) { return simboard::recorder().event_count(); }

size_t simboard_pin_event_count(void) { return simboard::recorder().events().size(); }

int simboard_pin_event_at(size_t index, struct simboard_pin_event *out)
{
    const auto &events = simboard::recorder().events();
    if (index >= events.size()) {
        return -1;
    }
    if (out != nullptr) {
        *out = events[index];
    }
    return 0;
}

}  // extern "C"
