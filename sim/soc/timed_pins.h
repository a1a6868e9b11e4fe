// Pins a device drives on its own schedule (the transceiver's DIO2 in
// continuous receive). The device tells the SoC floor through this
// interface when its next output change is due and makes it when asked, so
// that the SoC can bring the pins up to a moment (before a level is read,
// an event is waited for) and let a level poll's time pass up to the next
// change, while calls stay downward.
#ifndef SIMBOARD_SOC_TIMED_PINS_H
#define SIMBOARD_SOC_TIMED_PINS_H

#include <cstdint>
#include <optional>

namespace simboard {

class TimedPinDriver {
public:
    // Board time of the next output change, none when none will come.
    virtual std::optional<uint64_t> next_change_ns() = 0;
    // Makes that change (drives the pin through the GPIO model).
    virtual void take_change() = 0;

protected:
    ~TimedPinDriver() = default;
};

// One driver at a time; nullptr leaves none. While a driver is attached the
// pins it drives are "on a schedule": a level poll lets time pass.
void timed_pins_attach(TimedPinDriver *driver);
bool timed_pins_attached();
// Makes every change due at or before now, each at its own time.
void timed_pins_bring_to(uint64_t now_ns);
std::optional<uint64_t> timed_pins_next_change();
// The moment of the pin change being told: a scheduled change's own time
// while it is made, else the board's present.
uint64_t pin_change_time_ns();

// A host polling something that cannot change before next_change, its
// last read taking start_ns to end_ns: where the clock may go, one read
// short of the change. With nothing due, one step of 1 ms, so that the
// host's own time limits come.
uint64_t poll_quiet_until(uint64_t start_ns, uint64_t end_ns, std::optional<uint64_t> next_change);

}  // namespace simboard

#endif
