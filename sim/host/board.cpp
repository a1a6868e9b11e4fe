// The board as a whole: back to power-on.
#include "bus/spi_port.h"
#include "devices/rfm69.h"
#include "devices/scripted_device.h"
#include "host/platform.h"
#include "probes/recorder.h"
#include "simboard/board.h"
#include "soc/clock.h"
#include "soc/events.h"
#include "soc/gpio_model.h"

extern "C" void simboard_reset(void)
{
    // The clock first, so that every part resetting after it starts from
    // time 0; the devices next, so that whatever they let go of while
    // detaching is heard while the recorder is stopped; the platform files
    // and the GPIO block last, so that no pin is left driven.
    simboard::clock_reset();
    simboard::recorder_reset();
    simboard::rfm69_reset();
    simboard::spi_reset();
    simboard::scripted_devices_reset();
    simboard::platform_reset();
    simboard::gpio_reset();
}

extern "C" void simboard_keep_logs(int keep) { simboard::keep_logs(keep != 0); }
