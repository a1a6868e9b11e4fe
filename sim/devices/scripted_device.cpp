// The scripted SPI slave of the board's API: a byte device whose replies a
// test sets, attached on a port of its own.
#include "devices/scripted_device.h"

#include <memory>
#include <vector>

#include "bus/id_slots.h"
#include "bus/spi_port.h"
#include "simboard/spi.h"

namespace simboard {
namespace {

// The scripted replies: a steady level, or a byte sequence consumed one
// byte per byte clocked, across transactions.
class ScriptedDevice final : public SpiByteDevice {
public:
    void reply_level(int level)
    {
        sequence_ = false;
        bytes_.clear();
        steady_ = level != 0 ? 0xFF : 0x00;
    }

    void reply_bytes(const uint8_t *bytes, size_t count)
    {
        sequence_ = true;
        bytes_.assign(bytes, bytes + count);
        next_ = 0;
    }

    uint8_t selected() override { return upcoming(); }

    // Checks nothing until a test gives it limits.
    simboard_spi_timing timing() const override { return limits_; }
    void set_timing(const simboard_spi_timing &limits) { limits_ = limits; }

    uint8_t exchanged(uint8_t) override
    {
        if (next_ < bytes_.size()) {
            ++next_;
        }
        return upcoming();
    }

    void deselected() override {}

private:
    uint8_t upcoming() const
    {
        if (!sequence_) {
            return steady_;
        }
        return next_ < bytes_.size() ? bytes_[next_] : 0x00;
    }

    simboard_spi_timing limits_{};
    bool sequence_ = false;
    uint8_t steady_ = 0x00;
    std::vector<uint8_t> bytes_;
    size_t next_ = 0;
};

// By port id; a slot is empty where the port carries another device.
std::vector<std::unique_ptr<ScriptedDevice>> &devices() { return id_slots<ScriptedDevice>(); }

ScriptedDevice *device(int id) { return in_slot<ScriptedDevice>(id); }

}  // namespace

void scripted_devices_reset() { devices().clear(); }

}  // namespace simboard

using simboard::device;

extern "C" {

int simboard_spi_attach(const struct simboard_spi_wiring *wiring)
{
    if (wiring == nullptr) {
        return -1;
    }
    auto made = std::make_unique<simboard::ScriptedDevice>();
    const int id = simboard::spi_attach_device(*wiring, made.get());
    if (id < 0) {
        return -1;
    }
    auto &list = simboard::devices();
    if (list.size() <= static_cast<size_t>(id)) {
        list.resize(static_cast<size_t>(id) + 1);
    }
    list[static_cast<size_t>(id)] = std::move(made);
    return id;
}

void simboard_spi_detach(int id)
{
    simboard::spi_detach_port(id);
    if (device(id) != nullptr) {
        simboard::devices()[static_cast<size_t>(id)].reset();
    }
}

void simboard_spi_reply_level(int id, int level)
{
    if (auto *found = device(id)) {
        simboard::spi_set_loopback(id, false);
        found->reply_level(level);
    }
}

void simboard_spi_reply_bytes(int id, const uint8_t *bytes, size_t count)
{
    if (auto *found = device(id)) {
        simboard::spi_set_loopback(id, false);
        found->reply_bytes(bytes, count);
    }
}

void simboard_spi_set_timing(int id, const struct simboard_spi_timing *limits)
{
    if (auto *found = device(id); found != nullptr && limits != nullptr) {
        found->set_timing(*limits);
    }
}

}  // extern "C"
