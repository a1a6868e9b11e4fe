// The C library's own calls beneath the interposed ones, resolved on first
// use, and the guard that keeps a host signal out of the board's
// bookkeeping.
//
// Include this header first: the interposed calls must see the C library's
// plain declarations. With 64-bit file offsets on a 32-bit system the
// headers would rename open to open64 and mmap to mmap64, and with
// fortification they would define open inline.
#ifndef SIMBOARD_HOST_LIBC_H
#define SIMBOARD_HOST_LIBC_H

#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

struct pollfd;

#if defined(__USE_FILE_OFFSET64) || defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
#error "host/libc.h must come before every other header, without _FILE_OFFSET_BITS=64 and _FORTIFY_SOURCE"
#endif

namespace simboard {

using open_fn = int (*)(const char *, int, ...);
using open_2_fn = int (*)(const char *, int);
using fopen_fn = FILE *(*)(const char *, const char *);
using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, off64_t);
using munmap_fn = int (*)(void *, size_t);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using clock_gettime_fn = int (*)(clockid_t, struct timespec *);
using nanosleep_fn = int (*)(const struct timespec *, struct timespec *);
using read_fn = ssize_t (*)(int, void *, size_t);
using ppoll_fn = int (*)(struct pollfd *, unsigned long, const struct timespec *, const sigset_t *);
using poll_fn = int (*)(struct pollfd *, unsigned long, int);

// The real calls, each null until first used.
struct LibcCalls {
    open_fn open, open64;
    open_2_fn open_2, open64_2;
    fopen_fn fopen, fopen64;
    mmap_fn mmap;
    mmap64_fn mmap64;
    munmap_fn munmap;
    close_fn close;
    ioctl_fn ioctl;
    clock_gettime_fn clock_gettime;
    nanosleep_fn nanosleep;
    read_fn read;
    ppoll_fn ppoll;
    poll_fn poll;
};
extern LibcCalls libc_calls;

// The next definition of name after the board's; a missing one ends the
// process with one line on standard error.
void *libc_symbol(const char *name);

template <typename Fn>
Fn libc(Fn &slot, const char *name)
{
    if (slot == nullptr) {
        slot = reinterpret_cast<Fn>(libc_symbol(name));
    }
    return slot;
}

// The board's own bookkeeping is not cut by a host signal: a handler that
// ends the run (the preloaded board's) reads it.
class HostSignalsHeld {
public:
    HostSignalsHeld();
    ~HostSignalsHeld();
    HostSignalsHeld(const HostSignalsHeld &) = delete;
    HostSignalsHeld &operator=(const HostSignalsHeld &) = delete;

private:
    sigset_t saved_;
};

}  // namespace simboard

#endif
