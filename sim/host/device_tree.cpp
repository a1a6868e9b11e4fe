// The device tree files, each a read-only stream over its own copy of the
// bytes, like a regular file.
#include "host/libc.h"

#include "host/device_tree.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "simboard/platform.h"
#include "soc/pi_models.h"

namespace simboard {
namespace {

const char ranges_path[] = "/proc/device-tree/soc/ranges";
const char compatible_path[] = "/proc/device-tree/compatible";

// One served file. Present with no bytes, it opens as an empty file; not present, it fails to open
// with ENOENT.
struct TreeFile {
    std::vector<unsigned char> bytes;
    bool present = true;

    // Replaces the old bytes and also brings a removed file back.
    void assign(const unsigned char *from, size_t length)
    {
        bytes.assign(from, from + length);
        present = true;
    }
};

// Never destroyed: the interposed calls may run after static destructors.
struct DeviceTree {
    TreeFile ranges;
    TreeFile compatible;
};

// The first call fills both files from the power-on model, and later calls return the same object,
// so a setter's change reaches the next open.
DeviceTree &tree()
{
    static DeviceTree *state = [] {
        auto *made = new DeviceTree;
        const PiModel &model = pi_model_at_power_on();
        made->ranges.assign(model.ranges, model.ranges_length);
        made->compatible.assign(reinterpret_cast<const unsigned char *>(model.compatible), model.compatible_length);
        return made;
    }();
    return *state;
}

// The state of one open stream. It owns its bytes, so a later assign to the file leaves streams
// already open unchanged.
struct RangesStream {
    unsigned char *bytes;
    size_t length;
    size_t position;
};

ssize_t ranges_read(void *cookie, char *buffer, size_t size)
{
    auto *s = static_cast<RangesStream *>(cookie);
    // A seek may have put the position past the end; without this test the subtraction below would
    // wrap to a huge count. With 12 bytes, position 8 and size 16, this read gives 4 bytes and the
    // next one 0.
    if (s->position >= s->length) {
        return 0;
    }
    size_t n = s->length - s->position;
    if (n > size) {
        n = size;
    }
    memcpy(buffer, s->bytes + s->position, n);
    s->position += n;
    return static_cast<ssize_t>(n);
}

// Like a regular file: any position at or after 0, reads past the end see
// the end of file.
int ranges_seek(void *cookie, off64_t *offset, int whence)
{
    auto *s = static_cast<RangesStream *>(cookie);
    off64_t origin = 0;
    if (whence == SEEK_CUR) {
        origin = static_cast<off64_t>(s->position);
    } else if (whence == SEEK_END) {
        origin = static_cast<off64_t>(s->length);
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // With 12 bytes, SEEK_END and -4 give position 8, while -13 gives -1, which is refused with
    // the position unchanged.
    const off64_t target = origin + *offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    s->position = static_cast<size_t>(target);
    *offset = target;
    return 0;
}

int ranges_close(void *cookie)
{
    auto *s = static_cast<RangesStream *>(cookie);
    free(s->bytes);
    free(s);
    return 0;
}

FILE *open_tree_file(const TreeFile &file, const char *mode)
{
    const HostSignalsHeld held;
    // Absence is tested before the mode, so opening a removed file for writing gives ENOENT, not
    // EACCES.
    if (!file.present) {
        errno = ENOENT;
        return nullptr;
    }
    if (mode == nullptr || mode[0] != 'r' || strchr(mode, '+') != nullptr) {
        errno = EACCES;  // the device tree is read-only
        return nullptr;
    }
    auto *s = static_cast<RangesStream *>(malloc(sizeof(RangesStream)));
    if (s == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    s->length = file.bytes.size();
    s->position = 0;
    // malloc(0) may return null, which would look like lack of memory, so an empty file asks for
    // one byte.
    s->bytes = static_cast<unsigned char *>(malloc(s->length > 0 ? s->length : 1));
    if (s->bytes == nullptr) {
        free(s);
        errno = ENOMEM;
        return nullptr;
    }
    if (s->length > 0) {
        memcpy(s->bytes, file.bytes.data(), s->length);
    }
    cookie_io_functions_t io{};
    io.read = ranges_read;
    io.write = nullptr;
    io.seek = ranges_seek;
    io.close = ranges_close;
    FILE *stream = fopencookie(s, "r", io);
    // Without a stream nothing will call ranges_close, so both blocks are freed here.
    if (stream == nullptr) {
        free(s->bytes);
        free(s);
    }
    return stream;
}

}  // namespace

bool device_tree_path(const char *path)
{
    return path != nullptr && (strcmp(path, ranges_path) == 0 || strcmp(path, compatible_path) == 0);
}

// The caller must have checked path with device_tree_path: any path but the ranges one opens
// compatible.
FILE *open_device_tree(const char *path, const char *mode)
{
    return open_tree_file(strcmp(path, ranges_path) == 0 ? tree().ranges : tree().compatible, mode);
}

void device_tree_set(const unsigned char *ranges, size_t ranges_length, const char *compatible,
                     size_t compatible_length)
{
    tree().ranges.assign(ranges, ranges_length);
    tree().compatible.assign(reinterpret_cast<const unsigned char *>(compatible), compatible_length);
}

}  // namespace simboard

extern "C" {

void simboard_set_ranges(const void *bytes, size_t length)
{
    const auto *b = static_cast<const unsigned char *>(bytes);
    // A null pointer counts as no bytes whatever the length: the file is then present but empty.
    simboard::tree().ranges.assign(b, b == nullptr ? 0 : length);
}

// Only the flag changes; opens fail until the next assign.
void simboard_remove_ranges(void) { simboard::tree().ranges.present = false; }

void simboard_set_compatible(const void *bytes, size_t length)
{
    const auto *b = static_cast<const unsigned char *>(bytes);
    simboard::tree().compatible.assign(b, b == nullptr ? 0 : length);
}

void simboard_remove_compatible(void) { simboard::tree().compatible.present = false; }

}  // extern "C"
