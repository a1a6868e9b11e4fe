// What a received frame is: a guess of its modulation in rtl_433's flex
// terms with its rows of bits (modulation_guess.cpp), and the pulse-length
// protocol whose copies it holds (protocol_match.cpp). Both see the frame
// as widths in clusters (frame_widths.h).
#include "frame_parts.h"
#include "frame_widths.h"
#include "ookframe.h"
#include "recognisers.h"

extern "C" const char *ookframe_modulation_name(unsigned modulation)
{
    return modulation == OOKFRAME_GUESS_PCM   ? "OOK_PCM"
           : modulation == OOKFRAME_GUESS_PPM ? "OOK_PPM"
           : modulation == OOKFRAME_GUESS_PWM ? "OOK_PWM"
                                              : "none";
}

extern "C" int ookframe_guess_modulation(const int32_t *us, size_t count, ookframe_guess *guess,
                                         char *error, size_t error_size)
{
    if (guess == nullptr || guess->rows == nullptr || guess->rows_size == 0) {
        return frame_fail(error, error_size, "the guess needs storage for its rows");
    }
    if (us == nullptr && count > 0) {
        return frame_fail(error, error_size, "no durations to guess from");
    }
    char *rows = guess->rows;
    const size_t rows_size = guess->rows_size;
    *guess = ookframe_guess{OOKFRAME_GUESS_NONE, 0, 0, 0, 0, 0, 0, 0, rows, rows_size};
    rows[0] = '\0';
    frame_view view;
    view_frame(us, count, &view);
    guess->reset_us = view.reset_us;
    if (view.pulses.count != 0) {
        guess_from_view(view, guess);
    }
    return 0;
}

extern "C" int ookframe_match_protocol(const int32_t *us, size_t count, ookframe_match *match,
                                       char *error, size_t error_size)
{
    if (match == nullptr || (us == nullptr && count > 0)) {
        return frame_fail(error, error_size, "no durations to match, or no match to fill");
    }
    *match = ookframe_match{0, 0, 0, 0, 0};
    frame_view view;
    view_frame(us, count, &view);
    (void)best_protocol(view, match);
    return 0;
}
