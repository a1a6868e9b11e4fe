// The board's device files as descriptors: which open, which are refused
// or absent, and every board descriptor open now. A board device opens as
// a real descriptor of "/dev/null", which the board tracks.
#ifndef SIMBOARD_HOST_DESCRIPTORS_H
#define SIMBOARD_HOST_DESCRIPTORS_H

namespace simboard {

extern const char dev_mem[];
extern const char dev_gpiomem[];
extern const char dev_gpiomem0[];

struct Descriptor {
    int fd;
    const char *device;  // one of the board's names, compared by address
    int access;          // O_RDONLY, O_WRONLY or O_RDWR
    int chip;            // the GPIO chip number of a chip or line descriptor, else -1
};

// The board's own name of a device path, or nullptr for any other path.
const char *board_device(const char *path);
int open_device(const char *device, int flags);  // as open() answers
Descriptor *tracked(int fd);                      // nullptr: not the board's
void untrack(int fd);
// A new descriptor for a line request of chip; -1 with errno when none.
int open_line_request(int chip);
// The device files of a Pi model: "/dev/mem" and "/dev/gpiomem", or on
// the RP1 "/dev/mem" and "/dev/gpiomem0".."4". The GPIO character device
// stays as it is.
void descriptors_follow_model(bool rp1);
// The power-on model's files, no GPIO character device. Open descriptors
// stay: they belong to the process.
void descriptors_reset();

}  // namespace simboard

#endif
