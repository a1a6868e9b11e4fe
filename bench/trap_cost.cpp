// What the board costs per trapped access, beside a bare signal round trip
// measured in the same run: a SIGSEGV whose handler plays a load (sets the
// destination register) and moves the pc past it, with nothing else.
//
// The board's figure is the driver reading a transceiver register again
// and again (HRF_readreg: a select, two bytes, a deselect) on the trapped
// block, the RFM69 attached and the recorder following its pins, logs off
// as on the preloaded board: the trap, the model, the SPI port, the chip
// and the recorder, per access. Both run in turns, a batch each, and the
// fastest batch of each counts, so that a shared machine's interruptions
// drop out. Run: scripts/bench, or bench/trap_cost [TURNS].
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "floor.h"
#include "radio_driver.h"
#include "simboard.h"

#if !defined(__x86_64__)
#error "trap_cost.cpp measures the x86-64 trap"
#endif

namespace {

constexpr int reads_per_batch = 16;

// The bare round trip: "movl (%rdi), %eax" (8b 07) into a PROT_NONE page.
void *bare_page;
constexpr greg_t bare_value = 0x1234;

void bare_handler(int, siginfo_t *info, void *context)
{
    if (info->si_addr != bare_page) {
        abort();
    }
    mcontext_t &mc = static_cast<ucontext_t *>(context)->uc_mcontext;
    mc.gregs[REG_RAX] = bare_value;
    mc.gregs[REG_RIP] += 2;
}

uint32_t bare_load(const void *page)
{
    uint32_t value;
    asm volatile(".byte 0x8b, 0x07" : "=a"(value) : "D"(page) : "memory");  // movl (%rdi), %eax
    return value;
}

void bare_setup()
{
    bare_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bare_page == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
}

// The board, set up as the preloaded board runs a host.
void board_setup()
{
    simboard_reset();
    simboard_keep_logs(0);
    simboard_rfm69_wiring wiring{};
    simboard_rfm69_default_wiring(&wiring);
    if (simboard_rfm69_attach(&wiring) != 0) {
        fprintf(stderr, "trap_cost: the transceiver cannot be attached\n");
        exit(1);
    }
    const unsigned pins[] = {wiring.cs, wiring.sclk, wiring.mosi, wiring.miso, wiring.reset, 22, 27};
    if (simboard_record_start(nullptr, pins, nullptr, sizeof pins / sizeof pins[0]) != 0) {
        fprintf(stderr, "trap_cost: the recorder does not start\n");
        exit(1);
    }
    spi_config bus = radioConfig;
    spi_init(&bus);
}

}  // namespace

int main(int argc, char **argv)
{
    const int turns = argc > 1 ? atoi(argv[1]) : 200;
    if (turns <= 0) {
        fprintf(stderr, "usage: trap_cost [TURNS]\n");
        return 2;
    }
    board_setup();
    // The board's handler is in place now; the bare one replaces it for its
    // own batches and gives it back after them.
    struct sigaction bare {};
    bare.sa_sigaction = bare_handler;
    bare.sa_flags = SA_SIGINFO;
    bare_setup();

    uint64_t fastest_board = UINT64_MAX;
    uint64_t fastest_bare = UINT64_MAX;
    size_t accesses_per_batch = 0;
    for (int turn = 0; turn < turns; ++turn) {
        const size_t before = simboard_access_total();
        const uint64_t t0 = bench::raw_ns();
        for (int i = 0; i < reads_per_batch; ++i) {
            (void)HRF_readreg(0x10);
        }
        const uint64_t t1 = bench::raw_ns();
        accesses_per_batch = simboard_access_total() - before;

        struct sigaction board {};
        (void)sigaction(SIGSEGV, &bare, &board);
        const uint64_t t2 = bench::raw_ns();
        for (size_t i = 0; i < accesses_per_batch; ++i) {
            if (bare_load(bare_page) != bare_value) {
                abort();
            }
        }
        const uint64_t t3 = bench::raw_ns();
        (void)sigaction(SIGSEGV, &board, nullptr);
        if (t1 == t0 || t3 == t2) {
            bench::clock_stood_still("trap_cost", "a batch of trapped accesses or bare round trips");
        }
        fastest_board = std::min(fastest_board, t1 - t0);
        fastest_bare = std::min(fastest_bare, t3 - t2);
    }
    const double board_ns = static_cast<double>(fastest_board) / static_cast<double>(accesses_per_batch);
    const double bare_ns = static_cast<double>(fastest_bare) / static_cast<double>(accesses_per_batch);
    printf("board, per trapped access   %8.0f ns  (HRF_readreg on the trapped block, %zu accesses a batch)\n",
           board_ns, accesses_per_batch);
    printf("bare signal round trip      %8.0f ns  (SIGSEGV, the handler plays a load and moves the pc on)\n",
           bare_ns);
    printf("ratio                       %8.2f  (fastest of %d batches each, in turns)\n", board_ns / bare_ns, turns);
    return 0;
}
