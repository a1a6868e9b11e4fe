/*
 * Looks up the C library's functions behind the interposed ones and blocks host signals for the
 * life of a guard object.
 */
#include "host/libc.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/trap.h"

namespace simboard {

LibcCalls libc_calls{};  // constant-initialized: usable before any constructor

void *libc_symbol(const char *name)
{
    // RTLD_NEXT searches only the objects after this one; a plain lookup could return the board's
    // own function, which would then call itself.
    void *found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        static const char message[] = "simboard: cannot find the C library's ";
        (void)!write(2, message, sizeof message - 1);
        (void)!write(2, name, strlen(name));
        (void)!write(2, "\n", 1);
        abort();
    }
    return found;
}

HostSignalsHeld::HostSignalsHeld()
{
    sigset_t all;
    trap_block_host_signals(&all);
    (void)pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

// Restoring the saved mask, not unblocking, keeps signals held when an inner guard ends inside an
// outer one.
HostSignalsHeld::~HostSignalsHeld() { (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace simboard
