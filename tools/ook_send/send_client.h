// ook_send's two ways to the radio: through the radio service when one
// runs, else holding the radio's lock while it drives the chip itself.
#ifndef SEND_CLIENT_H
#define SEND_CLIENT_H

// 1 when a service took the frame (its outcome in *status: 0, or 1 after
// one line on standard error), 0 when none runs.
int ook_send_through_service(int argc, char **argv, int *status);

// Takes the radio's lock for this process: 1, or 0 after one line on
// standard error naming the holder.
int ook_send_hold_radio();

#endif
