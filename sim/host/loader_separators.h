/* The characters that end a path in LD_PRELOAD (ld.so splits the list at
 * spaces and colons): a path holding one cannot be preloaded by name. */
#ifndef HOST_LOADER_SEPARATORS_H
#define HOST_LOADER_SEPARATORS_H

#define SIMBOARD_LOADER_SEPARATORS " :\t\n"

#endif
