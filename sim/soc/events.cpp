#include "soc/events.h"

namespace {

class Ignoring final : public simboard::EventSink {};

Ignoring ignoring;  // trivially destructible: usable at any time
simboard::EventSink *sink = &ignoring;
bool keep_logs = true;

}  // namespace

namespace simboard {

EventSink &events() { return *sink; }

void set_event_sink(EventSink *given) { sink = given != nullptr ? given : &ignoring; }

bool logs_kept() { return keep_logs; }

}  // namespace simboard

extern "C" void simboard_keep_logs(int keep) { keep_logs = keep != 0; }
