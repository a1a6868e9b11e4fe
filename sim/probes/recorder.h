// The pin recorder (its API is in simboard/board.h).
#ifndef SIMBOARD_PROBES_RECORDER_H
#define SIMBOARD_PROBES_RECORDER_H

namespace simboard {

void recorder_reset();  // stopped, logs empty

}  // namespace simboard

#endif
