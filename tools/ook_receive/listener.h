// The receiving core that ook_receive and the radio service share: the
// chip's receive settings, DIO2's edges timed, cleaned of glitches and
// parted into frames, each frame given as its JSON line and its rtl_433
// pulse-file packet.
#ifndef OOK_RECEIVE_LISTENER_H
#define OOK_RECEIVE_LISTENER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class EdgeWay { automatic, level, events };

// Every listening setting of ook_receive, with its defaults. An empty
// optional is the tool's own choice (see docs/receiving.md).
struct ListenOptions {
    std::optional<uint32_t> frf;         // RegFrf; none: the driver's 433.92 MHz
    std::optional<uint8_t> rx_bw;        // RegRxBw; none: 200 kHz
    std::optional<uint8_t> ook_peak;     // RegOokPeak's type; none: peak over the measured floor
    uint8_t ook_fix = 0;                 // RegOokFix when ook_peak is fixed
    uint8_t dio2 = 24;                   // the GPIO wired to DIO2
    std::optional<uint32_t> reset_gap_us;  // none: adapts to the frame
    std::optional<uint32_t> min_pulse_us;  // none: from the bandwidth
    EdgeWay edges = EdgeWay::automatic;
};

// The listening options among a command line's: the option's name (as
// "--bandwidth"), its value. taken: it was one and is set; other: not a
// listening option; wrong: problem says why.
enum class OptionTaken { taken, other, wrong };
OptionTaken take_listen_option(const std::string &name, const std::string &value, ListenOptions &options,
                               std::string &problem);
// The names take_listen_option knows, each with a value.
const std::vector<std::string> &listen_option_names();
// The option at argv[index] among names, each with a value, through the
// tools' option scanner (command_line.h), index moved past what it took:
// "" with the option's name and value, or what is wrong.
std::string take_named_option(int argc, char **argv, int &index, const std::vector<std::string> &names,
                              std::string &name, std::string &value);
// A whole list of NAME VALUE or NAME=VALUE arguments, all listening ones:
// false with the problem (an unknown option is one).
bool parse_listen_options(const std::vector<std::string> &arguments, ListenOptions &options,
                          std::string &problem);
// The help lines of the listening options.
extern const char listen_options_help[];

class ListenerCore;

class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Opens the edges' way before the chip is touched, so that a way asked
    // for and not to be had is refused first; start does it when not done.
    bool prepare(const ListenOptions &options, std::string &problem);
    // The chip is already up (radio_init done by the caller). Enters
    // continuous OOK receive with the chosen settings; false with a
    // one-line problem.
    bool start(const ListenOptions &options, std::string &problem);
    // Waits at most wait_ms for a finished frame: 1 with the frame's JSON
    // line (no newline) and its rtl_433 pulse-file packet text, 0 when none
    // finished in time, -1 on a failure (problem set).
    int next_frame(int wait_ms, std::string &json, std::string &pulses, std::string &problem);
    void pause();   // to standby, keeping the noise floor it has measured; no reset
    void resume();  // back to receive with the same settings; no reset
    void stop();    // standby, DIO2 released; a start after it takes its own options

    // Said once when the way asked for was not to be had and another is
    // used ("" otherwise), for the caller to show.
    const std::string &note() const;
    // DIO2's edges seen since start (before the glitch filter).
    uint64_t raw_edges() const;

private:
    std::unique_ptr<ListenerCore> core_;
};

#endif
