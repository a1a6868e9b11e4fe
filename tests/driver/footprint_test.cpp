// What the driver asks of the C library: no call at all per SPI byte with
// zero waits, and no heap allocation from the library's own code over the
// typical request. Counts, not times.
#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "child.h"
#include "libc_calls.h"
#include "radio_driver.h"
#include "simboard.h"

// ---- heap: every allocation, and those whose caller is the library

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
}

namespace {

struct CodeRange {
    uintptr_t first = 0;
    uintptr_t last = 0;  // past the end
};
CodeRange library_code;
size_t library_allocations;

bool from_library(const void *caller)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(caller);
    return at >= library_code.first && at < library_code.last;
}

void count(const void *caller)
{
    if (from_library(caller)) {
        ++library_allocations;
    }
}

// The executable segment of the loaded object that holds `inside`.
CodeRange code_of(const void *inside)
{
    struct Search {
        uintptr_t address;
        CodeRange found;
    } search{reinterpret_cast<uintptr_t>(inside), {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                const uintptr_t first = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 && s->address >= first &&
                    s->address < first + segment.p_memsz) {
                    s->found = {first, first + segment.p_memsz};
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

}  // namespace

extern "C" {
void *malloc(size_t size)
{
    count(__builtin_return_address(0));
    return __libc_malloc(size);
}
void *calloc(size_t count_, size_t size)
{
    count(__builtin_return_address(0));
    return __libc_calloc(count_, size);
}
void *realloc(void *block, size_t size)
{
    count(__builtin_return_address(0));
    return __libc_realloc(block, size);
}
}

namespace {

// ---- C library calls per byte

class Footprint : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = radioConfig;
        simboard_reset();
    }
    void TearDown() override { radioConfig = saved_; }

private:
    spi_config saved_{};
};

// On plain memory for the block, so that the board itself calls nothing.
uint64_t calls_while(const spi_config &bus, void (*run)())
{
    simboard_set_untrapped_block(1);
    spi_init(&bus);
    const uint64_t before = libc_calls::total();
    run();
    return libc_calls::total() - before;
}

uint8_t frame[255];

TEST_F(Footprint, NoCallPerByteWithZeroWaits)
{
    const spi_config zero_waits = radioConfig;
    ASSERT_EQ(zero_waits.lead_us | zero_waits.sample_us | zero_waits.clock_us, 0u);
    EXPECT_EQ(calls_while(zero_waits, [] {
        for (int i = 0; i < 1000; ++i) {
            (void)spi_byte(static_cast<uint8_t>(i));
        }
    }), 0u);
    EXPECT_EQ(calls_while(zero_waits, [] { spi_frame(frame, frame, sizeof frame); }), 0u);
    EXPECT_EQ(calls_while(zero_waits, [] {
        spi_select();
        (void)spi_byte(0x81);
        (void)spi_byte(0x04);
        spi_deselect();
    }), 0u);
}

// The counter sees the library's calls: a wait of 1 us reads the clock
// at least twice, each of the four waits of a bit.
TEST_F(Footprint, EveryWaitReadsTheClock)
{
    spi_config waits = radioConfig;
    waits.lead_us = waits.sample_us = waits.clock_us = 1;
    const uint64_t before = libc_calls::of("clock_gettime");
    EXPECT_GE(calls_while(waits, [] { (void)spi_byte(0xA5); }), 8u * 4u * 2u);
    EXPECT_GE(libc_calls::of("clock_gettime") - before, 8u * 4u * 2u);
}

// The typical request on the board: the library's own code allocates
// nothing (the C library may, for the streams it opens on the library's
// behalf; those are the C library's).
TEST_F(Footprint, NoHeapAllocationFromTheLibraryOnTheTypicalRequest)
{
    library_code = code_of(reinterpret_cast<const void *>(&radio_init));
    ASSERT_NE(library_code.first, 0u);
    ASSERT_FALSE(from_library(reinterpret_cast<const void *>(&code_of)));
    simboard_rfm69_wiring wiring{};
    simboard_rfm69_default_wiring(&wiring);
    ASSERT_EQ(simboard_rfm69_attach(&wiring), 0);
    const uint8_t payload[] = {0xA5, 0x01, 0xFF, 0x00};
    library_allocations = 0;
    (void)capture_stdout([&payload] {
        radio_init();
        radio_transmitter(MODULATION_OOK);
        radio_transmit(payload, sizeof payload, 8);
        radio_standby();
    });
    EXPECT_EQ(simboard_rfm69_air_count(), 32u) << "the request went through";
    EXPECT_EQ(library_allocations, 0u);
}

// The counter would see one: an allocation made from the library's range
// counts (here the test's own code stands in for it).
TEST_F(Footprint, AnAllocationFromTheWatchedCodeCounts)
{
    library_code = code_of(reinterpret_cast<const void *>(&code_of));
    library_allocations = 0;
    void *volatile block = malloc(16);
    free(block);
    EXPECT_EQ(library_allocations, 1u);
    library_code = {};
}

}  // namespace
