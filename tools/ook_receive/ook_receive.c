/* ook_receive: listens with the RFM69 in continuous OOK receive, times the
 * edges of its demodulated data on DIO2, parts them into frames at a gap
 * and reports each frame: a line of JSON, and a packet of an rtl_433 pulse
 * file. The arguments are checked before the library is called: the
 * library ends the process on bad input. */
#include <stdio.h>

#include "edges.h"
#include "frame_output.h"
#include "radio_carrier.h"
#include "radio_driver.h"
#include "radio_signals.h"
#include "receive_args.h"
#include "splitter.h"

enum { exit_usage = 2, exit_no_signal = 1 };

/* Registers beyond the driver's table (RFM69 datasheet). */
enum {
    reg_data_modul = 0x02,
    reg_rx_bw = 0x19,
    reg_ook_peak = 0x1B,
    reg_ook_fix = 0x1D,
    reg_rssi_value = 0x24,
    continuous_ook = 0x68 /* continuous mode without bit synchronizer, OOK, no shaping */
};

static void receive_settings(const struct receive_request *request)
{
    HRF_writereg(reg_data_modul, continuous_ook);
    if (request->set_frequency) {
        carrier_write(request->frf);
    }
    if (request->set_bandwidth) {
        HRF_writereg(reg_rx_bw, request->rx_bw);
    }
    if (request->set_threshold) {
        HRF_writereg(reg_ook_peak, request->ook_peak);
        if (request->ook_peak == 0) {
            HRF_writereg(reg_ook_fix, request->ook_fix);
        }
    }
}

static int rssi_value(void) { return HRF_readreg(reg_rssi_value); }

static int usage_error(const char *problem)
{
    fprintf(stderr, "ook_receive: %s\n%sTry 'ook_receive --help' for the options and examples.\n", problem,
            receive_usage_line);
    return exit_usage;
}

/* The way asked for, or without --edges events where they can be had. */
static int choose_way(const struct receive_request *request, char *problem, size_t size)
{
    if (request->edges == edges_level) {
        return -1;
    }
    const int line = edges_events_open(request->dio2, problem, size);
    if (line < 0 && request->edges == edges_default) {
        fprintf(stderr, "ook_receive: %s: timing edges by reading the pin (--edges level)\n", problem);
    }
    return line;
}

int main(int argc, char **argv)
{
    static struct receive_request request;
    static struct splitter s;
    const char *problem = receive_parse_arguments(argc, argv, &request);
    if (problem != NULL) {
        return usage_error(problem);
    }
    if (request.help) {
        fputs(receive_help, stdout);
        return 0;
    }
    s.reset_gap_us = request.reset_gap_us;
    s.frames_wanted = request.frames;
    s.timeout_ns = request.timeout_ns;
    s.pin = request.dio2;
    s.rssi = rssi_value;
    s.pulse_file = request.pulse_file != NULL ? frame_output_open(request.pulse_file, s.problem, sizeof s.problem) : -1;
    if (request.pulse_file != NULL && s.pulse_file < 0) {
        return usage_error(s.problem);
    }
    const int line = choose_way(&request, s.problem, sizeof s.problem);
    if (line < 0 && request.edges == edges_events) {
        return usage_error(s.problem);
    }

    radio_signals_catch();
    radio_init();
    radio_signals_radio_on();
    radio_receiver(MODULATION_OOK);
    receive_settings(&request);
    const struct edge_user user = splitter_user(&s, edges_now_ns());
    if (line >= 0 && !edges_listen_events(line, &user, s.problem, sizeof s.problem)) {
        s.failed = true;
    } else if (line < 0) {
        edges_listen_level(request.dio2, &user);
    }
    radio_standby();
    radio_finished();
    radio_signals_radio_off();
    if (s.failed) {
        fprintf(stderr, "ook_receive: %s\n", s.problem);
        return exit_no_signal;
    }
    return 0;
}
