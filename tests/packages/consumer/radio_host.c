/* Sends c0 ff ee 42 three times as one burst, then back to standby. */
#include <radio_driver.h>

int main(void)
{
    static const uint8_t payload[] = {0xC0, 0xFF, 0xEE, 0x42};
    radio_init();
    radio_transmitter(MODULATION_OOK);
    radio_transmit(payload, sizeof payload, 3);
    radio_standby();
    radio_finished();
    return radio_data.mode == OPMODE_STANDBY ? 0 : 1;
}
