// The listeners of one floor's events, in the order they subscribed. A
// listener may subscribe or leave while it is being told: one that leaves
// hears nothing more, one that comes hears the rest.
#ifndef SIMBOARD_SOC_SUBSCRIBERS_H
#define SIMBOARD_SOC_SUBSCRIBERS_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace simboard {

template <typename Listener>
class Subscribers {
public:
    void add(Listener *listener)
    {
        if (listener != nullptr && std::find(list_.begin(), list_.end(), listener) == list_.end()) {
            list_.push_back(listener);
        }
    }

    void remove(Listener *listener)
    {
        const auto found = std::find(list_.begin(), list_.end(), listener);
        if (found == list_.end()) {
            return;
        }
        if (telling_ > 0) {
            *found = nullptr;  // removed once the telling ends
        } else {
            list_.erase(found);
        }
    }

    // Calls tell(listener) for each listener.
    template <typename Tell>
    void each(Tell tell)
    {
        ++telling_;
        for (size_t i = 0; i < list_.size(); ++i) {
            if (Listener *listener = list_[i]) {
                tell(*listener);
            }
        }
        if (--telling_ == 0) {
            list_.erase(std::remove(list_.begin(), list_.end(), nullptr), list_.end());
        }
    }

private:
    std::vector<Listener *> list_;
    unsigned telling_ = 0;
};

// Made on first use and never destroyed: events may come after static
// destructors. Each floor's events.cpp holds its own.
template <typename Listener>
Subscribers<Listener> &made_subscribers()
{
    static auto *made = new Subscribers<Listener>;
    return *made;
}

}  // namespace simboard

#endif
