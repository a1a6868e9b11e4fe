// The virtual Somfy RTS remotes: each a name, a random 24-bit address and
// the last rolling code it sent, in one file of the state folder. A press
// takes the next code and makes it durable before the frame goes on air,
// under a lock that every process takes: a crash costs a code, never
// reuses one. A store that does not read back whole is refused, never
// reset.
#ifndef SOMFY_STORE_H
#define SOMFY_STORE_H

#include <stdint.h>

#include <string>

#include "ookframe.h"

struct SomfyRemote {
    std::string name;
    uint32_t address = 0;  // 24 bits
    uint16_t counter = 0;  // the last rolling code taken
};

// The frame's fields for a press of the remote: its first byte is 0xA0 and
// a nibble that changes per press (the rolling code's lowest).
inline ookframe_somfy somfy_press_fields(const SomfyRemote &remote, unsigned command)
{
    return ookframe_somfy{remote.address, remote.counter, static_cast<uint8_t>(command),
                          static_cast<uint8_t>(0xA0u | (remote.counter & 0xFu)), 0};
}

// RFM69_OOK_STATE_DIR where set; else /var/lib/rfm69-ook for root, and
// $XDG_STATE_HOME/rfm69-ook (~/.local/state/rfm69-ook) for a user.
std::string somfy_state_folder();

// The store's file in folder.
std::string somfy_store_path(const std::string &folder);

// A name is 1 to 64 of letters, digits, '.', '_' and '-'.
bool somfy_name_valid(const std::string &name);

// Takes NAME's next rolling code (a NAME not in the store is created with
// a random address no other remote has) and makes it durable: written,
// synced, renamed over the store, the folder synced. false with one line.
bool somfy_press(const std::string &folder, const std::string &name, SomfyRemote &pressed,
                 std::string &problem);

#endif
