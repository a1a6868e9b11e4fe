// The GPIO character device, as the kernel's v2 interface answers: the
// header's chip (the GPIO model's pins) and the chips below it, other
// controllers that the pins are not on.
#include "soc/gpio_chardev.h"

#include <errno.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "simboard/gpio.h"
#include "simboard/gpio_chardev.h"
#include "soc/clock.h"
#include "soc/events.h"
#include "soc/gpio_model.h"
#include "soc/line_events.h"
#include "soc/timed_pins.h"
#include "soc/pi_models.h"

namespace simboard {

// chardev_ioctl recognises a line descriptor by this array's address, not by its text, so a
// ChardevFile for a line request must point at this very object.
const char chardev_line_device[] = "line";

namespace {

// Bounds both the name table in chardev_chip_path and the number that simboard_set_gpiochip_number
// accepts.
constexpr unsigned most_chips = 64;
constexpr unsigned most_lines = 64;
constexpr char chip_prefix[] = "/dev/gpiochip";
constexpr char other_chip_label[] = "gpio-brcmstb@107d508500";
constexpr unsigned other_chip_lines = 32;

// One open line descriptor. A line's position in the list is its bit in the mask and bits of the
// value ioctls: with lines {17, 4}, bit 0 means GPIO17 and bit 1 means GPIO4.
struct LineRequest {
    int fd;
    int chip;
    std::vector<unsigned> lines;  // in request order
};

// Never destroyed: ioctls may come after static destructors.
struct Chardev {
    std::string label;
    unsigned lines = 0;
    unsigned number = 0;
    std::string held_by[most_lines];  // another consumer's lines
    std::vector<LineRequest> requests;
    std::vector<simboard_ioctl> ioctls;
    simboard_way way{};
};

// Built on first use from the power-on model, so the chip has its label and line count even before
// chardev_reset has run.
Chardev &chardev()
{
    static Chardev *state = [] {
        auto *made = new Chardev;
        made->label = pi_model_at_power_on().chip_label;
        made->lines = pi_model_at_power_on().chip_lines;
        return made;
    }();
    return *state;
}

// The number is at most 63, so the cast is exact and a descriptor with chip -1 never matches.
bool header_chip(const ChardevFile &f) { return f.chip == static_cast<int>(chardev().number); }

unsigned chip_lines(const ChardevFile &f) { return header_chip(f) ? chardev().lines : other_chip_lines; }

// The pointer leads into the requests vector: adding or dropping a request may invalidate it, so
// callers copy what they need first.
LineRequest *request_of(int fd)
{
    for (LineRequest &r : chardev().requests) {
        if (r.fd == fd) {
            return &r;
        }
    }
    return nullptr;
}

// A descriptor without a request gets an empty list, so the value ioctls find no pin to touch.
const std::vector<unsigned> &lines_of_request(int fd)
{
    static const std::vector<unsigned> none;
    const LineRequest *r = request_of(fd);
    return r != nullptr ? r->lines : none;
}

// The line request holding a line of the header's chip, or nullptr.
const LineRequest *holder_of(unsigned line)
{
    for (const LineRequest &r : chardev().requests) {
        for (const unsigned held : r.lines) {
            // The chip is compared too, because simboard_set_gpiochip_number can renumber the
            // header's chip while requests stay open under the number they were made with.
            if (held == line && r.chip == static_cast<int>(chardev().number)) {
                return &r;
            }
        }
    }
    return nullptr;
}

// The uAPI name fields are fixed arrays: a longer name is cut short and still ends in a null byte.
void copy_name(char *to, size_t capacity, const char *from)
{
    snprintf(to, capacity, "%s", from);
}

int chip_info(const ChardevFile &f, gpiochip_info *info, uint64_t &)
{
    memset(info, 0, sizeof *info);
    // Skips "/dev/", as the kernel reports the bare name: "/dev/gpiochip4" becomes "gpiochip4".
    copy_name(info->name, sizeof info->name, chardev_chip_path(f.chip) + 5);
    copy_name(info->label, sizeof info->label, header_chip(f) ? chardev().label.c_str() : other_chip_label);
    info->lines = chip_lines(f);
    return 0;
}

int line_info(const ChardevFile &f, gpio_v2_line_info *info, uint64_t &touched)
{
    // The struct carries both question and answer, so the offset is taken out before the memset
    // wipes it.
    const uint32_t line = info->offset;
    if (line >= chip_lines(f)) {
        return EINVAL;
    }
    memset(info, 0, sizeof *info);
    info->offset = line;
    // Shifting a 64-bit value by 64 or more is undefined, hence the guard; such a line is logged
    // as no line touched.
    touched = line < 64 ? uint64_t{1} << line : 0;
    snprintf(info->name, sizeof info->name, "GPIO%u", line);
    const bool ours = header_chip(f);
    // Index 0 only keeps the reference valid for a line beyond the table; the test of most_lines
    // below then ignores what it refers to.
    const std::string &other = chardev().held_by[line < most_lines ? line : 0];
    // The pins are not on the other chips, so their lines are reported as unused inputs.
    const bool output = ours && gpio_is_output(line);
    info->flags = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    if (ours && line < most_lines && !other.empty()) {
        info->flags |= GPIO_V2_LINE_FLAG_USED;
        copy_name(info->consumer, sizeof info->consumer, other.c_str());
    } else if (ours && holder_of(line) != nullptr) {
        // A line held by one of the board's own requests is marked used, but its consumer stays
        // empty from the memset.
        info->flags |= GPIO_V2_LINE_FLAG_USED;
    }
    return 0;
}

// The output value of the index'th line of a request, as its config says.
int config_value(const gpio_v2_line_config &config, size_t index)
{
    // The first attribute whose mask covers the index decides, and without one the value is 0.
    // With one attribute of mask 0b110 and values 0b010, index 0 gives 0 by default, index 1 gives
    // 1 and index 2 gives 0. The second bound keeps the loop inside the fixed attrs array.
    for (uint32_t a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        const gpio_v2_line_config_attribute &attr = config.attrs[a];
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && ((attr.mask >> index) & 1) != 0) {
            return static_cast<int>((attr.attr.values >> index) & 1);
        }
    }
    return 0;
}

// Returns 0 or EINVAL and changes nothing, so callers can refuse a config before any pin moves. A
// config with neither direction nor edges passes, and apply_config then leaves the pins as they
// are.
int check_config(const gpio_v2_line_config &config)
{
    const uint64_t direction = config.flags & (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT);
    const bool edges = (config.flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) != 0;
    // As the kernel has it: edge detection needs an explicit input.
    if (direction == (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT) ||
        (edges && (config.flags & GPIO_V2_LINE_FLAG_INPUT) == 0) ||
        config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) {
        return EINVAL;
    }
    return 0;
}

// The kernel's driver makes each line the software GPIO it was asked for.
void apply_config(const std::vector<unsigned> &lines, const gpio_v2_line_config &config)
{
    for (size_t index = 0; index < lines.size(); ++index) {
        if ((config.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) {
            gpio_kernel_configure(lines[index], true, config_value(config, index));
        } else if ((config.flags & GPIO_V2_LINE_FLAG_INPUT) != 0) {
            // gpio_kernel_configure writes the latch along with the direction, so the present
            // latch is handed back to keep it unchanged.
            gpio_kernel_configure(lines[index], false, simboard_pin_latch(lines[index]));
        }
    }
}

// The count is checked before any offset is read, and every offset before any holder is looked up.
// touched fills up on the way, so a request refused with EBUSY is still logged with the lines it
// asked for.
int check_request(const ChardevFile &f, const gpio_v2_line_request &request, uint64_t &touched)
{
    if (!header_chip(f) || request.num_lines == 0 || request.num_lines > GPIO_V2_LINES_MAX) {
        return EINVAL;
    }
    for (uint32_t i = 0; i < request.num_lines; ++i) {
        const uint32_t line = request.offsets[i];
        if (line >= chip_lines(f)) {
            return EINVAL;
        }
        touched |= uint64_t{1} << line;
    }
    for (uint32_t i = 0; i < request.num_lines; ++i) {
        const uint32_t line = request.offsets[i];
        if (!chardev().held_by[line].empty() || holder_of(line) != nullptr) {
            return EBUSY;
        }
    }
    return check_config(request.config);
}

// All checks come before open_line, so a refused request creates no descriptor and leaves the pins
// alone.
int get_line(const ChardevFile &chip, gpio_v2_line_request *request, uint64_t &touched,
             LineFileOpener open_line)
{
    const int error = check_request(chip, *request, touched);
    if (error != 0) {
        return error;
    }
    std::vector<unsigned> lines(request->offsets, request->offsets + request->num_lines);
    const int fd = open_line(chip.chip);
    if (fd < 0) {
        // errno still holds open_line's reason here; any library call put in between could
        // overwrite it.
        return errno;
    }
    chardev().requests.push_back(LineRequest{fd, chip.chip, lines});
    // The pins are configured before the watch starts, because the watch takes their levels as its
    // baseline; the other way round, the configuration itself could be recorded as an edge.
    apply_config(lines, request->config);
    line_events_watch(fd, lines, request->config.flags, request->event_buffer_size);
    request->fd = fd;
    simboard_way &way = chardev().way;
    // The first line request after a reset or a mapping starts a new record; later ones only add
    // their lines. Requests for GPIO17 and then GPIO4 leave lines at 0x20000 and then 0x20010.
    if (way.kind != SIMBOARD_WAY_CHARDEV) {
        way = simboard_way{SIMBOARD_WAY_CHARDEV, chardev_chip_path(chip.chip), 0, 0};
    }
    way.lines |= touched;
    return 0;
}

// Turns a mask over request positions into a mask over GPIO numbers: for lines {17, 4}, mask 0b10
// gives 1 << 4, or 0x10. Mask bits beyond the request's lines are ignored.
uint64_t lines_of(const std::vector<unsigned> &requested, uint64_t mask)
{
    uint64_t lines = 0;
    for (size_t index = 0; index < requested.size() && index < 64; ++index) {
        if (((mask >> index) & 1) != 0) {
            lines |= uint64_t{1} << requested[index];
        }
    }
    return lines;
}

int set_values(const std::vector<unsigned> &lines, const gpio_v2_line_values *values, uint64_t &touched)
{
    touched = lines_of(lines, values->mask);
    // All selected lines are checked before any is set, so EPERM leaves every latch as it was.
    for (size_t index = 0; index < lines.size(); ++index) {
        if (((values->mask >> index) & 1) != 0 && !gpio_is_output(lines[index])) {
            return EPERM;
        }
    }
    for (size_t index = 0; index < lines.size(); ++index) {
        if (((values->mask >> index) & 1) != 0) {
            // Each call publishes its own change, so listeners hear the lines switch one after
            // another in request order, not all at once.
            gpio_kernel_set_latch(lines[index], static_cast<int>((values->bits >> index) & 1));
        }
    }
    return 0;
}

// Reads the visible level, which for an output is its latch. Lines outside the mask come back as
// 0: with lines {17, 4}, mask 0b11 and only GPIO4 high, bits is 0b10.
int get_values(const std::vector<unsigned> &lines, gpio_v2_line_values *values, uint64_t &touched)
{
    touched = lines_of(lines, values->mask);
    uint64_t bits = 0;
    for (size_t index = 0; index < lines.size(); ++index) {
        if (((values->mask >> index) & 1) != 0 && gpio_level(lines[index]) != 0) {
            bits |= uint64_t{1} << index;
        }
    }
    values->bits = bits;
    return 0;
}

int set_config(int fd, const std::vector<unsigned> &lines, const gpio_v2_line_config *config, uint64_t &touched)
{
    // Set before the check, so that a refused config is logged with all the request's lines too.
    touched = lines_of(lines, ~uint64_t{0});
    const int error = check_config(*config);
    if (error == 0) {
        apply_config(lines, *config);
        line_events_watch(fd, lines, config->flags, 0);
    }
    return error;
}

int chip_ioctl(const ChardevFile &f, unsigned long request, void *argument, uint64_t &touched,
               LineFileOpener open_line)
{
    switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL: return chip_info(f, static_cast<gpiochip_info *>(argument), touched);
    case GPIO_V2_GET_LINEINFO_IOCTL: return line_info(f, static_cast<gpio_v2_line_info *>(argument), touched);
    case GPIO_V2_GET_LINE_IOCTL:
        return get_line(f, static_cast<gpio_v2_line_request *>(argument), touched, open_line);
    default: return ENOTTY;
    }
}

int line_ioctl(const ChardevFile &f, unsigned long request, void *argument, uint64_t &touched)
{
    // A copy: the request's lines stay as they are while it is answered.
    const std::vector<unsigned> lines = lines_of_request(f.fd);
    switch (request) {
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
        return set_values(lines, static_cast<const gpio_v2_line_values *>(argument), touched);
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
        return get_values(lines, static_cast<gpio_v2_line_values *>(argument), touched);
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
        return set_config(f.fd, lines, static_cast<const gpio_v2_line_config *>(argument), touched);
    default: return ENOTTY;
    }
}

// Touches no pin: chardev_release puts the lines back to inputs itself, while chardev_forget
// leaves them. A descriptor without a request is no error.
void drop_request(int fd)
{
    line_events_unwatch(fd);
    std::erase_if(chardev().requests, [fd](const LineRequest &r) { return r.fd == fd; });
}

}  // namespace

void chardev_reset()
{
    Chardev &c = chardev();
    chardev_set_chip(pi_model_at_power_on().chip_label, pi_model_at_power_on().chip_lines);
    c.number = 0;
    for (std::string &holder : c.held_by) {
        holder.clear();
    }
    c.ioctls.clear();
    c.way = simboard_way{};
}

// The label is copied, so the caller's string need not outlive the call.
void chardev_set_chip(const char *label, unsigned lines)
{
    chardev().label = label;
    chardev().lines = lines;
}

unsigned chardev_header_chip() { return chardev().number; }

// number must be 0 to 63, as it indexes the table directly. Each number has its own row, rewritten
// with the same text, so a pointer kept in the way record stays good across calls for other chips.
const char *chardev_chip_path(int number)
{
    static char names[most_chips][24];
    snprintf(names[number], sizeof names[number], "%s%u", chip_prefix, static_cast<unsigned>(number) % most_chips);
    return names[number];
}

// Every request on a board descriptor is answered here and logged.
int chardev_ioctl(const ChardevFile &file, unsigned long request, void *argument, LineFileOpener open_line)
{
    uint64_t touched = 0;
    // Stands when the argument is null: nothing is dispatched, but the call still takes board time
    // and is logged.
    int error = EFAULT;
    clock_step_ioctl();  // the kernel's access to the pins takes board time too
    // Pin changes scheduled up to now must happen before the answer, or a value read would return
    // an outdated level.
    timed_pins_bring_to(clock_now_ns());
    if (argument != nullptr) {
        // Tested before the chip, because a line descriptor carries its chip's number as well and
        // would otherwise be answered as a chip.
        if (file.device == chardev_line_device) {
            error = line_ioctl(file, request, argument, touched);
        } else if (file.chip >= 0) {
            error = chip_ioctl(file, request, argument, touched, open_line);
        } else {
            error = ENOTTY;
        }
    }
    if (logs_kept()) {
        chardev().ioctls.push_back(simboard_ioctl{request, file.device, touched, error});
    }
    return error;
}

// Closing a line request gives its lines back; the kernel's driver returns
// them to inputs.
void chardev_release(int fd)
{
    const LineRequest *r = request_of(fd);
    if (r == nullptr) {
        return;
    }
    // Copied because drop_request erases the element r points to. The request goes first, so its
    // watch no longer hears the pins turn back into inputs.
    const std::vector<unsigned> lines = r->lines;
    drop_request(fd);
    for (const unsigned line : lines) {
        gpio_kernel_configure(line, false, simboard_pin_latch(line));
    }
}

void chardev_forget(int fd) { drop_request(fd); }

void pins_reached_by_mapping(const char *device, uint64_t offset)
{
    // Replaces the whole record, so lines gathered from earlier line requests are forgotten.
    chardev().way = simboard_way{SIMBOARD_WAY_MAPPING, device, offset, 0};
}

}  // namespace simboard

extern "C" {

void simboard_set_gpiochip_number(unsigned number)
{
    // Too large a number becomes 63, which keeps it a valid row for chardev_chip_path.
    simboard::chardev().number = number < simboard::most_chips ? number : simboard::most_chips - 1;
}

void simboard_hold_line(unsigned line, const char *consumer)
{
    if (line < simboard::most_lines) {
        // An empty string means nobody else holds the line, so a null or empty consumer releases
        // it. A held line makes later requests fail with EBUSY; a request already open keeps it.
        simboard::chardev().held_by[line] = consumer != nullptr ? consumer : "";
    }
}

size_t simboard_ioctl_count(void) { return simboard::chardev().ioctls.size(); }

// Entries run from the oldest since the last reset. Returns -1, with out untouched, when the index
// is past the end.
int simboard_ioctl_at(size_t index, struct simboard_ioctl *out)
{
    const std::vector<simboard_ioctl> &list = simboard::chardev().ioctls;
    if (index >= list.size() || out == nullptr) {
        return -1;
    }
    *out = list[index];
    return 0;
}

void simboard_pin_way(struct simboard_way *out)
{
    if (out != nullptr) {
        *out = simboard::chardev().way;
    }
}

}  // extern "C"
