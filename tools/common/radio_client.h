// A client of the radio service ook_radiod (docs/radio-service.md): one
// connection, JSON lines both ways. Every call that fails says why in one
// line of problem; a service that ends closes the connection, which every
// waiting call reports at once. fd() can be watched with poll() beside a
// client's other descriptors: readable means next_message has something.
#ifndef RADIO_CLIENT_H
#define RADIO_CLIENT_H

#include <deque>
#include <string>
#include <vector>

#include "json_value.h"

constexpr int radio_protocol_version = 1;

struct RadioMessage {
    enum class Kind { hello, reply, frame, receive_error, other };
    Kind kind = Kind::other;
    long id = 0;        // of the request a reply answers
    bool ok = false;    // a reply's outcome
    std::string error;  // a failed reply's one line
    std::string line;   // the whole line as it came, without its newline
    json::Value value;  // the line read
};

class RadioClient {
   public:
    RadioClient() = default;
    RadioClient(const RadioClient &) = delete;
    RadioClient &operator=(const RadioClient &) = delete;
    ~RadioClient() { close(); }

    // Connects to the service (socket_option, else the settings of
    // radio_place.h): 1 connected, 0 no service runs (problem says where it
    // looked), -1 a service refused or spoke another version.
    int connect(const char *socket_option, std::string &problem);
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int service_pid() const { return service_pid_; }
    void close();

    // Queues a frame: ook_send's arguments (options and operands), the
    // text of the pulse file an operand names (nullptr when none), the
    // bound on its air time in seconds (0: the service's default). Returns
    // the request's id, or -1.
    long start_send(const std::vector<std::string> &args, const std::string *pulse_text, double max_air_s,
                    std::string &problem);
    // Any other request: its members after "v" and "id", e.g. "\"op\":\"status\"".
    long start_request(const std::string &members, std::string &problem);

    // The next line from the service: 1 with it, 0 when none came in
    // wait_ms (-1: no limit), -1 when the connection closed or failed.
    int next_message(int wait_ms, RadioMessage &message, std::string &problem);

    // Waits for the reply to id; frames that come meanwhile are kept for
    // next_frame. false when the connection ended; a refusal is a reply
    // with ok false.
    bool wait_reply(long id, RadioMessage &reply, std::string &problem);

    // Sends and waits for the frame's end on air (or its refusal).
    bool send(const std::vector<std::string> &args, const std::string *pulse_text, double max_air_s,
              RadioMessage &reply, std::string &problem);
    bool status(RadioMessage &reply, std::string &problem);
    // Frames heard from now on come to next_frame; args: ook_receive's
    // listening options (every subscriber shares the first one's).
    bool subscribe(const std::vector<std::string> &args, std::string &problem);
    // What the listener said of its way to the edges when subscribed ("" for nothing).
    const std::string &listen_note() const { return listen_note_; }
    // A frame heard: 1 with its JSON text as the listener wrote it and its
    // rtl_433 pulse-file packet, 0 none in wait_ms, -1 the connection ended
    // or the listening failed (problem says which).
    int next_frame(int wait_ms, std::string &json, std::string &pulses, std::string &problem);

   private:
    bool write_line(const std::string &line, std::string &problem);
    int read_line(int wait_ms, std::string &line, std::string &problem);
    int try_connect(const std::string &path, std::string &problem);

    int fd_ = -1;
    int service_pid_ = 0;
    long next_id_ = 1;
    std::string listen_note_;
    std::string buffer_;
    std::deque<RadioMessage> frames_;
};

#endif
