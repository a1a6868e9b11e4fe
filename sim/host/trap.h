// Trap pages: where the library's GPIO block really is. Each architecture's
// trap plays the accesses into them against the GPIO model.
#ifndef SIMBOARD_HOST_TRAP_H
#define SIMBOARD_HOST_TRAP_H

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace simboard {

void *trap_page_create();  // a PROT_NONE page, or nullptr
void *trap_region_create(size_t length);  // PROT_NONE pages covering length, or nullptr
void trap_page_destroy(void *page);       // a page or region, by its start
bool trap_page_owned(const void *page);
size_t trap_page_size();
void *trap_page_containing(uintptr_t address);  // the start of the trap page or region holding it, or nullptr
// Once: the SIGSEGV handler, keeping the earlier action for the faults
// that are not the trap pages'.
void trap_install_handlers();
// The architecture's own trap (trap_x86_64.cpp, trap_arm.cpp,
// trap_arm64.cpp), for a fault in page: decodes the access at the pc,
// plays it against the model, writes the registers it changes and moves
// the pc past it.
void trap_play(void *page, mcontext_t &mc);
// Every signal but those an instruction raises itself.
void trap_block_host_signals(sigset_t *mask);
// Ends the run with one line when a second live thread reaches the block.
void trap_check_thread();
constexpr int exit_two_threads = 3;
// Installs handler for signal (SA_SIGINFO), keeping the earlier action.
void trap_catch(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction *previous);
// The offset in page of the word a decoded access reaches. An access that
// is not playable, or not a whole word of that page, names the instruction
// (its word, or its bytes as far as they were read) and the pc on stderr
// and aborts the process.
uint32_t trap_word_offset(void *page, bool playable, uintptr_t address, uint32_t word, uintptr_t pc);
uint32_t trap_word_offset(void *page, bool playable, uintptr_t address, const uint8_t *bytes, size_t count,
                          uintptr_t pc);

// One word load or store decoded by an ARM trap.
template <typename Address>
struct ArmAccess {
    bool valid = false;
    bool load = false;
    unsigned rt = 0;
    unsigned rn = 0;
    Address address = 0;   // the word accessed
    bool writeback = false;
    Address new_base = 0;  // the base register after the instruction, when writeback
};

}  // namespace simboard

#endif
