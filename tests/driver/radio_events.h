// What the driver did on the board, for the radio tests: the chip's bus
// transactions, the driver's GPIO accesses decoded back into transactions
// and pin changes, and how they match a Script.
#ifndef TESTS_DRIVER_RADIO_EVENTS_H
#define TESTS_DRIVER_RADIO_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "radio_script.h"

// An SPI transaction, or a change driven on a pin outside the bus.
struct Event {
    bool is_pin = false;
    Bytes mosi;
    Bytes miso;
    unsigned pin = 0;
    int level = 0;
};

std::string describe(const Event &event);

// Every transaction the chip has received, from index first on.
std::vector<Event> chip_transactions(size_t first = 0);

// Replays the GPIO accesses logged since the last clear as the driver made
// them (mode 0, select low): bus transactions, with the MISO bits as the
// driver's level reads saw them, and every other pin it drove. A level read
// is a sample only while the clock is high (after the active edge); the
// other level reads hold a clock phase or the select open.
std::vector<Event> driver_events();

struct Match {
    std::string fault;                // empty when the events are the script
    std::vector<Bytes> poll_answers;  // per poll, what each of its reads answered
};

// Events must be exactly the script's steps, in order; a poll is one or
// more reads of its register, every one but the last failing its test.
Match match(const Script &script, const std::vector<Event> &events, bool with_pins);

Bytes air_bytes();                            // every byte the chip sent
std::vector<uint8_t> opmode_writes(size_t first);  // RegOpMode's values written, from write first on

#endif
