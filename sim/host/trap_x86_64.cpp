// Trap pages on x86-64: every load or store into a page of the GPIO block
// raises SIGSEGV; the handler lets exactly that one instruction run against
// the model's value of the register (trap flag, then SIGTRAP) and hands a
// stored word to the model afterwards.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>


#include "host/trap.h"
#include "soc/gpio_model.h"

#if !defined(__x86_64__)
#error "trap_x86_64.cpp is the x86-64 trap; build trap_arm.cpp on ARM"
#endif

namespace {

constexpr greg_t trap_flag = 0x100;
constexpr greg_t page_fault_write = 0x2;



// The instruction being stepped, between its SIGSEGV and its SIGTRAP.
struct Pending {
    bool active;
    bool write;
    void *page;       // the start of the block
    void *frame;      // the one page of it made accessible for the step
    uint32_t offset;  // of the word, from the start of the block
    sigset_t host_mask;  // the host's signal mask, given back after the step
};
Pending pending;

struct sigaction previous_segv;
struct sigaction previous_trap;
bool handlers_installed;

volatile uint32_t *word_at(void *page, uint32_t offset)
{
    return reinterpret_cast<volatile uint32_t *>(static_cast<unsigned char *>(page) + offset);
}

// Not ours: put back what was there before and return, so that the
// instruction runs again and the process meets the fault as it would have.
void pass_on(int signal, const struct sigaction &previous)
{
    (void)sigaction(signal, &previous, nullptr);
}

void on_segv(int, siginfo_t *info, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    void *page = simboard::trap_page_containing(reinterpret_cast<uintptr_t>(info->si_addr));
    if (page != nullptr) {
        simboard::trap_check_thread();
    }
    if (page == nullptr || pending.active) {
        pass_on(SIGSEGV, previous_segv);
        return;
    }
    const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr) -
                                              reinterpret_cast<uintptr_t>(page)) &
                        ~3u;
    const bool write = (uc->uc_mcontext.gregs[REG_ERR] & page_fault_write) != 0;
    void *frame = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(info->si_addr) &
                                           ~(static_cast<uintptr_t>(simboard::trap_page_size()) - 1));
    if (mprotect(frame, simboard::trap_page_size(), PROT_READ | PROT_WRITE) != 0) {
        pass_on(SIGSEGV, previous_segv);
        return;
    }
    // A load sees the register; a store (a read-modify-write instruction
    // among them) starts from what a load would see, without its effects.
    *word_at(page, offset) = write ? simboard::gpio_bus_peek(offset) : simboard::gpio_bus_load(offset);
    pending = Pending{true, write, page, frame, offset, uc->uc_sigmask};
    // The stepped instruction runs with the host's signals held, so that
    // no handler of the host meets the block unprotected.
    simboard::trap_block_host_signals(&uc->uc_sigmask);
    uc->uc_mcontext.gregs[REG_EFL] |= trap_flag;
}

void on_trap(int, siginfo_t *, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    if (!pending.active) {
        pass_on(SIGTRAP, previous_trap);
        (void)raise(SIGTRAP);  // delivered as the handler returns
        return;
    }
    uc->uc_mcontext.gregs[REG_EFL] &= ~trap_flag;
    const Pending step = pending;
    pending.active = false;
    uc->uc_sigmask = step.host_mask;
    const uint32_t value = *word_at(step.page, step.offset);
    (void)mprotect(step.frame, simboard::trap_page_size(), PROT_NONE);
    if (step.write) {
        simboard::gpio_bus_store(step.offset, value);
    }
}

}  // namespace

void simboard::trap_install_handlers()
{
    if (handlers_installed) {
        return;
    }
    simboard::trap_catch(SIGSEGV, on_segv, &previous_segv);
    simboard::trap_catch(SIGTRAP, on_trap, &previous_trap);
    handlers_installed = true;
}
