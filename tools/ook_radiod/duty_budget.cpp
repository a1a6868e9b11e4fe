#include "duty_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double hour_s = 3600;
constexpr char saved_header[] = "# rfm69-ook air time of the last hour: band (MHz), end (s since 1970), s on air\n";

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

// "LOW-HIGH", the band's name without its unit.
const Band *DutyBudget::band_named(const std::string &text)
{
    for (const Band &band : bands) {
        char own[32];
        snprintf(own, sizeof own, "%.3f-%.3f", band.low_mhz, band.high_mhz);
        if (text == own) {
            return &band;
        }
    }
    return nullptr;
}

std::string DutyBudget::saved_text(double now_s, double wall_s)
{
    forget_before(now_s);
    std::string text = saved_header;
    for (const Spent &spent : spent_) {
        char line[96];
        snprintf(line, sizeof line, "%.3f-%.3f %.3f %.6f\n", spent.band->low_mhz, spent.band->high_mhz,
                 wall_s - (now_s - spent.end_s), spent.air_s);
        text += line;
    }
    return text;
}

bool DutyBudget::restore(const std::string &text, double now_s, double wall_s, std::string &problem)
{
    size_t number = 0;
    for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
        ++number;
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            problem = "line " + std::to_string(number) + " is cut short";
            return false;
        }
        const std::string line = text.substr(start, end - start);
        if (line[0] == '#') {
            continue;
        }
        char name[32];
        double end_wall_s = 0, air_s = 0;
        int used = 0;
        const Band *band = nullptr;
        if (sscanf(line.c_str(), "%31s %lf %lf%n", name, &end_wall_s, &air_s, &used) != 3 ||
            static_cast<size_t>(used) != line.size() || (band = band_named(name)) == nullptr ||
            !std::isfinite(end_wall_s) || !std::isfinite(air_s) || air_s < 0 || air_s > hour_s) {
            problem = "line " + std::to_string(number) + " is not a band, an end and seconds on air";
            return false;
        }
        const double age_s = std::max(0.0, wall_s - end_wall_s);
        if (age_s < hour_s) {
            spent_.push_back({band, now_s - age_s, air_s});
        }
    }
    std::stable_sort(spent_.begin(), spent_.end(), [](const Spent &a, const Spent &b) { return a.end_s < b.end_s; });
    return true;
}
