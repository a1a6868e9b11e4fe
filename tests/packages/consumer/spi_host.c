/* Reads register 0x10 of the device on the default lines, prints it in hex. */
#include <stdio.h>

#include <spi_driver.h>

int main(void)
{
    spi_init_defaults();
    spi_select();
    (void)spi_byte(0x10);
    const int32_t version = spi_byte(0x00);
    spi_deselect();
    spi_finished();
    printf("%02x\n", (unsigned)version);
    return 0;
}
