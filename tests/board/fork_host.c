/* A host that forks after radio_init: the child ends at once through
 * exit (its atexit work runs); the parent sends, waits for it and ends.
 * The board's files must be the parent's, written once. */
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "radio_driver.h"

int main(void)
{
    static const uint8_t payload[] = {0x5A, 0xC3};
    radio_init();
    const pid_t child = fork();
    if (child == 0) {
        exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    radio_transmitter(MODULATION_OOK);
    radio_transmit(payload, sizeof payload, 2);
    radio_standby();
    radio_finished();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
