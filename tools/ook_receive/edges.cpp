// The two ways to time DIO2's edges.
#include "edges.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "gpio_chip_lookup.h"
#include "radio_driver.h"

namespace {

constexpr int events_at_once = 64;
constexpr unsigned kernel_event_buffer = 1024;

int header_chip(std::string &problem)
{
    const gpio_chip_found found = gpio_open_header_chip(nullptr);
    if (found.fd < 0) {
        problem = std::string("no GPIO character device of the header's chip opens (") +
                  strerror(found.error != 0 ? found.error : ENOENT) + ")";
    }
    return found.fd;
}

void sleep_us(long us)
{
    const timespec wait = {0, us * 1000};
    nanosleep(&wait, nullptr);
}

int wait_ms(uint64_t until_ns)
{
    const uint64_t now = monotonic_ns();
    return until_ns <= now ? 0 : static_cast<int>(std::min<uint64_t>((until_ns - now + 999999) / 1000000, 1u << 30));
}

class EventEdges final : public EdgeSource {
public:
    explicit EventEdges(int line) : line_(line) {}
    ~EventEdges() override { close(line_); }

    int level_now() override
    {
        gpio_v2_line_values values{0, 1};
        return ioctl(line_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) == 0 ? static_cast<int>(values.bits & 1) : 0;
    }

    int next(uint64_t until_ns, Edge &edge, std::string &problem) override
    {
        while (taken_ == held_) {
            pollfd waiting = {line_, POLLIN, 0};
            const int ready = poll(&waiting, 1, wait_ms(until_ns));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                return 0;
            }
            const ssize_t got = ready < 0 ? -1 : read(line_, events_, sizeof events_);
            if (got <= 0 || got % static_cast<ssize_t>(sizeof events_[0]) != 0) {
                problem = std::string("the GPIO line's edge events stopped (") +
                          (got < 0 ? strerror(errno) : "no event to read") + ")";
                return -1;
            }
            taken_ = 0;
            held_ = static_cast<int>(got / static_cast<ssize_t>(sizeof events_[0]));
        }
        const gpio_v2_line_event &event = events_[taken_++];
        edge = {event.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? 1 : 0, event.timestamp_ns};
        return 1;
    }

    // The kernel stamps the edges meanwhile.
    void pause(long us) override { sleep_us(us); }

private:
    int line_;
    gpio_v2_line_event events_[events_at_once];
    int taken_ = 0;
    int held_ = 0;
};

class LevelEdges final : public EdgeSource {
public:
    explicit LevelEdges(uint8_t pin) : pin_(pin)
    {
        gpio_setin(pin_);
        level_ = gpio_read(pin_) != 0;
    }

    int level_now() override { return level_; }

    int next(uint64_t until_ns, Edge &edge, std::string &) override
    {
        if (paused_taken_ < paused_count_) {
            edge = paused_[paused_taken_++];
            return 1;
        }
        return read_pin(until_ns, edge);
    }

    // The pin is read on while the caller waits, so that an edge then is
    // stamped at its own time, not when the wait is over.
    void pause(long us) override
    {
        const uint64_t until = monotonic_ns() + static_cast<uint64_t>(us) * 1000u;
        for (Edge edge{}; read_pin(until, edge) == 1;) {
            keep(edge);
        }
    }

private:
    int read_pin(uint64_t until_ns, Edge &edge)
    {
        for (;;) {
            const int now_level = gpio_read(pin_) != 0;
            const uint64_t now = monotonic_ns();
            if (now_level != level_) {
                level_ = now_level;
                edge = {level_, now};
                return 1;
            }
            if (now >= until_ns) {
                return 0;
            }
        }
    }

    void keep(const Edge &edge)
    {
        if (paused_taken_ == paused_count_) {
            paused_taken_ = paused_count_ = 0;
        }
        if (paused_count_ == paused_edges) {
            --paused_count_;  // a pulse or gap of a loop's time or so: dropped with the edge that ends it
            return;
        }
        paused_[paused_count_++] = edge;
    }

    static constexpr int paused_edges = 32;
    uint8_t pin_;
    int level_;
    Edge paused_[paused_edges] = {};
    int paused_taken_ = 0;
    int paused_count_ = 0;
};

}  // namespace

uint64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::unique_ptr<EdgeSource> open_event_edges(uint8_t pin, std::string &problem)
{
    const int chip = header_chip(problem);
    if (chip < 0) {
        return nullptr;
    }
    gpio_v2_line_request request{};
    request.offsets[0] = pin;
    request.num_lines = 1;
    request.event_buffer_size = kernel_event_buffer;
    snprintf(request.consumer, sizeof request.consumer, "ook_receive");
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    const int status = ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request);
    const int error = errno;
    close(chip);
    if (status != 0) {
        problem = "GPIO " + std::to_string(pin) + "'s edge events cannot be had: " + strerror(error);
        return nullptr;
    }
    return std::make_unique<EventEdges>(request.fd);
}

std::unique_ptr<EdgeSource> open_level_edges(uint8_t pin) { return std::make_unique<LevelEdges>(pin); }
