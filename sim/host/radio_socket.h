// The radio service's socket on the board: a run that names none gets a
// folder of its own for it (and for the radio's lock and the service's
// air time), which every process
// the run starts inherits, so that a service and its clients on one board
// find each other and two runs on one machine never share a lock.
#ifndef HOST_RADIO_SOCKET_H
#define HOST_RADIO_SOCKET_H

namespace simboard {

// Before the host runs: RFM69_OOK_SOCKET, when unset, in a fresh folder.
void radio_socket_choose();
// At the end of the run that chose it: the folder and what is left in it.
void radio_socket_remove();

}  // namespace simboard

#endif
