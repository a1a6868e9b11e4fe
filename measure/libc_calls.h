// Counts the calls a process makes to the C library functions that the
// driver libraries import: each is defined here, counts and forwards to
// the next definition (the simulated board's, or the C library's). Linked
// into a program, it sees the libraries' calls; the program's own calls
// to these functions count too, so measure around library calls only.
#ifndef LIBC_CALLS_H
#define LIBC_CALLS_H

#include <cstddef>
#include <cstdint>

namespace libc_calls {

uint64_t total();                  // calls counted so far, all functions
uint64_t of(const char *function); // calls of one function (0 if not counted)
// The functions counted, for a check that they cover every import.
const char *const *names(size_t *count);

}  // namespace libc_calls

#endif
