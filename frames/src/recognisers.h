// The two ways of recognising a frame, each in its own file, called by
// the library's entries (recognise.cpp) on the frame's view.
#ifndef FRAME_RECOGNISERS_H
#define FRAME_RECOGNISERS_H

#include "frame_widths.h"
#include "ookframe.h"

// Fills the guess's modulation, widths and rows; the view has pulses.
void guess_from_view(const frame_view &view, ookframe_guess *guess);

// The pulse-length protocol the frame holds best, into match; false, with
// match untouched, when none fits.
bool best_protocol(const frame_view &view, ookframe_match *match);

#endif
