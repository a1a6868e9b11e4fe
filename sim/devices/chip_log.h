// The chip's logs: each entry is told to the chip's listeners as it
// happens, and kept as well when the board keeps its logs.
#ifndef SIMBOARD_DEVICES_CHIP_LOG_H
#define SIMBOARD_DEVICES_CHIP_LOG_H

#include <cstddef>
#include <vector>

#include "devices/events.h"
#include "soc/events.h"

namespace simboard {

template <typename Entry>
void log_event(std::vector<Entry> &log, const Entry &entry, void (ChipListener::*tell)(const Entry &))
{
    chip_listeners().each([&](ChipListener &listener) { (listener.*tell)(entry); });
    if (logs_kept()) {
        log.push_back(entry);
    }
}

// The entry at index into *out: 0, or -1 when there is none.
template <typename Entry>
int copy_entry(const std::vector<Entry> &log, size_t index, Entry *out)
{
    if (out == nullptr || index >= log.size()) {
        return -1;
    }
    *out = log[index];
    return 0;
}

}  // namespace simboard

#endif
