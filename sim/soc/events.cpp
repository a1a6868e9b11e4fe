/*
 * Adds and removes pin listeners through the list soc_listeners() returns, and holds the
 * board-wide log switch, on until keep_logs(false).
 */
#include "soc/events.h"

namespace simboard {
namespace {

bool logs_are_kept = true;

}  // namespace

Subscribers<PinListener> &soc_listeners() { return made_subscribers<PinListener>(); }

void gpio_listen(PinListener *listener) { soc_listeners().add(listener); }

void gpio_unlisten(PinListener *listener) { soc_listeners().remove(listener); }

bool logs_kept() { return logs_are_kept; }

void keep_logs(bool keep) { logs_are_kept = keep; }

}  // namespace simboard
