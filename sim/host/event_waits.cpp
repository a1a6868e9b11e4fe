// read(), poll() and ppoll() (and their fortified names) interposed for the
// line requests of the GPIO character device: a request's edge events are
// read and waited for as the kernel gives them. Off real pace a host that
// waits lets board time pass, to the next scheduled pin change or to its
// timeout, as a sleep does; in real pace it waits in real time. Every other
// descriptor goes to the real call; a wait on both kinds watches the real
// ones too.
#include "host/libc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "host/descriptors.h"
#include "soc/clock.h"
#include "soc/gpio_chardev.h"
#include "soc/line_events.h"
#include "soc/timed_pins.h"

extern "C" {
// Declared by the C library's headers only under fortification.
ssize_t __read_chk(int fd, void *buffer, size_t size, size_t buffer_length);
int __poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t fds_length);
int __ppoll_chk(struct pollfd *fds, nfds_t count, const struct timespec *timeout, const sigset_t *mask,
                size_t fds_length);
}

namespace {

using simboard::libc;
using simboard::libc_calls;

// In real pace the wait is cut in slices at most this long, so that an
// edge found between them is told soon after.
constexpr uint64_t real_slice_ns = 1000000;

bool line_request(int fd)
{
    const simboard::Descriptor *d = simboard::tracked(fd);
    return d != nullptr && d->device == simboard::chardev_line_device;
}

bool any_line_request(const pollfd *fds, nfds_t count)
{
    for (nfds_t i = 0; i < count; ++i) {
        if (line_request(fds[i].fd)) {
            return true;
        }
    }
    return false;
}

timespec timespec_of(uint64_t ns)
{
    return timespec{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
}

class Wait {
public:
    Wait(pollfd *fds, nfds_t count) : fds_(fds), count_(count)
    {
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            if (!simboard::tracked(fds[i].fd)) {
                real_.push_back(fds[i]);
                real_index_.push_back(i);
            }
        }
    }

    // The board's descriptors ready now, and the real ones within the wait.
    int ready(const timespec *wait, const sigset_t *mask)
    {
        int ready = 0;
        {
            const simboard::HostSignalsHeld held;
            for (nfds_t i = 0; i < count_; ++i) {
                if (line_request(fds_[i].fd) && (fds_[i].events & (POLLIN | POLLRDNORM)) != 0 &&
                    simboard::line_events_ready(fds_[i].fd)) {
                    fds_[i].revents = static_cast<short>(fds_[i].events & (POLLIN | POLLRDNORM));
                    ++ready;
                }
            }
        }
        static const timespec now{0, 0};
        const int real = libc(libc_calls.ppoll, "ppoll")(real_.data(), real_.size(), ready > 0 ? &now : wait, mask);
        if (real < 0) {
            return -1;
        }
        for (size_t r = 0; r < real_.size(); ++r) {
            fds_[real_index_[r]].revents = real_[r].revents;
        }
        return ready + real;
    }

private:
    pollfd *fds_;
    nfds_t count_;
    std::vector<pollfd> real_;
    std::vector<nfds_t> real_index_;
};

// The time until the next pin change, or the deadline, passes at once.
int wait_in_board_time(Wait &wait, std::optional<uint64_t> deadline, const sigset_t *mask)
{
    static const timespec at_once{0, 0};
    for (;;) {
        const int ready = wait.ready(&at_once, mask);
        const uint64_t now = simboard::clock_now_ns();
        if (ready != 0 || (deadline && now >= *deadline)) {
            return ready;
        }
        const std::optional<uint64_t> next = simboard::timed_pins_next_change();
        if (next && (!deadline || *next <= *deadline)) {
            simboard::clock_skip_to(std::max(*next, now + 1));
        } else if (deadline) {
            simboard::clock_skip_to(*deadline);
        } else {
            return wait.ready(nullptr, mask);  // nothing will come but on a real descriptor, or a signal
        }
    }
}

int wait_in_real_time(Wait &wait, std::optional<uint64_t> deadline, const sigset_t *mask)
{
    for (;;) {
        const uint64_t now = simboard::clock_now_ns();
        uint64_t slice = real_slice_ns;
        if (deadline) {
            slice = std::min(slice, *deadline > now ? *deadline - now : 0);
        }
        const timespec length = timespec_of(slice);
        const int ready = wait.ready(&length, mask);
        if (ready != 0 || (deadline && simboard::clock_now_ns() >= *deadline)) {
            return ready;
        }
    }
}

int board_poll(pollfd *fds, nfds_t count, std::optional<uint64_t> timeout_ns, const sigset_t *mask)
{
    Wait wait(fds, count);
    std::optional<uint64_t> deadline;
    if (timeout_ns) {
        deadline = simboard::clock_now_ns() + *timeout_ns;
    }
    return simboard::clock_host_in_board_time() ? wait_in_board_time(wait, deadline, mask)
                                                : wait_in_real_time(wait, deadline, mask);
}

std::optional<uint64_t> timeout_of_ms(int timeout)
{
    return timeout < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(timeout) * 1000000u);
}

std::optional<uint64_t> timeout_of(const timespec *timeout)
{
    if (timeout == nullptr) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(timeout->tv_sec) * 1000000000u + static_cast<uint64_t>(timeout->tv_nsec);
}

// A blocking read waits for the next event as poll() does.
ssize_t read_events(int fd, void *buffer, size_t size)
{
    for (;;) {
        ssize_t taken = 0;
        {
            const simboard::HostSignalsHeld held;
            taken = simboard::line_events_take(fd, buffer, size);
        }
        if (taken >= 0) {
            return taken;
        }
        if (taken != -EAGAIN || (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) {
            errno = static_cast<int>(-taken);
            return -1;
        }
        pollfd one{fd, POLLIN, 0};
        if (board_poll(&one, 1, std::nullopt, nullptr) < 0) {
            return -1;
        }
    }
}

bool bad_timeout(const timespec *timeout)
{
    return timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_nsec < 0 || timeout->tv_nsec > 999999999);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t size)
{
    if (line_request(fd)) {
        return read_events(fd, buffer, size);
    }
    return libc(libc_calls.read, "read")(fd, buffer, size);
}

__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void *buffer, size_t size, size_t)
{
    return read(fd, buffer, size);
}

// The C library declares poll's array write-only for the compiler's
// checks, but a poll reads the events asked for, as the kernel does.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

__attribute__((visibility("default"))) int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout,
                                                 const sigset_t *mask)
{
    if (!any_line_request(fds, count) || bad_timeout(timeout)) {
        return libc(libc_calls.ppoll, "ppoll")(fds, count, timeout, mask);
    }
    return board_poll(fds, count, timeout_of(timeout), mask);
}

__attribute__((visibility("default"))) int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    if (!any_line_request(fds, count)) {
        return libc(libc_calls.poll, "poll")(fds, count, timeout);
    }
    return board_poll(fds, count, timeout_of_ms(timeout), nullptr);
}

__attribute__((visibility("default"))) int __poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t)
{
    return poll(fds, count, timeout);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

__attribute__((visibility("default"))) int __ppoll_chk(struct pollfd *fds, nfds_t count,
                                                       const struct timespec *timeout, const sigset_t *mask,
                                                       size_t)
{
    return ppoll(fds, count, timeout, mask);
}

}  // extern "C"
