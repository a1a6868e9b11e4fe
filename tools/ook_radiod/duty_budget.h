// The air time each band may take in an hour (its duty-cycle limit), and
// what went on air in the last hour, per band.
#ifndef DUTY_BUDGET_H
#define DUTY_BUDGET_H

#include <deque>
#include <string>
#include <vector>

struct Band {
    double low_mhz;
    double high_mhz;
    double duty;  // the share of an hour, 0.001 for 0.1 %
};

class DutyBudget {
   public:
    // The band that holds the carrier, or nullptr: outside the bands of
    // the table only each send's own bound applies.
    static const Band *band_of(double carrier_mhz);
    static std::string name(const Band &band);

    // Empty when air_s more fits the band's hour at now_s (a monotonic
    // clock's seconds), else the refusal with its figures.
    std::string refusal(const Band &band, double air_s, double now_s);
    void spend(const Band &band, double air_s, double now_s);
    double used(const Band &band, double now_s);

    // Every band of the table with its limit and use: a JSON array.
    std::string status_json(double now_s);

    // The last hour's air as text, one line a send: its band, its end in
    // wall-clock seconds (wall_s is now on that clock) and its air time,
    // so that a service started later (a new monotonic clock, or another
    // boot) counts it.
    std::string saved_text(double now_s, double wall_s);
    // Adds what saved_text wrote; an end later than wall_s (the clock was
    // set back) counts as now. false with the line at fault.
    bool restore(const std::string &text, double now_s, double wall_s, std::string &problem);

   private:
    struct Spent {
        const Band *band;
        double end_s;
        double air_s;
    };
    void forget_before(double now_s);
    const Band *band_named(const std::string &text);
    std::deque<Spent> spent_;
};

#endif
