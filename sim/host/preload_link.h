// The board's path for the processes a run starts. simboard-run preloads
// the board through a descriptor (/proc/self/fd/N) when its own path holds
// a space or a colon, which ld.so takes as separators; a host may close
// every descriptor before it starts a program (a bridge starting its
// service, Python's subprocess), which would then run without the board.
// Such a run hands its children a link to the board at a path ld.so takes.
#ifndef HOST_PRELOAD_LINK_H
#define HOST_PRELOAD_LINK_H

namespace simboard {

// Before the host runs: LD_PRELOAD names the link instead of the descriptor.
void preload_link_make();
// At the end of the run that made it: the link and its folder.
void preload_link_remove();

}  // namespace simboard

#endif
