// The pin recorder: a pin listener that logs every change of level or
// direction of its pins, and optionally streams them as a VCD file.
//
// Each signal of the VCD is named after its pin (names[i] or "gpioN"), and
// sigrok takes those names as its channel names, so a recording of the
// SPI lines named "cs", "sclk", "mosi", "miso" decodes with
//   sigrok-cli -i FILE -I vcd -P spi:clk=sclk:mosi=mosi:miso=miso:cs=cs -A spi=mosi-data
// (or -A spi=miso-data), adding :cs_polarity=active-high and :cpol=1 to
// the -P option as wired.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "board.h"

namespace simboard {
namespace {

uint64_t monotonic_ns()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// VCD identifiers are strings of the printable characters '!' to '~'.
std::string vcd_identifier(size_t index)
{
    constexpr size_t first = '!';
    constexpr size_t span = '~' - '!' + 1;
    std::string id;
    do {
        id.push_back(static_cast<char>(first + index % span));
        index /= span;
    } while (index != 0);
    return id;
}

// A VCD reference may not contain white space.
std::string signal_name(const char *given, unsigned pin)
{
    std::string name = given != nullptr && *given != '\0' ? given : "gpio" + std::to_string(pin);
    for (char &c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = '_';
        }
    }
    return name;
}

struct Track {
    unsigned pin;
    std::string id;
    int level;
    int output;
};

class VcdWriter {
public:
    bool open(const char *path)
    {
        file_ = std::fopen(path, "w");
        if (file_ != nullptr) {
            (void)std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
        }
        return file_ != nullptr;
    }

    bool is_open() const { return file_ != nullptr; }

    void header(const std::vector<Track> &tracks, const std::vector<std::string> &names)
    {
        std::fputs("$version simboard pin recorder $end\n$timescale 1ns $end\n", file_);
        std::fputs("$scope module simboard $end\n", file_);
        for (size_t i = 0; i < tracks.size(); ++i) {
            std::fprintf(file_, "$var wire 1 %s %s $end\n", tracks[i].id.c_str(), names[i].c_str());
        }
        std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
        for (const Track &track : tracks) {
            value(track);
        }
        std::fputs("$end\n", file_);
        last_time_ = 0;
    }

    // Changes at the same nanosecond share one time stamp.
    void change(uint64_t time_ns, const Track &track)
    {
        stamp(time_ns);
        value(track);
    }

    // The final stamp marks how long the recording ran.
    void close(uint64_t time_ns)
    {
        if (file_ == nullptr) {
            return;
        }
        stamp(time_ns);
        (void)std::fclose(file_);
        file_ = nullptr;
    }

private:
    void stamp(uint64_t time_ns)
    {
        if (time_ns > last_time_) {
            std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(time_ns));
            last_time_ = time_ns;
        }
    }

    void value(const Track &track) { std::fprintf(file_, "%d%s\n", track.level, track.id.c_str()); }

    std::FILE *file_ = nullptr;
    uint64_t last_time_ = 0;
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
        std::vector<std::string> signal_names;
        for (size_t i = 0; i < count; ++i) {
            if (find(pins[i]) == nullptr) {
                tracks_.push_back({pins[i], vcd_identifier(tracks_.size()), gpio_level(pins[i]),
                                   gpio_is_output(pins[i]) ? 1 : 0});
                signal_names.push_back(signal_name(names != nullptr ? names[i] : nullptr, pins[i]));
            }
        }
        if (vcd_path != nullptr) {
            if (!vcd_.open(vcd_path)) {
                tracks_.clear();
                return -1;
            }
            vcd_.header(tracks_, signal_names);
        }
        start_ns_ = monotonic_ns();
        gpio_listen(this);
        recording_ = true;
        return 0;
    }

    void stop()
    {
        if (!recording_) {
            return;
        }
        gpio_unlisten(this);
        recording_ = false;
        vcd_.close(elapsed_ns());
    }

    void reset()
    {
        stop();
        events_.clear();
        tracks_.clear();
    }

    const std::vector<simboard_pin_event> &events() const { return events_; }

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
        const uint64_t time_ns = elapsed_ns();
        events_.push_back({time_ns, pin, level, as_output});
        if (level_changed && vcd_.is_open()) {
            vcd_.change(time_ns, *track);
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

    bool recording_ = false;
    uint64_t start_ns_ = 0;
    std::vector<Track> tracks_;
    std::vector<simboard_pin_event> events_;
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

}  // namespace simboard

extern "C" {

int simboard_record_start(const char *vcd_path, const unsigned *pins, const char *const *names,
                          size_t count)
{
    return simboard::recorder().start(vcd_path, pins, names, count);
}

void simboard_record_stop(void) { simboard::recorder().stop(); }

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
