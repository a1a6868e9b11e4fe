/*
 * Formats one-bit signals as VCD text and streams it to the output file. After open(), header()
 * must come before the first change(), since it declares the identifiers and writes the values at
 * #0. Later stamps are checked against last_time_, so they only rise; close() adds the last one
 * and commits.
 */
#include "probes/vcd.h"

namespace simboard {

std::string vcd_identifier(size_t index)
{
    constexpr size_t first = '!';
    constexpr size_t span = '~' - '!' + 1;
    std::string id;
    // Base-94 digits, lowest first: 0 gives "!", 93 gives "~", 94 gives "!" and then a double
    // quote. Testing after the push gives index 0 its one character.
    do {
        id.push_back(static_cast<char>(first + index % span));
        index /= span;
    } while (index != 0);
    return id;
}

std::string vcd_signal_name(const char *given, unsigned pin)
{
    std::string name = given != nullptr && *given != '\0' ? given : "gpio" + std::to_string(pin);
    for (char &c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = '_';
        }
    }
    return name;
}

void VcdWriter::header(const std::vector<VcdSignal> &signals)
{
    file_.write("$version simboard pin recorder $end\n$timescale 1ns $end\n");
    file_.write("$scope module simboard $end\n");
    for (const VcdSignal &signal : signals) {
        file_.write("$var wire 1 " + signal.id + " " + signal.name + " $end\n");
    }
    file_.write("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (const VcdSignal &signal : signals) {
        file_.write(std::to_string(signal.level) + signal.id + "\n");
    }
    file_.write("$end\n");
    last_time_ = 0;
}

void VcdWriter::change(uint64_t time_ns, const std::string &id, int level)
{
    stamp(time_ns);
    file_.write(std::to_string(level) + id + "\n");
}

int VcdWriter::close(uint64_t time_ns)
{
    if (!file_.is_open()) {
        return 0;
    }
    stamp(time_ns);
    return file_.commit();
}

void VcdWriter::stamp(uint64_t time_ns)
{
    // An earlier time writes no stamp either: its change lands under the last one, as VCD time may
    // not go back.
    if (time_ns > last_time_) {
        // Piece by piece: GCC 12 warns of an overlapping copy in "#" + string
        // at -O3 (-Wrestrict, a false positive).
        file_.write("#");
        file_.write(std::to_string(time_ns));
        file_.write("\n");
        last_time_ = time_ns;
    }
}

}  // namespace simboard
