// Where the radio service listens and where the radio's lock lives. One
// process holds the chip: the service, or a tool driving it alone; each
// takes the lock first and names the holder when refused.
//
// The socket: the --socket option, else RFM69_OOK_SOCKET, else
// /run/rfm69-ook/radio.sock for root and $XDG_RUNTIME_DIR/rfm69-ook/radio.sock
// for another user (the system's service is looked for first). The lock is
// the socket's path with ".lock" added, the service's air time of the last
// hour the socket's path with ".air".
#ifndef RADIO_PLACE_H
#define RADIO_PLACE_H

#include <string>
#include <vector>

namespace radio_place {

constexpr const char socket_variable[] = "RFM69_OOK_SOCKET";
constexpr const char system_socket[] = "/run/rfm69-ook/radio.sock";

// The socket a service started now would listen on.
std::string service_socket(const char *option);

// The sockets a client tries, in turn: the one given, else the system's and
// then the user's own.
std::vector<std::string> client_sockets(const char *option);

std::string lock_path(const std::string &socket_path);
// The service's air time of the last hour, kept beside the lock.
std::string air_time_path(const std::string &socket_path);

// Makes the socket's folder when missing (0755); false with the problem.
bool make_folder(const std::string &socket_path, std::string &problem);

// An exclusive lock on the radio, held until the process ends (or release).
class Lock {
   public:
    // false with "the radio is held by PID N (NAME)", or another problem.
    bool take(const std::string &path, std::string &problem);
    void release();

   private:
    int fd_ = -1;
};

// For a tool that drives the chip itself: the lock of its own place and
// the system's where it may open it, held until the process ends. false
// with the problem ("the radio is held by PID N (NAME)").
bool hold_radio(std::string &problem);

}  // namespace radio_place

#endif
