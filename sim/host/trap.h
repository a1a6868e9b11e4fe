// Trap pages: where the library's GPIO block really is. Each architecture's
// trap plays the accesses into them against the GPIO model.
#ifndef SIMBOARD_HOST_TRAP_H
#define SIMBOARD_HOST_TRAP_H

#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace simboard {

void *trap_page_create();  // a PROT_NONE page, or nullptr
void *trap_region_create(size_t length);  // PROT_NONE pages covering length, or nullptr
void trap_page_destroy(void *page);       // a page or region, by its start
bool trap_page_owned(const void *page);
size_t trap_page_size();
void *trap_page_containing(uintptr_t address);  // the start of the trap page or region holding it, or nullptr
void trap_install_handlers();  // once; the architecture's own trap
// Every signal but those an instruction raises itself.
void trap_block_host_signals(sigset_t *mask);
// Ends the run with one line when a second live thread reaches the block.
void trap_check_thread();
constexpr int exit_two_threads = 3;
// Installs handler for signal (SA_SIGINFO), keeping the earlier action.
void trap_catch(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction *previous);
// For the ARM traps, which decode the instruction themselves. The trap
// page of a SIGSEGV, or nullptr for a fault that is not ours: then the
// previous action is back in place, so that the instruction runs again
// and the process meets the fault as it would have.
void *trap_page_of_fault(const siginfo_t *info, const struct sigaction &previous);
// The offset in page of the word a decoded access reaches. An access that
// is not playable, or not a whole word of that page, names the instruction
// word and the pc on stderr and aborts the process.
uint32_t trap_word_offset(void *page, bool playable, uintptr_t address, uint32_t word, uintptr_t pc);

}  // namespace simboard

#endif
