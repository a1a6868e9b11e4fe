// The pin recorder (its API is in simboard/board.h).
#ifndef SIMBOARD_PROBES_RECORDER_H
#define SIMBOARD_PROBES_RECORDER_H

#include <cstdint>
#include <string>

namespace simboard {

void recorder_reset();    // stopped, logs empty
void recorder_abandon();  // a forked child lets go of its parent's VCD
void recorder_discard();  // stops, leaving no VCD
// simboard_record_stop with the waveform ending at board_ns, the run's last
// moment: 0, or the errno of a waveform not written.
int recorder_stop_at(uint64_t board_ns);
std::string recorder_vcd_path();  // where the VCD goes: the path given, or PATH.PID
bool recorder_vcd_moved_aside();  // PATH.PID: another run writes the path

}  // namespace simboard

#endif
