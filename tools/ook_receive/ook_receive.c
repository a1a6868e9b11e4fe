/* ook_receive: listens with the RFM69 in continuous OOK receive, times the
 * edges of its demodulated data on DIO2, parts them into frames at a gap
 * and reports each frame: a line of JSON, and a packet of an rtl_433 pulse
 * file. The arguments are checked before the library is called: the
 * library ends the process on bad input. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "edges.h"
#include "frame_output.h"
#include "radio_driver.h"
#include "radio_signals.h"
#include "receive_args.h"

enum { exit_usage = 2, exit_no_signal = 1, frame_capacity = 4096 };

/* Registers beyond the driver's table (RFM69 datasheet). */
enum {
    reg_data_modul = 0x02,
    reg_frf_msb = 0x07,
    reg_frf_mid = 0x08,
    reg_frf_lsb = 0x09,
    reg_rx_bw = 0x19,
    reg_ook_peak = 0x1B,
    reg_ook_fix = 0x1D,
    reg_rssi_value = 0x24,
    continuous_ook = 0x68 /* continuous mode without bit synchronizer, OOK, no shaping */
};

/* The frame being heard: fixed storage, whatever the hours of listening. */
struct splitter {
    const struct receive_request *request;
    int pulse_file;
    int32_t us[frame_capacity];
    size_t count;
    bool started, in_frame, failed;
    int level;
    uint64_t last_ns, frame_ns, listen_ns, frames;
    int rssi;
    char problem[256];
};

static void finish_frame(struct splitter *s, bool split)
{
    const struct received_frame frame = {s->us, s->count, s->frame_ns, s->rssi, split};
    frame_output_json(&frame);
    if (!frame_output_pulses(s->pulse_file, &frame, s->problem, sizeof s->problem)) {
        s->failed = true;
    }
    s->in_frame = false;
    ++s->frames;
}

/* The latest time to be called back by: the reset gap after a fall, the
 * timeout before the first edge. */
static uint64_t deadline(const struct splitter *s)
{
    if (s->in_frame && s->level == 0) {
        return s->last_ns + 1000u * (uint64_t)s->request->reset_gap_us;
    }
    return s->frames == 0 && !s->in_frame && s->request->timeout_ns != 0 ? s->listen_ns + s->request->timeout_ns : 0;
}

static uint64_t on_edge(void *context, int level, uint64_t at_ns)
{
    struct splitter *s = context;
    if (!s->started || level == s->level) {
        s->started = true;
        s->level = level;
        return deadline(s);
    }
    s->level = level;
    if (!s->in_frame && level == 1) {
        s->in_frame = true;
        s->count = 0;
        s->frame_ns = at_ns;
        s->rssi = HRF_readreg(reg_rssi_value);
    } else if (s->in_frame) {
        const int64_t us = (int64_t)((at_ns - s->last_ns + 500) / 1000);
        const int32_t length = us > 100000000 ? 100000000 : (int32_t)us;
        s->us[s->count++] = level == 0 ? length : -length;
        if (s->count == frame_capacity) {
            finish_frame(s, true);  /* goes on at the next pulse */
        }
    }
    s->last_ns = at_ns;
    return deadline(s);
}

static uint64_t on_quiet(void *context, uint64_t now_ns)
{
    struct splitter *s = context;
    if (s->in_frame && s->level == 0 && now_ns - s->last_ns >= 1000u * (uint64_t)s->request->reset_gap_us) {
        s->us[s->count++] = -(int32_t)((now_ns - s->last_ns) / 1000);
        finish_frame(s, false);
    } else if (s->frames == 0 && !s->in_frame && s->request->timeout_ns != 0 &&
               now_ns - s->listen_ns >= s->request->timeout_ns) {
        snprintf(s->problem, sizeof s->problem,
                 "no edge on GPIO %u in %.3f s: check the wire from the module's DIO2 to GPIO %u, "
                 "the frequency and the threshold (--threshold)",
                 s->request->dio2, s->request->timeout_ns / 1e9, s->request->dio2);
        s->failed = true;
    }
    return deadline(s);
}

static bool is_ending(void *context)
{
    const struct splitter *s = context;
    return s->failed || (s->request->frames != 0 && s->frames >= s->request->frames);
}

static void receive_settings(const struct receive_request *request)
{
    HRF_writereg(reg_data_modul, continuous_ook);
    if (request->set_frequency) {
        HRF_writereg(reg_frf_msb, (uint8_t)(request->frf >> 16));
        HRF_writereg(reg_frf_mid, (uint8_t)(request->frf >> 8));
        HRF_writereg(reg_frf_lsb, (uint8_t)request->frf);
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
    s.request = &request;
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
    radio_signals_keyed = 1;
    radio_receiver(MODULATION_OOK);
    receive_settings(&request);
    const struct edge_user user = {on_edge, on_quiet, is_ending, &s};
    s.listen_ns = edges_now_ns();
    if (line >= 0 && !edges_listen_events(line, &user, s.problem, sizeof s.problem)) {
        s.failed = true;
    } else if (line < 0) {
        edges_listen_level(request.dio2, &user);
    }
    radio_standby();
    radio_finished();
    radio_signals_keyed = 0;
    if (s.failed) {
        fprintf(stderr, "ook_receive: %s\n", s.problem);
        return exit_no_signal;
    }
    return 0;
}
