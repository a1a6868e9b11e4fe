// The listener: settings written, the noise floor kept, edges through the
// glitch filter into the splitter, finished frames checked for a carrier.
#include "listener.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <time.h>

#include "edges.h"
#include "frame_output.h"
#include "glitch_filter.h"
#include "listen_settings.h"
#include "noise_floor.h"
#include "radio_carrier.h"
#include "radio_driver.h"
#include "splitter.h"

namespace {

// RSSI reads a frame takes at its first pulses: one is enough where the
// process runs at once, a few more where it wakes late.
constexpr unsigned frame_rssi_reads = 4;
constexpr uint64_t ms_ns = 1000000;
// The RSSI filter's tail after a pulse: no noise read before it passed.
constexpr uint64_t settle_ns = 200000;
constexpr unsigned noise_jump_reads = 3;
constexpr size_t burst_reads = 5;
constexpr long noise_read_pause_us = 20;
constexpr uint64_t starved_ns = 30 * ms_ns;
constexpr uint64_t chatter_ratio = 4;
constexpr uint64_t chatter_least = 50;

double rssi_dbm() { return -HRF_readreg(REG_RSSIVALUE) / 2.0; }

void sleep_us(long us)
{
    const timespec wait = {0, us * 1000};
    nanosleep(&wait, nullptr);
}

}  // namespace

class ListenerCore {
public:
    bool prepare(const ListenOptions &options, std::string &problem)
    {
        options_ = options;
        prepared_ = true;
        note_.clear();
        splitter_ = Splitter(options.reset_gap_us);
        if (options.edges == EdgeWay::level) {
            return true;
        }
        std::string why;
        source_ = open_event_edges(options.dio2, why);
        if (!source_ && options.edges == EdgeWay::events) {
            problem = why;
            return false;
        }
        if (!source_) {
            note_ = why + ": timing edges by reading the pin (--edges level)";
        }
        return true;
    }

    bool start(const ListenOptions &options, std::string &problem)
    {
        if (!prepared_ && !prepare(options, problem)) {
            return false;
        }
        radio_receiver(MODULATION_OOK);
        write_settings();
        if (!source_) {
            source_ = open_level_edges(options_.dio2);
        }
        measure_noise();
        anchor_ = time_anchor_now();
        listen_afresh(mark_line());
        return true;
    }

    int next_frame(int wait_ms, std::string &json, std::string &pulses, std::string &problem)
    {
        const uint64_t end = monotonic_ns() + static_cast<uint64_t>(std::max(wait_ms, 0)) * ms_ns;
        for (;;) {
            Edge raw{};
            const int got = source_->next(next_wake(end), raw, problem);
            if (got < 0) {
                return -1;
            }
            if (got == 1 && raw.at_ns < listening_since_ns_) {
                continue;  // queued before the chip listened afresh: of another frame, or of none
            }
            if (got == 1 ? on_raw_edge(raw) : on_quiet(monotonic_ns())) {
                if (take_frame(json, pulses)) {
                    return 1;
                }
            }
            if (got == 0 && monotonic_ns() >= end) {
                return 0;
            }
        }
    }

    void pause() { radio_standby(); }

    // The line marked before the chip listens, so that a frame that begins
    // while the settings are written is heard from its first edge.
    void resume()
    {
        const LineMark from = mark_line();
        radio_receiver(MODULATION_OOK);
        write_settings();
        write_floor();
        listen_afresh(from);
    }

    // The next start prepares anew, with its own options.
    void stop()
    {
        radio_standby();
        source_.reset();
        prepared_ = false;
    }

    const std::string &note() const { return note_; }
    uint64_t raw_edges() const { return raw_edges_; }

private:
    bool auto_floor() const { return options_.ook_peak.value_or(OOKPEAK_TYPE_PEAK) != OOKPEAK_TYPE_FIXED; }
    uint8_t rx_bw() const { return options_.rx_bw.value_or(rx_bw_at_least(default_bandwidth_khz)); }

    uint64_t min_pulse_ns() const
    {
        return 1000u * options_.min_pulse_us.value_or(min_pulse_for(rx_bw_hz(rx_bw())));
    }

    void write_settings()
    {
        HRF_writereg(REG_DATAMODUL, DATAMODUL_CONTINUOUS_OOK);
        if (options_.frf) {
            carrier_write(*options_.frf);
        }
        HRF_writereg(REG_RXBW, rx_bw());
        HRF_writereg(REG_OOKPEAK, options_.ook_peak.value_or(default_ook_peak));
        if (!auto_floor()) {
            HRF_writereg(REG_OOKFIX, options_.ook_fix);
        }
    }

    // RegOokFix's floor: over the noise's mean, and over where its reads
    // often reach.
    double floor_dbm() const
    {
        return std::max(noise_.dbm() + floor_margin_db, noise_.reach_dbm() + reach_margin_db);
    }

    void write_floor()
    {
        if (!auto_floor() || !noise_.measured()) {
            return;
        }
        written_floor_dbm_ = floor_dbm();
        const long fix = std::lround(written_floor_dbm_ - RSSI_BOTTOM_DBM);
        HRF_writereg(REG_OOKFIX, static_cast<uint8_t>(std::clamp(fix, 0L, 255L)));
    }

    void measure_noise()
    {
        for (unsigned n = 0; n < noise_reads; ++n) {
            noise_.add(rssi_dbm());
            sleep_us(500);
        }
        write_floor();
    }

    struct LineMark {
        uint64_t at_ns;
        int level;
    };

    LineMark mark_line()
    {
        const uint64_t at_ns = monotonic_ns();
        return {at_ns, source_->level_now()};
    }

    // From the marked level on; edges stamped before it (a send's pause
    // left them queued) belong to a frame that was cut off.
    void listen_afresh(const LineMark &from)
    {
        listening_since_ns_ = from.at_ns;
        filter_.start(from.level, min_pulse_ns());
        splitter_.start(from.level);
        frame_rssi_ = -std::numeric_limits<double>::infinity();
        rssi_reads_ = 0;
        pending_noise_.reset();
        last_noise_ns_ = monotonic_ns();
        next_noise_ns_ = monotonic_ns() + noise_read_ms * ms_ns;
    }

    uint64_t next_wake(uint64_t end) const
    {
        uint64_t wake = end;
        for (const auto &deadline : {filter_.deadline(), splitter_.deadline()}) {
            wake = deadline ? std::min(wake, *deadline) : wake;
        }
        if (pending_noise_) {
            wake = std::min(wake, pending_noise_->second + settle_ns + min_pulse_ns());
        }
        return filter_.level() == 0 || starved(monotonic_ns()) ? std::min(wake, next_noise_ns_) : wake;
    }

    // Carrier off, as far as the filtered edges tell: between frames and in
    // their gaps, where RegRssiValue reads the noise.
    bool idle(uint64_t now) const
    {
        return filter_.level() == 0 && !filter_.deadline() && now - last_fall_ns_ >= settle_ns;
    }

    bool on_raw_edge(const Edge &raw)
    {
        ++raw_edges_;
        ++raw_since_noise_;
        last_fall_ns_ = raw.level == 0 ? raw.at_ns : last_fall_ns_;
        if (raw.level == 1 && !splitter_.in_frame()) {
            frame_rssi_ = -std::numeric_limits<double>::infinity();
            rssi_reads_ = 0;
        }
        if (raw.level == 1 && rssi_reads_ < frame_rssi_reads) {
            frame_rssi_ = std::max(frame_rssi_, rssi_dbm());
            ++rssi_reads_;
        }
        const std::optional<Edge> clean = filter_.edge(raw);
        return clean && fed(*clean);
    }

    bool fed(const Edge &clean)
    {
        on_clean_edge(clean);
        return splitter_.edge(clean);
    }

    bool on_quiet(uint64_t now)
    {
        const std::optional<Edge> clean = filter_.quiet(now);
        if (clean && fed(*clean)) {
            return true;
        }
        // An edge still held came before now: the frame is open to it.
        const std::optional<uint64_t> held = filter_.deadline();
        if (splitter_.quiet(held ? std::min(now, *held - min_pulse_ns()) : now)) {
            return true;
        }
        keep_noise(now);
        return false;
    }

    // No noise read for long, and DIO2 chatters (most edges glitches) or
    // holds high longer than any remote's pulse: the noise is over the floor.
    bool starved(uint64_t now) const
    {
        if (now - last_noise_ns_ < starved_ns) {
            return false;
        }
        const bool chatter = raw_since_noise_ > chatter_ratio * clean_since_noise_ + chatter_least;
        // Chatter is read between clean pulses, never in one: a remote
        // heard through the chatter is not the noise.
        const bool clean_gap = filter_.level() == 0 && !filter_.deadline() && now - last_clean_ns_ >= settle_ns;
        return (chatter && clean_gap) || (filter_.level() == 1 && now - last_clean_ns_ >= starved_ns);
    }

    // A noise read counts once no pulse came within settle_ns of it: a read
    // just as a pulse began is the pulse's.
    void keep_noise(uint64_t now)
    {
        if (pending_noise_ && now >= pending_noise_->second + settle_ns + min_pulse_ns()) {
            add_noise(pending_noise_->first);
            pending_noise_.reset();
        }
        // DIO2 high or chattering for long: no gap to read the noise in, the
        // floor is under it (or a carrier that is no remote's holds on).
        const bool starved = this->starved(now);
        if ((!idle(now) && !starved) || now < next_noise_ns_) {
            return;
        }
        next_noise_ns_ = now + noise_read_ms * ms_ns;
        // At a moment of the listener's own choosing, not an edge's: a
        // wake-up at an edge would read the noise at its peaks.
        source_->pause(noise_read_pause_us);
        if (starved && filter_.level() == 1) {
            add_noise(burst_rssi_dbm());
        } else {
            pending_noise_.emplace(starved ? burst_rssi_dbm() : rssi_dbm(), monotonic_ns());
        }
    }

    // Noise over the floor, read at any moment, swings by several dB from
    // one read to the next: the median of a few reads close together.
    double burst_rssi_dbm()
    {
        std::array<double, burst_reads> reads{};
        for (double &read : reads) {
            read = rssi_dbm();
            source_->pause(noise_read_pause_us);
        }
        std::nth_element(reads.begin(), reads.begin() + burst_reads / 2, reads.end());
        return reads[burst_reads / 2];
    }

    // Reads over the threshold itself, one after another, in gaps: the
    // noise rose past the floor, and DIO2 chatters. The floor follows at
    // once instead of by the median.
    void add_noise(double rssi)
    {
        last_noise_ns_ = monotonic_ns();
        raw_since_noise_ = 0;
        clean_since_noise_ = 0;
        noise_.add(rssi);
        const bool over = rssi >= written_floor_dbm_;
        if (over) {
            high_[high_reads_++] = rssi;
        } else {
            high_reads_ = 0;
        }
        const bool jumped = high_reads_ >= noise_jump_reads;
        if (jumped) {
            std::nth_element(high_.begin(), high_.begin() + noise_jump_reads / 2, high_.end());
            noise_.restart(high_[noise_jump_reads / 2]);
            high_reads_ = 0;
        }
        if (jumped || std::fabs(floor_dbm() - written_floor_dbm_) >= floor_rewrite_db) {
            write_floor();
        }
        // What the open frame holds came through a floor under the noise,
        // unless its carrier stands over the noise as it is now.
        if (jumped && !(splitter_.in_frame() && carrier_over_noise(frame_rssi_))) {
            const int level = source_->level_now();
            filter_.start(level, min_pulse_ns());
            splitter_.start(level);
        }
    }

    void on_clean_edge(const Edge &clean)
    {
        ++clean_since_noise_;
        last_clean_ns_ = clean.at_ns;
        if (clean.level == 1 && pending_noise_ && clean.at_ns < pending_noise_->second + settle_ns) {
            pending_noise_.reset();
        }
    }

    bool carrier_over_noise(double rssi) const { return rssi >= noise_.dbm() + carrier_margin_db; }

    // The finished frame, if a carrier was there.
    bool take_frame(std::string &json, std::string &pulses)
    {
        const double rssi = frame_rssi_;
        frame_rssi_ = -std::numeric_limits<double>::infinity();
        rssi_reads_ = 0;
        if (!carrier_over_noise(rssi)) {
            return false;
        }
        const Frame &frame = splitter_.finished();
        json = frame_json(frame, anchor_, rssi);
        pulses = frame_pulses(frame);
        return true;
    }

    ListenOptions options_;
    bool prepared_ = false;
    std::unique_ptr<EdgeSource> source_;
    std::string note_;
    GlitchFilter filter_;
    Splitter splitter_{std::nullopt};
    NoiseFloor noise_;
    double written_floor_dbm_ = 0;  // the floor itself, as RegOokFix holds it
    TimeAnchor anchor_;
    double frame_rssi_ = 0;
    unsigned rssi_reads_ = 0;
    uint64_t next_noise_ns_ = 0;
    uint64_t listening_since_ns_ = 0;
    uint64_t raw_edges_ = 0;
    uint64_t last_fall_ns_ = 0;
    std::optional<std::pair<double, uint64_t>> pending_noise_;
    unsigned high_reads_ = 0;
    uint64_t last_noise_ns_ = 0;
    uint64_t last_clean_ns_ = 0;
    uint64_t raw_since_noise_ = 0;
    uint64_t clean_since_noise_ = 0;
    std::array<double, noise_jump_reads> high_{};  // the reads over the floor, one after another
};

Listener::Listener() : core_(std::make_unique<ListenerCore>()) {}
Listener::~Listener() = default;
bool Listener::prepare(const ListenOptions &options, std::string &problem) { return core_->prepare(options, problem); }
bool Listener::start(const ListenOptions &options, std::string &problem) { return core_->start(options, problem); }
int Listener::next_frame(int wait_ms, std::string &json, std::string &pulses, std::string &problem)
{
    return core_->next_frame(wait_ms, json, pulses, problem);
}
void Listener::pause() { core_->pause(); }
void Listener::resume() { core_->resume(); }
void Listener::stop() { core_->stop(); }
const std::string &Listener::note() const { return core_->note(); }
uint64_t Listener::raw_edges() const { return core_->raw_edges(); }
