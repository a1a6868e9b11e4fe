// The noise floor, measured with RegRssiValue while nothing is heard: the
// latest reads, their mean less the highest fifth (a stray pulse does not
// move it, slow changes of the house's noise do) and where most reach.
#ifndef OOK_RECEIVE_NOISE_FLOOR_H
#define OOK_RECEIVE_NOISE_FLOOR_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "listen_settings.h"

class NoiseFloor {
public:
    void add(double rssi_dbm)
    {
        reads_[next_] = rssi_dbm;
        next_ = (next_ + 1) % reads_.size();
        count_ = std::min(count_ + 1, reads_.size());
    }

    // Every read forgotten but this level: the noise rose at once.
    void restart(double rssi_dbm)
    {
        reads_.fill(rssi_dbm);
        count_ = reads_.size();
    }

    bool measured() const { return count_ > 0; }

    // The mean power of the reads less the highest fifth: a stray pulse
    // does not move it, and noise that reads at two levels (quiet, and
    // steps of a converter's last bit) sits between them, not at either.
    double dbm() const
    {
        const std::array<double, noise_reads> sorted = sorted_reads();
        const size_t kept = count_ - count_ / 5;
        double mw = 0;
        for (size_t i = 0; i < kept; ++i) {
            mw += std::pow(10.0, sorted[i] / 10);
        }
        return 10 * std::log10(mw / static_cast<double>(kept));
    }

    // The read that four in five reads lie at or under.
    double reach_dbm() const { return sorted_reads()[count_ * 4 / 5]; }

private:
    std::array<double, noise_reads> sorted_reads() const
    {
        std::array<double, noise_reads> sorted = reads_;
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count_));
        return sorted;
    }

    std::array<double, noise_reads> reads_{};
    size_t next_ = 0;
    size_t count_ = 0;
};

#endif
