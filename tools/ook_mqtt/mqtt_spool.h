// The folder where the bridge keeps each command it took until it has been
// on air: one file a command, named by its number in order of arrival,
// holding its topic and payload as they came. A file is written whole under
// a temporary name, synced, renamed and the folder synced, so that a file
// of that name is always a whole command.
#ifndef MQTT_SPOOL_H
#define MQTT_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CommandSpool {
public:
    // Makes the folder (and those above it) when missing, mode 0700.
    // false with why.
    bool open(const std::string& folder, std::string& why);

    // The numbers of the commands kept, oldest first.
    std::vector<uint64_t> kept() const;

    bool read(uint64_t number, std::string& topic, std::string& payload) const;

    // Keeps a command as the next number; false with why (the disk full,
    // the folder gone).
    bool keep(const char* topic, const char* payload, size_t length, uint64_t& number, std::string& why);

    void remove(uint64_t number) const;

private:
    std::string path(uint64_t number) const;
    std::string folder_;
    uint64_t last_ = 0;
};

// Where a bridge of this client id keeps its commands when no folder is
// set: $STATE_DIRECTORY (systemd's StateDirectory), else $XDG_STATE_HOME,
// else ~/.local/state, in ook_mqtt/, one folder a client id.
std::string default_spool_folder(const char* client_id);

#endif
