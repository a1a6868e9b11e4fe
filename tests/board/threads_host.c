/* A host that drives the GPIO from two threads at once, which the driver
 * does not allow: the board must end the run saying so. Each thread
 * toggles a pin until the run ends. */
#include <pthread.h>
#include <stdio.h>

#include "radio_driver.h"

enum { pin = 22 };

static void *toggle(void *unused)
{
    (void)unused;
    for (;;) {
        gpio_high(pin);
        gpio_low(pin);
    }
    return NULL;
}

int main(void)
{
    gpio_init();
    gpio_setout(pin);
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i) {
        pthread_create(&threads[i], NULL, toggle, NULL);
    }
    pthread_join(threads[0], NULL);
    puts("both threads returned");
    return 0;
}
