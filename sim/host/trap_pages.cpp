// The board's trap pages: where the library's GPIO block really is (one
// page for the BCM283x block, a region of pages for the RP1 window). Each
// architecture's trap (trap_x86_64.cpp, trap_arm.cpp, trap_arm64.cpp) plays
// the accesses.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "host/trap.h"

namespace {

struct sigaction previous_segv;
bool handlers_installed;

struct Region {
    void *start;
    size_t length;  // whole pages
};

// Never destroyed: a trap may be taken after static destructors have run.
std::vector<Region> &pages()
{
    static std::vector<Region> *list = new std::vector<Region>;
    return *list;
}

}  // namespace

namespace simboard {

size_t trap_page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

void *trap_page_containing(uintptr_t address)
{
    for (const Region &region : pages()) {
        const auto start = reinterpret_cast<uintptr_t>(region.start);
        if (address >= start && address - start < region.length) {
            return region.start;
        }
    }
    return nullptr;
}

void *trap_page_create() { return trap_region_create(trap_page_size()); }

void *trap_region_create(size_t length)
{
    const size_t page = trap_page_size();
    const size_t whole = (length + page - 1) / page * page;
    void *start = mmap(nullptr, whole, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) {
        return nullptr;
    }
    trap_install_handlers();
    pages().push_back(Region{start, whole});
    return start;
}

void trap_page_destroy(void *page)
{
    std::vector<Region> &list = pages();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].start == page) {
            const size_t length = list[i].length;
            // Forgotten first, so that the interposed munmap passes it on.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            (void)munmap(page, length);
            return;
        }
    }
}

void trap_block_host_signals(sigset_t *mask)
{
    sigfillset(mask);
    // Raised by the instruction itself: blocked, the kernel would kill.
    for (const int synchronous : {SIGSEGV, SIGTRAP, SIGBUS, SIGILL, SIGFPE}) {
        sigdelset(mask, synchronous);
    }
}

namespace {

// The calling thread's id, asked of the kernel once a thread (and again in
// a forked child): not a system call at every access.
__thread long known_tid __attribute__((tls_model("initial-exec")));

void forget_tid() { known_tid = 0; }

long current_tid()
{
    if (known_tid == 0) {
        known_tid = syscall(SYS_gettid);
    }
    return known_tid;
}

}  // namespace

void trap_check_thread()
{
    // The first thread to touch the block owns it for as long as it lives.
    static std::atomic<long> owner{0};
    const long self = current_tid();
    long expected = 0;
    if (owner.compare_exchange_strong(expected, self) || expected == self) {
        return;
    }
    if (syscall(SYS_tgkill, getpid(), expected, 0) != 0) {
        owner.compare_exchange_strong(expected, self);  // it has ended, or this is a forked child
        return;
    }
    // Both threads may find out at once: one line, from the first.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;) {
            pause();  // until the first one's _exit ends the process
        }
    }
    char message[160];
    const int length = snprintf(message, sizeof message,
                                "simboard: threads %ld and %ld both use the GPIO block; the driver "
                                "is single-threaded: the run ends here\n",
                                expected, self);
    (void)!write(2, message, static_cast<size_t>(length));
    _exit(exit_two_threads);
}

void trap_catch(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction *previous)
{
    struct sigaction action {};
    // No host signal handler runs in the middle of a played access.
    trap_block_host_signals(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = handler;
    (void)sigaction(signal, &action, previous);
}

bool trap_page_owned(const void *page)
{
    return trap_page_containing(reinterpret_cast<uintptr_t>(page)) != nullptr;
}

namespace {

// A fault that is not in a trap page puts the previous action back and
// returns, so that the instruction runs again and the process meets the
// fault as it would have.
void on_segv(int, siginfo_t *info, void *context)
{
    void *page = trap_page_containing(reinterpret_cast<uintptr_t>(info->si_addr));
    if (page == nullptr) {
        (void)sigaction(SIGSEGV, &previous_segv, nullptr);
        return;
    }
    trap_check_thread();
    trap_play(page, static_cast<ucontext_t *>(context)->uc_mcontext);
}

}  // namespace

void trap_install_handlers()
{
    if (handlers_installed) {
        return;
    }
    trap_catch(SIGSEGV, on_segv, &previous_segv);
    (void)pthread_atfork(nullptr, nullptr, forget_tid);
    handlers_installed = true;
}

namespace {

bool word_of(void *page, bool playable, uintptr_t address)
{
    return playable && trap_page_containing(address) == page && (address & 3) == 0;
}

[[noreturn]] void refuse(const char *instruction, uintptr_t pc)
{
    char message[128];
    const int n = snprintf(message, sizeof message, "simboard: cannot emulate instruction 0x%s at pc 0x%0*llx\n",
                           instruction, static_cast<int>(2 * sizeof pc), static_cast<unsigned long long>(pc));
    if (n > 0) {
        (void)!write(2, message, static_cast<size_t>(n) < sizeof message ? static_cast<size_t>(n) : sizeof message - 1);
    }
    abort();
}

}  // namespace

uint32_t trap_word_offset(void *page, bool playable, uintptr_t address, uint32_t word, uintptr_t pc)
{
    if (!word_of(page, playable, address)) {
        char hex[9];
        (void)snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(word));
        refuse(hex, pc);
    }
    return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(page));
}

uint32_t trap_word_offset(void *page, bool playable, uintptr_t address, const uint8_t *bytes, size_t count,
                          uintptr_t pc)
{
    if (!word_of(page, playable, address)) {
        char hex[2 * 15 + 1] = "";
        for (size_t i = 0; i < count && i < 15; ++i) {
            (void)snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
        }
        refuse(hex, pc);
    }
    return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(page));
}

}  // namespace simboard
