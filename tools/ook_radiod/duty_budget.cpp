#include "duty_budget.h"

#include <cstdio>

namespace {

constexpr double hour_s = 3600;

// Non-specific short-range devices (ERC/REC 70-03 Annex 1 and the alarm
// bands of Annex 7), each with its duty-cycle limit over an hour.
const Band bands[] = {
    {433.050, 434.790, 0.10}, {868.000, 868.600, 0.01}, {868.600, 868.700, 0.01},
    {868.700, 869.200, 0.001}, {869.200, 869.250, 0.001}, {869.250, 869.300, 0.001},
    {869.300, 869.400, 0.01}, {869.400, 869.650, 0.10}, {869.650, 869.700, 0.10},
    {869.700, 870.000, 0.01},
};

}  // namespace

const Band *DutyBudget::band_of(double carrier_mhz)
{
    for (const Band &band : bands) {
        if (carrier_mhz >= band.low_mhz && carrier_mhz < band.high_mhz) {
            return &band;
        }
    }
    return nullptr;
}

std::string DutyBudget::name(const Band &band)
{
    char text[64];
    snprintf(text, sizeof text, "%.3f-%.3f MHz", band.low_mhz, band.high_mhz);
    return text;
}

void DutyBudget::forget_before(double now_s)
{
    while (!spent_.empty() && spent_.front().end_s <= now_s - hour_s) {
        spent_.pop_front();
    }
}

double DutyBudget::used(const Band &band, double now_s)
{
    forget_before(now_s);
    double total = 0;
    for (const Spent &spent : spent_) {
        total += spent.band == &band ? spent.air_s : 0;
    }
    return total;
}

std::string DutyBudget::refusal(const Band &band, double air_s, double now_s)
{
    const double limit = band.duty * hour_s;
    const double already = used(band, now_s);
    if (already + air_s <= limit) {
        return "";
    }
    // The earliest moment enough of the hour's use has aged out.
    double freed = limit - already;
    double wait_s = hour_s;
    for (const Spent &spent : spent_) {
        if (spent.band != &band) {
            continue;
        }
        freed += spent.air_s;
        if (freed >= air_s) {
            wait_s = spent.end_s + hour_s - now_s;
            break;
        }
    }
    char text[320];
    if (air_s > limit) {
        snprintf(text, sizeof text,
                 "the %s band allows %g %% of an hour, %.1f s on air: this frame alone needs %.2f s",
                 name(band).c_str(), band.duty * 100, limit, air_s);
    } else {
        snprintf(text, sizeof text,
                 "the %s band allows %g %% of an hour, %.1f s on air: %.2f s went on air in the last hour "
                 "and this frame needs %.2f s; it fits again in %.0f s",
                 name(band).c_str(), band.duty * 100, limit, already, air_s, wait_s);
    }
    return text;
}

void DutyBudget::spend(const Band &band, double air_s, double now_s) { spent_.push_back({&band, now_s, air_s}); }

std::string DutyBudget::status_json(double now_s)
{
    std::string out = "[";
    for (const Band &band : bands) {
        char entry[160];
        snprintf(entry, sizeof entry, "%s{\"band\":\"%s\",\"duty_percent\":%g,\"limit_s\":%.1f,\"used_s\":%.3f}",
                 out.size() > 1 ? "," : "", name(band).c_str(), band.duty * 100, band.duty * hour_s,
                 used(band, now_s));
        out += entry;
    }
    return out + "]";
}
