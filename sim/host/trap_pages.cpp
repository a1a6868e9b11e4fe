// The board's trap pages: where the library's GPIO block really is. Each
// architecture's trap (trap_x86_64.cpp, trap_arm.cpp) plays the accesses.
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "host/trap.h"

namespace {

// Never destroyed: a trap may be taken after static destructors have run.
std::vector<void *> &pages()
{
    static std::vector<void *> *list = new std::vector<void *>;
    return *list;
}

}  // namespace

namespace simboard {

size_t trap_page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

void *trap_page_containing(uintptr_t address)
{
    const size_t size = trap_page_size();
    for (void *page : pages()) {
        const auto start = reinterpret_cast<uintptr_t>(page);
        if (address >= start && address - start < size) {
            return page;
        }
    }
    return nullptr;
}

void *trap_page_create()
{
    void *page = mmap(nullptr, trap_page_size(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return nullptr;
    }
    trap_install_handlers();
    pages().push_back(page);
    return page;
}

void trap_page_destroy(void *page)
{
    std::vector<void *> &list = pages();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == page) {
            // Forgotten first, so that the interposed munmap passes it on.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            (void)munmap(page, trap_page_size());
            return;
        }
    }
}

void trap_catch(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction *previous)
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = handler;
    (void)sigaction(signal, &action, previous);
}

bool trap_page_owned(const void *page)
{
    return trap_page_containing(reinterpret_cast<uintptr_t>(page)) != nullptr;
}

}  // namespace simboard
