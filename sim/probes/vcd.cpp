#include "probes/vcd.h"

namespace simboard {

std::string vcd_identifier(size_t index)
{
    constexpr size_t first = '!';
    constexpr size_t span = '~' - '!' + 1;
    std::string id;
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

bool VcdWriter::open(const char *path)
{
    file_ = std::fopen(path, "w");
    if (file_ != nullptr) {
        (void)std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    }
    return file_ != nullptr;
}

void VcdWriter::header(const std::vector<VcdSignal> &signals)
{
    std::fputs("$version simboard pin recorder $end\n$timescale 1ns $end\n", file_);
    std::fputs("$scope module simboard $end\n", file_);
    for (const VcdSignal &signal : signals) {
        std::fprintf(file_, "$var wire 1 %s %s $end\n", signal.id.c_str(), signal.name.c_str());
    }
    std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
    for (const VcdSignal &signal : signals) {
        std::fprintf(file_, "%d%s\n", signal.level, signal.id.c_str());
    }
    std::fputs("$end\n", file_);
    last_time_ = 0;
}

void VcdWriter::change(uint64_t time_ns, const std::string &id, int level)
{
    stamp(time_ns);
    std::fprintf(file_, "%d%s\n", level, id.c_str());
}

void VcdWriter::close(uint64_t time_ns)
{
    if (file_ == nullptr) {
        return;
    }
    stamp(time_ns);
    (void)std::fclose(file_);
    file_ = nullptr;
}

void VcdWriter::stamp(uint64_t time_ns)
{
    if (time_ns > last_time_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(time_ns));
        last_time_ = time_ns;
    }
}

}  // namespace simboard
