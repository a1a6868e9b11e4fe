// ook_send: sends a payload (hex bytes, an rtl_433 bit code or the frames
// of an rtl_433 pulse file) COUNT times as OOK bursts through the RFM69
// transceiver that radio_driver drives, on the carrier, bit rate and power
// asked for; or a transmission of any length, streamed through the FIFO
// (ook_stream.cpp). The arguments are checked before the library is called:
// the library ends the process on a bad length or count. When the radio
// service runs, the frame goes to it instead, and the chip is its.
#include <cstdio>

#include "ook_args.h"
#include "ook_transmit.h"
#include "radio_driver.h"
#include "radio_signals.h"
#include "send_client.h"
#include "tool_version.h"

namespace {

ook_request request; // large: not on the stack

// The chip driven here, holding the radio's lock: 0, or 1.
int send_here()
{
    if (!ook_send_hold_radio()) {
        return 1;
    }
    ook_transmit_catch_signals();
    radio_init();
    radio_signals_end_if_caught();
    ook_transmit_prepare(&request);
    const int status = ook_transmit(&request);
    radio_signals_end_if_caught();
    radio_finished();
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    if (tool_asks_version(argc, argv)) {
        std::fputs(TOOL_VERSION_LINE("ook_send"), stdout);
        return 0;
    }
    int status = 0;
    // A Somfy press takes its rolling code where its frame is built: in
    // the service, when one runs, and not here as well.
    if (ook_arguments_name_somfy(argc, argv) && ook_send_through_service(argc, argv, &status)) {
        return status;
    }
    const int parsed = ook_parse_arguments(argc, argv, &request);
    if (parsed != 0 && request.store_failed) {
        std::fprintf(stderr, "ook_send: %s\n", request.problem);
        return 1;
    }
    if (parsed != 0) {
        return ook_usage_failure(request.problem);
    }
    if (request.help) {
        std::fputs(ook_help, stdout);
        return 0;
    }
    std::fputs(request.chosen_bitrate, stderr);
    if (ook_send_through_service(argc, argv, &status)) {
        return status;
    }
    return send_here();
}
