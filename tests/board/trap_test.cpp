// The lowest layer of the simulated board: platform files, trap pages,
// GPIO model and clock. Register accesses are made here the way compiled
// code makes them (and with hand-picked instruction forms) and checked
// against the model's access log.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/platform.h"
#include "host/trap.h"
#include "soc/gpio_model.h"
#include "case_name.h"
#include "simboard.h"

extern "C" {
// The C library's fortified headers turn a two-argument open into a call of this entry point, so a
// host built that way never calls open itself. Declaring it here lets the test call it directly,
// whatever options the test is built with.
int __open_2(const char *path, int flags);
}

namespace {

// Byte offsets from the start of the block. The tests index the block as 32-bit words, so the
// index is the offset divided by four: GPSET0 at 0x1C is gpio[7], GPCLR0 at 0x28 is gpio[10],
// GPLEV0 at 0x34 is gpio[13].
constexpr uint32_t gpfsel0 = 0x00, gpfsel1 = 0x04, gpfsel2 = 0x08, gpfsel5 = 0x14;
constexpr uint32_t gpset0 = 0x1C, gpset1 = 0x20, gpclr0 = 0x28, gplev0 = 0x34, gplev1 = 0x38;
constexpr size_t block_length = 4096;

// One expected entry of the access log. The value is the word stored or the word the load
// returned. Because stray comes last and defaults to 0, a row for an ordinary access gives three
// values and a stray one adds a 1.
struct Want {
    uint32_t offset;
    int write;
    uint32_t value;
    int stray = 0;
};

// Compares the whole log, so an access too many fails as surely as a missing one. The count is
// asserted first because the loop indexes by the expected rows. A failed ASSERT leaves this helper
// but not the calling test, which goes on with its later checks.
void expect_log(std::initializer_list<Want> want)
{
    ASSERT_EQ(simboard_access_count(), want.size());
    size_t i = 0;
    for (const Want &w : want) {
        simboard_access a{};
        ASSERT_EQ(simboard_access_at(i, &a), 0);
        EXPECT_EQ(a.offset, w.offset) << "access " << i;
        EXPECT_EQ(a.write, w.write) << "access " << i;
        EXPECT_EQ(a.value, w.value) << "access " << i;
        EXPECT_EQ(a.stray, w.stray) << "access " << i;
        ++i;
    }
}

// Returns the record by value, so a caller's copy does not follow later changes: a test that
// unmaps must call this again to see the unmapped mark. A bad index fails the test and yields a
// zeroed record, as ASSERT cannot be used in a function that returns a value.
simboard_mapping mapping(size_t index)
{
    simboard_mapping m{};
    EXPECT_EQ(simboard_mapping_at(index, &m), 0);
    return m;
}

// The board is one set of state for the whole process, so it is reset before each test and nothing
// is undone afterwards. Pages a test leaves mapped stay mapped; the reset forgets their records,
// not the pages themselves.
class SimBoard : public ::testing::Test {
protected:
    void SetUp() override { simboard_reset(); }

    // The block as the library maps it, through "/dev/gpiomem".
    static volatile uint32_t *map_block()
    {
        // The descriptor is closed as soon as the mapping exists, which must not disturb the
        // mapping. The log is cleared last, so a test's expected rows begin with its own first
        // access. The mapping record is kept: two calls leave two records.
        const int fd = open("/dev/gpiomem", O_RDWR | O_SYNC);
        EXPECT_GE(fd, 0);
        void *p = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        EXPECT_NE(p, MAP_FAILED);
        EXPECT_EQ(close(fd), 0);
        EXPECT_TRUE(simboard::trap_page_owned(p));
        simboard_clear_accesses();
        return static_cast<volatile uint32_t *>(p);
    }

    // Runs hand-picked instruction forms against a fresh block (left in forms_block).
    template <typename Results>
    Results run_forms(void (*forms)(uint32_t *, Results *))
    {
        // The block's address is kept in the fixture because the forms also report where their
        // base registers ended, and expect_bases needs the start of the block to turn those
        // pointers into word counts. The results are zeroed first, so a form that is compiled out
        // leaves 0.
        forms_block = const_cast<uint32_t *>(map_block());
        Results r{};
        forms(forms_block, &r);
        return r;
    }
    uint32_t *forms_block = nullptr;
};

// ------------------------------------------------------------ platform files

std::vector<unsigned char> read_ranges(const char *mode = "rb")
{
    // An empty result can mean that the open failed or that the file holds nothing. Tests that
    // must tell the two apart open the file themselves.
    std::vector<unsigned char> bytes;
    FILE *f = fopen("/proc/device-tree/soc/ranges", mode);
    if (f == nullptr) {
        return bytes;
    }
    unsigned char buffer[64];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    EXPECT_EQ(fclose(f), 0);
    return bytes;
}

TEST_F(SimBoard, RangesDefaultToTheBcm2835)
{
    const std::vector<unsigned char> want = {0x7E, 0, 0, 0, 0x20, 0, 0, 0, 0x02, 0, 0, 0};
    EXPECT_EQ(read_ranges(), want);
}

TEST_F(SimBoard, RangesRemovedIsNoSuchFile)
{
    // errno is zeroed before each call so that a value left by an earlier call cannot satisfy the
    // check. Both names are tried because a host built for large files calls fopen64 instead of
    // fopen.
    simboard_remove_ranges();
    errno = 0;
    EXPECT_EQ(fopen("/proc/device-tree/soc/ranges", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(fopen64("/proc/device-tree/soc/ranges", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The reset must bring the default file back, here recognised by its twelve bytes; otherwise a
    // test that removes the file would spoil those run after it.
    simboard_reset();
    EXPECT_EQ(read_ranges().size(), 12u);
}

TEST_F(SimBoard, RangesShortReadsWhatThereIs)
{
    const unsigned char six[6] = {0x7E, 0, 0, 0, 0x3F, 0};
    simboard_set_ranges(six, sizeof six);
    FILE *f = fopen("/proc/device-tree/soc/ranges", "rb");
    ASSERT_NE(f, nullptr);
    // Six bytes with the position moved to 4 leave two to read. The request for four one-byte
    // items must therefore return 2, not fail and not invent the rest, and the first byte read is
    // the fifth one configured, 0x3F.
    EXPECT_EQ(fseek(f, 4, SEEK_SET), 0);
    unsigned char cells[4] = {};
    EXPECT_EQ(fread(cells, 1, 4, f), 2u);
    EXPECT_EQ(cells[0], 0x3F);
    EXPECT_EQ(fclose(f), 0);

    // A null pointer with length 0 configures a file that exists but is empty, which differs from
    // simboard_remove_ranges, after which the open itself fails.
    simboard_set_ranges(nullptr, 0);
    EXPECT_TRUE(read_ranges().empty());
    f = fopen("/proc/device-tree/soc/ranges", "rb");
    ASSERT_NE(f, nullptr);  // an empty file still opens
    EXPECT_EQ(fclose(f), 0);
}

TEST_F(SimBoard, RangesPresentAsConfiguredAndReadOnly)
{
    const std::vector<unsigned char> pi4 = {0x7E, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0, 0, 0, 0x01, 0x80, 0, 0};
    simboard_set_ranges(pi4.data(), pi4.size());
    FILE *f = fopen64("/proc/device-tree/soc/ranges", "rb");
    ASSERT_NE(f, nullptr);
    // A stream opened before a change keeps the bytes it opened with.
    const unsigned char other[4] = {1, 2, 3, 4};
    simboard_set_ranges(other, sizeof other);
    // The buffer is twice as long as the sixteen bytes expected, so surplus bytes would show as
    // well. The read is asked for all 32 and its return value then cuts the vector to what
    // arrived; the size is read as an argument before resize changes it.
    std::vector<unsigned char> got(32);
    got.resize(fread(got.data(), 1, got.size(), f));
    EXPECT_EQ(got, pi4);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(read_ranges(), std::vector<unsigned char>(other, other + 4));
    errno = 0;
    EXPECT_EQ(fopen("/proc/device-tree/soc/ranges", "w"), nullptr);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(SimBoard, RefusedOpenFailsWithEacces)
{
    // Refusal goes by device path and must hold for all three ways a host can reach open. A
    // refused open must not count as an open descriptor either, which the zero after the three
    // attempts checks.
    simboard_refuse_open("/dev/mem", 1);
    errno = 0;
    EXPECT_EQ(open("/dev/mem", O_RDWR | O_SYNC), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(open64("/dev/mem", O_RDWR | O_SYNC), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(__open_2("/dev/mem", O_RDWR | O_SYNC), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(simboard_open_descriptors(), 0u);

    const int fd = open("/dev/gpiomem", O_RDWR | O_SYNC);  // the other one still opens
    EXPECT_GE(fd, 0);
    EXPECT_EQ(simboard_open_descriptors(), 1u);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(simboard_open_descriptors(), 0u);

    // Lifting one refusal and setting the other shows that the two devices are switched
    // independently and that a refusal can be taken back without a reset.
    simboard_refuse_open("/dev/mem", 0);
    simboard_refuse_open("/dev/gpiomem", 1);
    EXPECT_EQ(open("/dev/gpiomem", O_RDWR), -1);
    const int mem = __open_2("/dev/mem", O_RDWR | O_SYNC);
    EXPECT_GE(mem, 0);
    EXPECT_EQ(close(mem), 0);
}

TEST_F(SimBoard, RefusedMmapFailsWithEpermAndIsRecorded)
{
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    // The descriptor is opened before the refusal is set, so the failure comes from mmap alone.
    // The attempt still leaves a record: gpio_block is 1 because 0x20200000 is the default
    // peripheral base 0x20000000 plus 0x200000, and failed tells that no memory came of it.
    simboard_refuse_mmap(1);
    errno = 0;
    EXPECT_EQ(mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x20200000),
              MAP_FAILED);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(close(fd), 0);
    ASSERT_EQ(simboard_mapping_count(), 1u);
    const simboard_mapping m = mapping(0);
    EXPECT_STREQ(m.device, "/dev/mem");
    EXPECT_EQ(m.offset, 0x20200000u);
    EXPECT_EQ(m.length, block_length);
    EXPECT_EQ(m.gpio_block, 1);
    EXPECT_EQ(m.failed, 1);
    EXPECT_EQ(m.unmapped, 0);
}

TEST_F(SimBoard, MappingsAreRecordedWithOffsetLengthAndProt)
{
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    void *block = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x20200000);
    ASSERT_NE(block, MAP_FAILED);
    EXPECT_TRUE(simboard::trap_page_owned(block));

    // Elsewhere in /dev/mem: plain zeroed memory that the model never sees.
    void *other = mmap(nullptr, 2 * block_length, PROT_READ, MAP_SHARED, fd, 0x20000000);
    ASSERT_NE(other, MAP_FAILED);
    EXPECT_FALSE(simboard::trap_page_owned(other));
    auto *words = static_cast<volatile uint32_t *>(other);
    // The word starts at 0 and keeps what is stored, without any register behaviour and without a
    // log entry. The store works although the mapping was asked for with PROT_READ; the record
    // below still shows the protection as requested.
    EXPECT_EQ(words[7], 0u);
    words[7] = 0x1234;
    EXPECT_EQ(words[7], 0x1234u);
    EXPECT_EQ(simboard_access_count(), 0u);

    // Another SoC: the block moves with the peripheral base, and the whole
    // unsigned 32-bit address must arrive (above 2 GiB on the BCM2711).
    simboard_set_peripheral_base(0x3F000000);
    // With the base moved to 0x3F000000 the block is at 0x3F200000, so the old address 0x20200000
    // now gives ordinary memory and its record has gpio_block 0. Whether a mapping is the block is
    // decided when it is made.
    void *pi3_wrong = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x20200000);
    void *pi3 = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x3F200000);
    simboard_set_peripheral_base(0xFE000000);
    // 0xFE200000 is larger than a signed 32-bit offset can hold (0x7FFFFFFF at most), so this one
    // goes through mmap64. The unsigned literal is widened to 64 bits without sign extension, and
    // the record must show the same address.
    void *pi4 = mmap64(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                       static_cast<off64_t>(0xFE200000u));
    ASSERT_NE(pi4, MAP_FAILED);
    EXPECT_EQ(close(fd), 0);

    // Records are numbered in the order of the mmap calls: block, other, pi3_wrong, pi3, pi4. The
    // indexes used below depend on that order.
    ASSERT_EQ(simboard_mapping_count(), 5u);
    simboard_mapping m = mapping(0);
    EXPECT_STREQ(m.device, "/dev/mem");
    EXPECT_EQ(m.offset, 0x20200000u);
    EXPECT_EQ(m.length, block_length);
    EXPECT_EQ(m.prot, PROT_READ | PROT_WRITE);
    EXPECT_EQ(m.flags, MAP_SHARED);
    EXPECT_EQ(m.gpio_block, 1);
    EXPECT_EQ(m.failed, 0);
    EXPECT_EQ(m.unmapped, 0);
    m = mapping(1);
    EXPECT_EQ(m.offset, 0x20000000u);
    EXPECT_EQ(m.length, 2 * block_length);
    EXPECT_EQ(m.prot, PROT_READ);
    EXPECT_EQ(m.gpio_block, 0);
    EXPECT_EQ(m.failed, 0);
    EXPECT_EQ(mapping(2).gpio_block, 0);
    EXPECT_EQ(mapping(3).offset, 0x3F200000u);
    EXPECT_EQ(mapping(3).gpio_block, 1);
    EXPECT_EQ(mapping(4).offset, 0xFE200000u);
    EXPECT_EQ(mapping(4).gpio_block, 1);
    EXPECT_TRUE(simboard::trap_page_owned(pi4));

    // Every trap page reaches the same registers.
    static_cast<volatile uint32_t *>(pi4)[1] = 0x9;
    // The store went through the newest page and is read back through two older ones, mapped under
    // other peripheral bases. Moving the base later does not cut off a block page that already
    // exists.
    EXPECT_EQ(static_cast<volatile uint32_t *>(block)[1], 0x9u);
    EXPECT_EQ(static_cast<volatile uint32_t *>(pi3)[1], 0x9u);

    // The order of unmapping differs from the order of mapping, so each record has to be found by
    // its address. Records outlive their memory: all five can still be read afterwards, marked
    // unmapped, until the reset drops them.
    EXPECT_EQ(munmap(other, 2 * block_length), 0);
    EXPECT_EQ(munmap(pi3_wrong, block_length), 0);
    EXPECT_EQ(munmap(pi3, block_length), 0);
    EXPECT_EQ(munmap(pi4, block_length), 0);
    EXPECT_EQ(munmap(block, block_length), 0);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(mapping(i).unmapped, 1) << i;
    }
    // Once unmapped, the address must no longer count as a trap page; the system may hand it out
    // again for something else, whose faults are not register accesses.
    EXPECT_FALSE(simboard::trap_page_owned(block));
    EXPECT_FALSE(simboard::trap_page_owned(pi4));
    simboard_reset();
    EXPECT_EQ(simboard_mapping_count(), 0u);
}

TEST_F(SimBoard, MunmapMarksOnlyItsOwnMapping)
{
    // Two live mappings of the same device and offset differ by address alone. Unmapping the first
    // must leave the second's record and its trapping as they were.
    volatile uint32_t *first = map_block();
    volatile uint32_t *second = map_block();
    ASSERT_EQ(simboard_mapping_count(), 2u);
    EXPECT_EQ(munmap(const_cast<uint32_t *>(first), block_length), 0);
    EXPECT_EQ(mapping(0).unmapped, 1);
    EXPECT_EQ(mapping(1).unmapped, 0);
    second[1] = 0x8;  // the second still traps
    expect_log({{gpfsel1, 1, 0x8}});
    EXPECT_EQ(simboard_open_descriptors(), 0u);
}

TEST_F(SimBoard, DescriptorAccessIsChecked)
{
    // A shared writable mapping needs a descriptor opened for writing, so a read-only one gives
    // EACCES, as the system does. The second attempt asks for reading only, so that the protection
    // is allowed and the offset 100, which is not a multiple of the page size, is what fails with
    // EINVAL.
    const int fd = open("/dev/gpiomem", O_RDONLY);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(mmap(nullptr, block_length, PROT_READ, MAP_SHARED, fd, 100), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(close(fd), 0);
    // Attempts rejected for bad arguments are recorded too, in the same way as a refusal that was
    // configured.
    ASSERT_EQ(simboard_mapping_count(), 2u);
    EXPECT_EQ(mapping(0).failed, 1);
    EXPECT_EQ(mapping(1).failed, 1);
}

TEST_F(SimBoard, OtherPathsAndDescriptorsAreUntouched)
{
    // The board replaces open, fopen, mmap, munmap and close for the whole process, so calls that
    // do not concern it must reach the system unchanged: contents, results and errno. This file is
    // real and is both mapped and read as a stream.
    char path[] = "/tmp/simboard-trap-test-XXXXXX";
    const int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    ASSERT_EQ(write(tmp, "abcd", 4), 4);
    void *file_map = mmap(nullptr, 4, PROT_READ, MAP_SHARED, tmp, 0);
    ASSERT_NE(file_map, MAP_FAILED);
    EXPECT_EQ(memcmp(file_map, "abcd", 4), 0);
    EXPECT_EQ(munmap(file_map, 4), 0);
    EXPECT_EQ(close(tmp), 0);

    FILE *f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    char text[5] = {};
    EXPECT_EQ(fread(text, 1, 4, f), 4u);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(unlink(path), 0);

    const int null = open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    // The count covers the board's own devices; an open /dev/null is not one of them.
    EXPECT_EQ(simboard_open_descriptors(), 0u);
    EXPECT_EQ(close(null), 0);
    errno = 0;
    // These names begin with a board path and go on. Matching by prefix would wrongly take them
    // for the board's, whereas the system reports that there is no such file.
    EXPECT_EQ(open("/dev/mem-not-the-board", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(fopen("/proc/device-tree/soc/ranges-not", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(close(-1), -1);
    EXPECT_EQ(errno, EBADF);

    void *anon = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anon, MAP_FAILED);
    EXPECT_EQ(munmap(anon, block_length), 0);
    // Neither the file mapping nor the anonymous one may enter the board's records.
    EXPECT_EQ(simboard_mapping_count(), 0u);
}

// A plain global, because the hook is a bare function without an argument that could carry a
// test's own state. The test sets it to 0 before installing the hook.
int hook_calls;
void count_hook() { ++hook_calls; }

TEST_F(SimBoard, HookHearsEachNewMappingOfTheBlock)
{
    hook_calls = 0;
    simboard::platform_set_block_mapped_hook(count_hook);
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    void *block = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x20200000);
    // The count moves for a mapping of the block that succeeds. It stays at 1 for other memory in
    // /dev/mem and for a refused mapping of the block.
    EXPECT_EQ(hook_calls, 1);
    void *other = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x20000000);
    EXPECT_EQ(hook_calls, 1);
    simboard_refuse_mmap(1);
    EXPECT_EQ(mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x20200000), MAP_FAILED);
    EXPECT_EQ(hook_calls, 1);
    // The hook is taken out before the refusal is lifted, so the next mapping of the block
    // succeeds without being counted. That shows a null hook is accepted and simply not called.
    simboard::platform_set_block_mapped_hook(nullptr);
    simboard_refuse_mmap(0);
    void *again = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x20200000);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(munmap(block, block_length), 0);
    EXPECT_EQ(munmap(other, block_length), 0);
    EXPECT_EQ(munmap(again, block_length), 0);
}

// ------------------------------------------------------------------- trap

TEST_F(SimBoard, CompiledLoadsAndStoresArePlayedInOrder)
{
    // A function-select register has three bits for each pin, ten pins to a register. Pin 11 is
    // the second of GPFSEL1, so its field starts at bit 3 and output (1) is 0x8. Pin 53 is the
    // fourth of GPFSEL5, so its field starts at bit 9.
    volatile uint32_t *gpio = map_block();
    gpio[1] = 0x00000008u;            // pin 11 output (GPFSEL1)
    const uint32_t fsel1 = gpio[1];
    gpio[7] = 1u << 11;               // GPSET0
    const uint32_t high = gpio[13];   // GPLEV0
    gpio[10] = 1u << 11;              // GPCLR0
    const uint32_t low = gpio[13];
    // Being volatile, the index must be read at run time, so the compiler cannot fold it into a
    // constant offset and has to address the register through a computed value.
    volatile unsigned index = 5;      // GPFSEL5, through a register index
    gpio[index] = 1u << 9;            // pin 53 output
    const uint32_t fsel5 = gpio[index];

    EXPECT_EQ(fsel1, 0x8u);
    EXPECT_EQ(high, 1u << 11);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(fsel5, 1u << 9);
    expect_log({{gpfsel1, 1, 0x8},
                {gpfsel1, 0, 0x8},
                {gpset0, 1, 1u << 11},
                {gplev0, 0, 1u << 11},
                {gpclr0, 1, 1u << 11},
                {gplev0, 0, 0},
                {gpfsel5, 1, 1u << 9},
                {gpfsel5, 0, 1u << 9}});
    EXPECT_EQ(simboard_stray_count(), 0u);
    EXPECT_EQ(simboard_pin_function(11), 1u);
    EXPECT_EQ(simboard_pin_function(53), 1u);
    EXPECT_EQ(simboard_pin_latch(11), 0);
}

TEST_F(SimBoard, RegistersEndAsTheHardwareLeavesThem)
{
    volatile uint32_t *gpio = map_block();
    // Pin 7 has its field at bit 21 and pin 9 at bit 27. Pins 4 and 5 stay inputs, so the four
    // pins show the latch and the level separately in each kind of function.
    gpio[0] = (1u << 21) | (4u << 27);  // pin 7 output, pin 9 ALT0
    gpio[7] = (1u << 7) | (1u << 9) | (1u << 4);
    gpio[10] = 1u << 4;
    simboard_drive_pin(9, 1);   // an alternate-function pin shows what drives it
    simboard_drive_pin(5, 1);   // an input
    simboard_drive_pin(7, 0);   // an output shows its latch whatever is driven
    // Pin 5 is an input that is driven high, pin 7 an output whose latch is 1 although 0 is
    // driven, and pin 9 is in an alternate function and driven high. Pin 4 is low: nothing drives
    // it and its latch was cleared.
    EXPECT_EQ(gpio[13], (1u << 5) | (1u << 7) | (1u << 9));
    EXPECT_EQ(gpio[7], 0u);     // set and clear read 0
    EXPECT_EQ(gpio[10], 0u);
    // simboard_register looks at a register without a bus access. Reading GPSET0 this way adds no
    // stray, which is why the stray count below is 2 and not 3.
    EXPECT_EQ(simboard_register(gpfsel0), (1u << 21) | (4u << 27));
    EXPECT_EQ(simboard_register(gpset0), 0u);
    EXPECT_EQ(simboard_register(gplev0), (1u << 5) | (1u << 7) | (1u << 9));
    EXPECT_EQ(simboard_pin_function(9), 4u);
    EXPECT_EQ(simboard_pin_latch(9), 1);   // the latch keeps its value on a non-output
    EXPECT_EQ(simboard_pin_latch(4), 0);
    EXPECT_EQ(simboard_pin_level(7), 1);
    EXPECT_EQ(simboard_pin_level(4), 0);
    gpio[0] = 0;                 // pin 7 back to input: its level is the driven 0
    EXPECT_EQ(simboard_pin_level(7), 0);
    EXPECT_EQ(simboard_pin_latch(7), 1);
    EXPECT_EQ(simboard_stray_count(), 2u);  // the two loads of GPSET0 and GPCLR0

    simboard_reset();
    EXPECT_EQ(simboard_register(gpfsel0), 0u);
    EXPECT_EQ(simboard_pin_latch(7), 0);
    EXPECT_EQ(simboard_pin_level(5), 0);
    EXPECT_EQ(simboard_access_count(), 0u);
}

TEST_F(SimBoard, PresetRegistersAreNotLogged)
{
    // A preset has the same effect as a store, without an entry in the log: the value given for
    // GPSET0 raises the latch of pin 11 even though the pin is not an output. The later load is
    // therefore the first entry.
    simboard_set_register(gpfsel1, 4u << 3);  // pin 11 in ALT0
    simboard_set_register(gpset0, 1u << 11);
    EXPECT_EQ(simboard_access_count(), 0u);
    EXPECT_EQ(simboard_pin_function(11), 4u);
    EXPECT_EQ(simboard_pin_latch(11), 1);
    volatile uint32_t *gpio = map_block();
    EXPECT_EQ(gpio[1], 4u << 3);
    expect_log({{gpfsel1, 0, 4u << 3}});
}

TEST_F(SimBoard, UntrappedBlockIsPlainMemoryThatNothingModels)
{
    simboard_set_untrapped_block(1);
    const int fd = open("/dev/gpiomem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    void *p = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    close(fd);
    EXPECT_FALSE(simboard::trap_page_owned(p));
    auto *block = static_cast<volatile uint32_t *>(p);
    // Word 7 is GPSET0. On the modelled block a store there raises a latch and the register reads
    // 0; here the stored value comes back and the latch of pin 5 does not move.
    block[gpset0 / 4] = 1u << 5;
    EXPECT_EQ(block[gpset0 / 4], 1u << 5) << "plain memory keeps what was stored";
    EXPECT_EQ(simboard_access_count(), 0u);
    EXPECT_EQ(simboard_pin_latch(5), 0);
    simboard_mapping made{};
    // The newest record is the last one, at count minus one. The mapping is still marked as the
    // block, so only trap_page_owned tells the two kinds apart.
    ASSERT_EQ(simboard_mapping_at(simboard_mapping_count() - 1, &made), 0);
    EXPECT_TRUE(made.gpio_block);
    munmap(p, block_length);
    simboard_reset();
    EXPECT_TRUE(simboard::trap_page_owned(const_cast<uint32_t *>(map_block())))
        << "a reset traps the block again";
}

TEST_F(SimBoard, StrayAccessesAreFlagged)
{
    volatile uint32_t *gpio = map_block();
    (void)gpio[7];           // GPSET0 loaded
    // Stray means an access of a kind the library does not make, so it depends on direction as
    // well as on the register: loading GPLEV0 is ordinary, storing to it is stray. A stray access
    // is still carried out and logged.
    gpio[13] = 1;            // GPLEV0 stored
    gpio[8] = 1u << 3;       // GPSET1: acts on pin 35, but is stray
    (void)gpio[14];          // GPLEV1
    gpio[0x4C / 4] = 1;      // a register the library never uses
    gpio[6] = 0;             // reserved word between GPFSEL5 and GPSET0
    gpio[2] = 0;             // GPFSEL2, not stray
    ASSERT_EQ(simboard_access_count(), 7u);
    // In the order of the accesses above: word 6 is offset 0x18, and word 8 is GPSET1, where bit 3
    // stands for pin 32 + 3 = 35. The first six are stray; GPFSEL2 comes last to show that an
    // ordinary access after them is not flagged.
    const uint32_t offsets[7] = {gpset0, gplev0, gpset1, gplev1, 0x4C, 0x18, gpfsel2};
    for (size_t i = 0; i < 7; ++i) {
        simboard_access a{};
        ASSERT_EQ(simboard_access_at(i, &a), 0);
        EXPECT_EQ(a.offset, offsets[i]);
        EXPECT_EQ(a.stray, i < 6 ? 1 : 0) << i;
    }
    EXPECT_EQ(simboard_stray_count(), 6u);
    EXPECT_EQ(simboard_pin_latch(35), 1);
    // Seven entries have the indexes 0 to 6, so 7 is the first one out of range. It must return -1
    // without writing through the pointer, which is null here.
    EXPECT_EQ(simboard_access_at(7, nullptr), -1);
    simboard_clear_accesses();
    EXPECT_EQ(simboard_access_count(), 0u);
    EXPECT_EQ(simboard_stray_count(), 0u);
}

#if defined(__x86_64__)

TEST_F(SimBoard, X86InstructionForms)
{
    volatile uint32_t *gpio = map_block();
    auto *base = const_cast<uint32_t *>(gpio);
    const uint32_t fsel = 1u << 3;    // pin 11 output
    uint64_t index = 1;
    uint32_t loaded = 0;
    // Inline assembly fixes the instruction, where the compiler would be free to choose another
    // form for the same C++ access. The constraints leave only the registers open.
    asm volatile("movl %[v], 4(%[b])" : : [v] "r"(fsel), [b] "r"(base) : "memory");
    asm volatile("movl (%[b],%[i],4), %[o]" : [o] "=r"(loaded) : [b] "r"(base), [i] "r"(index) : "memory");
    EXPECT_EQ(loaded, fsel);
    // Read-modify-write in one instruction: one store of the new value.
    const uint32_t more = 1u << 0;    // pin 10 output too
    // The register goes 0x8, then 0x9 with pin 10 added, then 0x1 when the mask 0xFFFFFFC7 clears
    // bits 3 to 5, the field of pin 11. The log shows one store for each of these and no load,
    // although the instruction reads memory as well.
    asm volatile("orl %[v], 4(%[b])" : : [v] "r"(more), [b] "r"(base) : "memory", "cc");
    asm volatile("andl $0xFFFFFFC7, 4(%[b])" : : [b] "r"(base) : "memory", "cc");  // pin 11 input
    asm volatile("movl $0x400, 0x1c(%[b])" : : [b] "r"(base) : "memory");  // GPSET0 pin 10
    // 13 times 4 is 0x34, GPLEV0. Pin 10 is an output by now and its latch was just set, so the
    // load returns bit 10.
    index = 13;
    asm volatile("movl (%[b],%[i],4), %[o]" : [o] "=r"(loaded) : [b] "r"(base), [i] "r"(index) : "memory");
    EXPECT_EQ(loaded, 1u << 10);
    asm volatile("orl $0x400, 0x28(%[b])" : : [b] "r"(base) : "memory", "cc");  // GPCLR0 reads 0
    expect_log({{gpfsel1, 1, 0x8},
                {gpfsel1, 0, 0x8},
                {gpfsel1, 1, 0x9},
                {gpfsel1, 1, 0x1},
                {gpset0, 1, 0x400},
                {gplev0, 0, 0x400},
                {gpclr0, 1, 0x400}});
    EXPECT_EQ(simboard_register(gpfsel1), 0x1u);
    EXPECT_EQ(simboard_pin_latch(10), 0);
    // The page is inaccessible again after every access: the next traps too.
    EXPECT_EQ(gpio[1], 0x1u);
    EXPECT_EQ(simboard_access_count(), 8u);
}

// Hand-assembled instructions, run one at a time from a page of their own
// with every general register set (poison where the case does not say),
// against the trapped block. GPFSEL2 holds 0x11223344 before each.
constexpr uint32_t preset = 0x11223344;

// rax..r15 in their encoding order (slot 4, rsp, is not set), then the flags.
struct X86Registers {
    // The assembly below addresses this record by fixed byte offsets: slot n is at 8 * n, and the
    // flags follow the sixteen slots at 128. Changing the order or the size of a field means
    // changing the assembly with it.
    uint64_t r[16];
    uint64_t flags;
};

// The record's address is saved on the stack, since every register it could stay in is
// overwritten. After the call the flags and then rdi are pushed, which puts that address at
// 16(%rsp). The flags are pushed right after the return, before an instruction could change them.
extern "C" void x86_run_with_registers(X86Registers *registers, const void *code);
extern "C" const void *x86_code;
// Holds the address to call. By then every register but rsp carries a value under test, so the
// call has to go through memory. There is a single one for the process: the function cannot be
// used from two threads at once.
const void *x86_code;

// Loads every register but rsp from the record, calls the code, stores them
// back with the flags. The flags go in too: only the arithmetic ones.
asm(R"(
    .text
    .globl x86_run_with_registers
    .type x86_run_with_registers, @function
x86_run_with_registers:
    push %rbx
    push %rbp
    push %r12
    push %r13
    push %r14
    push %r15
    push %rdi
    mov %rsi, x86_code(%rip)
    pushq 128(%rdi)
    popfq
    mov 0(%rdi), %rax
    mov 8(%rdi), %rcx
    mov 16(%rdi), %rdx
    mov 24(%rdi), %rbx
    mov 40(%rdi), %rbp
    mov 48(%rdi), %rsi
    mov 64(%rdi), %r8
    mov 72(%rdi), %r9
    mov 80(%rdi), %r10
    mov 88(%rdi), %r11
    mov 96(%rdi), %r12
    mov 104(%rdi), %r13
    mov 112(%rdi), %r14
    mov 120(%rdi), %r15
    mov 56(%rdi), %rdi
    call *x86_code(%rip)
    pushfq
    push %rdi
    mov 16(%rsp), %rdi
    mov %rax, 0(%rdi)
    mov %rcx, 8(%rdi)
    mov %rdx, 16(%rdi)
    mov %rbx, 24(%rdi)
    mov %rbp, 40(%rdi)
    mov %rsi, 48(%rdi)
    mov %r8, 64(%rdi)
    mov %r9, 72(%rdi)
    mov %r10, 80(%rdi)
    mov %r11, 88(%rdi)
    mov %r12, 96(%rdi)
    mov %r13, 104(%rdi)
    mov %r14, 112(%rdi)
    mov %r15, 120(%rdi)
    pop %rax
    mov %rax, 56(%rdi)
    pop %rax
    mov %rax, 128(%rdi)
    pop %rdi
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbp
    pop %rbx
    ret
    .size x86_run_with_registers, .-x86_run_with_registers
)");

// The numbers are the processor's own register numbers, so a name serves directly as an index into
// X86Registers::r. The order must not be changed.
enum X86Reg { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
constexpr uint64_t cf = 0x1, zf = 0x40, sf = 0x80, of = 0x800;

// An address with an index but no base register can only reach the block through the scaled index.
// With scale 4 the index is a quarter of the block's address: block / 4 * 4 + 8 is GPFSEL2. The
// division is exact because the block starts on a page boundary.
enum class Base { none, block, block_quarter };  // value, block + value, block / 4 + value

struct RegValue {
    X86Reg reg;
    uint64_t value;
    Base base = Base::none;
};

// One instruction with the state before and after it. The bytes leave out the ret, which load_code
// adds. Registers not named in before hold poison, and a flags_mask of 0 leaves the flags
// unchecked.
struct X86Case {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<RegValue> before;
    std::vector<RegValue> after;   // registers that change; every other keeps its value
    Want access;                   // the one access logged
    uint32_t gpfsel2_after;
    uint64_t flags_in = 0;
    uint64_t flags_mask = 0;       // the flags checked after
    uint64_t flags_want = 0;
    // Index of the four displacement bytes within bytes, or -1 when there are none to fill in. The
    // table has zeros there, because the distance to the block is not known until both pages are
    // mapped.
    int rip_disp_at = -1;          // where a RIP-relative disp32 to GPFSEL2 goes
};

// A different value for each register, such as 0x5A5A5A5A00003333 for number 3, so a mixed-up
// register shows in the failure. The upper half is not zero, which makes it visible whether a
// 32-bit load cleared it.
uint64_t poison(unsigned n) { return 0x5A5A5A5A00000000ull | (0x1111u * n); }

// One page of code: the instruction, then ret, within reach of a disp32.
void *code_page_near(const void *block)
{
    const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Asks for a page 64 pages below the block. Without MAP_FIXED the address is a wish that the
    // system may ignore, and nothing already mapped there is replaced. The test that depends on
    // the distance checks it for itself.
    const auto hint = reinterpret_cast<uintptr_t>(block) - 64 * size;
    void *page = mmap(reinterpret_cast<void *>(hint), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    EXPECT_NE(page, MAP_FAILED);
    return page;
}

void *load_code(void *page, const std::vector<uint8_t> &bytes)
{
    const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The page is made writable for the copy and executable afterwards, never both at once. It
    // returns the page, so the call can stand directly as an argument of x86_run_with_registers.
    EXPECT_EQ(mprotect(page, size, PROT_READ | PROT_WRITE), 0);
    memcpy(page, bytes.data(), bytes.size());
    static_cast<uint8_t *>(page)[bytes.size()] = 0xC3;  // ret
    EXPECT_EQ(mprotect(page, size, PROT_READ | PROT_EXEC), 0);
    return page;
}

uint64_t value_of(const RegValue &v, const volatile uint32_t *gpio)
{
    // The cases are built before the block is mapped, so they cannot contain its address; it is
    // added here, once the test has the mapping.
    const auto block = reinterpret_cast<uint64_t>(gpio);
    switch (v.base) {
    case Base::block: return block + v.value;
    case Base::block_quarter: return block / 4 + v.value;
    default: return v.value;
    }
}

class X86Decoded : public SimBoard, public ::testing::WithParamInterface<X86Case> {};

TEST_P(X86Decoded, PlaysTheAccessAndSetsTheRegisters)
{
    const X86Case &c = GetParam();
    volatile uint32_t *gpio = map_block();
    // Set without a bus access, so the log holds nothing but the access of the instruction under
    // test.
    simboard_set_register(gpfsel2, preset);
    void *page = code_page_near(const_cast<uint32_t *>(gpio));
    std::vector<uint8_t> bytes = c.bytes;
    if (c.rip_disp_at >= 0) {
        // The processor counts a RIP-relative displacement from the end of the instruction,
        // including an immediate after the displacement, hence the full size. With 4 KiB pages and
        // the hint honoured, a six-byte load needs 0x40000 + 8 - 6 = 0x40002, and the ten-byte
        // store 0x3FFFE.
        const auto next = reinterpret_cast<int64_t>(page) + static_cast<int64_t>(bytes.size());
        const int64_t disp = reinterpret_cast<int64_t>(gpio) + gpfsel2 - next;
        // A displacement has 32 signed bits. If narrowing changes the value, the page landed too
        // far away and the instruction would reach some other address, so the test stops before
        // running it.
        ASSERT_EQ(disp, static_cast<int32_t>(disp)) << "the code page is out of a disp32's reach";
        const auto disp32 = static_cast<uint32_t>(disp);
        memcpy(&bytes[static_cast<size_t>(c.rip_disp_at)], &disp32, 4);
    }
    X86Registers regs{};
    for (unsigned n = 0; n < 16; ++n) {
        regs.r[n] = poison(n);
    }
    for (const RegValue &v : c.before) {
        regs.r[v.reg] = value_of(v, gpio);
    }
    // 0x202 is the flag bit that always reads 1 together with the interrupt flag, the usual state
    // of a running program. The case adds the arithmetic flags it wants on entry.
    regs.flags = 0x202 | c.flags_in;
    // The expectation starts as a copy of the input, so a register that is not listed in after
    // must come back exactly as it went in. This catches an emulation that writes to the wrong
    // register.
    X86Registers want = regs;
    for (const RegValue &v : c.after) {
        want.r[v.reg] = value_of(v, gpio);
    }
    x86_run_with_registers(&regs, load_code(page, bytes));
    for (unsigned n = 0; n < 16; ++n) {
        // The assembly neither loads nor stores slot 4, so comparing the stack pointer would say
        // nothing.
        if (n != rsp) {
            EXPECT_EQ(regs.r[n], want.r[n]) << "register " << n;
        }
    }
    EXPECT_EQ(regs.flags & c.flags_mask, c.flags_want);
    expect_log({c.access});
    EXPECT_EQ(simboard_register(gpfsel2), c.gpfsel2_after);
    EXPECT_EQ(munmap(page, static_cast<size_t>(sysconf(_SC_PAGESIZE))), 0);
}

// The values follow from GPFSEL2 holding 0x11223344. Scale 8 with index 2 and displacement -8
// gives offset 8. Adding 0xF0000000 wraps to 0x01223344 and sets the carry. 0x80000000 minus the
// register is 0x6EDDCCBC, a change of sign and so an overflow. With the carry set, sbb takes away
// 0x11223343 + 1 and leaves 0.
const X86Case x86_cases[] = {
    // mov r32, m32: every addressing form; the upper half of the register is cleared.
    {"mov_load_base", {0x8B, 0x07}, {{rdi, gpfsel2, Base::block}}, {{rax, preset}}, {gpfsel2, 0, preset}, preset},
    {"mov_load_rex_r_disp8", {0x44, 0x8B, 0x4F, 0x08}, {{rdi, 0, Base::block}}, {{r9, preset}},
     {gpfsel2, 0, preset}, preset},
    {"mov_load_rex_b_disp32", {0x41, 0x8B, 0x80, 0x08, 0, 0, 0}, {{r8, 0, Base::block}}, {{rax, preset}},
     {gpfsel2, 0, preset}, preset},
    {"mov_load_rbp_negative_disp8", {0x8B, 0x55, 0xF8}, {{rbp, 0x10, Base::block}}, {{rdx, preset}},
     {gpfsel2, 0, preset}, preset},
    {"mov_load_r13_disp8_is_not_rip_relative", {0x41, 0x8B, 0x4D, 0x00}, {{r13, gpfsel2, Base::block}},
     {{rcx, preset}}, {gpfsel2, 0, preset}, preset},
    {"mov_load_r12_needs_sib", {0x41, 0x8B, 0x34, 0x24}, {{r12, gpfsel2, Base::block}}, {{rsi, preset}},
     {gpfsel2, 0, preset}, preset},
    {"mov_load_sib_index_scale_4", {0x8B, 0x04, 0x8B}, {{rbx, 0, Base::block}, {rcx, 2}}, {{rax, preset}},
     {gpfsel2, 0, preset}, preset},
    {"mov_load_sib_rex_rxb_scale_8_disp8", {0x47, 0x8B, 0x7C, 0xE2, 0xF8}, {{r10, 0, Base::block}, {r12, 2}},
     {{r15, preset}}, {gpfsel2, 0, preset}, preset},
    {"mov_load_sib_rex_x_index_scale_2", {0x42, 0x8B, 0x04, 0x4F}, {{rdi, 0, Base::block}, {r9, 4}},
     {{rax, preset}}, {gpfsel2, 0, preset}, preset},
    {"mov_load_sib_no_base_disp32", {0x8B, 0x04, 0x8D, 0x08, 0, 0, 0}, {{rcx, 0, Base::block_quarter}},
     {{rax, preset}}, {gpfsel2, 0, preset}, preset},
    {"mov_load_rip_relative", {0x8B, 0x05, 0, 0, 0, 0}, {}, {{rax, preset}}, {gpfsel2, 0, preset}, preset, 0, 0,
     0, 2},
    {"mov_load_into_its_base", {0x8B, 0x00}, {{rax, gpfsel2, Base::block}}, {{rax, preset}},
     {gpfsel2, 0, preset}, preset},
    // mov m32, r32 and mov m32, imm32.
    {"mov_store", {0x89, 0x47, 0x08}, {{rdi, 0, Base::block}, {rax, 0xFFFFFFFFCAFEF00Dull}}, {},
     {gpfsel2, 1, 0xCAFEF00D}, 0xCAFEF00D},
    {"mov_store_rex_rb", {0x45, 0x89, 0x33}, {{r11, gpfsel2, Base::block}, {r14, 0x0000000700000042ull}}, {},
     {gpfsel2, 1, 0x42}, 0x42},
    {"mov_store_imm32", {0xC7, 0x40, 0x04, 0x78, 0x56, 0x34, 0x12}, {{rax, 4, Base::block}}, {},
     {gpfsel2, 1, 0x12345678}, 0x12345678},
    {"mov_store_imm32_rip_relative", {0xC7, 0x05, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}, {}, {},
     {gpfsel2, 1, 0x12345678}, 0x12345678, 0, 0, 0, 2},
    // Read-modify-write: one store of the result, flags as the operation leaves them.
    {"or_into_memory", {0x09, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, 0x80000000u}}, {},
     {gpfsel2, 1, 0x91223344}, 0x91223344, 0, zf | sf, sf},
    {"and_imm8_sign_extended", {0x83, 0x27, 0xF0}, {{rdi, gpfsel2, Base::block}}, {}, {gpfsel2, 1, 0x11223340},
     0x11223340, 0, zf | sf, 0},
    {"sub_imm32_to_zero", {0x81, 0x2F, 0x44, 0x33, 0x22, 0x11}, {{rdi, gpfsel2, Base::block}}, {},
     {gpfsel2, 1, 0}, 0, cf, cf | zf | sf, zf},
    {"add_rex_rb_disp8_carries", {0x45, 0x01, 0x48, 0x08}, {{r8, 0, Base::block}, {r9, 0xF0000000u}}, {},
     {gpfsel2, 1, 0x01223344}, 0x01223344, 0, cf | zf, cf},
    {"xor_into_memory", {0x31, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, preset}}, {}, {gpfsel2, 1, 0}, 0, 0,
     zf, zf},
    {"adc_takes_the_carry", {0x11, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, 1}}, {},
     {gpfsel2, 1, 0x11223346}, 0x11223346, cf, cf, 0},
    {"sbb_takes_the_carry", {0x19, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, 0x11223343}}, {}, {gpfsel2, 1, 0},
     0, cf, cf | zf, zf},
    // Operations into a register: a load, the register and flags set.
    {"and_load_into_register", {0x23, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, 0xFFFFFFFF000000F0ull}},
     {{rax, 0x40}}, {gpfsel2, 0, preset}, preset, 0, zf, 0},
    {"or_load_rex_r_sib_index_1", {0x44, 0x0B, 0x14, 0x16}, {{rsi, 0, Base::block}, {rdx, 8}, {r10, 0x80}},
     {{r10, 0x112233C4}}, {gpfsel2, 0, preset}, preset},
    {"sub_load_overflows", {0x2B, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, 0x80000000u}}, {{rax, 0x6EDDCCBC}},
     {gpfsel2, 0, preset}, preset, 0, of | sf | cf, of},
    // Flags only: a load, no register written.
    {"cmp_register_with_memory", {0x3B, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, 1}}, {},
     {gpfsel2, 0, preset}, preset, 0, cf | zf, cf},
    {"cmp_memory_with_register", {0x39, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, 1}}, {},
     {gpfsel2, 0, preset}, preset, cf, cf | zf, 0},
    {"cmp_memory_with_imm8", {0x83, 0x3F, 0x00}, {{rdi, gpfsel2, Base::block}}, {}, {gpfsel2, 0, preset},
     preset, 0, zf | sf, 0},
    {"test_memory_with_register", {0x85, 0x07}, {{rdi, gpfsel2, Base::block}, {rax, 0x88}}, {},
     {gpfsel2, 0, preset}, preset, 0, zf, zf},
    {"test_memory_with_imm32", {0xF7, 0x07, 0x44, 0, 0, 0}, {{rdi, gpfsel2, Base::block}}, {},
     {gpfsel2, 0, preset}, preset, zf, zf, 0},
};

INSTANTIATE_TEST_SUITE_P(Forms, X86Decoded, ::testing::ValuesIn(x86_cases), CaseName());

struct X86Refused {
    const char *what;
    std::vector<uint8_t> bytes;
    // Lower-case hex without a prefix, and not in each row the whole instruction: the 16-bit load
    // is named by its prefix 66 alone, the 64-bit load by all three bytes. How much is named
    // depends on how far decoding got before the refusal.
    const char *named;  // the bytes the message names
};

class X86RefusedForm : public SimBoard, public ::testing::WithParamInterface<X86Refused> {};

TEST_P(X86RefusedForm, EndsTheProcessNamingItsBytesAndPc)
{
    const X86Refused &refused = GetParam();
    volatile uint32_t *gpio = map_block();
    void *page = code_page_near(const_cast<uint32_t *>(gpio));
    const void *code = load_code(page, refused.bytes);
    X86Registers regs{};
    // rdi points at GPFSEL2, the operand address of the refused forms; the other registers are 0.
    // The unaligned row adds its own displacement of 1 to it.
    regs.r[rdi] = reinterpret_cast<uint64_t>(gpio) + gpfsel2;
    regs.flags = 0x202;
    char expected[160];
    // Anchored at both ends, so the process may print this line and nothing else. The instruction
    // is the first thing on the page, so its pc is the page's address. It is formatted before the
    // child process starts; the child must run the code at that same address to match.
    snprintf(expected, sizeof expected, "^simboard: cannot emulate instruction 0x%s at pc 0x%016llx\n$",
             refused.named, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(code)));
    EXPECT_EXIT(x86_run_with_registers(&regs, code), ::testing::KilledBySignal(SIGABRT), expected);
}

// Each row is a valid instruction that is not a plain, aligned 32-bit access of a kind the model
// plays. F7 is shared by several operations chosen by the next byte: test is accepted in the table
// above, not is refused here, so both bytes are named.
const X86Refused x86_refused[] = {
    {"mov_64_bit", {0x48, 0x8B, 0x07}, "488b07"},                // mov rax, [rdi]
    {"mov_16_bit", {0x66, 0x8B, 0x07}, "66"},                    // mov ax, [rdi]
    {"byte_store", {0x88, 0x07}, "88"},                          // mov [rdi], al
    {"movzx_byte", {0x0F, 0xB6, 0x07}, "0f"},                    // movzx eax, byte [rdi]
    {"unaligned", {0x8B, 0x47, 0x01}, "8b4701"},                 // mov eax, [rdi+1]
    {"test_imm8", {0xF6, 0x07, 0x01}, "f6"},                     // test byte [rdi], 1
    {"not", {0xF7, 0x17}, "f717"},                               // not dword [rdi]: F7 /2
    {"lock_or", {0xF0, 0x09, 0x07}, "f0"},                       // lock or [rdi], eax
};

INSTANTIATE_TEST_SUITE_P(Forms, X86RefusedForm, ::testing::ValuesIn(x86_refused), CaseName());

TEST_F(SimBoard, AccessesAreCountedWithTheLogsOff)
{
    volatile uint32_t *gpio = map_block();
    // With the logs off, entries are not kept but the total still counts. Store, load and
    // read-modify-write make 3, as the last counts once. Turning the logs on again does not bring
    // the missed entries back, and clearing the accesses also clears the total.
    simboard_keep_logs(0);
    gpio[1] = 8;
    (void)gpio[13];
    asm volatile("orl $1, 4(%[b])" : : [b] "r"(const_cast<uint32_t *>(gpio)) : "memory", "cc");
    simboard_keep_logs(1);
    EXPECT_EQ(simboard_access_count(), 0u);
    EXPECT_EQ(simboard_access_total(), 3u);
    simboard_clear_accesses();
    EXPECT_EQ(simboard_access_total(), 0u);
}

#endif

#if defined(__arm__) || defined(__aarch64__)

// What the hand-picked forms loaded, and where their base registers ended,
// as words from the block's start.
void expect_loaded(const uint32_t *loaded, std::initializer_list<uint32_t> want)
{
    // Checks as many loads as the list names, starting at the pointer given, so a caller can check
    // a later part by passing loaded + 2. The list must not be longer than the array behind the
    // pointer.
    size_t i = 0;
    for (const uint32_t w : want) {
        EXPECT_EQ(loaded[i], w) << "load " << i;
        ++i;
    }
}

void expect_bases(uint32_t *const *bases, const uint32_t *block, std::initializer_list<ptrdiff_t> want)
{
    // The expected positions are counted in words, as pointer arithmetic does here: 10 means
    // GPCLR0 at byte 0x28. This is how a wrong writeback shows, because the access itself could
    // still have hit the right register.
    size_t i = 0;
    for (const ptrdiff_t w : want) {
        EXPECT_EQ(bases[i], block + w) << "base " << i;
        ++i;
    }
}

#endif

#if defined(__arm__)

struct ArmResults {
    uint32_t loaded[6];
    uint32_t *bases[4];
};

// The attribute selects ARM encodings even if the rest of the build is Thumb, and noinline keeps
// the code in a function of its own. The forms share one block, so each loaded value depends on
// the stores before it.
__attribute__((target("arm"), noinline)) void arm_forms(uint32_t *gpio, ArmResults *r)
{
    const uint32_t fsel = 1u << 3;  // pin 11 output
    // LDR/STR, 12-bit immediate offset.
    asm volatile("str %[v], [%[b], #4]" : : [v] "r"(fsel), [b] "r"(gpio) : "memory");
    asm volatile("ldr %[o], [%[b], #4]" : [o] "=r"(r->loaded[0]) : [b] "r"(gpio) : "memory");
    // Register offset with a shift, added and subtracted.
    const uint32_t seven = 7;
    asm volatile("str %[v], [%[b], %[i], lsl #2]" : : [v] "r"(1u << 11), [b] "r"(gpio), [i] "r"(seven)
                 : "memory");
    // Starts beyond the target so the index has to be subtracted: word 16 less 3 is word 13,
    // GPLEV0. Adding it by mistake would reach word 19.
    uint32_t *past = gpio + 16;
    const uint32_t three = 3;
    asm volatile("ldr %[o], [%[b], -%[i], lsl #2]" : [o] "=r"(r->loaded[1]) : [b] "r"(past), [i] "r"(three)
                 : "memory");
    // Pre-indexed with writeback, immediate: GPFSEL2.
    uint32_t *p = gpio;
    // The early-clobber mark keeps the loaded value and the base in different registers. Both are
    // written by this instruction, and the architecture does not define the result if they are the
    // same one.
    asm volatile("ldr %[o], [%[b], #8]!" : [o] "=&r"(r->loaded[2]), [b] "+r"(p) : : "memory");
    r->bases[0] = p;
    // Post-indexed, immediate: stores GPFSEL2, moves on to GPCLR0.
    asm volatile("str %[v], [%[b]], #0x20" : [b] "+r"(p) : [v] "r"(0u) : "memory");
    // The store went to the old address, word 2, and the base then moved by 0x20 bytes, eight
    // words, to word 10.
    r->bases[1] = p;
    // Pre-indexed with writeback, register: GPCLR0 again, from the start.
    uint32_t *q = gpio;
    const uint32_t clr = 0x28;
    asm volatile("str %[v], [%[b], %[i]]!" : [b] "+r"(q) : [v] "r"(1u << 11), [i] "r"(clr) : "memory");
    r->bases[2] = q;
    // Post-indexed, register subtracted: loads GPCLR0 (0), back to GPFSEL1.
    const uint32_t back = 0x24;
    // The load uses word 10 before the base goes back by 0x24 bytes, nine words, to word 1.
    // Loading GPCLR0 gives 0 and is the one stray access of this test.
    asm volatile("ldr %[o], [%[b]], -%[i]" : [o] "=&r"(r->loaded[3]), [b] "+r"(q) : [i] "r"(back) : "memory");
    r->bases[3] = q;
    // A logical shift right of the index: 0x68 >> 1 = GPLEV0.
    const uint32_t twice = 0x68;
    asm volatile("ldr %[o], [%[b], %[i], lsr #1]" : [o] "=r"(r->loaded[4]) : [b] "r"(gpio), [i] "r"(twice)
                 : "memory");
    // Load into the base register itself.
    uint32_t *s = gpio + 1;
    uint32_t v;
    // The loaded value replaces the address it was loaded through, so afterwards the pointer
    // variable holds 0x8. It is converted back to a number and never used as an address.
    asm volatile("ldr %[b], [%[b]]" : [b] "+r"(s) : : "memory");
    v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s));
    r->loaded[5] = v;
}

TEST_F(SimBoard, ArmStateInstructionForms)
{
    const ArmResults r = run_forms(arm_forms);
    expect_loaded(r.loaded, {0x8, 1u << 11, 0, 0, 0, 0x8});
    expect_bases(r.bases, forms_block, {2, 10, 10, 1});
    expect_log({{gpfsel1, 1, 0x8},
                {gpfsel1, 0, 0x8},
                {gpset0, 1, 1u << 11},
                {gplev0, 0, 1u << 11},
                {gpfsel2, 0, 0},
                {gpfsel2, 1, 0},
                {gpclr0, 1, 1u << 11},
                {gpclr0, 0, 0, 1},
                {gplev0, 0, 0},
                {gpfsel1, 0, 0x8}});
    EXPECT_EQ(simboard_stray_count(), 1u);
}

#if defined(__ARM_ARCH_ISA_THUMB)

struct ThumbResults {
    uint32_t loaded[8];
    uint32_t *bases[2];
    // 1 when the 32-bit forms were compiled in and run, otherwise 0. In the second case bases and
    // the loads from index 2 on keep the zeros from run_forms and must not be checked.
    int taken;
};

__attribute__((target("thumb"), noinline)) void thumb_forms(uint32_t *gpio, ThumbResults *r)
{
    // 16-bit: LDR/STR with a 5-bit immediate and with a register offset.
    uint32_t fsel = 1u << 3;
    // The constraint "l" limits the operands to r0 to r7, the registers that the 16-bit encodings
    // can name.
    asm volatile("str %[v], [%[b], #4]" : : [v] "l"(fsel), [b] "l"(gpio) : "memory");
    asm volatile("ldr %[o], [%[b], #4]" : [o] "=l"(r->loaded[0]) : [b] "l"(gpio) : "memory");
    uint32_t set = 0x1C;
    asm volatile("str %[v], [%[b], %[i]]" : : [v] "l"(1u << 11), [b] "l"(gpio), [i] "l"(set) : "memory");
    uint32_t lev = 0x34;
    asm volatile("ldr %[o], [%[b], %[i]]" : [o] "=l"(r->loaded[1]) : [b] "l"(gpio), [i] "l"(lev) : "memory");
#if __ARM_ARCH_ISA_THUMB >= 2
    // 32-bit: 12-bit immediate, 8-bit immediate (negative offset, pre- and
    // post-indexed) and a shifted register.
    asm volatile("str.w %[v], [%[b], #0x28]" : : [v] "r"(1u << 11), [b] "r"(gpio) : "memory");
    asm volatile("ldr.w %[o], [%[b], #0x34]" : [o] "=r"(r->loaded[2]) : [b] "r"(gpio) : "memory");
    // Word 6 less 20 bytes, five words, is word 1, GPFSEL1: an offset that only the 8-bit form
    // with a sign can express.
    uint32_t *past = gpio + 6;
    asm volatile("ldr %[o], [%[b], #-20]" : [o] "=r"(r->loaded[3]) : [b] "r"(past) : "memory");
    uint32_t *p = gpio;
    asm volatile("ldr %[o], [%[b], #4]!" : [o] "=&r"(r->loaded[4]), [b] "+r"(p) : : "memory");
    // The load before it moved the base to word 1, so this stores to GPFSEL1 and then adds 24
    // bytes, six words, to reach word 7.
    asm volatile("str %[v], [%[b]], #24" : [b] "+r"(p) : [v] "r"(fsel) : "memory");
    r->bases[0] = p;  // gpio + 7
    uint32_t *q = gpio;
    uint32_t thirteen = 13;
    asm volatile("ldr.w %[o], [%[b], %[i], lsl #2]" : [o] "=r"(r->loaded[5]) : [b] "r"(q), [i] "r"(thirteen)
                 : "memory");
    r->bases[1] = q;
    // Inside an IT block: the second store's condition fails, it must not run.
    uint32_t zero = 0;
    // Zero equals zero, so the store to GPCLR0 runs and the one to GPSET0 must not. The first
    // store traps in the middle of the IT block, so the emulation has to move the block's
    // condition state on along with the pc; otherwise the second store could run under the wrong
    // condition. The log must end with GPCLR0.
    asm volatile("cmp %[z], #0\n\t"
                 "ite eq\n\t"
                 "streq %[v], [%[b], #0x28]\n\t"
                 "strne %[v], [%[b], #0x1c]"
                 : : [z] "l"(zero), [v] "l"(1u << 11), [b] "l"(gpio) : "memory", "cc");
    r->taken = 1;
#else
    r->taken = 0;
#endif
}

TEST_F(SimBoard, ThumbInstructionForms)
{
    const ThumbResults r = run_forms(thumb_forms);
    expect_loaded(r.loaded, {0x8, 1u << 11});
    // Without the 32-bit forms four accesses remain. They are checked in full before the skip,
    // which returns from the test, so the 16-bit forms are covered on such a target too.
    if (r.taken == 0) {
        expect_log({{gpfsel1, 1, 0x8}, {gpfsel1, 0, 0x8}, {gpset0, 1, 1u << 11}, {gplev0, 0, 1u << 11}});
        GTEST_SKIP() << "no Thumb-2 on this target";
    }
    expect_loaded(r.loaded + 2, {0, 0x8, 0x8, 0});
    expect_bases(r.bases, forms_block, {7, 0});
    expect_log({{gpfsel1, 1, 0x8},
                {gpfsel1, 0, 0x8},
                {gpset0, 1, 1u << 11},
                {gplev0, 0, 1u << 11},
                {gpclr0, 1, 1u << 11},
                {gplev0, 0, 0},
                {gpfsel1, 0, 0x8},
                {gpfsel1, 0, 0x8},
                {gpfsel1, 1, 0x8},
                {gplev0, 0, 0},
                {gpclr0, 1, 1u << 11}});
}

#endif

#endif

#if defined(__aarch64__)

struct A64Results {
    uint32_t loaded[8];
    uint64_t wide;       // a W load into a register that held all ones
    uint32_t *bases[4];
};

__attribute__((noinline)) void a64_forms(uint32_t *gpio, A64Results *r)
{
    const uint32_t fsel = 1u << 3;  // pin 11 output
    // Unsigned scaled 12-bit offset.
    asm volatile("str %w[v], [%[b], #4]" : : [v] "r"(fsel), [b] "r"(gpio) : "memory");
    asm volatile("ldr %w[o], [%[b], #4]" : [o] "=r"(r->loaded[0]) : [b] "r"(gpio) : "memory");
    // Register offsets: X index shifted, W index zero- and sign-extended.
    const uint64_t seven = 7;
    asm volatile("str %w[v], [%[b], %[i], lsl #2]" : : [v] "r"(1u << 11), [b] "r"(gpio), [i] "r"(seven)
                 : "memory");
    const uint32_t thirteen = 13;
    asm volatile("ldr %w[o], [%[b], %w[i], uxtw #2]" : [o] "=r"(r->loaded[1]) : [b] "r"(gpio),
                 [i] "r"(thirteen) : "memory");
    uint32_t *past = gpio + 16;
    // The index is negative in 32 bits, so it must be sign-extended before the shift: word 16 less
    // 15 is word 1. Treated as unsigned it would point far outside the block.
    const int32_t back = -15;  // GPFSEL1
    asm volatile("ldr %w[o], [%[b], %w[i], sxtw #2]" : [o] "=r"(r->loaded[2]) : [b] "r"(past), [i] "r"(back)
                 : "memory");
    const uint64_t bytes = 0x28;  // unscaled: GPCLR0
    asm volatile("str %w[v], [%[b], %[i]]" : : [v] "r"(1u << 11), [b] "r"(gpio), [i] "r"(bytes) : "memory");
    // Pre-indexed: GPFSEL2; post-indexed: stores GPFSEL2, moves to GPCLR0.
    uint32_t *p = gpio;
    asm volatile("ldr %w[o], [%[b], #8]!" : [o] "=&r"(r->loaded[3]), [b] "+r"(p) : : "memory");
    r->bases[0] = p;
    // The base stands at word 2 after the load before it. The store goes there, and 0x20 bytes
    // more make word 10, from which the next load steps back 36 bytes, nine words, to word 1.
    asm volatile("str %w[v], [%[b]], #0x20" : [b] "+r"(p) : [v] "r"(fsel) : "memory");
    r->bases[1] = p;
    // Post-indexed back down: loads GPCLR0 (0), returns to GPFSEL1.
    asm volatile("ldr %w[o], [%[b]], #-36" : [o] "=&r"(r->loaded[4]), [b] "+r"(p) : : "memory");
    r->bases[2] = p;
    // LDUR/STUR with a negative unscaled offset, from past the block's start.
    asm volatile("stur wzr, [%[b], #-56]" : : [b] "r"(past) : "memory");      // GPFSEL2, the zero register
    asm volatile("ldur %w[o], [%[b], #-12]" : [o] "=r"(r->loaded[5]) : [b] "r"(past) : "memory");  // GPLEV0
    // The zero register as the target of a load: the access happens, nothing is written.
    asm volatile("ldr wzr, [%[b], #4]" : : [b] "r"(gpio) : "memory");
    // A W load clears the upper half of the X register.
    uint64_t wide = ~0ull;
    asm volatile("ldr %w[o], [%[b], #4]" : [o] "+r"(wide) : [b] "r"(gpio) : "memory");
    r->wide = wide;
    // Load into the base register itself.
    uint32_t *s = gpio + 1;
    // No writeback here: the data simply lands in the base register. The full 64-bit register is
    // kept in bases[3], which the test compares with 0x8 as a number and not with a position in
    // the block.
    asm volatile("ldr %w[b], [%[b]]" : [b] "+r"(s) : : "memory");
    r->loaded[6] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s));
    r->bases[3] = s;
}

TEST_F(SimBoard, A64InstructionForms)
{
    const A64Results r = run_forms(a64_forms);
    // The fourth load reads GPFSEL2 before anything was stored there, the fifth is GPCLR0, which
    // reads 0, and the sixth is GPLEV0 after pin 11 was cleared. That is why three zeros stand in
    // a row.
    expect_loaded(r.loaded, {0x8, 1u << 11, 0x8, 0, 0, 0, 0x8});
    expect_bases(r.bases, forms_block, {2, 10, 1});
    EXPECT_EQ(r.wide, 0x8u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.bases[3]), 0x8u);
    expect_log({{gpfsel1, 1, 0x8},
                {gpfsel1, 0, 0x8},
                {gpset0, 1, 1u << 11},
                {gplev0, 0, 1u << 11},
                {gpfsel1, 0, 0x8},
                {gpclr0, 1, 1u << 11},
                {gpfsel2, 0, 0},
                {gpfsel2, 1, 0x8},
                {gpclr0, 0, 0, 1},
                {gpfsel2, 1, 0},
                {gplev0, 0, 0},
                {gpfsel1, 0, 0x8},
                {gpfsel1, 0, 0x8},
                {gpfsel1, 0, 0x8}});
    EXPECT_EQ(simboard_pin_function(20), 0u) << "GPFSEL2 ends as the zero register left it";
}

// Runs one instruction word with x0 = 0 and x1 = base, from a page of its
// own, so that the message can be checked to the last byte. (Unallocated
// encodings stop in the emulator, as SIGILL, before any access.)
using WordRunner = void (*)(uint64_t, uint32_t *);

WordRunner code_for(uint32_t word)
{
    const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(page, MAP_FAILED);
    auto *code = static_cast<uint32_t *>(page);
    // The calling convention puts the two arguments in x0 and x1, the registers the refused words
    // use, so the word can run without code to set them up. The ret after it returns to the caller
    // if the word does not end the process.
    code[0] = word;
    code[1] = 0xD65F03C0u;  // ret
    EXPECT_EQ(mprotect(page, size, PROT_READ | PROT_EXEC), 0);
    // On AArch64 the instruction side need not see fresh stores by itself. Without this the
    // processor could run stale contents of the page; eight bytes cover the two words written.
    __builtin___clear_cache(static_cast<char *>(page), static_cast<char *>(page) + 8);
    return reinterpret_cast<WordRunner>(page);
}

struct Refused {
    const char *what;
    uint32_t word;
};

class A64Refused : public SimBoard, public ::testing::WithParamInterface<Refused> {};

TEST_P(A64Refused, EndsTheProcessNamingTheWordAndPc)
{
    const Refused &refused = GetParam();
    uint32_t *gpio = const_cast<uint32_t *>(map_block());
    const WordRunner run = code_for(refused.word);
    // qemu adds a line of its own when the process aborts.
    char expected[192];
    // The pattern is anchored at both ends, and the group in brackets is optional, so the same
    // test passes natively and under qemu. The pc is the start of the code page, where the refused
    // word stands.
    snprintf(expected, sizeof expected,
             "^simboard: cannot emulate instruction 0x%08x at pc 0x%016llx\n"
             "(qemu: uncaught target signal 6 \\(Aborted\\) - core dumped\n)?$",
             static_cast<unsigned>(refused.word),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(run)));
    EXPECT_EXIT(run(0, gpio), ::testing::KilledBySignal(SIGABRT), expected);
}

// These fall outside the plain aligned 32-bit load or store: other widths, pairs, unprivileged or
// ordered accesses, and an address that is off by one. In the two writeback rows the data and the
// base are the same register, for which the architecture fixes no single result.
const Refused refused_words[] = {
    {"ldrb", 0x39400020u},                 // ldrb w0, [x1]
    {"ldrh", 0x79400020u},                 // ldrh w0, [x1]
    {"ldr_x", 0xF9400020u},                // ldr x0, [x1]
    {"ldrsw", 0xB9800020u},                // ldrsw x0, [x1]
    {"ldtr", 0xB8400820u},                 // ldtr w0, [x1]
    {"sttr", 0xB8000820u},                 // sttr w0, [x1]
    {"ldp", 0x29400820u},                  // ldp w0, w2, [x1]
    {"ldar", 0x88DFFC20u},                 // ldar w0, [x1]
    {"ldr_writeback_into_data", 0xB8404C21u},  // ldr w1, [x1, #4]!
    {"str_writeback_from_data", 0xB8004421u},  // str w1, [x1], #4
    {"unaligned", 0xB8401020u},            // ldur w0, [x1, #1]
};

INSTANTIATE_TEST_SUITE_P(Words, A64Refused, ::testing::ValuesIn(refused_words), CaseName());

#endif

// A byte load: not a word access, on any architecture.
TEST_F(SimBoard, UnplayableInstructionEndsTheProcessLoudly)
{
    volatile uint32_t *gpio = map_block();
    // Offset 0x34 is GPLEV0, which may be loaded as a word without complaint. The width is
    // therefore the sole reason for the refusal.
    auto *bytes = reinterpret_cast<volatile uint8_t *>(const_cast<uint32_t *>(gpio));
#if defined(__x86_64__)
    const char *named = "simboard: cannot emulate instruction 0x[0-9a-f]+ at pc 0x[0-9a-f]{16}";
#else
    // EXPECT_DEATH looks for the pattern anywhere in the output, so eight digits of the pc also
    // match the sixteen printed on a 64-bit target.
    const char *named = "simboard: cannot emulate instruction 0x[0-9a-f]{8} at pc 0x[0-9a-f]{8}";
#endif
    EXPECT_DEATH((void)bytes[0x34], named);
}

// The fault on purpose, which UndefinedBehaviorSanitizer would report first.
__attribute__((no_sanitize_undefined)) void store_to_null()
{
    *static_cast<volatile uint32_t *>(nullptr) = 1;
}

TEST_F(SimBoard, FaultOutsideTheTrapPageStillKills)
{
    // The handler must claim faults on its own pages and no others. Each block first makes an
    // access that is emulated, so the handler is known to be active, and then faults elsewhere. If
    // that fault were swallowed, _exit(0) would end the child normally and fail the check for
    // SIGSEGV.
    EXPECT_EXIT(
        {
            volatile uint32_t *gpio = map_block();
            gpio[1] = 8;  // the handlers are in place and have worked once
            void *page = mmap(nullptr, block_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            (void)*static_cast<volatile uint32_t *>(page);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // The same for an address that belongs to no mapping at all, after a trapped load instead of a
    // store.
    EXPECT_EXIT(
        {
            volatile uint32_t *gpio = map_block();
            (void)gpio[13];
            store_to_null();
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// ------------------------------------------------------------ clock, pins

// Steps are counted from a reading of the board's clock: the test's own
// framework (and a sanitizer's run-time) may read the host's clock at any
// time, and each reading is a step of board time too.
TEST_F(SimBoard, FastClockStepsAtEveryAccess)
{
    volatile uint32_t *gpio = map_block();
    uint64_t from = simboard_now_ns();
    gpio[1] = 0;
    (void)gpio[13];
    // Two accesses make 100 ns, so one costs 50 ns by default. Reading the time with
    // simboard_now_ns costs nothing, as the equal readings around simboard_drive_pin show.
    EXPECT_EQ(simboard_now_ns() - from, 100u);
    simboard_set_access_ns(1000);
    from = simboard_now_ns();
    gpio[7] = 0;
    EXPECT_EQ(simboard_now_ns() - from, 1000u);
    from = simboard_now_ns();
    simboard_drive_pin(3, 1);  // no bus access, no time
    EXPECT_EQ(simboard_now_ns(), from);
    // The host's clock readings and sleeps are board time.
    struct timespec reading{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &reading), 0);
    const uint64_t read_ns = static_cast<uint64_t>(reading.tv_sec) * 1000000000u +
                             static_cast<uint64_t>(reading.tv_nsec);
    // The clock moves one access step, now 1000 ns, for the host's reading, and the value returned
    // already includes it. The sleep then adds exactly its 2000000 ns, with no step of its own.
    EXPECT_EQ(read_ns, from + 1000u);
    const struct timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
    EXPECT_EQ(simboard_now_ns(), read_ns + 2000000u);

    simboard_set_realtime(1);
    const uint64_t at = simboard_now_ns();
    nanosleep(&pause, nullptr);
    // In real time the sleep takes at least as long as asked, and how much longer depends on the
    // machine, so only a lower bound can be checked.
    EXPECT_GE(simboard_now_ns(), at + 2000000u);
    simboard_set_realtime(0);
    from = simboard_now_ns();
    gpio[7] = 0;
    // Going back to the fast clock keeps the step of 1000 ns set earlier; the reset below is what
    // restores 50 ns.
    EXPECT_EQ(simboard_now_ns() - from, 1000u);

    simboard_reset();
    from = simboard_now_ns();
    gpio[7] = 0;  // a mapping made before the reset still reaches the block
    EXPECT_EQ(simboard_now_ns() - from, 50u);
}

struct Heard {
    unsigned pin;
    int level;
    int output;
};

// Hears every change; when the clock pin (11) rises, drives MISO (9) from
// inside the notification, as an SPI slave does.
class Slave : public simboard::PinListener {
public:
    std::vector<Heard> heard;
    void pin_changed(unsigned pin, int level, int output) override
    {
        // Recorded before driving pin 9, so that the list shows the clock edge first even if the
        // change it causes were reported at once.
        heard.push_back(Heard{pin, level, output});
        if (pin == 11 && level == 1) {
            simboard::gpio_drive(9, 1);
            // The new level can be read immediately, although the listeners are told of it later.
            EXPECT_EQ(simboard::gpio_level(9), 1);
        }
    }
};

class Watcher : public simboard::PinListener {
public:
    std::vector<Heard> heard;
    // Only listens. Being registered after the slave, it shows whether a change made inside a
    // notification overtakes the one being delivered: told at once, the watcher would hear pin 9
    // before pin 11.
    void pin_changed(unsigned pin, int level, int output) override
    {
        heard.push_back(Heard{pin, level, output});
    }
};

void expect_heard(const std::vector<Heard> &heard, std::initializer_list<Heard> want)
{
    ASSERT_EQ(heard.size(), want.size());
    size_t i = 0;
    for (const Heard &w : want) {
        EXPECT_EQ(heard[i].pin, w.pin) << i;
        EXPECT_EQ(heard[i].level, w.level) << i;
        EXPECT_EQ(heard[i].output, w.output) << i;
        ++i;
    }
}

TEST_F(SimBoard, ListenersHearEveryChangeInOrder)
{
    Slave slave;
    Watcher watcher;
    simboard::gpio_listen(&slave);
    simboard::gpio_listen(&watcher);
    volatile uint32_t *gpio = map_block();
    // The change from input to output is reported even though both levels stay 0, which gives the
    // first two entries, in pin order.
    gpio[1] = (1u << 3) | (1u << 0);  // pins 10 and 11 outputs (levels stay 0)
    gpio[7] = (1u << 10) | (1u << 11);  // both rise: 10 then 11, then 9 follows
    gpio[7] = 1u << 11;                 // no change
    simboard::gpio_drive(9, 1);         // no change
    simboard::gpio_drive(9, 0);
    // A preset is missing from the access log but does notify the listeners. The latches of pins
    // 10 and 11 are still 1, yet as inputs that nothing drives both pins fall to 0.
    simboard_set_register(gpfsel1, 0);  // both back to inputs: levels 0
    // The listeners are local objects, so they must be taken off the list before the test returns.
    // The last drive is a real change, 0 to 1 on pin 9, and must not appear in either list.
    simboard::gpio_unlisten(&slave);
    simboard::gpio_unlisten(&watcher);
    simboard::gpio_drive(9, 1);

    // Both lists must be identical. Pin 9 follows pin 11 in the watcher's as well, so a change
    // made inside a notification waits until each listener has heard the current one. Its output
    // is 0 throughout because the pin is never made an output.
    const std::initializer_list<Heard> want = {{10, 0, 1}, {11, 0, 1}, {10, 1, 1}, {11, 1, 1},
                                               {9, 1, 0},  {9, 0, 0},  {10, 0, 0}, {11, 0, 0}};
    expect_heard(slave.heard, want);
    expect_heard(watcher.heard, want);
}

}  // namespace
